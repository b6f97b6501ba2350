/*
 * Sends XML-RPC requests over HTTP/1.1 on one reusable connection, either on the caller's thread
 * or through a queue that a single background sender thread drains, and reports outcomes through
 * event callbacks. Settings live in TOptions, which each call copies under mutex_, so a change
 * made during a call affects only later calls. connMutex_ guards the socket and the connection
 * state, and every caller of sendAndRead, ensureConnected and closeConnection holds it. Posted
 * events reach the client only through a weak pointer to TShared, which the destructor drops
 * before it joins the sender. A synchronous call first waits until the sender is idle and the
 * queue is empty, so calls run in the order they were made.
 */
#include "xmlrpc/rpc_client.h"

#include "common/guid.h"
#include "common/log_file.h"
#include "platform/ascii_text.h"
#include "platform/cp1251.h"
#include "platform/host_info.h"
#include "platform/ipv4_address.h"
#include "xmlrpc/http_response.h"
#include "xmlrpc/rpc_client_error.h"
#include "xmlrpc/rpc_client_socket.h"
#include "xmlrpc/rpc_reader.h"
#include "xmlrpc/rpc_writer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace xmlrpc {

namespace {

// These are the initial option values, and they are restored when a setter gets a zero or negative
// timeout.
constexpr int DefaultReadTimeoutMs = 30000;
constexpr int DefaultConnectTimeoutMs = 5000;

// At most `chars` characters of UTF-8 text, never cutting a character.
std::string cutText(std::string_view text, std::size_t chars) {
    // nextCodePoint advances pos over one whole character per step, and the loop stops at the end
    // of the text. For example, with chars = 100 and a 40-character text the whole text comes
    // back, while empty text or chars = 0 gives an empty string.
    std::size_t pos = 0;
    for (std::size_t n = 0; n < chars && pos < text.size(); ++n)
        platform::cp1251::nextCodePoint(text, pos);
    return std::string(text.substr(0, pos));
}

// A dotted IPv4 address of four numbers 0..255 is used as it is, zero-padded
// parts too: such a text never goes to the resolver (which would read "010"
// as octal), and the socket then refuses it as a bad address.
bool isDottedQuad(std::string_view host) {
    return platform::parseIpv4(host, platform::LeadingZeros::Decimal).has_value();
}

// Gives the local wall-clock time as day.month.year hours:minutes:seconds and stamps error log
// lines with it. localtime_r fills a local tm, so the sender thread does not share the static
// result buffer of localtime.
std::string nowText() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm);
    return buf;
}

}  // namespace

// ---------------------------------------------------------------------------

TRpcResult TRpcClientParser::Parse(std::string_view responseText) const {
    // Blank text and text that nowhere mentions "xml" (in any case) are rejected before the reader
    // runs. Any std::exception from ReadResponse becomes an invalid-payload fault whose text ends
    // with the exception message.
    TRpcResult result;
    // Text that is empty once control characters are trimmed counts as no response at all.
    if (platform::trimControls(responseText).empty()) {
        result.SetError(RpcFaultEmptyResponse, RpcTextEmptyResponse);
        return result;
    }
    if (!platform::icontains(responseText, "xml")) {
        result.SetError(RpcFaultInvalidPayload, RpcTextInvalidPayload);
        return result;
    }
    try {
        TRpcReaderOptions options;
        options.FixEmptyStrings = FixEmptyStrings;
        return ReadResponse(responseText, options);
    } catch (const std::exception& e) {
        result.SetError(RpcFaultInvalidPayload, std::string(RpcTextInvalidPayload) + ": " + e.what());
    }
    return result;
}

// ---------------------------------------------------------------------------

struct TRpcClient::TOptions {
    std::string HostName = "127.0.0.1";
    int HostPort = 8080;
    std::string EndPoint = "/xml-rpc";
    bool AESCrypt = false;
    TAesKey MasterKey = DefaultMasterKey;
    bool SSLEnable = false;
    TRpcTlsOptions Tls;
    int ReadTimeout = DefaultReadTimeoutMs;
    int ConnectTimeout = DefaultConnectTimeoutMs;
    // The setter stores this value as given, with no range applied.
    int CheckTimeOut = 0;
    bool ShowException = false;
    // executeAsync rejects a call once the queue holds this many, and the setter never lets this
    // go below 1.
    std::size_t MaxQueuedCalls = 10000;
    // The default is 64 MiB, and the setter clamps it to 1..MaxResponseBodyBytes.
    std::int64_t MaxResponseBytes = 64 * 1024 * 1024;
    bool TrafficLog = false;
};

// What posted events reach; expires with the client so that an event
// posted before the destruction does nothing afterwards.
struct TRpcClient::TShared {
    // The constructor sets this field. OnGetASYNCHResultPlus receives *owner, and posted tasks can
    // reach it only while this block still lives.
    TRpcClient* owner = nullptr;
    TRpcClientEvents events;
};

// Holds the outcome of one HTTP exchange. When checksumError is set, it takes precedence over text
// when a result is built.
struct TRpcClient::TAnswer {
    std::string text;           // empty: no answer
    std::string checksumError;  // set when Content-MD5 did not match
};

