/*
 * Provides the client's single TCP connection, optionally under TLS, with every wait bounded by a
 * deadline and cancellable from another thread. Open connects a non-blocking IPv4 socket, and
 * StartTls layers an OpenSSL session over two memory BIOs. WriteAll and ReadSome pass bytes
 * through that session when it exists and straight to the socket otherwise, and flushTls and
 * feedTls shuttle ciphertext between the BIOs and the socket. Every blocking point goes through
 * waitFor, which polls the socket together with the cancel eventfd. Errno values become Windows
 * socket error numbers, so failures carry the same codes on every platform.
 */
#include "xmlrpc/rpc_client_socket.h"

#include "xmlrpc/rpc_client_error.h"
#include "platform/ipv4_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace xmlrpc {

// Maps each errno to the Windows socket number of the same meaning, so ECONNRESET becomes 10054
// and ECONNREFUSED becomes 10061.
int WsaErrorFromErrno(int err) noexcept {
    switch (err) {
        case EPIPE: return WsaErrConnReset;  // written after the peer reset or left
        case EAGAIN: return 10035;
        case EINPROGRESS: return 10036;
        case EALREADY: return 10037;
        case ENOTSOCK: return 10038;
        case EDESTADDRREQ: return 10039;
        case EMSGSIZE: return 10040;
        case EPROTOTYPE: return 10041;
        case ENOPROTOOPT: return 10042;
        case EPROTONOSUPPORT: return 10043;
        case EOPNOTSUPP: return 10045;
        case EAFNOSUPPORT: return 10047;
        case EADDRINUSE: return 10048;
        case EADDRNOTAVAIL: return 10049;
        case ENETDOWN: return 10050;
        case ENETUNREACH: return 10051;
        case ENETRESET: return 10052;
        case ECONNABORTED: return WsaErrConnAborted;
        case ECONNRESET: return WsaErrConnReset;
        case ENOBUFS: return 10055;
        case EISCONN: return 10056;
        case ENOTCONN: return 10057;
        case ESHUTDOWN: return 10058;
        case ETIMEDOUT: return WsaErrTimedOut;
        case ECONNREFUSED: return 10061;
        case EHOSTDOWN: return 10064;
        case EHOSTUNREACH: return 10065;
        // Errnos without a listed counterpart are offset by 10000, so an errno of 13 gives 10013.
        default: return 10000 + err;  // EINTR, EBADF, EACCES, EFAULT, EINVAL, EMFILE
    }
}

ERpcClientError SocketError(int err, const std::string& what) {
    // The mapped number is both the error's code and part of its message, e.g. "Socket error
    // 10054: ... (read)".
    return ERpcClientError(WsaErrorFromErrno(err), "ESocketError",
                           "Socket error " + std::to_string(WsaErrorFromErrno(err)) + ": " +
                               std::strerror(err) + " (" + what + ")");
}

namespace {

ERpcClientError cancelled() {
    return ERpcClientError(RpcErrTerminating, "ECancelled", "The client is shutting down");
}

ERpcClientError closedByPeer() {
    return ERpcClientError(RpcErrConnectionClosed, "EConnectionClosed",
                           "Connection closed by the server");
}

std::string tlsErrorText(const char* what) {
    std::string text = std::string("TLS: ") + what;
    while (const unsigned long e = ERR_get_error()) {
        std::array<char, 256> buf{};
        ERR_error_string_n(e, buf.data(), buf.size());
        text += "; ";
        text += buf.data();
    }
    return text;
}

ERpcClientError tlsError(const char* what) {
    return ERpcClientError(RpcErrInvalidData, "ETlsError", tlsErrorText(what));
}

// A name that parses as a dotted IPv4 address is treated as an address for TLS server-name and
// certificate checks.
bool isDottedIpv4(const std::string& host) { return platform::parseIpv4(host).has_value(); }

struct CtxFree {
    void operator()(SSL_CTX* p) const noexcept { SSL_CTX_free(p); }
};
struct SslFree {
    void operator()(SSL* p) const noexcept { SSL_free(p); }
};

}  // namespace

