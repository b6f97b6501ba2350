#pragma once
// TRpcServer: serves XML-RPC calls framed as HTTP/1.1 POSTs.
//
// Network threads accept connections and read, check (Content-MD5), unwrap
// (the optional AES layer), read the XML into values and write; every call
// is handed to the main thread with IMainThread::post(), dispatched there one
// at a time, and its answer is posted back to the connection. Handlers and
// events therefore run on the main thread only and need no lock against each
// other, and the main thread spends no time reading a large request. One
// connection has one call at a time, so its calls run in the order sent.
//
// The server object itself is created, configured and destroyed on the main
// thread. Destroying it (or SetActive(false)) closes the listener and every
// connection and joins the network thread; calls still queued on the main
// thread then find the server gone and answer nothing.
//
// Connection life: accept -> (TLS handshake) -> (AES handshake: 32 bytes
// within 1000 ms, else close) -> requests, kept alive until the peer closes,
// a deadline passes, a request is refused or a GET page has been sent. The
// first request must be complete within FirstRequestTimeout of the accept;
// IdleTimeout applies only between answered requests.

#include "platform/main_thread.h"
#include "xmlrpc/http_request.h"
#include "xmlrpc/rpc_crypto.h"
#include "xmlrpc/rpc_server_wire.h"
#include "xmlrpc/rpc_values.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class SettingsStore;
}

namespace xmlrpc {

// A handler: fill Return with result values, or call Return.SetError().
// An exception leaving it answers fault 1001 with its text.
using TRPCMethod = std::function<void(const std::string& MethodName,
                                      const std::vector<TRpcResult>& ParametersList,
                                      TRpcFunction& Return, const TRpcStruct& CallerInfoStruct)>;

// An entry of the method table: its name matches without regard to case.
struct TXRMethod {
    std::string MethodName;
    std::string HelpString;
    std::string Signature;  // free text: "(Value: integer; Comment: string):boolean"
    TRPCMethod OnExecute;
};

// A built-in handler: its name matches exactly.
struct TRpcMethodHandler {
    std::string Name;
    TRPCMethod Method;
    std::string Help;
    std::string Signature;
};

struct TRpcServerSettings {
    int ListenPort = 8080;  // 0 picks a free port (see BoundPort)
    // The address to listen on; empty means every local address.
    std::string BindAddress;
    bool EnableIntrospect = true;
    bool AESCrypt = false;
    TAesKey MasterKey = DefaultMasterKey;
    bool SSLEnable = false;
    std::string SSLRootCertFile;
    std::string SSLCertFile;
    std::string SSLKeyFile;
    std::string SSLKeyFilePassword;
    THttpLimits Limits;
    // Connections beyond this many are closed as soon as they are accepted.
    std::size_t MaxConnections = 1000;
    // Connections from one peer address. At the limit a new connection
    // closes that peer's oldest idle one (a peer that reconnects is thus
    // never locked out by connections it forgot), and is refused only when
    // every one of them is busy with a call. 0: no limit.
    std::size_t MaxConnectionsPerPeer = 64;
    // Request bodies held at once over all connections, from the moment
    // their header announces them until their answer has been written. A
    // request whose body would go beyond it is answered 503 before the body
    // is read, and the connection closes: memory stays bounded however many
    // large requests arrive together. 0: no limit.
    std::size_t MaxRequestBytesHeld = 128u * 1024u * 1024u;
    // Network threads (accept, read, digest, AES, write); 0: one per core,
    // at most 4. Handlers run on the main thread whatever this is.
    int NetworkThreads = 0;
    // A new connection must have sent a complete request within this time,
    // or it is closed: a peer that connects and says nothing holds its
    // connection for seconds, not for the idle time.
    std::chrono::milliseconds FirstRequestTimeout{std::chrono::seconds(30)};
    // A connection waiting for its next request longer than this is closed
    // (it has been answered at least once).
    std::chrono::milliseconds IdleTimeout{std::chrono::minutes(10)};
    // Time to complete a request once it has begun, and to write an answer.
    std::chrono::milliseconds IoTimeout{std::chrono::seconds(60)};
    // The AES handshake must arrive within this time.
    std::chrono::milliseconds HandshakeTimeout{1000};
    // Appends every request (passwords redacted) to "xmlrpcdata.txt".
    bool TrafficLog = false;
};

// A connected peer as the main thread knows it.
struct TRpcClientInfo {
    std::string Host;
    int Port = 0;
};

class TRpcServer {
public:
    explicit TRpcServer(platform::IMainThread& mainThread, TRpcServerSettings settings = {});
    ~TRpcServer();
    TRpcServer(const TRpcServer&) = delete;
    TRpcServer& operator=(const TRpcServer&) = delete;

