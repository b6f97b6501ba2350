#pragma once
// TRpcClient: sends XML-RPC calls to a server and returns or delivers the
// answers.
//
// One TCP connection (optionally under TLS and/or the AES body layer) is
// kept open and reused while host and port stay the same. A call is either
//
//   synchronous   Execute(..., false) blocks the caller until the answer,
//                 a fault or the call's deadline (ReadTimeout, one deadline
//                 over waiting for the connection, connecting, sending and
//                 receiving). It never dispatches anything while it waits,
//                 and it leaves the connection idle (or closed) whatever
//                 happens. It throws only with ShowException on.
//   asynchronous  Execute(..., true) queues the call under a new braced
//                 upper-case GUID (LastGuid) and returns an empty result at
//                 once; one sender thread sends the queue in order and the
//                 answer is delivered on the main thread through
//                 OnGetASYNCHResult / OnGetASYNCHResultPlus. Every queued
//                 call ends in exactly one such event while the client
//                 lives: its answer, or a fault with the failure's code.
//
// Failure codes (rpc_client_error.h): a failed asynchronous call is a fault
// with the code of the failure (20001 refused or closed, 2003 connect
// time-out, Windows socket error numbers, 111 shutting down, ...), and every
// other call queued to the same host and port fails with it too. A failed
// synchronous call reports the failure to OnError at once and answers the
// fault 600 "The xml-rpc server returned a empty response".
//
// Answers: a body whose Content-MD5 does not match is the fault 601
// "Checksum Error from Server response: <computed>, <expected>"; a body
// that is empty is fault 600, one without "xml" or not readable fault 601.
// A request is sent a second time only when it went over a connection that
// was already open and the server reset it or closed it before the header
// of the answer; never more than once.
//
// Threads: Execute and the property setters may be called from any thread.
// The answers and failures of asynchronous calls (OnSendXML, OnError,
// OnGetASYNCHResult, OnGetASYNCHResultPlus) and OnConnected /
// OnDisconnected run on the main thread, posted through
// platform::IMainThread. OnBeforeExecute and OnReceiveXML of every call, and
// OnSendXML and OnError of a synchronous call or of Connect(), run on the
// calling thread, which in the programs is the main thread. Set the events
// before the first call and destroy the client on the main thread: events
// posted before the destruction are then dropped unrun.
//
// A synchronous call blocks its thread without dispatching anything, so a
// call made on the main thread to a server that dispatches on that same
// main thread (one process serving itself) cannot be answered and ends at
// its deadline; such a caller uses an asynchronous call.

#include "platform/main_thread.h"
#include "xmlrpc/rpc_crypto.h"
#include "xmlrpc/rpc_values.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace xmlrpc {

class TRpcClientSocket;

// One queued asynchronous call.
struct TStructXmlRequest {
    std::string Host;
    int Port = 0;
    std::string EndPoint;
    std::string XmlRequest;  // the request document (UTF-8)
    std::string Guid;
    std::string RpcMethod;
    std::string AltHost;     // tried when Host cannot be connected
    bool Offline = false;
};

// What OnError gets about a failed call. Texts are cut to the lengths given.
struct TASYNCExData {
    std::string Guid;            // empty for a synchronous call
    std::string RpcMethod;       // at most 100 characters
    std::string HostName;        // at most 100
    std::string ErrorMessage;    // at most 200
    std::string ErrorClassName;  // at most 200
    int Port = 0;
    int ErrId = 0;
    std::string Request;
    bool Offline = false;
};

// Where one call goes: empty texts and port 0 take the client's properties.
struct TRpcCallTarget {
    std::string Host;
    std::string AltHost;  // connected when Host cannot be
    int Port = 0;
    std::string EndPoint;
    bool Offline = false;
};

// Turns response text into a result: the answer's value or its fault; the
// fault 600 for a text that is empty after trimming, 601 for one without
// "xml" or one the reader refuses (its reason follows after ": ").
struct TRpcClientParser {
    bool FixEmptyStrings = true;
    TRpcResult Parse(std::string_view responseText) const;
};

class TRpcClient;

struct TRpcClientEvents {
    // The request document before it is sent.
    std::function<void(const std::string& requestText)> OnReceiveXML;
    // The answer document after it was received.
    std::function<void(const std::string& responseText)> OnSendXML;
    std::function<void(const std::string& method, bool async, int port, const std::string& host)>
        OnBeforeExecute;
    std::function<void(const std::string& guid, const std::string& method,
                       const TRpcResult& result, const std::string& host)>
        OnGetASYNCHResult;
    std::function<void(TRpcClient& sender, const std::string& guid, int port,
                       const TRpcResult& result, const std::string& host,
                       const std::string& method)>
        OnGetASYNCHResultPlus;
    std::function<void(const TASYNCExData& error)> OnError;
    std::function<void()> OnConnected;
    std::function<void()> OnDisconnected;
};

class TRpcClient {
public:
    explicit TRpcClient(platform::IMainThread& mainThread);
    // Stops the sender thread (a request in flight is cancelled) and drops
    // the calls still queued; no event runs after this.
    ~TRpcClient();
    TRpcClient(const TRpcClient&) = delete;
    TRpcClient& operator=(const TRpcClient&) = delete;

    TRpcClientEvents& Events() noexcept;

