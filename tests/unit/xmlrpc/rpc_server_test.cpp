/*
 * Drives TRpcServer dispatch in-process. A fixture builds the server on a virtual-clock main
 * thread, registers three handlers, feeds request text straight to Execute with a fixed caller
 * address, and parses the reply with ReadResponse. The tests cover case-insensitive method lookup,
 * the fault code for each failure path, the order of the event callbacks, the introspection
 * methods that SetActive adds, password hiding in the traffic log, the store-based traffic-log
 * switch, and port probing past a bound port.
 */
#include "xmlrpc/rpc_server.h"

#include "common/log_file.h"
#include "platform/main_thread.h"
#include "platform/settings_store.h"
#include "support/log_folder.h"
#include "support/temp_dir.h"
#include "support/temp_store.h"
#include "xmlrpc/rpc_reader.h"
#include "xmlrpc/rpc_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace xmlrpc;

// Leaves DecodeError unset, so Execute treats the text as a request that arrived intact.
TRpcIncoming incoming(std::string text) {
    TRpcIncoming in;
    in.Text = std::move(text);
    return in;
}

// With no params given, the request carries an empty params list.
std::string call(std::string_view method, const TRpcCustomArray& params = TRpcCustomArray()) {
    return WriteRequest(method, params);
}

// Dispatch without sockets: what the main thread does with one request.
class RpcServerDispatch : public ::testing::Test {
protected:
    // main is declared before server, so it is already constructed when the server is built from
    // it.
    RpcServerDispatch() : server(main) {
        // Records the method name exactly as the client spelled it. It answers with two values:
        // the param count, then the caller as "IP:Port". The help text and signature are what the
        // Introspection test reads back.
        server.AddMethod("PingDriver",
                         [this](const std::string& name, const std::vector<TRpcResult>& params,
                                TRpcFunction& ret, const TRpcStruct& caller) {
                             ran.push_back("PingDriver:" + name);
                             // ReadResponse yields this first value, so one param "a" reads back
                             // as integer 1.
                             ret.AddItem(static_cast<std::int32_t>(params.size()));
                             ret.AddItem(caller.Keys("IP").AsString() + ":" +
                                         std::to_string(caller.Keys("Port").AsInteger()));
                         },
                         "Checks the driver", "():integer");
        // An exception escaping a handler reaches the client as fault 1001 carrying the
        // exception's message.
        server.AddMethod("Throws", [](const std::string&, const std::vector<TRpcResult>&,
                                      TRpcFunction&, const TRpcStruct&) {
            throw std::runtime_error("Access violation at address 0");
        });
        // A fault set by the handler itself passes through with its own code, here 7.
        server.AddMethod("Faults", [](const std::string&, const std::vector<TRpcResult>&,
                                      TRpcFunction& ret, const TRpcStruct&) {
            ret.SetError(7, "own fault");
        });
    }

    TRpcResult execute(const std::string& text) {
        return ReadResponse(server.Execute(incoming(text), "127.0.0.1", 4242));
    }

    platform::MainThread main{platform::MainThread::Clock::Virtual};
    TRpcServer server;
    std::vector<std::string> ran;
};

TEST_F(RpcServerDispatch, MethodTableMatchesInAnyCaseAndGetsTheCaller) {
    // All three spellings reach the same handler, and the handler sees each name as sent.
    for (const char* name : {"PingDriver", "pingdriver", "PINGDRIVER"}) {
        TRpcCustomArray params;
        params.AddItem("a");
        const TRpcResult r = execute(call(name, params));
        ASSERT_FALSE(r.IsError()) << name;
        EXPECT_EQ(r.AsInteger(), 1);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"PingDriver:PingDriver", "PingDriver:pingdriver",
                                             "PingDriver:PINGDRIVER"}));
    // every value a handler adds is a param of its own
    const std::string answer = server.Execute(incoming(call("PingDriver")), "10.0.0.5", 5001);
    // The address given to Execute reaches the handler as the IP and Port keys of the caller
    // struct.
    EXPECT_NE(answer.find("<string>10.0.0.5:5001</string>"), std::string::npos) << answer;
}

