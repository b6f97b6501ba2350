// TRpcClient against a scripted TCP peer in the test process: the peer
// records every request as it arrived and answers with exactly the bytes a
// case gives (or resets, closes, stays silent), so the client's wire format,
// its reading of answers and its resend rule are checked byte for byte.
// Python's own XML-RPC server is the peer of the integration tests.

#include "common/log_file.h"
#include "platform/cp1251.h"
#include "platform/main_thread.h"
#include "support/temp_dir.h"
#include "xmlrpc/rpc_client.h"
#include "xmlrpc/rpc_client_error.h"
#include "xmlrpc/rpc_crypto.h"
#include "xmlrpc/rpc_writer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace xmlrpc;

// --- the scripted peer ------------------------------------------------------------

struct PeerRequest {
    int connection = 0;  // 1 for the first connection accepted
    std::string head;    // request line and headers, up to the empty line
    std::string body;    // as received (encrypted when AES is on)
    std::string plain;   // the body after the AES layer
};

struct PeerReply {
    // Send answers and keeps reading. SendAndClose answers and then drops the connection. Reset
    // and Close drop it without answering, with an RST and an orderly close respectively. Silent
    // never answers.
    enum Kind { Send, SendAndClose, Reset, Close, Silent } kind = Send;
    // The exact reply bytes; empty for the kinds that send nothing.
    std::string bytes;
};

// md5Header "auto" adds the body's correct digest, an empty string leaves the header out, and any
// other text is sent verbatim as the digest.
std::string httpAnswer(const std::string& body, const std::string& md5Header = "auto") {
    std::string head = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nContent-Type: text/xml\r\n";
    if (md5Header == "auto")
        head += "Content-MD5: " + ContentMd5(body) + "\r\n";
    else if (!md5Header.empty())
        head += "Content-MD5: " + md5Header + "\r\n";
    return head + "\r\n" + body;
}

std::string responseDocument(const std::string& valueXml) {
    // Wraps one value's XML in a methodResponse after XmlProlog; the value text is inserted as
    // given.
    return std::string(XmlProlog) +
           "\r\n<methodResponse><params><param>" + valueXml +
           "</param></params></methodResponse>\r\n";
}

// Runs a one-thread TCP server on a loopback port. It accepts connections one at a time and serves
// each until it ends, so a second connection waits in the backlog while the first is open. Each
// request is recorded and then passed, with its index counted from 0 over all connections, to the
// script, whose reply decides what goes back.
class ScriptedPeer {
public:
    using Script = std::function<PeerReply(const PeerRequest&, int index)>;