    // Properties. Changing HostName or HostPort to another value closes the
    // connection (at once when no request is in flight, else before the
    // next one).
    std::string HostName() const;
    void SetHostName(std::string host);
    int HostPort() const;
    void SetHostPort(int port);
    std::string EndPoint() const;
    void SetEndPoint(std::string endPoint);
    bool AESCrypt() const;
    void SetAESCrypt(bool on);
    // The key of the AES handshake; DefaultMasterKey unless the owner's
    // options say otherwise.
    TAesKey AESMasterKey() const;
    void SetAESMasterKey(const TAesKey& key);
    bool SSLEnable() const;
    void SetSSLEnable(bool on);
    std::string SSLRootCertFile() const;
    void SetSSLRootCertFile(std::string file);
    std::string SSLCertFile() const;
    void SetSSLCertFile(std::string file);
    std::string SSLKeyFile() const;
    void SetSSLKeyFile(std::string file);
    // The deadline of one call, ms (default 30000; 0 or less restores it).
    int ReadTimeout() const;
    void SetReadTimeout(int ms);
    // Connecting may take at most this long within the call's deadline, ms
    // (default 5000); past it the call fails with 2003.
    int ConnectTimeout() const;
    void SetConnectTimeout(int ms);
    // Kept for the owner's settings; not used.
    int CheckTimeOut() const;
    void SetCheckTimeOut(int value);
    bool ShowException() const;
    void SetShowException(bool on);
    // Asynchronous calls waiting to be sent at most (default 10000); a call
    // beyond it fails at once with 10055.
    std::size_t MaxQueuedCalls() const;
    void SetMaxQueuedCalls(std::size_t count);
    // Answers with a longer body are not read (fault 600); default 64 MiB,
    // never above 1000000000.
    std::int64_t MaxResponseBytes() const;
    void SetMaxResponseBytes(std::int64_t bytes);
    // The sender thread's progress to "rpc.log" and its failures to
    // "rpc_err.txt" (the program's traffic-log switch).
    bool TrafficLog() const;
    void SetTrafficLog(bool on);

    bool Connected() const noexcept;
    std::string LastGuid() const;

    // Sends a call. The function is only read. Asynchronous: the result is
    // empty and LastGuid() holds the call's GUID.
    TRpcResult Execute(const TRpcFunction& function, bool async, const TRpcCallTarget& target = {});
    // The same for a ready request document (UTF-8 text).
    TRpcResult Execute(const std::string& requestXml, bool async, const std::string& host,
                       int port, const std::string& methodName,
                       const std::string& endPoint = {}, bool offline = false);

    // Opens the connection to HostName:HostPort now; false on failure (also
    // reported to OnError).
    bool Connect();
    void Disconnect();
    // Closes the connection when it goes to this address (or host name) and
    // port; waits for a request in flight first.
    void CloseConnect(int port, const std::string& address);

    // system.listMethods of a server; empty on any failure.
    std::vector<std::string> GetListOfMethods(const std::string& host, int port);

    static std::string GetMyIP();
    static std::string GetMyNameComp();
    static std::string GetMyHostName();
    // Whether `address` is one of this computer's IPv4 addresses.
    static bool IPisPresent(const std::string& address);
    static std::vector<std::string> GetAllIpAddr();

    // A new braced upper-case GUID: {8-4-4-4-12 hexadecimal digits}.
    static std::string NewGuid();

private:
    struct TOptions;
    struct TShared;
    struct TAnswer;
    using TDeadline = std::chrono::steady_clock::time_point;

    TRpcResult executeSync(const std::string& requestXml, const std::string& method,
                           const TRpcCallTarget& target);
    TRpcResult executeAsync(const std::string& requestXml, const std::string& method,
                            const TRpcCallTarget& target);
    TRpcCallTarget resolveTarget(const TRpcCallTarget& target) const;
    TOptions options() const;

    // Under connMutex_. Throws ERpcClientError.
    TAnswer sendAndRead(const TOptions& options, const TRpcCallTarget& target,
                        const std::string& requestXml, TDeadline deadline);
    void ensureConnected(const TOptions& options, const TRpcCallTarget& target,
                         TDeadline deadline);
    std::string resolveHost(const std::string& host);
    void closeConnection() noexcept;

    void senderLoop(std::stop_token stop);
    void postResult(const TStructXmlRequest& request, TAnswer answer);
    void postFailure(const TStructXmlRequest& request, int code, const std::string& className,
                     const std::string& message);
    void postConnectionEvent(bool connected);
    void trafficLog(std::string_view file, const std::string& line) const;

    platform::IMainThread& mainThread_;
    std::shared_ptr<TShared> shared_;
    // What the sender thread posts with: never changed after construction,
    // while the destructor gives shared_ up as the sender may still run.
    const std::weak_ptr<TShared> weakShared_;

    mutable std::mutex mutex_;  // options, queue, sender state, LastGuid
    std::unique_ptr<TOptions> options_;
    std::string lastGuid_;
    std::deque<TStructXmlRequest> queue_;
    bool senderBusy_ = false;
    std::condition_variable_any queueChanged_;
    std::condition_variable idle_;
    std::jthread sender_;

    std::timed_mutex connMutex_;  // the connection and everything below
    std::unique_ptr<TRpcClientSocket> socket_;
    std::string connectedHost_;   // the name the open connection was made for
    TAesKey workKey_{};
    bool connAes_ = false;
    bool connTls_ = false;
    std::map<std::string, std::string> resolved_;
    std::atomic<bool> connected_{false};
};

}  // namespace xmlrpc