TEST_F(RpcServerDispatch, Faults) {
    struct Case {
        std::string request;
        int code;
        std::string message;
    };
    // 1000 means an unknown method, and 1001 a handler exception or a request that cannot be
    // parsed. 1003 and 1004 come from AsyncResult's argument checks. The non-XML case leaves its
    // message empty, so only the code is compared.
    const Case cases[] = {
        {call("NoSuch"), 1000, "Requested method was not registered on the server: NoSuch"},
        {call("Throws"), 1001, "Access violation at address 0"},
        {"<methodCall><methodName>PingDriver</methodName><params><param><value><int>x</int>"
         "</value></param></params></methodCall>",
         1001, "'x' is not a valid integer value"},
        {"not xml at all", 1001, ""},
        {call("Faults"), 7, "own fault"},
        {call("AsyncResult"), 1003, "Too few parameters in AsyncResult"},
        {[] {
             // An integer where the async method name belongs gives 1004 rather than 1003, since
             // the call still has one param.
             TRpcCustomArray p;
             p.AddItem(static_cast<std::int32_t>(5));
             return call("AsyncResult", p);
         }(),
         1004, "First parameter should be async method name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const TRpcResult r = execute(c.request);
        ASSERT_TRUE(r.IsError());
        EXPECT_EQ(r.ErrorCode(), c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(r.ErrorMsg(), c.message);
        }
    }
    // PingDriver never ran, not even for the bad <int> request, so params are decoded before the
    // handler is called.
    EXPECT_TRUE(ran.empty());
}

TEST_F(RpcServerDispatch, AnUndecodableBodyIsShownThenAnsweredWith1001) {
    std::vector<std::string> seen;
    server.OnReceiveXML = [&](const std::string& text, const TRpcStruct&) { seen.push_back(text); };
    // Even with a decode error, OnReceiveXML still gets the raw text first. The fault then carries
    // DecodeError verbatim as its 1001 message.
    TRpcIncoming in = incoming("<?xml version=\"1.0\" encoding=\"koi8-r\"?><methodCall/>");
    in.DecodeError = "Unknown encoding koi8-r";
    const TRpcResult r = ReadResponse(server.Execute(in, "127.0.0.1", 1));
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.ErrorCode(), 1001);
    EXPECT_EQ(r.ErrorMsg(), "Unknown encoding koi8-r");
    EXPECT_EQ(seen, std::vector<std::string>{in.Text});
}

TEST_F(RpcServerDispatch, EventsInOrder) {
    std::vector<std::string> events;
    server.OnReceiveXML = [&](const std::string&, const TRpcStruct& c) {
        events.push_back("receive " + c.Keys("IP").AsString());
    };
    server.OnBeforeExecute = [&](const std::string& m, const std::vector<TRpcResult>&,
                                 const std::string&, const TRpcStruct&, TRpcFunction&) {
        events.push_back("before " + m);
    };
    server.OnAfterExecute = [&](const std::string& m, const std::vector<TRpcResult>&,
                                const TRpcStruct&, TRpcFunction&) { events.push_back("after " + m); };
    server.OnAsyncResult = [&](const std::string& name, const std::vector<TRpcResult>& p,
                               const TRpcStruct&, TRpcFunction&) {
        events.push_back("async " + name + " " + std::to_string(p.size()));
    };
    server.OnSendXML = [&](const std::string& text, const TRpcStruct&) {
        events.push_back(text.find("<fault>") == std::string::npos ? "send" : "send fault");
    };
    // A normal call fires receive, before, after and send, in that order.
    execute(call("pingDriver"));
    TRpcCustomArray p;
    p.AddItem("RSCommand");
    p.AddItem(static_cast<std::int32_t>(3));
    // For AsyncResult, OnAsyncResult fires before OnBeforeExecute. It gets the first param as the
    // name and the full two-item list, so it logs "RSCommand 2". No "after" event follows.
    execute(call("AsyncResult", p));
    EXPECT_EQ(events, (std::vector<std::string>{
                          "receive 127.0.0.1", "before pingDriver", "after pingDriver", "send",
                          "receive 127.0.0.1", "async RSCommand 2", "before AsyncResult", "send"}));
}