TRpcClient::TRpcClient(platform::IMainThread& mainThread)
    : mainThread_(mainThread),
      shared_(std::make_shared<TShared>()),
      weakShared_(shared_),
      options_(std::make_unique<TOptions>()),
      socket_(std::make_unique<TRpcClientSocket>()) {
    // weakShared_ is taken from shared_ in the initializer list. Posted tasks copy it, so once the
    // destructor moves shared_ away they find it expired.
    shared_->owner = this;
}

TRpcClient::~TRpcClient() {
    // From here on nothing reaches the events: what the stopping sender
    // posts finds the shared part gone.
    const auto shared = std::move(shared_);
    // The stop request ends the sender's wait on the queue, and Cancel breaks a blocking socket
    // operation. join then waits while the sender posts terminating failures for calls still
    // queued, which find no events to reach.
    if (sender_.joinable()) {
        sender_.request_stop();
        socket_->Cancel();
        queueChanged_.notify_all();
        sender_.join();
    }
    // The connection is closed only after the join, so no sender request is using it any more.
    std::lock_guard conn(connMutex_);
    closeConnection();
}

// This is valid only while shared_ holds the block, that is, before the destructor starts.
TRpcClientEvents& TRpcClient::Events() noexcept { return shared_->events; }

// --- properties -------------------------------------------------------------

#define TERAL_RPC_PROPERTY(Type, Name, Field)                 \
    Type TRpcClient::Name() const {                           \
        std::lock_guard lock(mutex_);                         \
        return options_->Field;                               \
    }
// Each getter returns a copy taken under mutex_, so it can be read while the sender thread works.
TERAL_RPC_PROPERTY(std::string, HostName, HostName)
TERAL_RPC_PROPERTY(int, HostPort, HostPort)
TERAL_RPC_PROPERTY(std::string, EndPoint, EndPoint)
TERAL_RPC_PROPERTY(bool, AESCrypt, AESCrypt)
TERAL_RPC_PROPERTY(TAesKey, AESMasterKey, MasterKey)
TERAL_RPC_PROPERTY(bool, SSLEnable, SSLEnable)
TERAL_RPC_PROPERTY(std::string, SSLRootCertFile, Tls.RootCertFile)
TERAL_RPC_PROPERTY(std::string, SSLCertFile, Tls.CertFile)
TERAL_RPC_PROPERTY(std::string, SSLKeyFile, Tls.KeyFile)
TERAL_RPC_PROPERTY(int, ReadTimeout, ReadTimeout)
TERAL_RPC_PROPERTY(int, ConnectTimeout, ConnectTimeout)
TERAL_RPC_PROPERTY(int, CheckTimeOut, CheckTimeOut)
TERAL_RPC_PROPERTY(bool, ShowException, ShowException)
TERAL_RPC_PROPERTY(std::size_t, MaxQueuedCalls, MaxQueuedCalls)
TERAL_RPC_PROPERTY(std::int64_t, MaxResponseBytes, MaxResponseBytes)
TERAL_RPC_PROPERTY(bool, TrafficLog, TrafficLog)
#undef TERAL_RPC_PROPERTY

void TRpcClient::SetHostName(std::string host) {
    {
        std::lock_guard lock(mutex_);
        // Setting the same host again does nothing and leaves an open connection in place.
        if (options_->HostName == host) return;
        options_->HostName = std::move(host);
    }
    // A request in flight keeps its connection; the next one sees the new
    // host and reconnects anyway.
    std::unique_lock conn(connMutex_, std::try_to_lock);
    if (conn.owns_lock()) closeConnection();
}

void TRpcClient::SetHostPort(int port) {
    {
        std::lock_guard lock(mutex_);
        // An unchanged port leaves the connection open, just as an unchanged host does.
        if (options_->HostPort == port) return;
        options_->HostPort = port;
    }
    std::unique_lock conn(connMutex_, std::try_to_lock);
    if (conn.owns_lock()) closeConnection();
}

