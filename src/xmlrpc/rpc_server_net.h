#pragma once
// The network side of TRpcServer (internal): the listener, the connection
// set and the network thread. Everything here runs on the network thread
// except the constructor, the destructor and disconnect(), which are called
// from the main thread, and Reply, which may be called from any thread.

#include "xmlrpc/rpc_server.h"

#include <functional>
#include <memory>
#include <string>

namespace xmlrpc {

class TRpcServer::Net {
public:
    // Delivers an answer to the connection that asked; does nothing when
    // the connection or the server is gone. Thread-safe.
    using Reply = std::function<void(TRpcAnswer answer)>;

    struct Callbacks {
        std::function<void(const std::string& host, int port)> connected;
        std::function<void(const std::string& host, int port)> disconnected;
        std::function<void(TRpcIncoming request, const std::string& ip, int port, Reply reply)>
            dispatch;
        // A peer reached its connection limit (at most once a minute).
        std::function<void(const std::string& host)> peerLimit;
    };

    // Binds and starts the network thread; throws std::runtime_error when
    // the address cannot be bound or the TLS files cannot be loaded.
    Net(const TRpcServerSettings& settings, Callbacks callbacks);
    // Closes the listener and every connection and joins the thread.
    ~Net();
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    int port() const noexcept;
    void disconnect(const std::string& host, int port);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace xmlrpc