TEST_F(RpcServerDispatch, Introspection) {
    TRpcServerSettings settings;
    settings.BindAddress = "127.0.0.1";
    settings.ListenPort = 0;
    server.SetSettings(settings);
    // Port 0 lets the OS pick a free port. The built-ins stay registered after SetActive(false),
    // and Execute still answers without a socket.
    server.SetActive(true);  // registers the built-in handlers
    server.SetActive(false);
    TRpcResult r = execute(call("system.listMethods"));
    ASSERT_TRUE(r.IsArray());
    std::vector<std::string> names;
    for (int i = 0; i < r.AsArray()->Count(); ++i) names.push_back(r.AsArray()->Items(i).AsString());
    // The built-ins come first, then the test's methods in registration order.
    EXPECT_EQ(names, (std::vector<std::string>{"system.listMethods", "system.methodHelp",
                                               "system.methodSignature", "PingDriver", "Throws",
                                               "Faults"}));

    struct Case {
        const char* method;
        const char* help;
        const char* signature;
    };
    // The padded " PingDriver " still finds its help, so names given to methodHelp and
    // methodSignature are trimmed. Each signature comes back as an array holding one array holding
    // one string.
    const Case cases[] = {
        {"system.listMethods", "Returns a list  of all methods registered with the server",
         "array (no params)"},
        {"system.methodHelp", "Returns any help text supplied for this method",
         "string (string method_name)"},
        {"system.methodSignature", "Returns a array of know signatures for this method",
         "array of arrays (string method_name)"},
        {" PingDriver ", "Checks the driver", "():integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        TRpcCustomArray p;
        p.AddItem(c.method);
        EXPECT_EQ(execute(call("system.methodHelp", p)).AsString(), c.help);
        r = execute(call("system.methodSignature", p));
        ASSERT_TRUE(r.IsArray());
        ASSERT_EQ(r.AsArray()->Count(), 1);
        const IRpcArray inner = r.AsArray()->Items(0).AsArray();
        ASSERT_EQ(inner->Count(), 1);
        EXPECT_EQ(inner->Items(0).AsString(), c.signature);
    }
    // built-in names match exactly; unknown names come back as they are
    TRpcCustomArray p;
    p.AddItem("pingdriver");
    // Help lookup here is exact, unlike dispatch, so "pingdriver" finds nothing and is echoed
    // back. A built-in name in the wrong case is unknown and faults with 1000.
    EXPECT_EQ(execute(call("system.methodHelp", p)).AsString(), "pingdriver");
    EXPECT_EQ(execute(call("SYSTEM.LISTMETHODS")).ErrorCode(), 1000);
}

TEST_F(RpcServerDispatch, TrafficLogNeverHoldsAPassword) {
    // The log folder is pointed at a temporary directory, so the server writes xmlrpcdata.txt
    // there.
    const testutil::TempDir tmp("rpc-server-log");
    const std::filesystem::path dir = tmp.path();
    const testutil::LogFolderForTest logFolder(dir);
    TRpcServerSettings settings;
    settings.TrafficLog = true;
    server.SetSettings(settings);

    TRpcCustomArray login;
    login.AddItem("admin");
    login.AddItem("s3cret-Login");
    // Login params are held back from the log, and so are setusers params in any case and the
    // CDATA-wrapped form. The method name is still logged, and ordinary calls like PingDriver keep
    // their params.
    execute(call("Login", login));
    TRpcCustomArray users;
    users.AddItem("s3cret-SetUsers");
    execute(call("setusers", users));
    execute("<methodCall><methodName><![CDATA[Login]]></methodName><params><param><value>"
            "s3cret-CDATA</value></param></params></methodCall>");
    TRpcCustomArray ping;
    ping.AddItem("visible");
    execute(call("PingDriver", ping));

    const std::string log = testutil::readFile(dir / "xmlrpcdata.txt");
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_NE(log.find("<methodName>Login</methodName>"), std::string::npos) << log;
    EXPECT_NE(log.find("<string>visible</string>"), std::string::npos) << log;
}

TEST_F(RpcServerDispatch, TrafficLogSwitchIsAValueInTheStore) {
    const testutil::TempStore tmp("rpc-server-store");
    const std::filesystem::path store = tmp.storeFile();
    // Read before the value exists, the switch is off.
    const bool before = TRpcServer::TrafficLogSwitchFromStore();
    // Writing an empty string is enough to turn the switch on, as the next read shows.
    platform::SettingsStore(store).writeString("SOFTWARE\\PEXAM\\TERAL_PRO\\TERCORE",
                                               "CreateWriteFile", "");
    const bool after = TRpcServer::TrafficLogSwitchFromStore();
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);  // its presence is the switch, whatever it holds
}

TEST_F(RpcServerDispatch, AvailablePortSkipsOneInUse) {
    TRpcServerSettings settings;
    settings.BindAddress = "127.0.0.1";
    settings.ListenPort = 0;
    server.SetSettings(settings);
    server.SetActive(true);
    TRpcServerSettings probe;
    // The probe starts at the port the first server holds, so GetAviableTCPPort must move past it
    // to a higher port.
    probe.ListenPort = server.BoundPort();
    TRpcServer other(main, probe);
    const int port = other.GetAviableTCPPort();
    EXPECT_GT(port, server.BoundPort());
}

}  // namespace