// The end point, AES and TLS setters need no reconnect here. sendAndRead compares connAes_ and
// connTls_ with the options and reopens when they differ, and every request line carries the end
// point.
void TRpcClient::SetEndPoint(std::string endPoint) {
    std::lock_guard lock(mutex_);
    options_->EndPoint = std::move(endPoint);
}
void TRpcClient::SetAESCrypt(bool on) {
    std::lock_guard lock(mutex_);
    options_->AESCrypt = on;
}
void TRpcClient::SetAESMasterKey(const TAesKey& key) {
    std::lock_guard lock(mutex_);
    options_->MasterKey = key;
}
void TRpcClient::SetSSLEnable(bool on) {
    std::lock_guard lock(mutex_);
    options_->SSLEnable = on;
}
void TRpcClient::SetSSLRootCertFile(std::string file) {
    std::lock_guard lock(mutex_);
    options_->Tls.RootCertFile = std::move(file);
}
void TRpcClient::SetSSLCertFile(std::string file) {
    std::lock_guard lock(mutex_);
    options_->Tls.CertFile = std::move(file);
}
void TRpcClient::SetSSLKeyFile(std::string file) {
    std::lock_guard lock(mutex_);
    options_->Tls.KeyFile = std::move(file);
}
void TRpcClient::SetReadTimeout(int ms) {
    std::lock_guard lock(mutex_);
    // For example, SetReadTimeout(0) or SetReadTimeout(-5) stores 30000 ms.
    options_->ReadTimeout = ms > 0 ? ms : DefaultReadTimeoutMs;
}
void TRpcClient::SetConnectTimeout(int ms) {
    std::lock_guard lock(mutex_);
    options_->ConnectTimeout = ms > 0 ? ms : DefaultConnectTimeoutMs;
}
void TRpcClient::SetCheckTimeOut(int value) {
    std::lock_guard lock(mutex_);
    options_->CheckTimeOut = value;
}
void TRpcClient::SetShowException(bool on) {
    std::lock_guard lock(mutex_);
    options_->ShowException = on;
}
void TRpcClient::SetMaxQueuedCalls(std::size_t count) {
    std::lock_guard lock(mutex_);
    // A count of 0 becomes 1, so at least one asynchronous call can always be queued.
    options_->MaxQueuedCalls = std::max<std::size_t>(count, 1);
}
void TRpcClient::SetMaxResponseBytes(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    // For example, 0 or a negative value becomes 1, and anything above MaxResponseBodyBytes
    // becomes that limit.
    options_->MaxResponseBytes = std::clamp<std::int64_t>(bytes, 1, MaxResponseBodyBytes);
}
void TRpcClient::SetTrafficLog(bool on) {
    std::lock_guard lock(mutex_);
    options_->TrafficLog = on;
}

// This reads an atomic without locks. It turns true after a completed open and handshake, and
// false whenever closeConnection runs, so it still reads true for a connection the server dropped
// until the next exchange notices.
bool TRpcClient::Connected() const noexcept { return connected_.load(); }

// Returns the guid of the latest asynchronous call, which is set even when the queue was full and
// the call was rejected.
std::string TRpcClient::LastGuid() const {
    std::lock_guard lock(mutex_);
    return lastGuid_;
}

// Returns a whole copy, so one call runs with a single consistent set of settings.
TRpcClient::TOptions TRpcClient::options() const {
    std::lock_guard lock(mutex_);
    return *options_;
}

TRpcCallTarget TRpcClient::resolveTarget(const TRpcCallTarget& target) const {
    std::lock_guard lock(mutex_);
    TRpcCallTarget t = target;
    if (t.Host.empty()) t.Host = options_->HostName;
    if (t.Port == 0) t.Port = options_->HostPort;
    if (t.EndPoint.empty()) t.EndPoint = options_->EndPoint;
    return t;
}

// --- GUIDs and local addresses ------------------------------------------------

std::string TRpcClient::NewGuid() { return common::newGuid(); }

std::string TRpcClient::GetMyIP() { return platform::localIpAddress(); }
// GetMyNameComp and GetMyHostName both return the same platform host name.
std::string TRpcClient::GetMyNameComp() { return platform::hostName(); }
std::string TRpcClient::GetMyHostName() { return platform::hostName(); }

// Collects the IPv4 addresses of every interface in first-seen order, with duplicates removed.
// Entries without an address or of another family are skipped, and a failing getifaddrs gives an
// empty list.
std::vector<std::string> TRpcClient::GetAllIpAddr() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    // The guard frees the interface list on every path out of the function.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(list, ::freeifaddrs);
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        char buf[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) == nullptr) continue;
        if (std::find(out.begin(), out.end(), buf) == out.end()) out.emplace_back(buf);
    }
    return out;
}

bool TRpcClient::IPisPresent(const std::string& address) {
    const std::vector<std::string> all = GetAllIpAddr();
    return std::find(all.begin(), all.end(), address) != all.end();
}

// --- the connection -----------------------------------------------------------

void TRpcClient::closeConnection() noexcept {
    // The disconnect event is posted only when a socket was actually open, so closing twice
    // reports only once.
    const bool wasOpen = socket_->IsOpen();
    socket_->Close();
    connectedHost_.clear();
    connected_ = false;
    if (wasOpen) postConnectionEvent(false);
}

// The handler runs later on the main thread. The weak pointer turns an event posted before
// destruction into a no-op afterwards.
void TRpcClient::postConnectionEvent(bool connected) {
    std::weak_ptr<TShared> weak = weakShared_;
    mainThread_.post([weak, connected] {
        const auto shared = weak.lock();
        if (!shared) return;
        const auto& handler = connected ? shared->events.OnConnected : shared->events.OnDisconnected;
        if (handler) handler();
    });
}

// A name is resolved once and then cached in resolved_, and nothing here ever removes an entry, so
// later DNS changes go unseen. Dotted quads skip both the resolver and the cache.
std::string TRpcClient::resolveHost(const std::string& host) {
    if (isDottedQuad(host)) return host;
    if (const auto it = resolved_.find(host); it != resolved_.end()) return it->second;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    std::string address;
    if (rc == 0) {
        std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(list, ::freeaddrinfo);
        // The last address the resolver gives, as the system always took.
        for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
            char buf[INET_ADDRSTRLEN] = {};
            const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) != nullptr) address = buf;
        }
    }
    // A failing getaddrinfo and a list without a usable IPv4 address both end as host-not-found,
    // and nothing is cached for that host.
    if (address.empty())
        throw ERpcClientError(RpcErrHostNotFound, "EHostNotFound",
                              "Host not found: " + host);
    resolved_.emplace(host, address);
    return address;
}