    explicit ScriptedPeer(Script script, bool aes = false) : script_(std::move(script)), aes_(aes) {
        // Binding to port 0 lets the kernel choose a free port, which getsockname reads back.
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(listen_, 8) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t len = sizeof sa;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        // The thread starts last, once listen_ and port_ are set.
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedPeer() {
        // Setting stop_ makes every wait return false within one 20 ms poll, so the thread leaves
        // serve and run and join returns.
        stop_ = true;
        thread_.join();
        for (int fd : open_) ::close(fd);
        ::close(listen_);
    }
    int port() const { return port_; }
    std::vector<PeerRequest> requests() const {
        // Copied under the lock because the peer thread appends concurrently.
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Atomic because the test thread reads it while run increments it.
    int connections() const { return connections_.load(); }

private:
    // Waits for readability with the stop flag in view; false on stop.
    bool wait(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            // The 20 ms timeout bounds how long a stop goes unnoticed.
            if (::poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }
    // Appends to out until it holds n bytes; false if the peer is stopped or the client closes or
    // errors first.
    bool readExact(int fd, std::string& out, std::size_t n) {
        while (out.size() < n) {
            if (!wait(fd)) return false;
            char buf[4096];
            // Never asks for more than remains, so the bytes of a following request stay in the
            // socket.
            const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) return false;
            out.append(buf, static_cast<std::size_t>(got));
        }
        return true;
    }
    bool readHead(int fd, std::string& head) {
        // Reads one byte at a time so the head ends exactly at CRLF CRLF and no body byte is
        // taken; a head ended by bare LFs would never finish here.
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            std::string c;
            if (!readExact(fd, c, 1)) return false;
            head += c;
        }
        return true;
    }

    void serve(int fd, int connection) {
        TAesKey workKey{};
        if (aes_) {
            std::string hello;
            // The handshake comes first: exactly AesHandshakeSize bytes, checked against
            // DefaultMasterKey. A short or wrong handshake ends the connection, which run then
            // closes, so a client with another master key sees its connection close.
            if (!readExact(fd, hello, AesHandshakeSize)) return;
            if (!AesCheckHandshakeRequest(DefaultMasterKey, hello)) return;
            // A fresh work key for each connection, sent back in the handshake answer and used for
            // the bodies in both directions.
            workKey = NewWorkKey();
            const std::string answer = AesHandshakeAnswer(DefaultMasterKey, workKey);
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        for (;;) {
            PeerRequest req;
            req.connection = connection;
            if (!readHead(fd, req.head)) return;
            // Only this exact spelling with one space is found. 16 is the length of that text,
            // stoul stops at the CR after the digits, and without the header the body is taken as
            // empty.
            const std::size_t at = req.head.find("Content-Length: ");
            const std::size_t length =
                at == std::string::npos ? 0 : std::stoul(req.head.substr(at + 16));
            if (!readExact(fd, req.body, length)) return;
            // A body that fails to decrypt is recorded as <bad>, so a script searching it for tags
            // finds none.
            req.plain = aes_ ? AesDecryptBody(workKey, req.body).value_or("<bad>") : req.body;
            int index = 0;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(req);
                // The index is taken under the same lock so it matches the request's position in
                // requests().
                index = static_cast<int>(requests_.size()) - 1;
            }
            // The script runs outside the lock, so requests() can be read while it decides.
            PeerReply reply = script_(req, index);
            // The script writes plain answers. Under AES its head is dropped, the body after the
            // blank line is encrypted, and a new head is built whose Content-Length and digest
            // cover the encrypted bytes. Reset replies and empty replies are left alone.
            if (aes_ && !reply.bytes.empty() && reply.kind != PeerReply::Reset) {
                // The script gives a plain answer; the body goes encrypted.
                const std::size_t split = reply.bytes.find("\r\n\r\n");
                const std::string body = AesEncryptBody(workKey, reply.bytes.substr(split + 4));
                reply.bytes = httpAnswer(body);
            }
            switch (reply.kind) {
                case PeerReply::Send:
                case PeerReply::SendAndClose:
                    ::send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
                    if (reply.kind == PeerReply::SendAndClose) return;
                    break;
                case PeerReply::Reset: {
                    // Linger on with a zero timeout makes the close in run send an RST instead of
                    // a normal close, so the client sees a reset.
                    const linger hard{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    return;
                }
                // Returning lets run close the socket normally: an orderly close with no answer.
                case PeerReply::Close: return;
                case PeerReply::Silent:
                    // Reads and drops whatever arrives until the client closes or the peer stops;
                    // no reply is ever sent, so the client's read deadline is what ends the call.
                    while (wait(fd)) {
                        char buf[256];
                        if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
                    }
                    return;
            }
        }
    }

    void run() {
        // Ends once wait sees stop_; connections are numbered from 1 in accept order.
        while (wait(listen_)) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept is skipped and the loop waits again.
            if (fd < 0) continue;
            const int connection = ++connections_;
            serve(fd, connection);
            ::close(fd);
        }
    }

    Script script_;
    bool aes_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<PeerRequest> requests_;
    std::vector<int> open_;
};

// A port nothing listens on: bound, then released.
int refusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// A call of the given method with one string parameter.
TRpcFunction call(const std::string& method, const std::string& text) {
    TRpcFunction f;
    f.SetObjectMethod(method);
    f.AddItem(text);
    return f;
}

PeerReply answerString(const std::string& text) {
    // The text goes into the string element unescaped, so callers pass only text without markup.
    return {PeerReply::Send, httpAnswer(responseDocument("<value><string>" + text + "</string></value>"))};
}

// The client with a virtual-clock main thread that the test pumps, and a
// record of every event.
struct ClientFixture {
    // The main thread runs on a virtual clock, so posted events wait in its queue until the test
    // pumps it. The read timeout, in milliseconds, bounds any call that gets no answer.
    explicit ClientFixture(int port) : client(mainThread) {
        client.SetHostPort(port);
        client.SetReadTimeout(10000);
        auto& ev = client.Events();
        ev.OnError = [this](const TASYNCExData& e) { errors.push_back(e); };
        ev.OnGetASYNCHResult = [this](const std::string& guid, const std::string&,
                                      const TRpcResult& r, const std::string&) {
            results.emplace_back(guid, r);
        };
    }
    // Runs posted events until `enough` holds; false after 20 s.
    bool pumpUntil(const std::function<bool()>& enough) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!enough()) {
            if (std::chrono::steady_clock::now() > end) return false;
            mainThread.processPending();
            // The short sleep gives the client's worker time to run between pumps.
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    platform::MainThread mainThread{platform::MainThread::Clock::Virtual};
    TRpcClient client;
    std::vector<TASYNCExData> errors;
    std::vector<std::pair<std::string, TRpcResult>> results;
};

// --- the request on the wire ----------------------------------------------------------

TEST(RpcClientWire, WritesTheHeadAndTheWindows1251BodyExactly) {
    ScriptedPeer peer([](const PeerRequest&, int) { return answerString("ok"); });
    ClientFixture f(peer.port());
    const TRpcFunction fn = call("Ping", "Привет");
    // A synchronous call, so the peer has recorded the request and answered before Execute
    // returns.
    const TRpcResult r = f.client.Execute(fn, false);
    ASSERT_TRUE(r.IsString()) << (r.IsError() ? r.ErrorMsg() : "");
    EXPECT_EQ(r.AsString(), "ok");
    // The result carries the port it came from.
    EXPECT_EQ(r.GetPort(), peer.port());

    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The expected body is rebuilt from the same call through EncodeXmlForWire and must contain
    // the Windows-1251 bytes of the Cyrillic text, not UTF-8.
    const std::string body = EncodeXmlForWire(fn.RequestXML());
    EXPECT_NE(body.find(platform::cp1251::encode("Привет")), std::string::npos);
    EXPECT_EQ(reqs[0].body, body);
    // The head is pinned byte for byte, in this header order, with the digest taken over the body
    // as sent.
    EXPECT_EQ(reqs[0].head, "POST /xml-rpc HTTP/1.1\r\n"
                            "User-Agent: TCP-RPC-XML client\r\n"
                            "Host: 127.0.0.1\r\n"
                            "Content-Type: text/xml\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\n"
                            "Content-MD5: " + ContentMd5(body) + "\r\n\r\n");
}

TEST(RpcClientWire, AHostNameIsResolvedAndSentAsGivenAndTheEndPointIsTheCalls) {
    ScriptedPeer peer([](const PeerRequest&, int) { return answerString("ok"); });
    ClientFixture f(peer.port());
    TRpcCallTarget target;
    target.Host = "localhost";
    target.EndPoint = "/RPC2";
    EXPECT_TRUE(f.client.Execute(call("Ping", "x"), false, target).IsString());
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // rfind at position 0 is a prefix test: the request line uses the call's EndPoint.
    EXPECT_EQ(reqs[0].head.rfind("POST /RPC2 HTTP/1.1\r\n", 0), 0u);
    // The Host header carries the name as given, not the address it resolved to.
    EXPECT_NE(reqs[0].head.find("\r\nHost: localhost\r\n"), std::string::npos);
}

TEST(RpcClientWire, AnEndPointThatWouldBreakTheHeadIsRefused) {
    ScriptedPeer peer([](const PeerRequest&, int) { return answerString("ok"); });
    ClientFixture f(peer.port());
    TRpcCallTarget target;
    // CR LF in the EndPoint would end the request line early and slip extra headers and a second
    // request into the head.
    target.EndPoint = "/x HTTP/1.1\r\nX-Injected: 1\r\n\r\nPOST /y";
    EXPECT_TRUE(f.client.Execute(call("Ping", "x"), false, target).IsError());
    ASSERT_EQ(f.errors.size(), 1u);
    // The call fails with RpcErrInvalidData before anything is sent, so the peer records no
    // request.
    EXPECT_EQ(f.errors[0].ErrId, RpcErrInvalidData);
    EXPECT_TRUE(peer.requests().empty());
}

// --- reading answers ----------------------------------------------------------------

struct AnswerCase {
    const char* name;
    std::string reply;         // bytes the peer sends
    PeerReply::Kind kind;
    int faultCode;             // 0: the value "ok" (or 7 for an integer) is expected
    std::string faultText;     // checked when not empty
    int errorCode;             // OnError code; 0: no OnError
};

class RpcClientAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RpcClientAnswer, GivesTheValueOrTheFault) {
    const AnswerCase& c = GetParam();
    ScriptedPeer peer([&](const PeerRequest&, int) { return PeerReply{c.kind, c.reply}; });
    ClientFixture f(peer.port());
    const TRpcResult r = f.client.Execute(call("Ping", "x"), false);
    // A zero faultCode expects success: an integer result must be 7, which only the int4 case
    // returns, and any other result must be the string "ok".
    if (c.faultCode == 0 && r.IsInteger()) {
        EXPECT_EQ(r.AsInteger(), 7);
    } else if (c.faultCode == 0) {
        ASSERT_TRUE(r.IsString()) << (r.IsError() ? r.ErrorMsg() : "");
        EXPECT_EQ(r.AsString(), "ok");
    } else {
        ASSERT_TRUE(r.IsError());
        EXPECT_EQ(r.ErrorCode(), c.faultCode) << r.ErrorMsg();
        if (!c.faultText.empty()) {
            EXPECT_EQ(r.ErrorMsg(), c.faultText);
        }
    }
    if (c.errorCode == 0) {
        // The streamed message is evaluated only when the expectation fails, that is when errors
        // is not empty.
        EXPECT_TRUE(f.errors.empty()) << f.errors.front().ErrorMessage;
    } else {
        ASSERT_EQ(f.errors.size(), 1u);
        EXPECT_EQ(f.errors[0].ErrId, c.errorCode) << f.errors[0].ErrorMessage;
        // OnError reports where the call went and which method it was.
        EXPECT_EQ(f.errors[0].Port, peer.port());
        EXPECT_EQ(f.errors[0].HostName, "127.0.0.1");
        EXPECT_EQ(f.errors[0].RpcMethod, "Ping");
    }
}

