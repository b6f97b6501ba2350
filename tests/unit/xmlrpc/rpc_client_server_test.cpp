// Our client against our server over real sockets on 127.0.0.1: plain and
// with the AES layer at both ends, the layer at one end only, and a client
// whose master key differs. The test thread is the main thread (a virtual
// clock loop it pumps); synchronous calls run on a thread of their own,
// since the server dispatches on the main thread.

#include "platform/main_thread.h"
#include "xmlrpc/rpc_client.h"
#include "xmlrpc/rpc_client_error.h"
#include "xmlrpc/rpc_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace xmlrpc;
using namespace std::chrono_literals;

class ClientServer : public ::testing::Test {
protected:
    ClientServer() : server(main), client(main) {
        server.AddMethod("Echo", [this](const std::string&, const std::vector<TRpcResult>& params,
                                        TRpcFunction& ret, const TRpcStruct&) {
            ++calls;
            for (const auto& p : params) ret.Add(p);
        });
        server.OnClientConnect = [this](const std::string&, int) { ++connections; };
        client.SetReadTimeout(10000);
        client.Events().OnError = [this](const TASYNCExData& e) { errors.push_back(e); };
        client.Events().OnGetASYNCHResult = [this](const std::string& guid, const std::string&,
                                                    const TRpcResult& r, const std::string&) {
            results.emplace_back(guid, r);
        };
    }

    void start(bool serverAes, bool clientAes) {
        TRpcServerSettings settings;
        settings.BindAddress = "127.0.0.1";
        settings.ListenPort = 0;
        settings.AESCrypt = serverAes;
        server.SetSettings(settings);
        server.SetActive(true);
        client.SetHostPort(server.BoundPort());
        client.SetAESCrypt(clientAes);
    }

    // A synchronous call on a thread of its own while this thread serves as
    // the main thread. The client's OnError runs on the calling thread, so
    // errors are read only after the call has returned.
    TRpcResult callSync(const std::string& text) {
        TRpcFunction fn;
        fn.SetObjectMethod("Echo");
        fn.AddItem(text);
        auto done = std::async(std::launch::async, [&] { return client.Execute(fn, false); });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (done.wait_for(1ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
            main.processPending();
        main.processPending();
        return done.get();
    }

    bool pumpUntil(const std::function<bool()>& enough) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!enough()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            main.processPending();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    platform::MainThread main{platform::MainThread::Clock::Virtual};
    TRpcServer server;
    TRpcClient client;
    int calls = 0;
    int connections = 0;
    std::vector<TASYNCExData> errors;
    std::vector<std::pair<std::string, TRpcResult>> results;
};

std::string describe(const TRpcResult& r) {
    return r.IsError() ? std::to_string(r.ErrorCode()) + " " + r.ErrorMsg() : "";
}

TEST_F(ClientServer, PlainCallsPassBothDigestChecks) {
    start(false, false);
    // A digest of ours the server disagreed with would be fault 1002; one of
    // the server's we disagreed with, fault 601.
    for (const std::string text : {"plain", "Кириллица & <теги>"}) {
        const TRpcResult r = callSync(text);
        ASSERT_TRUE(r.IsString()) << describe(r);
        EXPECT_EQ(r.AsString(), text);
    }
    EXPECT_EQ(connections, 1);
}

TEST_F(ClientServer, AesAtBothEndsCarriesSynchronousAndAsynchronousCalls) {
    start(true, true);
    for (const std::string text : {"секрет", "second over the same connection"}) {
        const TRpcResult r = callSync(text);
        ASSERT_TRUE(r.IsString()) << describe(r);
        EXPECT_EQ(r.AsString(), text);
    }
    std::vector<std::string> guids;
    for (int i = 0; i < 10; ++i) {
        TRpcFunction fn;
        fn.SetObjectMethod("Echo");
        fn.AddItem(std::to_string(i));
        client.Execute(fn, true);
        guids.push_back(client.LastGuid());
    }
    ASSERT_TRUE(pumpUntil([&] { return results.size() == guids.size(); }));
    for (std::size_t i = 0; i < guids.size(); ++i) {
        EXPECT_EQ(results[i].first, guids[i]);
        ASSERT_TRUE(results[i].second.IsString()) << describe(results[i].second);
        EXPECT_EQ(results[i].second.AsString(), std::to_string(i));
    }
    EXPECT_EQ(calls, 12);
    EXPECT_EQ(connections, 1);
    EXPECT_TRUE(errors.empty());
}

struct MismatchCase {
    const char* name;
    bool serverAes;
    bool clientAes;
    bool otherMasterKey;
};

class ClientServerMismatch : public ClientServer,
                             public ::testing::WithParamInterface<MismatchCase> {};

TEST_P(ClientServerMismatch, TheCallFailsAndNoHandlerRuns) {
    const MismatchCase& c = GetParam();
    start(c.serverAes, c.clientAes);
    if (c.otherMasterKey) {
        TAesKey key = DefaultMasterKey;
        key[0] ^= 0x5A;
        client.SetAESMasterKey(key);
    }
    const TRpcResult r = callSync("x");
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.ErrorCode(), RpcFaultEmptyResponse);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].ErrId, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(client.Connected());
}

INSTANTIATE_TEST_SUITE_P(Table, ClientServerMismatch,
                         ::testing::Values(MismatchCase{"aes_at_the_server_only", true, false, false},
                                           MismatchCase{"other_master_key", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
