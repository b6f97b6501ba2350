#pragma once
// The XML-RPC client's one TCP connection, optionally under TLS, with every
// wait bounded by a deadline and cancellable from another thread.
//
// The socket is non-blocking and every wait is a poll() on it and on the
// cancel event, so a call never blocks past its deadline and Cancel() ends
// any wait at once. Every failure is an ERpcClientError (see
// rpc_client_error.h for the codes); a failed operation leaves the socket as
// it is, and the caller closes it. TLS runs over memory buffers, so all
// socket writes go through send(MSG_NOSIGNAL): a peer that has gone never
// raises SIGPIPE.
//
// Not thread-safe apart from Cancel(): the client's lock guards it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace xmlrpc {

struct TRpcTlsOptions {
    // When set, the server's chain must lead to a certificate of this PEM
    // file and its certificate must name the host; when empty the server is
    // not verified.
    std::string RootCertFile;
    // A certificate chain and key (PEM) to present to the server; optional.
    std::string CertFile;
    std::string KeyFile;
};

class TRpcClientSocket {
public:
    using TDeadline = std::chrono::steady_clock::time_point;

    TRpcClientSocket();
    ~TRpcClientSocket();
    TRpcClientSocket(const TRpcClientSocket&) = delete;
    TRpcClientSocket& operator=(const TRpcClientSocket&) = delete;

    // Connects to a dotted IPv4 address. Refused: 20001; not done by the
    // deadline: 2003; other socket errors by their number.
    void Open(const std::string& address, int port, TDeadline deadline);
    // Runs the TLS handshake over the open connection. `hostName` is sent
    // as the server name and checked against the certificate when the
    // options name a root file.
    void StartTls(const TRpcTlsOptions& options, const std::string& hostName, TDeadline deadline);

    void WriteAll(std::string_view bytes, TDeadline deadline);
    // Some bytes (at least one), or 0 when the peer closed the connection.
    // Past the deadline: 10060.
    std::size_t ReadSome(char* buffer, std::size_t size, TDeadline deadline);
    // Exactly `size` bytes; a close before that is 20001.
    void ReadExact(char* buffer, std::size_t size, TDeadline deadline);

    bool IsOpen() const noexcept;
    bool IsTls() const noexcept;
    // The address and port given to Open().
    const std::string& Address() const noexcept { return address_; }
    int Port() const noexcept { return port_; }

    // True when an open connection may carry a request: the peer has neither
    // closed it nor sent anything unasked since the last answer.
    bool LooksReusable();

    void Close() noexcept;

    // Thread-safe. The wait in progress and every later one fail with 111
    // until ResetCancel().
    void Cancel() noexcept;
    void ResetCancel() noexcept;

private:
    struct TTls;
    // Waits until the socket is ready for `events`; throws on cancel or
    // past the deadline (with `timeoutCode`).
    void waitFor(short events, TDeadline deadline, int timeoutCode, const char* what);
    std::size_t rawRead(char* buffer, std::size_t size, TDeadline deadline);
    void rawWrite(std::string_view bytes, TDeadline deadline);
    void flushTls(TDeadline deadline);
    bool feedTls(TDeadline deadline);

    platform::UniqueFd fd_;
    platform::UniqueFd cancelFd_;
    std::string address_;
    int port_ = 0;
    std::unique_ptr<TTls> tls_;
};

}  // namespace xmlrpc
