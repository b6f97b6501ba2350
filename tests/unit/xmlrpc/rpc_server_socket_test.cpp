// The server over real sockets on 127.0.0.1: framing, digests, the AES layer
// and the connection rules, with a raw peer that writes exactly the bytes a
// test gives it. The main thread is a virtual-clock loop that the test
// thread pumps while the peer works on a thread of its own.

#include "xmlrpc/rpc_server.h"

#include "platform/main_thread.h"
#include "xmlrpc/rpc_crypto.h"
#include "xmlrpc/rpc_reader.h"
#include "xmlrpc/rpc_server_wire.h"
#include "xmlrpc/rpc_writer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace xmlrpc;
using namespace std::chrono_literals;

// A blocking TCP peer; every read gives up after a few seconds so no test
// can hang.
class RawPeer {
public:
    explicit RawPeer(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect");
    }
    ~RawPeer() { ::close(fd_); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;  // the server may have closed; the reads tell
            done += static_cast<std::size_t>(n);
        }
    }

    // Exactly n bytes, or nothing when the connection ends first.
    std::optional<std::string> readExactly(std::size_t n) {
        std::string out;
        while (out.size() < n) {
            char buf[4096];
            const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) return std::nullopt;
            out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }

    // One HTTP answer: the head and the body by its Content-Length.
    struct Answer {
        std::string head;
        std::string body;
    };
    std::optional<Answer> readAnswer() {
        Answer a;
        while (a.head.size() < 4 || a.head.compare(a.head.size() - 4, 4, "\r\n\r\n") != 0) {
            auto c = readExactly(1);
            if (!c) return std::nullopt;
            a.head += *c;
        }
        const std::size_t at = a.head.find("Content-Length: ");
        if (at == std::string::npos) return std::nullopt;
        const std::size_t length = std::stoul(a.head.substr(at + 16));
        auto body = readExactly(length);
        if (!body) return std::nullopt;
        a.body = *body;
        return a;
    }

    // True when the server has closed the connection (after any bytes still due).
    bool closedByServer() {
        char c;
        for (;;) {
            const ssize_t n = ::recv(fd_, &c, 1, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }

    // True when bytes (or the end) are there to read within `wait`; nothing
    // is read.
    bool readableWithin(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
    }

    // True when the server closes the connection within `wait`.
    bool closedWithin(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        char c;
        const ssize_t n = ::recv(fd_, &c, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    int fd_ = -1;
};

std::string post(const std::string& body, std::optional<std::string> md5 = std::nullopt) {
    std::string out = "POST /RPC2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (md5) out += "Content-MD5: " + *md5 + "\r\n";
    out += "\r\n";
    return out + body;
}

std::string echoCall(const std::string& text) {
    TRpcCustomArray params;
    params.AddItem(text);
    return EncodeXmlForWire(WriteRequest("Echo", params));
}

TRpcResult resultOf(const RawPeer::Answer& answer, const TAesKey* key = nullptr) {
    std::string body = answer.body;
    if (key) body = AesDecryptBody(*key, body).value_or("");
    return ReadResponse(DecodeXmlBody(body));
}

class RpcServerSocket : public ::testing::Test {
protected:
    RpcServerSocket() : server(main) {
        server.AddMethod("Echo", [this](const std::string&, const std::vector<TRpcResult>& params,
                                        TRpcFunction& ret, const TRpcStruct&) {
            ++calls;
            for (const auto& p : params) ret.Add(p);
        });
    }

    void start(TRpcServerSettings settings = {}) {
        settings.BindAddress = "127.0.0.1";
        settings.ListenPort = 0;
        server.SetSettings(settings);
        server.SetActive(true);
        port = server.BoundPort();
    }

    // Runs `peer` on its own thread while this thread serves as the main
    // thread, until the peer is done.
    template <typename Fn>
    auto withPeer(Fn peer) {
        auto done = std::async(std::launch::async, std::move(peer));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (done.wait_for(1ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
            main.processPending();
        main.processPending();
        return done.get();
    }

    platform::MainThread main{platform::MainThread::Clock::Virtual};
    TRpcServer server;
    int port = 0;
    int calls = 0;
};

TEST_F(RpcServerSocket, ContentMd5IsCheckedWhenGiven) {
    start();
    const std::string body = echoCall("x");
    const std::string right = ContentMd5(body);
    std::string lower = right;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        std::optional<std::string> md5;
        bool accepted;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {right, true},
        {lower, true},  // compared without regard to case
        {ContentMd5("other"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.md5.value_or("(none)"));
        const int before = calls;
        const auto answer = withPeer([&] {
            RawPeer peer(port);
            peer.send(post(body, c.md5));
            return peer.readAnswer();
        });
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->head.find("Content-MD5: " + ContentMd5(answer->body) + "\r\n"),
                  std::string::npos);
        const TRpcResult r = resultOf(*answer);
        if (c.accepted) {
            EXPECT_EQ(r.AsString(), "x");
            EXPECT_EQ(calls, before + 1);
        } else {
            ASSERT_TRUE(r.IsError());
            EXPECT_EQ(r.ErrorCode(), 1002);
            std::string expected = *c.md5;
            for (char& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(r.ErrorMsg(), "Checksum MD5 error of client request \r\nShould be: " +
                                        expected + " contains: " + right + "\r\n");
            EXPECT_EQ(calls, before);  // no handler ran
        }
    }
}

TEST_F(RpcServerSocket, KeepAliveAndPipelinedRequestsAnswerInOrder) {
    start();
    const auto answers = withPeer([&] {
        RawPeer peer(port);
        std::vector<std::string> got;
        peer.send(post(echoCall("one")) + post(echoCall("two")));
        for (int i = 0; i < 2; ++i)
            if (auto a = peer.readAnswer()) got.push_back(resultOf(*a).AsString());
        peer.send(post(echoCall("three")));
        if (auto a = peer.readAnswer()) got.push_back(resultOf(*a).AsString());
        return got;
    });
    EXPECT_EQ(answers, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(RpcServerSocket, RequestsThatAreRefused) {
    TRpcServerSettings settings;
    settings.Limits.MaxHeaderBytes = 1024;
    settings.Limits.MaxBodyBytes = 4096;
    start(settings);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<int> fault;  // nothing: closed without an answer
        std::string message;
    };
    const Case cases[] = {
        {"header too large", "POST / HTTP/1.1\r\nX: " + std::string(2000, 'a') + "\r\n\r\n",
         std::nullopt, ""},
        {"body too large", "POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", std::nullopt, ""},
        {"no length, no URL", "POST / HTTP/1.1\r\n\r\n", std::nullopt, ""},
        {"NUL in the body", post(std::string("<?xml version=\"1.0\"?>\0<methodCall/>", 35)), 1001,
         "Request contains a NUL character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = withPeer([&] {
            RawPeer peer(port);
            peer.send(c.bytes);
            std::optional<RawPeer::Answer> answer;
            if (c.fault) answer = peer.readAnswer();
            return std::make_pair(answer, c.fault ? true : peer.closedByServer());
        });
        if (c.fault) {
            ASSERT_TRUE(outcome.first);
            const TRpcResult r = resultOf(*outcome.first);
            EXPECT_EQ(r.ErrorCode(), *c.fault);
            EXPECT_EQ(r.ErrorMsg(), c.message);
        } else {
            EXPECT_TRUE(outcome.second);
        }
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(RpcServerSocket, ConnectionsBeyondTheCapAreClosed) {
    TRpcServerSettings settings;
    settings.MaxConnections = 1;
    start(settings);
    RawPeer first(port);
    const auto answered = withPeer([&] {
        first.send(post(echoCall("a")));
        return first.readAnswer().has_value();
    });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(withPeer([&] {
        RawPeer second(port);
        return second.closedByServer();
    }));
}

// Connections are spread over several network threads: the cap counts
// them all, and any of them can be closed by its address and port.
TEST_F(RpcServerSocket, ConnectionsOnSeveralNetworkThreads) {
    TRpcServerSettings settings;
    settings.NetworkThreads = 3;
    settings.MaxConnections = 4;
    start(settings);
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 4; ++i) peers.push_back(std::make_unique<RawPeer>(port));
    const auto answers = withPeer([&] {
        std::vector<std::string> got;
        for (auto& p : peers) p->send(post(echoCall("a")));
        for (auto& p : peers)
            if (auto a = p->readAnswer()) got.push_back(resultOf(*a).AsString());
        return got;
    });
    EXPECT_EQ(answers, std::vector<std::string>(4, "a"));
    EXPECT_TRUE(withPeer([&] {
        RawPeer fifth(port);
        return fifth.closedByServer();
    }));
    // Every one closed by the main thread; then a new connection is taken.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.Clients().size() < 4 && std::chrono::steady_clock::now() < deadline) {
        main.processPending();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(server.Clients().size(), 4u);
    for (const auto& c : server.Clients()) server.ClientDisconnect(c.Host, c.Port);
    EXPECT_TRUE(withPeer([&] {
        bool all = true;
        for (auto& p : peers) all = p->closedByServer() && all;
        return all;
    }));
    const auto answered = withPeer([&] {
        // The closed connections leave the count as their threads close
        // them: try until one is taken.
        for (int attempt = 0; attempt < 100; ++attempt) {
            RawPeer next(port);
            next.send(post(echoCall("b")));
            if (auto a = next.readAnswer()) return resultOf(*a).AsString();
            std::this_thread::sleep_for(20ms);
        }
        return std::string();
    });
    EXPECT_EQ(answered, "b");
}

// A prepared answer goes out as it was made, to every connection that asks,
// whatever thread it is on; with the AES layer it is wrapped per connection.
TEST_F(RpcServerSocket, PreparedAnswersGoOutAsTheyStand) {
    TRpcCustomArray values;
    auto big = std::make_shared<TRpcArray>();
    for (int i = 0; i < 5000; ++i) big->AddItem("Значение № " + std::to_string(i));
    values.AddItem(big);
    const auto ready = PrepareAnswer(WriteResponse(values));
    server.AddMethod("Big", [&](const std::string&, const std::vector<TRpcResult>&, TRpcFunction& ret,
                                const TRpcStruct&) { ret.SetPrepared(ready); });
    std::vector<std::string> seen;
    server.OnSendXML = [&](const std::string& text, const TRpcStruct&) { seen.push_back(text); };
    const std::string call = EncodeXmlForWire(WriteRequest("Big", TRpcCustomArray()));

    for (const bool aes : {false, true}) {
        SCOPED_TRACE(aes ? "AES" : "plain");
        server.SetActive(false);
        TRpcServerSettings settings;
        settings.NetworkThreads = 3;
        settings.AESCrypt = aes;
        start(settings);
        seen.clear();
        // Four connections at once, two calls each.
        const auto bodies = withPeer([&] {
            std::vector<std::thread> threads;
            std::vector<std::vector<std::string>> got(4);
            for (int i = 0; i < 4; ++i) {
                threads.emplace_back([&, i] {
                    RawPeer peer(port);
                    std::optional<TAesKey> key;
                    if (aes) {
                        peer.send(AesHandshakeRequest(DefaultMasterKey));
                        const auto reply = peer.readExactly(AesHandshakeSize);
                        if (reply) key = AesReadHandshakeAnswer(DefaultMasterKey, *reply);
                        if (!key) return;
                    }
                    for (int n = 0; n < 2; ++n) {
                        peer.send(post(key ? AesEncryptBody(*key, call) : call));
                        const auto a = peer.readAnswer();
                        if (!a) return;
                        EXPECT_NE(a->head.find("Content-MD5: " + ContentMd5(a->body) + "\r\n"),
                                  std::string::npos);
                        // Under the AES layer: what the answer's document
                        // gives when it is not prepared.
                        got[static_cast<std::size_t>(i)].push_back(
                            key ? AesDecryptBody(*key, a->body).value_or("") : a->body);
                        if (key) {
                            EXPECT_EQ(got[static_cast<std::size_t>(i)].back(),
                                      AesDecryptBody(*key, AnswerBody(PreparedDocument(*ready), &*key)));
                        }
                    }
                });
            }
            for (auto& t : threads) t.join();
            return got;
        });
        for (const auto& perPeer : bodies) {
            ASSERT_EQ(perPeer.size(), 2u);
            if (!aes) {
                for (const auto& body : perPeer) EXPECT_EQ(body, ready->Wire);
            }
        }
        const TRpcResult read = ReadResponse(DecodeXmlBody(ready->Wire));
        ASSERT_EQ(read.AsArray()->Count(), 5000);
        EXPECT_EQ(read.AsArray()->Items(4999).AsString(), "Значение № 4999");
        ASSERT_EQ(seen.size(), 8u);  // the observer gets the document
        EXPECT_EQ(seen[0], DecodeXmlBody(ready->Wire));
    }
}

TEST_F(RpcServerSocket, GetAnswersThePageThenCloses) {
    start();
    const auto outcome = withPeer([&] {
        RawPeer peer(port);
        peer.send("GET /some/where HTTP/1.1\r\nHost: x\r\n\r\n");
        auto answer = peer.readAnswer();
        return std::make_pair(answer, peer.closedByServer());
    });
    ASSERT_TRUE(outcome.first);
    EXPECT_EQ(outcome.first->head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(outcome.first->head.find("Content-Type: text/plain\r\n"), std::string::npos);
    EXPECT_NE(outcome.first->body.find("Current URL is: /some/where\r\n"), std::string::npos);
    EXPECT_TRUE(outcome.second);
}

TEST_F(RpcServerSocket, AesHandshakeAndBodies) {
    TRpcServerSettings settings;
    settings.AESCrypt = true;
    start(settings);
    const TAesKey other = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

    // wrong handshakes: another key, the right key in plain, garbage
    for (const std::string& hello : {AesHandshakeRequest(other),
                                     std::string(reinterpret_cast<const char*>(DefaultMasterKey.data()), 16) +
                                         std::string(16, '\0'),
                                     std::string(32, 'x')}) {
        EXPECT_TRUE(withPeer([&] {
            RawPeer peer(port);
            peer.send(hello);
            return peer.closedByServer();
        }));
    }

    // two connections, two work keys, each carrying encrypted calls
    std::vector<TAesKey> keys;
    for (int i = 0; i < 2; ++i) {
        const auto result = withPeer([&] {
            RawPeer peer(port);
            peer.send(AesHandshakeRequest(DefaultMasterKey));
            const auto reply = peer.readExactly(AesHandshakeSize);
            const auto key = reply ? AesReadHandshakeAnswer(DefaultMasterKey, *reply) : std::nullopt;
            std::vector<std::string> texts;
            if (!key) return std::make_pair(TAesKey{}, texts);
            const std::string body = AesEncryptBody(*key, echoCall("Привет"));
            peer.send(post(body, ContentMd5(body)));
            if (auto a = peer.readAnswer()) {
                EXPECT_EQ(a->body.find('<'), std::string::npos);  // the answer travels encrypted
                texts.push_back(resultOf(*a, &*key).AsString());
            }
            // a body that is not the block format: fault 1001, still encrypted
            const std::string bad = Base64EncodePlain("fifteen bytes..") + "\r\n";
            peer.send(post(bad));
            if (auto a = peer.readAnswer()) {
                const TRpcResult r = resultOf(*a, &*key);
                texts.push_back(std::to_string(r.IsError() ? r.ErrorCode() : 0));
            }
            return std::make_pair(*key, texts);
        });
        EXPECT_EQ(result.second, (std::vector<std::string>{"Привет", "1001"}));
        keys.push_back(result.first);
    }
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_NE(keys[0], DefaultMasterKey);
}

TEST_F(RpcServerSocket, AesHandshakeThatNeverComesIsDisconnected) {
    TRpcServerSettings settings;
    settings.AESCrypt = true;
    settings.HandshakeTimeout = 50ms;
    start(settings);
    EXPECT_TRUE(withPeer([&] {
        RawPeer peer(port);
        return peer.closedByServer();
    }));
}

TEST_F(RpcServerSocket, ARequestTrickledInIsCutOff) {
    TRpcServerSettings settings;
    settings.IoTimeout = 300ms;
    start(settings);
    // One byte at a time, each well within the time: the request as a whole
    // still has to be complete in time, so the server closes.
    EXPECT_TRUE(withPeer([&] {
        RawPeer peer(port);
        const std::string request = post(echoCall(std::string(5000, 'x')));
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        for (std::size_t i = 0; i < request.size() && std::chrono::steady_clock::now() < deadline;
             ++i) {
            peer.send(request.substr(i, 1));
            if (peer.closedWithin(50ms)) return true;
        }
        return false;
    }));
}

// One connection per address here. A connection whose call is with the
// main thread is never closed to make room: the newcomer is refused. Once
// answered it is idle, and the next newcomer takes its place. The notice
// comes once however often the limit is met.
TEST_F(RpcServerSocket, APeerAtItsConnectionLimitMakesRoomOnlyFromIdleConnections) {
    TRpcServerSettings settings;
    settings.MaxConnectionsPerPeer = 1;
    settings.NetworkThreads = 2;
    start(settings);
    std::vector<std::pair<std::string, std::size_t>> notices;
    server.OnPeerConnectionLimit = [&](const std::string& host, std::size_t limit) {
        notices.emplace_back(host, limit);
    };
    std::optional<bool> refusedWhileBusy;
    server.AddMethod("Hold", [&](const std::string&, const std::vector<TRpcResult>&, TRpcFunction& ret,
                                 const TRpcStruct&) {
        RawPeer newcomer(port);
        refusedWhileBusy = newcomer.closedByServer();
        ret.AddItem(std::string("held"));
    });
    struct Outcome {
        bool busyAnswered = false;
        bool busyClosed = false;
        std::string nextAnswer;
    };
    const Outcome outcome = withPeer([&] {
        Outcome o;
        RawPeer busy(port);
        busy.send(post(EncodeXmlForWire(WriteRequest("Hold", TRpcCustomArray()))));
        o.busyAnswered = busy.readAnswer().has_value();
        // Its answer is out; the server marks it idle a moment later.
        for (int attempt = 0; attempt < 100 && o.nextAnswer.empty(); ++attempt) {
            RawPeer next(port);
            next.send(post(echoCall("next")));
            if (auto a = next.readAnswer()) o.nextAnswer = resultOf(*a).AsString();
        }
        o.busyClosed = busy.closedByServer();
        return o;
    });
    ASSERT_TRUE(refusedWhileBusy.has_value());
    EXPECT_TRUE(*refusedWhileBusy);
    EXPECT_TRUE(outcome.busyAnswered);
    EXPECT_EQ(outcome.nextAnswer, "next");
    EXPECT_TRUE(outcome.busyClosed);
    main.processPending();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "127.0.0.1");
    EXPECT_EQ(notices[0].second, 1u);
}

// The budget of request bytes is shared by every connection: of two
// requests announced together that do not both fit, one is refused (503,
// then closed) before its body is sent, the other served; a body larger
// than the whole budget is always refused; bytes of answered requests
// return to it.
TEST_F(RpcServerSocket, RequestBodiesBeyondTheSharedBudgetAreRefusedUnread) {
    const std::string body = echoCall(std::string(600, 'b'));
    TRpcServerSettings settings;
    settings.MaxRequestBytesHeld = body.size() * 3 / 2;
    settings.NetworkThreads = 2;
    start(settings);
    const std::string head = post(body).substr(0, post(body).size() - body.size());
    struct Outcome {
        int refused = 0;
        int served = 0;
        bool tooLargeRefused = false;
        int servedInTurn = 0;
    };
    const Outcome o = withPeer([&] {
        Outcome out;
        auto isBusy = [](const std::optional<RawPeer::Answer>& a) {
            return a && a->head.rfind("HTTP/1.1 503", 0) == 0;
        };
        RawPeer first(port);
        RawPeer second(port);
        first.send(head);
        second.send(head);
        // The one refused hears so at once; only then is a body sent, so
        // that the other's answer cannot give its bytes back first.
        for (int i = 0; i < 500 && !first.readableWithin(5ms) && !second.readableWithin(5ms); ++i) {
        }
        for (RawPeer* p : {&first, &second}) {
            // The refused one reads and drops what still comes, then closes.
            p->send(body);
            const auto a = p->readAnswer();
            if (isBusy(a) && p->closedByServer()) ++out.refused;
            else if (a && resultOf(*a).AsString() == std::string(600, 'b')) ++out.served;
        }
        RawPeer large(port);
        large.send("POST /RPC2 HTTP/1.1\r\nContent-Length: " +
                   std::to_string(settings.MaxRequestBytesHeld + 1) + "\r\n\r\n");
        out.tooLargeRefused = isBusy(large.readAnswer()) && large.closedByServer();
        RawPeer again(port);
        for (int i = 0; i < 3; ++i) {
            again.send(post(body));
            const auto a = again.readAnswer();
            if (a && a->head.rfind("HTTP/1.1 200", 0) == 0) ++out.servedInTurn;
        }
        return out;
    });
    EXPECT_EQ(o.refused, 1);
    EXPECT_EQ(o.served, 1);
    EXPECT_TRUE(o.tooLargeRefused);
    EXPECT_EQ(o.servedInTurn, 3);
}

TEST_F(RpcServerSocket, ConnectNoticesAndClientDisconnect) {
    start();
    std::vector<std::string> events;
    server.OnClientConnect = [&](const std::string& host, int) { events.push_back("connect " + host); };
    server.OnClientDisconnect = [&](const std::string& host, int) {
        events.push_back("disconnect " + host);
    };
    // The peer waits for its first answer; then the main thread (this one)
    // closes it by its address and port.
    auto peer = std::make_unique<RawPeer>(port);
    const auto first = withPeer([&] {
        peer->send(post(echoCall("a")));
        return peer->readAnswer();
    });
    ASSERT_TRUE(first);
    ASSERT_EQ(server.Clients().size(), 1u);
    server.ClientDisconnect(server.Clients()[0].Host, server.Clients()[0].Port);
    EXPECT_TRUE(withPeer([&] { return peer->closedByServer(); }));
    // the disconnect notice is on its way to the main thread
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server.Clients().empty() && std::chrono::steady_clock::now() < deadline) {
        main.processPending();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(server.Clients().empty());
    EXPECT_EQ(events, (std::vector<std::string>{"connect 127.0.0.1", "disconnect 127.0.0.1"}));
}

TEST_F(RpcServerSocket, AMainThreadThatStopsStillAnswers) {
    start();
    main.quit();  // from now on posts are dropped unrun
    const auto answer = withPeer([&] {
        RawPeer peer(port);
        peer.send(post(echoCall("x")));
        return peer.readAnswer();
    });
    ASSERT_TRUE(answer);
    const TRpcResult r = resultOf(*answer);
    EXPECT_EQ(r.ErrorCode(), 1001);
    EXPECT_EQ(r.ErrorMsg(), "The server gave no answer: its main thread is not taking calls");
    EXPECT_EQ(calls, 0);
}

}  // namespace