// After SSL_set_bio the session owns both BIOs and frees them with itself. ssl is declared after
// ctx, so it is destroyed first.
struct TRpcClientSocket::TTls {
    std::unique_ptr<SSL_CTX, CtxFree> ctx;
    std::unique_ptr<SSL, SslFree> ssl;
    BIO* in = nullptr;   // network -> TLS, owned by ssl
    BIO* out = nullptr;  // TLS -> network, owned by ssl
};

// The cancel eventfd lives as long as the object and outlives Close, so Cancel reaches waits on
// any later connection too.
TRpcClientSocket::TRpcClientSocket() : cancelFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!cancelFd_) throw SocketError(errno, "eventfd");
}

TRpcClientSocket::~TRpcClientSocket() { Close(); }

bool TRpcClientSocket::IsOpen() const noexcept { return static_cast<bool>(fd_); }
bool TRpcClientSocket::IsTls() const noexcept { return tls_ != nullptr; }

void TRpcClientSocket::Close() noexcept {
    tls_.reset();
    fd_.reset();
}

// Adds 1 to the eventfd counter, which keeps it readable and makes every waitFor throw 111 until
// ResetCancel.
void TRpcClientSocket::Cancel() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(cancelFd_.get(), &one, sizeof one);
}

// Reading a non-semaphore eventfd zeroes its counter; when it is already zero the non-blocking
// read fails with EAGAIN, and that failure is ignored.
void TRpcClientSocket::ResetCancel() noexcept {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(cancelFd_.get(), &value, sizeof value);
}

void TRpcClientSocket::waitFor(short events, TDeadline deadline, int timeoutCode, const char* what) {
    for (;;) {
        // Rounds up, so 0.3 ms left becomes a 1 ms poll rather than a busy loop of 0 ms polls
        // before the deadline passes.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // Connect waits report 2003 "EConnectTimeout"; reads and writes pass 10060 and report
            // "EReadTimeout".
            if (timeoutCode == RpcErrConnectTimeout)
                throw ERpcClientError(timeoutCode, "EConnectTimeout", "Connect timed out");
            throw ERpcClientError(timeoutCode, "EReadTimeout",
                                  std::string("Timed out (") + what + ")");
        }
        std::array<pollfd, 2> fds{{{fd_.get(), events, 0}, {cancelFd_.get(), POLLIN, 0}}};
        // Caps one poll at 1,000,000 ms to fit its int argument; the loop recomputes what is left
        // and polls again.
        const int wait = static_cast<int>(std::min<long long>(left.count(), 1'000'000));
        const int n = ::poll(fds.data(), fds.size(), wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SocketError(errno, "poll");
        }
        // Cancellation is checked before readiness, so a pending cancel wins even when the socket
        // is ready too.
        if (fds[1].revents != 0) throw cancelled();
        if (fds[0].revents != 0) return;
    }
}

void TRpcClientSocket::Open(const std::string& address, int port, TDeadline deadline) {
    // Drops any earlier connection and TLS session before the fields are overwritten.
    Close();
    address_ = address;
    port_ = port;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    const auto ip = platform::parseIpv4(address);
    // Ports outside 1–65535 and names that are not dotted IPv4 fail with 10049 before any socket
    // exists.
    if (port <= 0 || port > 65535 || !ip)
        throw ERpcClientError(10049, "ESocketError",
                              "Bad address " + address + ":" +
                                  std::to_string(port));
    sa.sin_addr = *ip;
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_) throw SocketError(errno, "socket");
    const int one = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    int rc = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    int err = rc == 0 ? 0 : errno;
    // A non-blocking connect, or one interrupted by a signal, goes on in the background;
    // writability then means done, and SO_ERROR tells how it ended.
    if (rc != 0 && (err == EINPROGRESS || err == EINTR)) {
        try {
            waitFor(POLLOUT, deadline, RpcErrConnectTimeout, "connect");
        } catch (...) {
            // Closes the half-open socket so a timeout or cancel leaves nothing open.
            Close();
            throw;
        }
        socklen_t len = sizeof err;
        if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    if (err == 0) return;
    Close();
    // A refused connect reports 20001, the code for closed connections, and the kernel's own
    // connect timeout reports 2003, the same code as the client's deadline.
    if (err == ECONNREFUSED)
        throw ERpcClientError(RpcErrConnectionClosed, "EConnectionRefused",
                              "Connection refused by " + address + ":" + std::to_string(port));
    if (err == ETIMEDOUT)
        throw ERpcClientError(RpcErrConnectTimeout, "EConnectTimeout", "Connect timed out");
    throw SocketError(err, "connect");
}