const std::string OkDoc = responseDocument("<value><string>ok</string></value>");
const std::string OkDocMd5 = ContentMd5(OkDoc);
// A well-formed digest of other text, so it disagrees with OkDoc.
const std::string WrongMd5 = ContentMd5("something else");
std::string lowered(std::string s) {
    // Lower-cases each byte; the digest comparison must ignore case for this answer to pass.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A digest mismatch (601), a body that is not XML (601) and a blank body (600) come back as the
// call's fault without OnError. The mismatch text names the computed digest first and the received
// one second. A missing, zero or over-a-billion Content-Length ends as fault 600 without the body
// being read, even when the peer closes after sending it. A header line over the limit, a close
// mid-body or before any answer, and a reset also raise OnError with their transport code.
INSTANTIATE_TEST_SUITE_P(
    Table, RpcClientAnswer,
    ::testing::Values(
        AnswerCase{"digest_matches", httpAnswer(OkDoc), PeerReply::Send, 0, "", 0},
        AnswerCase{"digest_in_other_case", httpAnswer(OkDoc, lowered(OkDocMd5)), PeerReply::Send,
                   0, "", 0},
        AnswerCase{"no_digest", httpAnswer(OkDoc, ""), PeerReply::Send, 0, "", 0},
        AnswerCase{"digest_differs", httpAnswer(OkDoc, WrongMd5), PeerReply::Send, 601,
                   "Checksum Error from Server response: " + OkDocMd5 + ", " + WrongMd5, 0},
        AnswerCase{"int4_value",
                   httpAnswer(responseDocument("<value><int4>7</int4></value>")), PeerReply::Send,
                   0, "", 0},
        AnswerCase{"interim_continue", "HTTP/1.1 100 Continue\r\n\r\n" + httpAnswer(OkDoc),
                   PeerReply::Send, 0, "", 0},
        AnswerCase{"fault_document", httpAnswer(WriteFault(5, "x")), PeerReply::Send, 5, "x", 0},
        AnswerCase{"not_xml", httpAnswer("hello"), PeerReply::Send, 601,
                   "Invalid payload received from xml-rpc server", 0},
        AnswerCase{"blank_body", httpAnswer(" \r\n "), PeerReply::Send, 600,
                   "The xml-rpc server returned a empty response", 0},
        AnswerCase{"no_length", "HTTP/1.1 200 OK\r\n\r\n" + OkDoc, PeerReply::SendAndClose, 600,
                   "The xml-rpc server returned a empty response", 0},
        AnswerCase{"zero_length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                   PeerReply::Send, 600, "", 0},
        AnswerCase{"length_over_a_billion",
                   "HTTP/1.1 200 OK\r\nContent-Length: 1000000001\r\n\r\n" + OkDoc,
                   PeerReply::Send, 600, "", 0},
        AnswerCase{"header_line_too_long",
                   "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(100, 'a') + "\r\n\r\n",
                   PeerReply::Send, 600, "", RpcErrInvalidData},
        AnswerCase{"closed_mid_body",
                   "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + OkDoc,
                   PeerReply::SendAndClose, 600, "", RpcErrConnectionClosed},
        AnswerCase{"closed_without_answer", "", PeerReply::Close, 600, "",
                   RpcErrConnectionClosed},
        AnswerCase{"reset_without_answer", "", PeerReply::Reset, 600, "", WsaErrConnReset}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the one resend -------------------------------------------------------------------

struct ResendCase {
    const char* name;
    // What the peer does with requests 0, 1, 2, ... (past the list: answer).
    std::vector<PeerReply::Kind> script;
    int calls;                // synchronous calls made
    bool lastOk;              // whether the last call gets "ok"
    std::size_t requestsSeen;
    int connections;
    int errorCode;            // OnError code of the last call; 0: none
};

class RpcClientResend : public ::testing::TestWithParam<ResendCase> {};

// Each case makes c.calls synchronous calls in a row and checks only the last result; the script
// indexes requests across all connections.
TEST_P(RpcClientResend, OnlyOverAReusedConnectionAndOnlyOnce) {
    const ResendCase& c = GetParam();
    ScriptedPeer peer([&](const PeerRequest&, int index) {
        const auto kind = static_cast<std::size_t>(index) < c.script.size() ? c.script[index]
                                                                             : PeerReply::Send;
        // Kinds other than Send carry no bytes, so the peer sends nothing before dropping or
        // stalling.
        return kind == PeerReply::Send ? answerString("ok") : PeerReply{kind, ""};
    });
    ClientFixture f(peer.port());
    TRpcResult last;
    // The calls are synchronous, so each ends before the next goes out over the kept connection.
    for (int i = 0; i < c.calls; ++i) last = f.client.Execute(call("Ping", "x"), false);
    EXPECT_EQ(last.IsString(), c.lastOk) << (last.IsError() ? last.ErrorMsg() : "");
    EXPECT_EQ(peer.requests().size(), c.requestsSeen);
    EXPECT_EQ(peer.connections(), c.connections);
    if (c.errorCode == 0) {
        EXPECT_TRUE(f.errors.empty());
    } else {
        ASSERT_EQ(f.errors.size(), 1u);
        EXPECT_EQ(f.errors[0].ErrId, c.errorCode);
    }
}

// A failure on a connection that had already carried a request triggers one resend on a new
// connection; a failure on a fresh connection is final. In reused_reset_twice the resend fails too
// and is not repeated, giving 3 requests, 2 connections and one error. In recovers_after_failure
// the third call opens connection 3 and request index 3 is past the script, so it is answered. Its
// one error comes from the second call; 10054 is the number the error table maps ECONNRESET to.
INSTANTIATE_TEST_SUITE_P(
    Table, RpcClientResend,
    ::testing::Values(
        // The first request goes over a new connection: a reset is final.
        ResendCase{"fresh_connection_reset", {PeerReply::Reset}, 1, false, 1, 1, WsaErrConnReset},
        ResendCase{"fresh_connection_closed", {PeerReply::Close}, 1, false, 1, 1,
                   RpcErrConnectionClosed},
        // The second goes over the kept connection: sent once more, on a new one.
        ResendCase{"reused_reset_once", {PeerReply::Send, PeerReply::Reset}, 2, true, 3, 2, 0},
        ResendCase{"reused_closed_once", {PeerReply::Send, PeerReply::Close}, 2, true, 3, 2, 0},
        ResendCase{"reused_reset_twice", {PeerReply::Send, PeerReply::Reset, PeerReply::Reset}, 2,
                   false, 3, 2, WsaErrConnReset},
        // After the failure the next call starts on a new connection.
        ResendCase{"recovers_after_failure",
                   {PeerReply::Send, PeerReply::Reset, PeerReply::Reset}, 3, true, 4, 3, 10054}),
    [](const auto& info) { return std::string(info.param.name); });

// --- deadlines and the idle socket ------------------------------------------------------

TEST(RpcClientDeadline, ASilentServerEndsTheCallAndTheNextCallStartsClean) {
    ScriptedPeer peer([](const PeerRequest&, int index) {
        return index == 0 ? PeerReply{PeerReply::Silent, ""} : answerString("ok");
    });
    ClientFixture f(peer.port());
    // A 300 ms read deadline, so the silent peer ends the call quickly.
    f.client.SetReadTimeout(300);
    const TRpcResult first = f.client.Execute(call("Ping", "x"), false);
    ASSERT_TRUE(first.IsError());
    // The call's result is the empty-response fault, while OnError carries the timeout.
    EXPECT_EQ(first.ErrorCode(), RpcFaultEmptyResponse);
    ASSERT_EQ(f.errors.size(), 1u);
    EXPECT_EQ(f.errors[0].ErrId, WsaErrTimedOut);
    // After the timeout the connection is dropped, not kept.
    EXPECT_FALSE(f.client.Connected());
    // A late answer to the first call can never be taken for the second's.
    f.client.SetReadTimeout(10000);
    // The peer serves the first connection until the client closes it and only then accepts the
    // second, whose request, index 1, is answered.
    const TRpcResult second = f.client.Execute(call("Ping", "x"), false);
    EXPECT_TRUE(second.IsString());
}

// A listener that never accepts, its queue filled: the kernel drops further
// connection requests, so a connect neither succeeds nor is refused.
class FullBacklog {
public:
    // A backlog of 0 plus three non-blocking fillers fills the accept queue, and nothing ever
    // accepts.
    FullBacklog() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(listen_, 0);
        socklen_t len = sizeof sa;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        for (int i = 0; i < 3; ++i) {
            // Non-blocking, so connect returns at once instead of waiting on a handshake that may
            // never finish.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            fillers_.push_back(fd);
        }
        std::this_thread::sleep_for(100ms);  // let the fillers' handshakes land
    }
    ~FullBacklog() {
        for (int fd : fillers_) ::close(fd);
        ::close(listen_);
    }
    int port() const { return port_; }

private:
    int listen_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

TEST(RpcClientDeadline, AConnectThatTakesTooLongIs2003) {
    FullBacklog server;
    ClientFixture f(server.port());
    // A 200 ms connect deadline.
    f.client.SetConnectTimeout(200);
    const TRpcResult sync = f.client.Execute(call("Ping", "x"), false);
    // The synchronous call reports the timeout through OnError and returns the empty-response
    // fault. The asynchronous call below carries RpcErrConnectTimeout as its result's code
    // instead.
    EXPECT_EQ(sync.ErrorCode(), RpcFaultEmptyResponse);
    ASSERT_EQ(f.errors.size(), 1u);
    EXPECT_EQ(f.errors[0].ErrId, RpcErrConnectTimeout) << f.errors[0].ErrorMessage;
    f.client.Execute(call("Ping", "x"), true);
    // The asynchronous result is delivered only by pumping the main thread.
    ASSERT_TRUE(f.pumpUntil([&] { return f.results.size() == 1; }));
    EXPECT_EQ(f.results[0].second.ErrorCode(), RpcErrConnectTimeout);
}

TEST(RpcClientLocal, TheLoopbackAddressIsOneOfOurs) {
    const auto all = TRpcClient::GetAllIpAddr();
    EXPECT_NE(std::find(all.begin(), all.end(), "127.0.0.1"), all.end());
    EXPECT_TRUE(TRpcClient::IPisPresent("127.0.0.1"));
    EXPECT_FALSE(TRpcClient::IPisPresent("192.0.2.77"));  // a documentation address
}

TEST(RpcClientDeadline, ShowExceptionRaisesTheFailure) {
    ClientFixture f(refusedPort());
    // With ShowException on, a failed call throws ERpcClientError carrying the error code instead
    // of returning a fault.
    f.client.SetShowException(true);
    try {
        f.client.Execute(call("Ping", "x"), false);
        FAIL() << "no exception";
    } catch (const ERpcClientError& e) {
        EXPECT_EQ(e.Code(), RpcErrConnectionClosed);
    }
    // OnError still runs once before the exception leaves Execute.
    EXPECT_EQ(f.errors.size(), 1u);
}

TEST(RpcClientDeadline, AnAlternativeHostIsTriedWhenTheFirstRefuses) {
    ScriptedPeer peer([](const PeerRequest&, int) { return answerString("ok"); });
    ClientFixture f(peer.port());
    TRpcCallTarget target;
    target.Host = "127.0.0.2";  // loopback, nothing listens there on this port
    target.AltHost = "127.0.0.1";
    // The first host refuses, so the client tries AltHost.
    const TRpcResult r = f.client.Execute(call("Ping", "x"), false, target);
    EXPECT_TRUE(r.IsString()) << (r.IsError() ? r.ErrorMsg() : "");
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The Host header names the host that answered, the alternative one.
    EXPECT_NE(reqs[0].head.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);
}

// --- asynchronous calls -------------------------------------------------------------------

TEST(RpcClientAsync, ResultsArriveInSendingOrderUnderTheirGuids) {
    ScriptedPeer peer([](const PeerRequest& req, int) {
        // Echo the parameter back.
        const std::size_t a = req.plain.find("<string>");
        const std::size_t b = req.plain.find("</string>");
        return answerString(req.plain.substr(a + 8, b - a - 8));
    });
    ClientFixture f(peer.port());
    std::vector<std::string> guids;
    for (int i = 0; i < 20; ++i) {
        const TRpcResult r = f.client.Execute(call("Echo", std::to_string(i)), true);
        // An asynchronous Execute returns at once with an empty value; the result comes later
        // through OnGetASYNCHResult.
        EXPECT_EQ(r.DataType(), TDataType::dtNone);
        guids.push_back(f.client.LastGuid());
        // Each call gets a new GUID of 38 characters, the braced form checked in RpcClientGuid.
        EXPECT_EQ(guids.back().size(), 38u);
    }
    ASSERT_TRUE(f.pumpUntil([&] { return f.results.size() == 20; }));
    for (int i = 0; i < 20; ++i) {
        // Results arrive in sending order, each under the GUID that LastGuid gave right after its
        // Execute.
        EXPECT_EQ(f.results[i].first, guids[i]);
        ASSERT_TRUE(f.results[i].second.IsString());
        EXPECT_EQ(f.results[i].second.AsString(), std::to_string(i));
        EXPECT_EQ(f.results[i].second.GetPort(), peer.port());
    }
    std::sort(guids.begin(), guids.end());
    // After sorting, unique leaves the end unchanged only if no GUID repeats.
    EXPECT_EQ(std::unique(guids.begin(), guids.end()), guids.end());
    // All twenty calls share one kept connection.
    EXPECT_EQ(peer.connections(), 1) << "one kept connection";
}

TEST(RpcClientAsync, ARefusedServerFailsEveryQueuedCallWith20001) {
    ClientFixture f(refusedPort());
    std::vector<std::string> order;  // errors and results as delivered
    // Only OnError is replaced; the fixture's OnGetASYNCHResult still fills f.results, so both
    // result events fire for each call.
    f.client.Events().OnError = [&](const TASYNCExData& e) { order.push_back("error " + e.Guid); };
    f.client.Events().OnGetASYNCHResultPlus = [&](TRpcClient& sender, const std::string& guid,
                                                  int port, const TRpcResult& r,
                                                  const std::string& host,
                                                  const std::string& method) {
        // The Plus event also passes the sending client and the call's port, host and method.
        EXPECT_EQ(&sender, &f.client);
        EXPECT_EQ(method, "Ping");
        EXPECT_EQ(host, "127.0.0.1");
        EXPECT_EQ(port, f.client.HostPort());
        EXPECT_EQ(r.ErrorCode(), RpcErrConnectionClosed);
        order.push_back("result " + guid);
    };
    std::vector<std::string> guids;
    for (int i = 0; i < 5; ++i) {
        f.client.Execute(call("Ping", "x"), true);
        guids.push_back(f.client.LastGuid());
    }
    ASSERT_TRUE(f.pumpUntil([&] { return f.results.size() == 5; }));
    std::vector<std::string> expected;
    for (const auto& g : guids) {
        expected.push_back("error " + g);
        expected.push_back("result " + g);
    }
    // Each queued call fails on its own, call by call in sending order: its OnError first, then
    // its result.
    EXPECT_EQ(order, expected);
    for (const auto& [guid, r] : f.results) {
        ASSERT_TRUE(r.IsError());
        EXPECT_EQ(r.ErrorCode(), RpcErrConnectionClosed);
        // The text says the connection was refused, though the code is RpcErrConnectionClosed.
        EXPECT_NE(r.ErrorMsg().find("refused"), std::string::npos) << r.ErrorMsg();
    }
}

TEST(RpcClientAsync, ASynchronousCallWaitsForTheQueuedCalls) {
    ScriptedPeer peer([](const PeerRequest& req, int) {
        const std::size_t a = req.plain.find("<string>");
        const std::size_t b = req.plain.find("</string>");
        return answerString(req.plain.substr(a + 8, b - a - 8));
    });
    ClientFixture f(peer.port());
    for (int i = 0; i < 5; ++i) f.client.Execute(call("Echo", "async" + std::to_string(i)), true);
    // The synchronous call waits its turn behind the queued ones.
    const TRpcResult r = f.client.Execute(call("Echo", "sync"), false);
    ASSERT_TRUE(r.IsString());
    EXPECT_EQ(r.AsString(), "sync");
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 6u);
    // It went out sixth, after all five asynchronous requests.
    EXPECT_NE(reqs[5].plain.find("<string>sync</string>"), std::string::npos);
    // The queued results still arrive through the main thread.
    ASSERT_TRUE(f.pumpUntil([&] { return f.results.size() == 5; }));
}

TEST(RpcClientAsync, AFullQueueFailsTheCallAtOnce) {
    ScriptedPeer peer([](const PeerRequest&, int) { return PeerReply{PeerReply::Silent, ""}; });
    ClientFixture f(peer.port());
    // Room for one waiting call; the silent peer keeps the first call in flight until its 500 ms
    // deadline.
    f.client.SetMaxQueuedCalls(1);
    f.client.SetReadTimeout(500);
    f.client.Execute(call("Ping", "x"), true);
    // The first may already be on the wire; at most one more fits.
    for (int i = 0; i < 3; ++i) f.client.Execute(call("Ping", "x"), true);
    // Every call gets a result, either a timeout or a refusal for a full queue, and all four must
    // arrive.
    ASSERT_TRUE(f.pumpUntil([&] { return f.results.size() == 4; }));
    int full = 0;
    for (const auto& [guid, r] : f.results)
        if (r.IsError() && r.ErrorCode() == RpcErrQueueFull) ++full;
    // The exact count depends on timing, so only at least one refusal is required.
    EXPECT_GE(full, 1);
}

TEST(RpcClientAsync, DestroyingTheClientCancelsTheCallInFlight) {
    ScriptedPeer peer([](const PeerRequest&, int) { return PeerReply{PeerReply::Silent, ""}; });
    platform::MainThread mainThread(platform::MainThread::Clock::Virtual);
    int events = 0;
    {
        TRpcClient client(mainThread);
        client.SetHostPort(peer.port());
        // A ten-minute deadline: the call in flight would outlast the test unless destroying the
        // client cancels it.
        client.SetReadTimeout(600000);
        client.Events().OnGetASYNCHResult = [&](auto&&...) { ++events; };
        client.Execute(call("Ping", "x"), true);
        client.Execute(call("Ping", "x"), true);
        const auto end = std::chrono::steady_clock::now() + 20s;
        // Waits until the first request is on the wire, so the destruction meets a call in flight.
        while (peer.requests().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        // The second call is still queued, since the silent peer never answers the first.
        ASSERT_EQ(peer.requests().size(), 1u);
    }  // must not wait for the ten-minute deadline
    // Pumping after destruction would deliver anything still posted; nothing may arrive.
    mainThread.processPending();
    EXPECT_EQ(events, 0) << "no event runs after the client is gone";
}

// --- the AES layer --------------------------------------------------------------------------

TEST(RpcClientAes, HandshakesThenSendsAndReadsEncryptedBodies) {
    ScriptedPeer peer(
        [](const PeerRequest& req, int) {
            const std::size_t a = req.plain.find("<string>");
            const std::size_t b = req.plain.find("</string>");
            return answerString(req.plain.substr(a + 8, b - a - 8));
        },
        /*aes=*/true);
    ClientFixture f(peer.port());
    // The client's layer matches the peer's: a handshake with DefaultMasterKey, then encrypted
    // bodies.
    f.client.SetAESCrypt(true);
    for (const char* text : {"one", "two"}) {
        const TRpcFunction fn = call("Echo", text);
        const TRpcResult r = f.client.Execute(fn, false);
        ASSERT_TRUE(r.IsString()) << (r.IsError() ? r.ErrorMsg() : "");
        EXPECT_EQ(r.AsString(), text);
    }
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Both calls share the connection and its single handshake.
    EXPECT_EQ(peer.connections(), 1);
    const std::string document = EncodeXmlForWire(call("Echo", "one").RequestXML());
    // After decryption the peer sees the same document a plain call would send.
    EXPECT_EQ(reqs[0].plain, document);
    EXPECT_EQ(reqs[0].body.find("<methodCall>"), std::string::npos);
    // The encrypted body ends with CRLF.
    EXPECT_EQ(reqs[0].body.substr(reqs[0].body.size() - 2), "\r\n");
    const std::size_t at = reqs[0].head.find("Content-MD5: ");
    // The digest covers the encrypted body as sent. 13 is the length of "Content-MD5: " and 24 is
    // the length of a base64 MD5 digest.
    EXPECT_EQ(reqs[0].head.substr(at + 13, 24), ContentMd5(reqs[0].body));
}

TEST(RpcClientAes, AServerWithoutTheLayerFailsTheCall) {
    // A plain server reads the handshake bytes as the start of a head and
    // the client gets no key: the call fails, nothing hangs.
    ScriptedPeer peer([](const PeerRequest&, int) { return answerString("ok"); });
    ClientFixture f(peer.port());
    f.client.SetAESCrypt(true);
    // A one-second deadline, so waiting for a handshake answer that never comes ends quickly.
    f.client.SetReadTimeout(1000);
    const TRpcResult r = f.client.Execute(call("Ping", "x"), false);
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.ErrorCode(), RpcFaultEmptyResponse);
    EXPECT_EQ(f.errors.size(), 1u);
}

// --- pieces -----------------------------------------------------------------------------------

TEST(RpcClientGuid, IsBracedUpperCaseAndFresh) {
    const std::string a = TRpcClient::NewGuid();
    const std::string b = TRpcClient::NewGuid();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 38u);
    EXPECT_EQ(a.front(), '{');
    EXPECT_EQ(a.back(), '}');
    for (std::size_t i = 1; i < 37; ++i) {
        // The positions of the four hyphens in a braced 8-4-4-4-12 GUID; every other inner
        // character must be an upper-case hex digit.
        if (i == 9 || i == 14 || i == 19 || i == 24)
            EXPECT_EQ(a[i], '-');
        else
            EXPECT_TRUE((a[i] >= '0' && a[i] <= '9') || (a[i] >= 'A' && a[i] <= 'F')) << a;
    }
}

TEST(RpcClientErrors, SocketErrorsCarryTheWindowsNumbers) {
    // errno values mapped to Windows socket numbers; EPIPE maps to the same number as ECONNRESET.
    const std::pair<int, int> table[] = {{ECONNRESET, 10054}, {ECONNABORTED, 10053},
                                         {EPIPE, 10054},      {ETIMEDOUT, 10060},
                                         {EFAULT, 10014},     {EHOSTUNREACH, 10065},
                                         {ENETUNREACH, 10051}, {ECONNREFUSED, 10061}};
    for (const auto& [err, wsa] : table) EXPECT_EQ(WsaErrorFromErrno(err), wsa) << err;
}

TEST(RpcClientParserTest, EmptyNotXmlAndUnreadableAnswers) {
    const TRpcClientParser parser;
    const struct {
        std::string text;
        int code;
    } table[] = {{"", 600}, {" \r\n\t", 600}, {"plain text", 601},
                 {"<?xml version=\"1.0\"?><methodResponse><params>", 601}};
    for (const auto& c : table) {
        const TRpcResult r = parser.Parse(c.text);
        ASSERT_TRUE(r.IsError()) << c.text;
        EXPECT_EQ(r.ErrorCode(), c.code) << c.text;
    }
    // A whitespace-only string keeps its whitespace; a lone blank is empty.
    const TRpcResult two = parser.Parse(responseDocument("<value><string>  </string></value>"));
    ASSERT_TRUE(two.IsString());
    EXPECT_EQ(two.AsString(), "  ");
}

// --- connection control and the traffic log ------------------------------------------------

TEST(RpcClientConnection, ConnectCloseConnectAndDisconnectRaiseTheirEvents) {
    ScriptedPeer peer([](const PeerRequest&, int) { return answerString("ok"); });
    ClientFixture f(peer.port());
    int up = 0, down = 0;
    f.client.Events().OnConnected = [&] { ++up; };
    f.client.Events().OnDisconnected = [&] { ++down; };
    // Connect opens the connection at once, without any call.
    ASSERT_TRUE(f.client.Connect());
    EXPECT_TRUE(f.client.Connected());
    // CloseConnect closes only when both the port and the address match the current connection.
    f.client.CloseConnect(peer.port() + 1, "127.0.0.1");  // another port
    f.client.CloseConnect(peer.port(), "10.1.2.3");        // another address
    EXPECT_TRUE(f.client.Connected());
    f.client.CloseConnect(peer.port(), "127.0.0.1");
    EXPECT_FALSE(f.client.Connected());
    // The next call reconnects on its own.
    EXPECT_TRUE(f.client.Execute(call("Ping", "x"), false).IsString());
    EXPECT_TRUE(f.client.Connected());
    f.client.Disconnect();
    EXPECT_FALSE(f.client.Connected());
    f.mainThread.processPending();  // connection events are posted
    EXPECT_EQ(up, 2);
    EXPECT_EQ(down, 2);
    // Two connections: the one from Connect and the reconnect for the call.
    EXPECT_EQ(peer.connections(), 2);
}

TEST(RpcClientConnection, ChangingThePortClosesTheConnection) {
    ScriptedPeer peer([](const PeerRequest&, int) { return answerString("ok"); });
    ClientFixture f(peer.port());
    ASSERT_TRUE(f.client.Connect());
    f.client.SetHostPort(peer.port());  // the same value: nothing happens
    EXPECT_TRUE(f.client.Connected());
    // A different port closes the open connection at once.
    f.client.SetHostPort(refusedPort());
    EXPECT_FALSE(f.client.Connected());
}

TEST(RpcClientConnection, ConnectingToARefusedPortReportsTheError) {
    ClientFixture f(refusedPort());
    EXPECT_FALSE(f.client.Connect());
    ASSERT_EQ(f.errors.size(), 1u);
    // A refused connect reports RpcErrConnectionClosed, as a call to a refused port does.
    EXPECT_EQ(f.errors[0].ErrId, RpcErrConnectionClosed);
}

using testutil::readFile;

TEST(RpcClientTrafficLog, TheSenderWritesItsProgressAndItsFailures) {
    const testutil::TempDir tmp("teral-client-log");
    const std::filesystem::path dir = tmp.path();
    const std::filesystem::path before = common::TLogFile::logFolder();
    // The log folder is global, so it points at a temporary directory and is restored before any
    // assertion can end the test early.
    common::TLogFile::setLogFolder(dir);

    ScriptedPeer peer([](const PeerRequest&, int) { return answerString("ok"); });
    ClientFixture f(peer.port());
    // With the traffic log on, each call's progress goes to rpc.log and its failures also to
    // rpc_err.txt.
    f.client.SetTrafficLog(true);
    f.client.Execute(call("Ping", "x"), true);
    const std::string good = f.client.LastGuid();
    TRpcCallTarget nowhere;
    // Only the port is set, so the call goes to the client's usual host on a port that refuses.
    nowhere.Port = refusedPort();
    f.client.Execute(call("Ping", "x"), true, nowhere);
    const bool done = f.pumpUntil([&] { return f.results.size() == 2; });
    common::TLogFile::setLogFolder(before);
    ASSERT_TRUE(done);

    const std::string log = readFile(dir / "rpc.log");
    // The log line names the host, port and GUID of the call that succeeded.
    EXPECT_NE(log.find("Телеграмма:127.0.0.1 " + std::to_string(peer.port()) + " guid:" + good),
              std::string::npos)
        << log;
    // The sent marker comes from the successful call; the error markers below come from the
    // refused one.
    EXPECT_NE(log.find("Выслано!"), std::string::npos);
    EXPECT_NE(log.find("Ошибка:"), std::string::npos);
    const std::string err = readFile(dir / "rpc_err.txt");
    EXPECT_NE(err.find("ошибка:"), std::string::npos) << err;
    EXPECT_NE(err.find("данные размер:"), std::string::npos);
    // The error file also records the data size and the removal of the failed entry.
    EXPECT_NE(err.find("удаление записи"), std::string::npos);
}

}  // namespace