// Opens the socket, falling back once to AltHost, and then runs the optional TLS and AES
// handshakes. For example, with the call's deadline 30 s away and ConnectTimeout 5000, the open
// plus the handshakes get 5 s. A handshake failure closes the socket and rethrows, while success
// sets connected_ and posts the connect event.
void TRpcClient::ensureConnected(const TOptions& options, const TRpcCallTarget& target,
                                 TDeadline deadline) {
    // This gives the earlier of the call's deadline and now plus the connect timeout.
    auto connectDeadline = [&] {
        return std::min(deadline, std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(options.ConnectTimeout));
    };
    std::string hostUsed = target.Host;
    auto handshakeDeadline = connectDeadline();
    try {
        socket_->Open(resolveHost(target.Host), target.Port, handshakeDeadline);
    } catch (const ERpcClientError& e) {
        // Without an alternative host, or when the client is terminating, the first error stands.
        if (target.AltHost.empty() || e.Code() == RpcErrTerminating) throw;
        // The alternative gets a connect time of its own.
        hostUsed = target.AltHost;
        handshakeDeadline = connectDeadline();
        socket_->Open(resolveHost(target.AltHost), target.Port, handshakeDeadline);
    }
    // This records the name the socket was opened with, not the resolved address, because
    // sendAndRead compares it with Host and AltHost.
    connectedHost_ = hostUsed;
    connAes_ = false;
    connTls_ = false;
    try {
        if (options.SSLEnable) {
            // TLS starts before the AES exchange, so the key handshake travels inside TLS when
            // both are on.
            socket_->StartTls(options.Tls, hostUsed, handshakeDeadline);
            connTls_ = true;
        }
        if (options.AESCrypt) {
            // The client sends the handshake request and reads exactly AesHandshakeSize bytes
            // back. An empty result from AesReadHandshakeAnswer means the server refused.
            socket_->WriteAll(AesHandshakeRequest(options.MasterKey), handshakeDeadline);
            std::string answer(AesHandshakeSize, '\0');
            socket_->ReadExact(answer.data(), answer.size(), handshakeDeadline);
            const auto key = AesReadHandshakeAnswer(options.MasterKey, answer);
            if (!key)
                throw ERpcClientError(RpcErrInvalidData, "EProtocolError",
                                      "The server refused the key handshake");
            // workKey_ encrypts and decrypts bodies on this connection only, and connAes_ records
            // that it is set.
            workKey_ = *key;
            connAes_ = true;
        }
    } catch (...) {
        socket_->Close();
        connectedHost_.clear();
        throw;
    }
    connected_ = true;
    postConnectionEvent(true);
}