void TRpcClientSocket::rawWrite(std::string_view bytes, TDeadline deadline) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a departed peer into EPIPE, which maps to 10054, instead
        // of SIGPIPE.
        const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitFor(POLLOUT, deadline, WsaErrTimedOut, "write");
            continue;
        }
        throw SocketError(errno, "write");
    }
}

std::size_t TRpcClientSocket::rawRead(char* buffer, std::size_t size, TDeadline deadline) {
    for (;;) {
        const ssize_t n = ::recv(fd_.get(), buffer, size, 0);
        // A result of 0 is the peer's orderly close, passed up for the caller to detect.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitFor(POLLIN, deadline, WsaErrTimedOut, "read");
            continue;
        }
        throw SocketError(errno, "read");
    }
}

void TRpcClientSocket::flushTls(TDeadline deadline) {
    std::array<char, 16384> buf;
    for (;;) {
        // Drains the ciphertext the session queued in the out BIO; an empty memory BIO returns 0
        // or less, which ends the loop.
        const int n = BIO_read(tls_->out, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0) return;
        rawWrite(std::string_view(buf.data(), static_cast<std::size_t>(n)), deadline);
    }
}

// Moves bytes from the socket into the TLS engine; false when the peer
// closed the connection.
bool TRpcClientSocket::feedTls(TDeadline deadline) {
    std::array<char, 16384> buf;
    const std::size_t n = rawRead(buf.data(), buf.size(), deadline);
    if (n == 0) return false;
    BIO_write(tls_->in, buf.data(), static_cast<int>(n));
    return true;
}

void TRpcClientSocket::StartTls(const TRpcTlsOptions& options, const std::string& hostName,
                                TDeadline deadline) {
    // The whole session is built in a local and moved into tls_ only once complete, because
    // flushTls and feedTls reach it through tls_.
    auto tls = std::make_unique<TTls>();
    tls->ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!tls->ctx) throw tlsError("cannot create a context");
    SSL_CTX* ctx = tls->ctx.get();
    // Peer verification is switched on only with a root file; without one any certificate is
    // accepted.
    if (!options.RootCertFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, options.RootCertFile.c_str(), nullptr) != 1)
            throw tlsError(("cannot load the root certificate " + options.RootCertFile).c_str());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    if (!options.CertFile.empty() &&
        SSL_CTX_use_certificate_chain_file(ctx, options.CertFile.c_str()) != 1)
        throw tlsError(("cannot load the certificate " + options.CertFile).c_str());
    if (!options.KeyFile.empty() &&
        SSL_CTX_use_PrivateKey_file(ctx, options.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw tlsError(("cannot load the key " + options.KeyFile).c_str());

    tls->ssl.reset(SSL_new(ctx));
    if (!tls->ssl) throw tlsError("cannot create a session");
    SSL* ssl = tls->ssl.get();
    tls->in = BIO_new(BIO_s_mem());
    tls->out = BIO_new(BIO_s_mem());
    // Until SSL_set_bio the buffers belong to no session, so a partial failure frees them here.
    if (!tls->in || !tls->out) {
        BIO_free(tls->in);
        BIO_free(tls->out);
        throw tlsError("cannot create buffers");
    }
    SSL_set_bio(ssl, tls->in, tls->out);
    SSL_set_connect_state(ssl);
    const bool dotted = isDottedIpv4(hostName);
    // Server name indication carries host names only, so a dotted address is left out and checked
    // as an IP against the certificate instead.
    if (!dotted) SSL_set_tlsext_host_name(ssl, hostName.c_str());
    if (!options.RootCertFile.empty()) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        const int ok = dotted ? X509_VERIFY_PARAM_set1_ip_asc(param, hostName.c_str())
                              : X509_VERIFY_PARAM_set1_host(param, hostName.c_str(), 0);
        if (ok != 1) throw tlsError("cannot set the expected host name");
    }
    tls_ = std::move(tls);
    try {
        for (;;) {
            ERR_clear_error();
            const int rc = SSL_do_handshake(ssl);
            // Each handshake step may queue records, which must reach the server before more can
            // be read.
            flushTls(deadline);
            if (rc == 1) return;
            const int err = SSL_get_error(ssl, rc);
            if (err != SSL_ERROR_WANT_READ) {
                // Any failure other than needing more input is reported with the certificate
                // verdict when verification is what failed.
                const long verify = SSL_get_verify_result(ssl);
                if (verify != X509_V_OK)
                    throw ERpcClientError(RpcErrInvalidData, "ETlsError",
                                          std::string("TLS: the server's certificate is not "
                                                      "accepted: ") +
                                              X509_verify_cert_error_string(verify));
                throw tlsError("handshake failed");
            }
            if (!feedTls(deadline)) throw closedByPeer();
        }
    } catch (...) {
        // A failed handshake removes the session, so IsTls is false and the plain socket stays for
        // the caller to close.
        tls_.reset();
        throw;
    }
}