    // Settings take effect at the next SetActive(true); SetListenPort on an
    // active server restarts it on the new port.
    const TRpcServerSettings& Settings() const noexcept { return settings_; }
    void SetSettings(TRpcServerSettings settings) { settings_ = std::move(settings); }
    void SetListenPort(int port);

    // Starts listening (registering the introspection handlers first when
    // EnableIntrospect is on); throws std::runtime_error when the address
    // cannot be bound or the TLS files cannot be loaded. false stops.
    void SetActive(bool active);
    bool Active() const noexcept;
    // The port actually listened on (ListenPort, or the one picked for 0).
    int BoundPort() const noexcept;

    // The method table and the built-in handlers.
    std::vector<TXRMethod>& Methods() noexcept { return methods_; }
    void AddMethod(std::string name, TRPCMethod handler, std::string help = {},
                   std::string signature = {});
    void RegisterMethodHandler(std::string name, TRPCMethod handler, std::string help,
                               std::string signature);

    // Closes the connection of that peer, if there is one.
    void ClientDisconnect(const std::string& host, int port);
    // Peers connected now (kept by the connect and disconnect notices).
    const std::vector<TRpcClientInfo>& Clients() const noexcept { return clients_; }

    // From ListenPort upwards, the first port on 127.0.0.1 that refuses a
    // connection.
    int GetAviableTCPPort() const;
    static std::string GetMyIP();
    static std::string GetMyNameComp();

    // True when the settings store says the traffic log is wanted (the value
    // "CreateWriteFile" exists under the core's key): the default store, or
    // the one the program was given.
    static bool TrafficLogSwitchFromStore();
    static bool TrafficLogSwitchFromStore(const platform::SettingsStore& store);

    // Events, raised on the main thread.
    std::function<void(const std::string& host, int port)> OnClientConnect;
    std::function<void(const std::string& host, int port)> OnClientDisconnect;
    std::function<void(const std::string& requestText, const TRpcStruct& caller)> OnReceiveXML;
    std::function<void(const std::string& asyncMethodName,
                       const std::vector<TRpcResult>& ParametersList, const TRpcStruct& caller,
                       TRpcFunction& Return)>
        OnAsyncResult;
    std::function<void(const std::string& methodName,
                       const std::vector<TRpcResult>& ParametersList,
                       const std::string& requestText, const TRpcStruct& caller,
                       TRpcFunction& Return)>
        OnBeforeExecute;
    std::function<void(const std::string& methodName,
                       const std::vector<TRpcResult>& ParametersList, const TRpcStruct& caller,
                       TRpcFunction& Return)>
        OnAfterExecute;
    std::function<void(const std::string& responseText, const TRpcStruct& caller)> OnSendXML;
    // A peer address reached MaxConnectionsPerPeer (its oldest idle
    // connection was closed, or the new one refused). Raised at most once a
    // minute, however many addresses reach it in between.
    std::function<void(const std::string& host, std::size_t limit)> OnPeerConnectionLimit;

    // One call as the main thread dispatches it: events, traffic log, parse,
    // handlers, faults; returns the answer (a document, or the prepared
    // answer a handler gave). The network side calls it for every request.
    // Main thread only.
    TRpcAnswer ExecuteAnswer(const TRpcIncoming& request, const std::string& ip, int port);
    // The same, as the answer document (UTF-8); for tests.
    std::string Execute(const TRpcIncoming& request, const std::string& ip, int port);

    // What the traffic log gets for a request: the text itself with the
    // values of "Token" members hidden, or for the methods that carry
    // passwords ("Login", "SetUsers") the method name with its parameters
    // left out.
    static std::string TrafficLogText(const std::string& requestText);

    class Net;  // the network side (rpc_server_net.cpp)

private:
    class Inbox;  // events on their way to the main thread (rpc_server.cpp)

    void registerIntrospection();
    void clientConnected(const std::string& host, int port);
    void clientDisconnected(const std::string& host, int port);
    void peerConnectionLimit(const std::string& host);

    platform::IMainThread& mainThread_;
    TRpcServerSettings settings_;
    std::vector<TXRMethod> methods_;
    std::vector<TRpcMethodHandler> handlers_;
    std::vector<TRpcClientInfo> clients_;
    // Shared with calls queued on the main thread: they find the server
    // through it, and it is cleared when the server goes.
    std::shared_ptr<TRpcServer*> self_;
    std::unique_ptr<Net> net_;
};

}  // namespace xmlrpc
