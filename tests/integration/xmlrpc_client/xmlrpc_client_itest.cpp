// Our XML-RPC client against Python's standard xmlrpc.server, a peer nobody
// here wrote: synchronous and asynchronous calls, a server that went away,
// wrong and right Content-MD5, connection resets, TLS with certificates the
// test makes with the openssl tool.

#include "platform/main_thread.h"
#include "xmlrpc/rpc_client.h"
#include "xmlrpc/rpc_client_error.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Runs the client against a peer process and checks what comes back. Child starts a program with
// pipes on its standard input and output, reads its output one line at a time with a deadline, and
// kills and reaps it when asked or on destruction; the program inherits this process's
// environment. PythonPeer starts the peer script and learns its port from the first line the
// script prints. ClientFixture ties a TRpcClient to a main thread on a virtual clock and collects
// OnError events and asynchronous results in the order they arrive. pumpUntil runs that main
// thread's pending work until a condition holds. ClientTls makes fresh self-signed certificates
// for each test in a folder named after the process id.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace xmlrpc;

// A child process with a pipe on its standard input and output; killed and
// reaped on destruction.
class Child {
public:
    // Both pipes are made close-on-exec, so the child keeps only the two ends that are dup2'ed
    // onto descriptors 0 and 1. dup2 clears that flag on the new descriptors.
    explicit Child(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // posix_spawnp looks args[0] up on PATH. The char pointers point into argv's strings,
        // which outlive the call.
        const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The two child ends are closed above so that, once the child exits, read on stdout_
        // returns 0 and readLine stops at once. Without that it would wait on a write end this
        // process still holds.
        stdin_ = in[1];
        stdout_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }

    // A line of the child's output; empty after 20 s or at its end.
    std::string readLine() {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{stdout_, POLLIN, 0};
            // poll waits at most 50 ms, so the 20 s deadline is checked about that often. A
            // timeout or a poll error just loops again.
            if (::poll(&p, 1, 50) <= 0) continue;
            char c;
            // Reads a single byte at a time so that nothing after the newline is consumed, and
            // later lines stay in the pipe for the next call. End of output or a read error ends
            // the loop.
            if (::read(stdout_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        // A partial line is dropped. Output "PORT 4" followed by end of file gives an empty
        // string, as a timeout does.
        return {};
    }

    // Waits up to 60 s for the child to end by itself; true when it did so
    // with status 0.
    bool wait() {
        int status = -1;
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            // WNOHANG makes waitpid return 0 while the child still runs. It returns the pid once
            // the child has been reaped.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // pid_ is cleared so that the destructor's stop() neither signals nor waits again.
                // A child ended by a signal counts as false.
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            std::this_thread::sleep_for(5ms);
        }
        // On timeout pid_ is kept, so stop() in the destructor still kills the child.
        return false;
    }

    void stop() {
        // Nothing to do when no child was started or it has already been reaped.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + 10s;
        // Polls for up to 10 s after SIGTERM. After that it sends SIGKILL and waits blocking. If
        // waitpid fails and returns -1, the loop also ends.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        pid_ = -1;
    }
    ~Child() {
        // The child is stopped before its pipes are closed.
        stop();
        ::close(stdin_);
        ::close(stdout_);
    }

private:
    // -1 means there is no child to signal or reap.
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

// Python's server started with the given switches; port() is where it listens.
class PythonPeer {
public:
    // The options follow the script path on the command line.
    explicit PythonPeer(std::vector<std::string> options = {}) {
        std::vector<std::string> argv{TERAL_PYTHON, TERAL_PEER_SCRIPT};
        argv.insert(argv.end(), options.begin(), options.end());
        child_ = std::make_unique<Child>(argv);
        // The peer must print a first line with the prefix "PORT " (rfind with position 0 tests
        // that prefix). For example, "PORT 40123" gives port 40123. An empty line after a timeout
        // throws. child_ is already built at that point, so its destructor kills the peer.
        const std::string line = child_->readLine();
        if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the peer did not start");
        port_ = std::stoi(line.substr(5));
    }
    int port() const { return port_; }
    // Stops the process but keeps port_, so a client still aims at the now-closed port.
    void stop() { child_->stop(); }

private:
    std::unique_ptr<Child> child_;
    int port_ = 0;
};

// True only when the program exits with status 0 within 60 s. Otherwise Child's destructor
// terminates it.
bool runTool(const std::vector<std::string>& argv) {
    Child child(argv);
    return child.wait();
}

struct ClientFixture {
    // mainThread is declared before client, so it is constructed first and destroyed after it.
    explicit ClientFixture(int port) : client(mainThread) {
        client.SetHostPort(port);
        client.SetReadTimeout(15000);
        // Both handlers capture this, so the fixture must stay where it is for as long as client
        // can fire events.
        client.Events().OnError = [this](const TASYNCExData& e) { errors.push_back(e); };
        client.Events().OnGetASYNCHResult = [this](const std::string& guid, const std::string&,
                                                   const TRpcResult& r, const std::string&) {
            // Only the guid and the result are kept, in arrival order.
            results.emplace_back(guid, r);
        };
    }
    // The condition is checked before each round, so a condition that already holds returns true
    // without any pumping. Otherwise pending main-thread work is processed every 2 ms for up to 30
    // s.
    bool pumpUntil(const std::function<bool()>& enough) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!enough()) {
            if (std::chrono::steady_clock::now() > end) return false;
            mainThread.processPending();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    platform::MainThread mainThread{platform::MainThread::Clock::Virtual};
    TRpcClient client;
    std::vector<TASYNCExData> errors;
    std::vector<std::pair<std::string, TRpcResult>> results;
};

// Builds a call to the peer's echo method with one string parameter.
TRpcFunction echo(const std::string& text) {
    TRpcFunction f;
    f.SetObjectMethod("echo");
    f.AddItem(text);
    return f;
}

// The peer answers with how many POST requests it has received. The reset tests use this as a
// count of sends.
TRpcFunction posts() {
    TRpcFunction f;
    f.SetObjectMethod("posts");
    return f;
}

std::string describe(const TRpcResult& r) {
    // Non-error results give an empty string, so the assertion messages show an error code and
    // text only when a fault came back.
    return r.IsError() ? std::to_string(r.ErrorCode()) + " " + r.ErrorMsg() : "";
}

TEST(ClientAgainstPython, SynchronousCallsWithCyrillicTextAndIntrospection) {
    PythonPeer peer;
    ClientFixture f(peer.port());
    // The texts cover Cyrillic UTF-8 and the XML special characters < and &, all of which must
    // come back unchanged.
    for (const std::string text : {"hello", "Привет, мир", "a<b&c"}) {
        const TRpcResult r = f.client.Execute(echo(text), false);
        ASSERT_TRUE(r.IsString()) << describe(r);
        EXPECT_EQ(r.AsString(), text);
    }
    TRpcFunction structCall;
    structCall.SetObjectMethod("echo");
    auto s = std::make_shared<TRpcStruct>();
    s->AddItem("IP", "127.0.0.1");
    s->AddItem("Port", std::int32_t{30800});
    structCall.AddItem(s);
    const TRpcResult r = f.client.Execute(structCall, false);
    ASSERT_TRUE(r.IsStruct()) << describe(r);
    // The member was added as "IP" and is read as "ip", so the test expects key lookup to ignore
    // letter case.
    EXPECT_EQ(r.AsStruct()->Keys("ip").AsString(), "127.0.0.1");
    EXPECT_EQ(r.AsStruct()->Keys("Port").AsInteger(), 30800);

    const auto methods = f.client.GetListOfMethods("127.0.0.1", peer.port());
    EXPECT_NE(std::find(methods.begin(), methods.end(), "echo"), methods.end());

    TRpcFunction missing;
    missing.SetObjectMethod("no.such.method");
    const TRpcResult fault = f.client.Execute(missing, false);
    ASSERT_TRUE(fault.IsError());
    EXPECT_EQ(fault.ErrorCode(), 1);  // Python's code for an unknown method
    // A fault answered by the server is expected to arrive only as the result, with no OnError
    // event.
    EXPECT_TRUE(f.errors.empty());
}

TEST(ClientAgainstPython, AsynchronousCallsAnswerInSendingOrderUnderTheirGuids) {
    PythonPeer peer;
    ClientFixture f(peer.port());
    std::vector<std::string> guids;
    for (int i = 0; i < 30; ++i) {
        // true makes the call asynchronous. LastGuid is read right after each call to tie that
        // call to its guid.
        f.client.Execute(echo("call " + std::to_string(i)), true);
        guids.push_back(f.client.LastGuid());
    }
    ASSERT_TRUE(f.pumpUntil([&] { return f.results.size() == guids.size(); }));
    for (std::size_t i = 0; i < guids.size(); ++i) {
        // Results must arrive in sending order, and each must carry its call's guid and echo its
        // own text.
        EXPECT_EQ(f.results[i].first, guids[i]);
        ASSERT_TRUE(f.results[i].second.IsString()) << describe(f.results[i].second);
        EXPECT_EQ(f.results[i].second.AsString(), "call " + std::to_string(i));
    }
}

TEST(ClientAgainstPython, EveryCallQueuedToAServerThatWentAwayGets20001) {
    auto peer = std::make_unique<PythonPeer>();
    ClientFixture f(peer->port());
    ASSERT_TRUE(f.client.Execute(echo("first"), false).IsString());
    peer->stop();  // the kept connection dies and the port refuses
    std::vector<std::string> guids;
    for (int i = 0; i < 10; ++i) {
        // These ten calls are queued after the peer has stopped.
        f.client.Execute(echo("x"), true);
        guids.push_back(f.client.LastGuid());
    }
    ASSERT_TRUE(f.pumpUntil([&] { return f.results.size() == guids.size(); }));
    // Each failed call must yield both a result and one OnError event, with matching guids and the
    // same code.
    ASSERT_EQ(f.errors.size(), guids.size());
    for (std::size_t i = 0; i < guids.size(); ++i) {
        EXPECT_EQ(f.results[i].first, guids[i]);
        ASSERT_TRUE(f.results[i].second.IsError());
        EXPECT_EQ(f.results[i].second.ErrorCode(), RpcErrConnectionClosed)
            << f.results[i].second.ErrorMsg();
        EXPECT_EQ(f.errors[i].ErrId, RpcErrConnectionClosed);
        EXPECT_EQ(f.errors[i].Guid, guids[i]);
    }
}

TEST(ClientAgainstPython, AWrongContentMd5IsFault601AndARightOneIsAccepted) {
    {
        // With "--md5 wrong" the peer sends a Content-MD5 that does not match its body.
        PythonPeer peer({"--md5", "wrong"});
        ClientFixture f(peer.port());
        const TRpcResult r = f.client.Execute(echo("x"), false);
        ASSERT_TRUE(r.IsError());
        EXPECT_EQ(r.ErrorCode(), RpcFaultInvalidPayload);
        // The error message must begin with this exact prefix.
        EXPECT_EQ(r.ErrorMsg().rfind("Checksum Error from Server response: ", 0), 0u)
            << r.ErrorMsg();
        // Asynchronous answers are checked the same way.
        f.client.Execute(echo("y"), true);
        // An asynchronous call must fail with the same fault code.
        ASSERT_TRUE(f.pumpUntil([&] { return f.results.size() == 1; }));
        EXPECT_EQ(f.results[0].second.ErrorCode(), RpcFaultInvalidPayload);
    }
    {
        PythonPeer peer({"--md5", "right"});
        ClientFixture f(peer.port());
        const TRpcResult r = f.client.Execute(echo("Привет"), false);
        ASSERT_TRUE(r.IsString()) << describe(r);
        EXPECT_EQ(r.AsString(), "Привет");
    }
}

TEST(ClientAgainstPython, AServerThatResetsTwiceGetsExactlyOneResend) {
    // POST 1 is answered; POSTs 2 and 3 are reset.
    PythonPeer peer({"--reset-from", "2", "--reset-count", "2"});
    ClientFixture f(peer.port());
    ASSERT_TRUE(f.client.Execute(echo("one"), false).IsString());
    const TRpcResult second = f.client.Execute(echo("two"), false);
    // The reset repeats on the one resend, so the call fails. It also raises exactly one OnError
    // with WsaErrConnReset.
    ASSERT_TRUE(second.IsError());
    ASSERT_EQ(f.errors.size(), 1u);
    EXPECT_EQ(f.errors[0].ErrId, WsaErrConnReset);
    const TRpcResult count = f.client.Execute(posts(), false);
    ASSERT_TRUE(count.IsInteger()) << describe(count);
    // Were the failed call resent twice, this count would read 4.
    EXPECT_EQ(count.AsInteger(), 3) << "the first call, the second and its one resend";
}

TEST(ClientAgainstPython, AResetOfAReusedConnectionIsHealedByTheResend) {
    // Only POST 2 is reset. Its resend becomes POST 3 and is answered, so the call succeeds with
    // no error event.
    PythonPeer peer({"--reset-from", "2", "--reset-count", "1"});
    ClientFixture f(peer.port());
    ASSERT_TRUE(f.client.Execute(echo("one"), false).IsString());
    const TRpcResult second = f.client.Execute(echo("two"), false);
    ASSERT_TRUE(second.IsString()) << describe(second);
    EXPECT_EQ(second.AsString(), "two");
    EXPECT_TRUE(f.errors.empty());
}

TEST(ClientAgainstPython, AnHttp10ServerThatClosesAfterEachAnswerNeedsNoResend) {
    PythonPeer peer({"--http10"});
    ClientFixture f(peer.port());
    int disconnects = 0;
    f.client.Events().OnDisconnected = [&] { ++disconnects; };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.client.Execute(echo("x"), false).IsString());
    const TRpcResult count = f.client.Execute(posts(), false);
    ASSERT_TRUE(count.IsInteger()) << describe(count);
    EXPECT_EQ(count.AsInteger(), 3) << "each call sent once";
    EXPECT_TRUE(f.errors.empty());
    // The server closed the connection after its last answer.
    EXPECT_FALSE(f.client.Connected());
    // Lets the queued OnDisconnected notifications run. Four calls, three echoes and posts, give
    // four disconnects.
    f.mainThread.processPending();
    EXPECT_EQ(disconnects, 4);
}

// --- TLS ---------------------------------------------------------------------------

class ClientTls : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("teral-client-tls-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // The server certificate names both localhost and 127.0.0.1. The other certificate names
        // only other.example.
        makeCert("server", "subjectAltName=DNS:localhost,IP:127.0.0.1");
        makeCert("other", "subjectAltName=DNS:other.example");
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps TearDown from throwing when removal fails.
        std::filesystem::remove_all(dir_, ec);
    }
    void makeCert(const std::string& name, const std::string& san) {
        // req -x509 makes a self-signed certificate, so each .pem file is also its own root.
        // -nodes leaves the key file unencrypted.
        ASSERT_TRUE(runTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                 "2", "-subj", "/CN=" + name, "-addext", san, "-keyout", path(name + ".key"),
                 "-out", path(name + ".pem")}))
            << "openssl req failed";
    }
    std::string path(const std::string& file) const { return (dir_ / file).string(); }
    std::filesystem::path dir_;
};

