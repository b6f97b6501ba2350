#pragma once
// Failures of the XML-RPC client's transport and the codes callers see.
//
// A failed call reaches its caller as a fault whose code says what went
// wrong. Socket errors carry the Windows socket error numbers that every
// peer of the system has always reported (10054 reset, 10053 aborted,
// 10060 timed out, ...), so a log or a caller that tests a code reads the
// same number on every platform; the rest are the client's own:
//
//   20001  the connection was refused, or closed by the server
//    2003  connecting took longer than the connect time-out
//     111  the client is shutting down with the call still queued
//     112  a failure that is not an error (a foreign exception)
//      13  the server's answer broke the protocol (a header line too long,
//          a refused key handshake, an undecipherable body)
//   10055  the asynchronous queue is full
//   11001  the host name cannot be resolved

#include <stdexcept>
#include <string>

namespace xmlrpc {

inline constexpr int RpcErrConnectionClosed = 20001;
inline constexpr int RpcErrConnectTimeout = 2003;
inline constexpr int RpcErrTerminating = 111;
inline constexpr int RpcErrNonError = 112;
inline constexpr int RpcErrInvalidData = 13;
inline constexpr int RpcErrQueueFull = 10055;
inline constexpr int RpcErrHostNotFound = 11001;

inline constexpr int WsaErrFault = 10014;
inline constexpr int WsaErrConnAborted = 10053;
inline constexpr int WsaErrConnReset = 10054;
inline constexpr int WsaErrTimedOut = 10060;

// Faults the client makes itself from what it received.
inline constexpr int RpcFaultEmptyResponse = 600;
inline constexpr int RpcFaultInvalidPayload = 601;
inline constexpr const char* RpcTextEmptyResponse = "The xml-rpc server returned a empty response";
inline constexpr const char* RpcTextInvalidPayload = "Invalid payload received from xml-rpc server";
inline constexpr const char* RpcTextChecksumError = "Checksum Error from Server response: ";

// The Windows socket error number of an errno value from a socket call;
// 10000 + errno for the few without a counterpart.
int WsaErrorFromErrno(int err) noexcept;

class ERpcClientError : public std::runtime_error {
public:
    ERpcClientError(int code, std::string className, const std::string& message)
        : std::runtime_error(message), code_(code), className_(std::move(className)) {}

    int Code() const noexcept { return code_; }
    // A short name of the kind of failure ("ESocketError", ...), given to
    // OnError with the message.
    const std::string& ClassName() const noexcept { return className_; }
    // Reset or aborted by the peer: a request over a reused connection may
    // be sent once more.
    bool IsResetByPeer() const noexcept {
        return code_ == WsaErrConnReset || code_ == WsaErrConnAborted;
    }

private:
    int code_;
    std::string className_;
};

// A socket call failed with `err` (errno).
ERpcClientError SocketError(int err, const std::string& what);

}  // namespace xmlrpc