// Sends one request and reads one HTTP response, opening a connection when none is open, and the
// caller holds connMutex_. An empty TAnswer text means no answer was taken. A reused connection
// that the server dropped gets exactly one resend on a fresh connection.
TRpcClient::TAnswer TRpcClient::sendAndRead(const TOptions& options, const TRpcCallTarget& target,
                                            const std::string& requestXml, TDeadline deadline) {
    // Another host or port, another transport setting, or a connection the
    // server has closed meanwhile (or wrote to unasked): start afresh.
    if (socket_->IsOpen()) {
        // A connection opened through AltHost still counts as the same host when the target names
        // that host as its AltHost.
        const bool sameHost = connectedHost_ == target.Host || connectedHost_ == target.AltHost;
        if (!sameHost || socket_->Port() != target.Port || connAes_ != options.AESCrypt ||
            connTls_ != options.SSLEnable || !socket_->LooksReusable())
            closeConnection();
    }

    // Both go into the request head as they are: a blank or a line end would
    // change what the server reads.
    for (const std::string* text : {&target.EndPoint, &target.Host})
        if (std::any_of(text->begin(), text->end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
            throw ERpcClientError(RpcErrInvalidData, "EProtocolError",
                                  "Blank or control character in the host or end point");

    // The document is encoded once, outside the retry loop, so a resend carries the same XML.
    const std::string document = EncodeXmlForWire(requestXml);
    bool resent = false;
    for (;;) {
        const bool reused = socket_->IsOpen();
        if (!reused) ensureConnected(options, target, deadline);

        // The body is built inside the loop because a resend may run on a new connection with a
        // new workKey_.
        const std::string body = connAes_ ? AesEncryptBody(workKey_, document) : document;
        std::string wire;
        wire.reserve(body.size() + 256);
        wire += "POST " + target.EndPoint + " HTTP/1.1\r\n";
        wire += "User-Agent: TCP-RPC-XML client\r\n";
        // The Host header carries the name the connection was opened with, which may be AltHost.
        wire += "Host: " + platform::cp1251::encode(connectedHost_) + "\r\n";
        wire += "Content-Type: text/xml\r\n";
        wire += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        // The checksum covers the body as sent, which is encrypted when AES is on.
        wire += "Content-MD5: " + ContentMd5(body) + "\r\n";
        wire += "\r\n";
        wire += body;

        THttpResponseLimits limits;
        limits.MaxBodyBytes = options.MaxResponseBytes;
        THttpResponseReader reader(limits);
        std::string rest;  // bytes after the head
        // This stays true until the whole HTTP exchange has been read. A close before that counts
        // as the server dropping a reused connection.
        bool inHead = true;
        try {
            socket_->WriteAll(wire, deadline);
            std::array<char, 4096> buf;
            for (;;) {
                // Reads in pieces of at most 4096 bytes until the reader reports Done. Used says
                // how many bytes of the last piece the reader took, and the remainder starts the
                // body.
                const std::size_t n = socket_->ReadSome(buf.data(), buf.size(), deadline);
                if (n == 0)
                    throw ERpcClientError(RpcErrConnectionClosed, "EConnectionClosed",
                                          "Connection closed by the server");
                const std::string_view got(buf.data(), n);
                const auto r = reader.consume(got);
                if (r.Status == THttpResponseReader::TStatus::Bad)
                    throw ERpcClientError(RpcErrInvalidData, "EProtocolError", reader.error());
                if (r.Status == THttpResponseReader::TStatus::Done) {
                    rest.assign(got.substr(r.Used));
                    break;
                }
            }
            inHead = false;
        } catch (const ERpcClientError& e) {
            closeConnection();
            const bool peerDropped =
                e.IsResetByPeer() || (inHead && e.Code() == RpcErrConnectionClosed);
            // A resend happens only once, only on a reused connection, and only after a reset or a
            // close before the head completed. For example, if the server closed an idle
            // keep-alive connection, the read returns 0, the loop reconnects and sends again, and
            // a second such failure is rethrown.
            if (reused && !resent && peerDropped) {
                resent = true;
                trafficLog("rpc.log", "Ошибка:" + std::string(e.what()));
                continue;
            }
            throw;
        }

        TAnswer answer;
        if (!reader.bodyLengthAcceptable()) {
            // No answer: the body (if any) is left unread, so the connection
            // cannot carry another request.
            closeConnection();
            return answer;
        }
        // The body length is taken from the parsed head.
        const auto length = static_cast<std::size_t>(reader.head().ContentLength);
        std::string bytes;
        try {
            // For example, with length 100 and 120 bytes already read, the first 100 are the body
            // and the extra 20 force a close. With only 40 read, the remaining 60 are read
            // exactly.
            if (rest.size() >= length) {
                bytes = rest.substr(0, length);
                if (rest.size() > length) closeConnection();  // bytes nobody asked for
            } else {
                bytes = std::move(rest);
                const std::size_t have = bytes.size();
                bytes.resize(length);
                socket_->ReadExact(bytes.data() + have, length - have, deadline);
            }
        } catch (...) {
            closeConnection();
            throw;
        }
        // The connection is closed after the body unless the response head allows keep-alive.
        if (!reader.head().KeepAlive) closeConnection();

        // The checksum is checked only when the server sent Content-MD5, over the bytes as
        // received (still encrypted), ignoring case. A mismatch is recorded, but the body is still
        // decoded.
        if (!reader.head().ContentMD5.empty()) {
            const std::string computed = ContentMd5(bytes);
            if (!platform::iequals(computed, reader.head().ContentMD5))
                answer.checksumError =
                    RpcTextChecksumError + computed + ", " + reader.head().ContentMD5;
        }
        if (connAes_) {
            auto plain = AesDecryptBody(workKey_, bytes);
            if (!plain) {
                closeConnection();
                throw ERpcClientError(RpcErrInvalidData, "EProtocolError",
                                      "The encrypted answer cannot be deciphered");
            }
            bytes = std::move(*plain);
        }
        try {
            answer.text = DecodeXmlBody(bytes, {});
        } catch (const EXmlRpcError&) {
            // An unknown or false encoding: the reader says so on parsing.
            answer.text = platform::cp1251::decode(bytes);
        }
        // Trailing blanks are cut by shrinking the text to its trimmed length.
        answer.text.resize(platform::trimRight(answer.text, platform::kBlanks).size());
        return answer;
    }
}

// --- calls -------------------------------------------------------------------

TRpcResult TRpcClient::Execute(const TRpcFunction& function, bool async,
                               const TRpcCallTarget& target) {
    // Both Execute overloads pass to executeSync or executeAsync, where resolveTarget fills in
    // empty target fields.
    const std::string request = function.RequestXML();
    return async ? executeAsync(request, function.ObjectMethod(), target)
                 : executeSync(request, function.ObjectMethod(), target);
}

TRpcResult TRpcClient::Execute(const std::string& requestXml, bool async, const std::string& host,
                               int port, const std::string& methodName,
                               const std::string& endPoint, bool offline) {
    // A target built from these separate arguments has no AltHost.
    TRpcCallTarget target;
    target.Host = host;
    target.Port = port;
    target.EndPoint = endPoint;
    target.Offline = offline;
    return async ? executeAsync(requestXml, methodName, target)
                 : executeSync(requestXml, methodName, target);
}

// Runs the call on the caller's thread and calls the events directly rather than posting them. A
// failure goes to OnError and yields the empty-response fault, or it is rethrown when
// ShowException is set.
TRpcResult TRpcClient::executeSync(const std::string& requestXml, const std::string& method,
                                   const TRpcCallTarget& rawTarget) {
    const TRpcCallTarget target = resolveTarget(rawTarget);
    const TOptions opts = options();
    // One deadline of ReadTimeout covers waiting for the queue, waiting for the connection lock,
    // and the whole exchange.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.ReadTimeout);
    TRpcClientEvents& events = shared_->events;
    if (events.OnBeforeExecute) events.OnBeforeExecute(method, false, target.Port, target.Host);
    if (events.OnReceiveXML) events.OnReceiveXML(requestXml);

    TAnswer answer;
    // The method and host are cut to 100 characters and the message and class to 200, while the
    // request text is passed in full.
    auto fail = [&](int code, const std::string& className, const std::string& message) {
        TASYNCExData ex;
        ex.RpcMethod = cutText(method, 100);
        ex.HostName = cutText(target.Host, 100);
        ex.ErrorMessage = cutText(message, 200);
        ex.ErrorClassName = cutText(className, 200);
        ex.Port = target.Port;
        ex.ErrId = code;
        ex.Request = requestXml;
        ex.Offline = target.Offline;
        if (events.OnError) events.OnError(ex);
    };
    try {
        {
            // The queued asynchronous calls go first, as they were made
            // first; no message is dispatched meanwhile.
            std::unique_lock lock(mutex_);
            if (!idle_.wait_until(lock, deadline, [&] { return !senderBusy_ && queue_.empty(); }))
                throw ERpcClientError(WsaErrTimedOut, "EReadTimeout",
                                      "Timed out waiting for the queued calls to be sent");
        }
        // This is a timed lock that gives up at the same deadline as the rest of the call.
        std::unique_lock conn(connMutex_, deadline);
        if (!conn.owns_lock())
            throw ERpcClientError(WsaErrTimedOut, "EReadTimeout",
                                  "Timed out waiting for the connection");
        answer = sendAndRead(opts, target, requestXml, deadline);
    } catch (const ERpcClientError& e) {
        fail(e.Code(), e.ClassName(), e.what());
        if (opts.ShowException) throw;
        // The caller sees only the empty-response fault, and the error code reaches it only
        // through OnError.
        TRpcResult r;
        r.SetError(RpcFaultEmptyResponse, RpcTextEmptyResponse);
        r.SetPort(target.Port);
        return r;
    } catch (const std::exception& e) {
        fail(RpcErrInvalidData, "Exception", e.what());
        if (opts.ShowException) throw;
        TRpcResult r;
        r.SetError(RpcFaultEmptyResponse, RpcTextEmptyResponse);
        r.SetPort(target.Port);
        return r;
    }
    if (events.OnSendXML) events.OnSendXML(answer.text);
    TRpcResult result;
    // A checksum mismatch is reported in place of parsing the text.
    if (!answer.checksumError.empty())
        result.SetError(RpcFaultInvalidPayload, answer.checksumError);
    else
        result = TRpcClientParser{}.Parse(answer.text);
    result.SetPort(target.Port);
    return result;
}

// Queues the call and returns an empty result at once. The outcome arrives later through the
// result events or OnError, carrying the call's guid, and the sender thread starts with the first
// queued call.
TRpcResult TRpcClient::executeAsync(const std::string& requestXml, const std::string& method,
                                    const TRpcCallTarget& rawTarget) {
    const TRpcCallTarget target = resolveTarget(rawTarget);
    TStructXmlRequest request;
    request.Host = target.Host;
    request.AltHost = target.AltHost;
    request.Port = target.Port;
    request.EndPoint = target.EndPoint;
    request.XmlRequest = requestXml;
    request.Guid = NewGuid();
    request.RpcMethod = method;
    request.Offline = target.Offline;

    TRpcClientEvents& events = shared_->events;
    if (events.OnBeforeExecute) events.OnBeforeExecute(method, true, target.Port, target.Host);
    if (events.OnReceiveXML) events.OnReceiveXML(requestXml);

    bool full = false;
    {
        std::lock_guard lock(mutex_);
        lastGuid_ = request.Guid;
        // A full queue fails the call through the posted failure path instead of blocking the
        // caller.
        if (queue_.size() >= options_->MaxQueuedCalls) {
            full = true;
        } else {
            queue_.push_back(request);
            // The thread is created under mutex_, so two callers cannot both start it.
            if (!sender_.joinable())
                sender_ = std::jthread([this](std::stop_token stop) { senderLoop(stop); });
        }
    }
    // Both the failure post and the wake-up happen after mutex_ is released.
    if (full)
        postFailure(request, RpcErrQueueFull, "EQueueFull",
                    "The queue of asynchronous calls is full");
    else
        queueChanged_.notify_all();
    return TRpcResult{};
}

// --- the sender thread ----------------------------------------------------------

void TRpcClient::trafficLog(std::string_view file, const std::string& line) const {
    // The flag is read under mutex_, but the file write happens outside the lock.
    bool on = false;
    {
        std::lock_guard lock(mutex_);
        on = options_->TrafficLog;
    }
    if (on) common::TLogFile::RsessSaveToFile(file, line);
}

// The task parses the answer and calls OnSendXML on the main thread. It carries its own copies of
// the request and the answer.
void TRpcClient::postResult(const TStructXmlRequest& request, TAnswer answer) {
    std::weak_ptr<TShared> weak = weakShared_;
    mainThread_.post([weak, request, answer = std::move(answer)] {
        const auto shared = weak.lock();
        if (!shared) return;
        TRpcClientEvents& events = shared->events;
        if (events.OnSendXML) events.OnSendXML(answer.text);
        TRpcResult result;
        if (!answer.checksumError.empty())
            result.SetError(RpcFaultInvalidPayload, answer.checksumError);
        else
            result = TRpcClientParser{}.Parse(answer.text);
        result.SetPort(request.Port);
        // The method and host passed to the handlers are cut to 100 characters.
        const std::string method = cutText(request.RpcMethod, 100);
        const std::string host = cutText(request.Host, 100);
        if (events.OnGetASYNCHResult) events.OnGetASYNCHResult(request.Guid, method, result, host);
        if (events.OnGetASYNCHResultPlus)
            events.OnGetASYNCHResultPlus(*shared->owner, request.Guid, request.Port, result, host,
                                         method);
    });
}

void TRpcClient::postFailure(const TStructXmlRequest& request, int code,
                             const std::string& className, const std::string& message) {
    // The error record is built now, on the posting thread, and the main thread then calls OnError
    // followed by both result events.
    TASYNCExData ex;
    ex.Guid = request.Guid;
    ex.RpcMethod = cutText(request.RpcMethod, 100);
    ex.HostName = cutText(request.Host, 100);
    ex.ErrorMessage = cutText(message, 200);
    ex.ErrorClassName = cutText(className, 200);
    ex.Port = request.Port;
    ex.ErrId = code;
    ex.Request = request.XmlRequest;
    ex.Offline = request.Offline;
    std::weak_ptr<TShared> weak = weakShared_;
    mainThread_.post([weak, ex = std::move(ex)] {
        const auto shared = weak.lock();
        if (!shared) return;
        TRpcClientEvents& events = shared->events;
        if (events.OnError) events.OnError(ex);
        TRpcResult result;
        result.SetError(RpcFaultEmptyResponse, RpcTextEmptyResponse);
        // The result carries the error code and message, and the empty-response fault remains only
        // when the message is empty.
        if (!ex.ErrorMessage.empty()) result.SetError(ex.ErrId, ex.ErrorMessage);
        result.SetPort(ex.Port);
        if (events.OnGetASYNCHResult)
            events.OnGetASYNCHResult(ex.Guid, ex.RpcMethod, result, ex.HostName);
        if (events.OnGetASYNCHResultPlus)
            events.OnGetASYNCHResultPlus(*shared->owner, ex.Guid, ex.Port, result, ex.HostName,
                                         ex.RpcMethod);
    });
}

// Moves queue_ in batches into a local work list and sends each request under connMutex_, posting
// each result. senderBusy_ and idle_ let executeSync wait until earlier asynchronous calls are
// done. A failure is shared with the pending calls to the same host and port, and on stop every
// unsent call fails as terminating.
void TRpcClient::senderLoop(std::stop_token stop) {
    std::deque<TStructXmlRequest> work;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // The thread reports idle and waits only once the batch is finished. The wait ends on
            // a new call or a stop request.
            if (work.empty()) {
                senderBusy_ = false;
                idle_.notify_all();
                queueChanged_.wait(lock, stop, [&] { return !queue_.empty(); });
                if (stop.stop_requested()) break;
            }
            // The whole queue is taken at once, and new calls collect in queue_ meanwhile.
            for (auto& r : queue_) work.push_back(std::move(r));
            queue_.clear();
            senderBusy_ = true;
        }
        trafficLog("rpc.log", std::to_string(work.size()));
        // After a stop request, whatever remains in work is left for the shutdown path below.
        while (!work.empty() && !stop.stop_requested()) {
            TStructXmlRequest request = std::move(work.front());
            work.pop_front();
            int code = 0;
            std::string className;
            std::string message;
            try {
                // Options are read again for each request, so a changed timeout or transport
                // setting applies from the next request.
                const TOptions opts = options();
                const auto started = std::chrono::steady_clock::now();
                const auto deadline = started + std::chrono::milliseconds(opts.ReadTimeout);
                TRpcCallTarget target;
                target.Host = request.Host;
                target.AltHost = request.AltHost;
                target.Port = request.Port;
                target.EndPoint = request.EndPoint;
                trafficLog("rpc.log", "Телеграмма:" + request.Host + " " +
                                          std::to_string(request.Port) + " guid:" + request.Guid);
                trafficLog("rpc.log", "Данных:" + std::to_string(request.XmlRequest.size()));
                TAnswer answer;
                {
                    // The lock is held only for the exchange, so Connect, Disconnect or
                    // CloseConnect can run between requests.
                    std::unique_lock conn(connMutex_);
                    answer = sendAndRead(opts, target, request.XmlRequest, deadline);
                }
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - started)
                                    .count();
                trafficLog("rpc.log", "Выслано!");
                trafficLog("rpc.log", "Выполнялось:" + std::to_string(ms / 1000) + ":" +
                                          std::to_string(ms % 1000) + " ");
                trafficLog("rpc.log", "отсылка результата:");
                postResult(request, std::move(answer));
                continue;
            } catch (const ERpcClientError& e) {
                // An error that comes from the stop, such as a cancelled socket, is reported as
                // terminating.
                code = stop.stop_requested() ? RpcErrTerminating : e.Code();
                className = e.ClassName();
                message = e.what();
            } catch (const std::exception& e) {
                code = RpcErrInvalidData;
                className = "Exception";
                message = e.what();
            } catch (...) {
                code = RpcErrNonError;
                className = "Unknown";
                message = "A failure that is not an error";
            }
            trafficLog("rpc.log", "Ошибка:" + message);
            trafficLog("rpc_err.txt", "ошибка:" + nowText());
            trafficLog("rpc_err.txt",
                       request.Host + " " + message + " " + std::to_string(request.Port));
            trafficLog("rpc_err.txt", "данные размер:" + std::to_string(request.XmlRequest.size()));
            // Every call waiting for the same server shares the failure
            // rather than meeting it again one by one.
            std::vector<TStructXmlRequest> failed{std::move(request)};
            // Only Host and Port are compared, so a different AltHost or end point still counts as
            // the same server.
            auto sameServer = [&](const TStructXmlRequest& r) {
                return r.Host == failed.front().Host && r.Port == failed.front().Port;
            };
            for (auto it = work.begin(); it != work.end();) {
                if (sameServer(*it)) {
                    failed.push_back(std::move(*it));
                    it = work.erase(it);
                } else {
                    ++it;
                }
            }
            {
                std::lock_guard lock(mutex_);
                // Calls queued after this batch was taken also share the failure.
                for (auto it = queue_.begin(); it != queue_.end();) {
                    if (sameServer(*it)) {
                        failed.push_back(std::move(*it));
                        it = queue_.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            for (const auto& r : failed) {
                postFailure(r, code, className, message);
                trafficLog("rpc_err.txt", "удаление записи");
            }
        }
        if (stop.stop_requested()) break;
    }
    // Shutting down: what is still queued ends with 111.
    {
        std::lock_guard lock(mutex_);
        for (auto& r : queue_) work.push_back(std::move(r));
        queue_.clear();
    }
    for (const auto& r : work)
        postFailure(r, RpcErrTerminating, "ETerminating",
                    "The client is shutting down with the call still queued");
    // A last idle report lets an executeSync waiting on idle_ continue.
    std::lock_guard lock(mutex_);
    senderBusy_ = false;
    idle_.notify_all();
}

// --- connection control and helpers ----------------------------------------------

bool TRpcClient::Connect() {
    // Opens a connection to the configured host and port ahead of any call, keeping an open one to
    // the same host and port. A lock not taken within ReadTimeout returns false without an event,
    // while other failures go to OnError and also return false.
    const TOptions opts = options();
    TRpcCallTarget target = resolveTarget({});
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.ReadTimeout);
    std::unique_lock conn(connMutex_, deadline);
    if (!conn.owns_lock()) return false;
    // Only the host and port are compared here. sendAndRead later reopens the connection if the
    // AES or TLS settings differ.
    if (socket_->IsOpen() && connectedHost_ == target.Host && socket_->Port() == target.Port)
        return true;
    closeConnection();
    try {
        ensureConnected(opts, target, deadline);
        return true;
    } catch (const std::exception& e) {
        // Errors other than ERpcClientError are reported with RpcErrInvalidData and the class name
        // "Exception".
        const auto* rpc = dynamic_cast<const ERpcClientError*>(&e);
        TASYNCExData ex;
        ex.HostName = cutText(target.Host, 100);
        ex.Port = target.Port;
        ex.ErrId = rpc ? rpc->Code() : RpcErrInvalidData;
        ex.ErrorClassName = rpc ? rpc->ClassName() : "Exception";
        ex.ErrorMessage = cutText(e.what(), 200);
        if (shared_->events.OnError) shared_->events.OnError(ex);
        return false;
    }
}

void TRpcClient::Disconnect() {
    std::lock_guard conn(connMutex_);
    closeConnection();
}

// Closes only an open connection on the given port whose socket address or opening host name
// equals the given address.
void TRpcClient::CloseConnect(int port, const std::string& address) {
    std::lock_guard conn(connMutex_);
    if (!socket_->IsOpen() || socket_->Port() != port) return;
    if (socket_->Address() == address || connectedHost_ == address) closeConnection();
}

// Makes a synchronous system.listMethods call. Non-string items are skipped, a non-array result
// gives an empty list, and an exception, including one rethrown under ShowException, also gives an
// empty list.
std::vector<std::string> TRpcClient::GetListOfMethods(const std::string& host, int port) {
    TRpcFunction call;
    call.SetObjectMethod("system.listMethods");
    TRpcCallTarget target;
    target.Host = host;
    target.Port = port;
    std::vector<std::string> names;
    try {
        const TRpcResult result = Execute(call, false, target);
        if (!result.IsArray()) return names;
        const IRpcArray list = result.AsArray();
        for (int i = 0; i < list->Count(); ++i)
            if (list->Items(i).IsString()) names.push_back(list->Items(i).AsString());
    } catch (const std::exception&) {
        names.clear();
    }
    return names;
}

}  // namespace xmlrpc