TEST_F(ClientTls, VerifiesTheChainAndTheHostNameWhenARootIsSet) {
    // Case meanings, by their names: a matching DNS name and a matching IP address both pass
    // against the server's own root. An empty root file still connects, as an unverified
    // connection. A foreign root fails.
    PythonPeer peer({"--tls", path("server.pem"), path("server.key")});
    const struct {
        const char* name;
        std::string host;
        std::string root;
        bool ok;
    } cases[] = {
        {"name_in_certificate", "localhost", path("server.pem"), true},
        {"address_in_certificate", "127.0.0.1", path("server.pem"), true},
        {"unverified_without_root", "127.0.0.1", "", true},
        {"other_root", "localhost", path("other.pem"), false},
    };
    for (const auto& c : cases) {
        ClientFixture f(peer.port());
        f.client.SetSSLEnable(true);
        f.client.SetSSLRootCertFile(c.root);
        TRpcCallTarget target;
        target.Host = c.host;
        // target.Host sets the host name for this call, and that name is the one checked against
        // the certificate.
        const TRpcResult r = f.client.Execute(echo("secret"), false, target);
        EXPECT_EQ(r.IsString(), c.ok) << c.name << ": " << describe(r);
        if (!c.ok) {
            // A TLS failure must surface once through OnError with class name ETlsError.
            ASSERT_EQ(f.errors.size(), 1u) << c.name;
            EXPECT_EQ(f.errors[0].ErrorClassName, "ETlsError") << c.name;
        }
    }
}

TEST_F(ClientTls, RefusesAServerWhoseCertificateNamesAnotherHost) {
    // The chain verifies, because other.pem is trusted as the root, but the certificate names only
    // other.example.
    PythonPeer peer({"--tls", path("other.pem"), path("other.key")});
    ClientFixture f(peer.port());
    f.client.SetSSLEnable(true);
    f.client.SetSSLRootCertFile(path("other.pem"));
    const TRpcResult r = f.client.Execute(echo("secret"), false);  // to 127.0.0.1
    EXPECT_TRUE(r.IsError());
    ASSERT_EQ(f.errors.size(), 1u);
    EXPECT_EQ(f.errors[0].ErrorClassName, "ETlsError");
    // The error text must contain "not accepted".
    EXPECT_NE(f.errors[0].ErrorMessage.find("not accepted"), std::string::npos)
        << f.errors[0].ErrorMessage;
}

}  // namespace