void TRpcClientSocket::WriteAll(std::string_view bytes, TDeadline deadline) {
    if (!tls_) {
        rawWrite(bytes, deadline);
        return;
    }
    while (!bytes.empty()) {
        ERR_clear_error();
        // Each SSL_write takes at most 1 MiB so the length fits its int argument; a 3 MiB body is
        // written in three passes.
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
        const int n = SSL_write(tls_->ssl.get(), bytes.data(), chunk);
        if (n <= 0) throw tlsError("write failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
        // Flushing after each record keeps the out BIO from holding the whole encrypted body.
        flushTls(deadline);
    }
    flushTls(deadline);
}

std::size_t TRpcClientSocket::ReadSome(char* buffer, std::size_t size, TDeadline deadline) {
    // A zero size returns 0 without touching the socket, the same value that signals a close.
    if (size == 0) return 0;
    if (!tls_) return rawRead(buffer, size, deadline);
    for (;;) {
        ERR_clear_error();
        const int n = SSL_read(tls_->ssl.get(), buffer,
                               static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
        if (n > 0) return static_cast<std::size_t>(n);
        const int err = SSL_get_error(tls_->ssl.get(), n);
        // A close_notify from the server reads as an orderly close.
        if (err == SSL_ERROR_ZERO_RETURN) return 0;
        if (err != SSL_ERROR_WANT_READ) throw tlsError("read failed");
        // Output is flushed before waiting, since a read may have produced records the server
        // expects, such as post-handshake replies.
        flushTls(deadline);
        if (!feedTls(deadline)) return 0;
    }
}

void TRpcClientSocket::ReadExact(char* buffer, std::size_t size, TDeadline deadline) {
    while (size > 0) {
        const std::size_t n = ReadSome(buffer, size, deadline);
        // A close before all requested bytes arrive is 20001; for example, 60 of 100 bytes and
        // then a close throws after the first pass.
        if (n == 0) throw closedByPeer();
        buffer += n;
        size -= n;
    }
}

bool TRpcClientSocket::LooksReusable() {
    if (!fd_) return false;
    pollfd p{fd_.get(), POLLIN, 0};
    // A zero-timeout poll that reports nothing pending means the connection is idle and still
    // usable.
    const int n = ::poll(&p, 1, 0);
    if (n == 0) return true;
    if (n < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    std::array<char, 16384> buf;
    const ssize_t got = ::recv(fd_.get(), buf.data(), buf.size(), 0);
    // A recv of 0 means the peer closed; EAGAIN after a readiness report means there was nothing
    // to read after all.
    if (got <= 0) return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (!tls_) return false;  // bytes nobody asked for
    // A TLS 1.3 server sends session tickets after the handshake: records
    // that carry no data leave the connection usable.
    BIO_write(tls_->in, buf.data(), static_cast<int>(got));
    char c;
    ERR_clear_error();
    const int peek = SSL_peek(tls_->ssl.get(), &c, 1);
    return peek <= 0 && SSL_get_error(tls_->ssl.get(), peek) == SSL_ERROR_WANT_READ;
}

}  // namespace xmlrpc
