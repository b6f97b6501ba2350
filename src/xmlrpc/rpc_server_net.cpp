// The network side of TRpcServer: a few network threads (workers), each
// running an io_context of its own with its own connections, so that one
// connection's handlers always run on one thread and need no lock; the
// first worker also runs the acceptor, which hands each new connection to
// the next worker in turn. Writing a large answer into a TCP socket costs
// its thread most of a millisecond per few megabytes, so several clients'
// answers go out on several cores. Stopping closes the acceptor and every connection; the
// threads then end by running out of work.
//
// What one peer may hold is bounded: a connection that has not yet sent a
// whole request has a short deadline, each peer address a number of
// connections (its oldest idle one makes room for a new one), and the
// request bodies held at once over all connections a byte budget, taken
// when a header announces a body and given back when its answer is written.

#include "xmlrpc/rpc_server_net.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace xmlrpc {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

class Connection;
using ConnectionPtr = std::shared_ptr<Connection>;

// Lets other threads post to the io_context only while it exists, and
// carries answers from the main thread to their connections: answers queue
// here and one posted task delivers every answer queued by the time it runs,
// so a burst of answers costs the network thread one wake-up.
struct Link {
    std::mutex mutex;
    asio::io_context* io = nullptr;
    std::vector<std::pair<std::weak_ptr<Connection>, TRpcAnswer>> answers;
    bool answersPosted = false;

    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex);
        if (io != nullptr) asio::post(*io, std::move(fn));
    }
    void close() {
        std::lock_guard lock(mutex);
        io = nullptr;
    }
};

void deliverAnswers(Link& link);

void queueAnswer(const std::shared_ptr<Link>& link, std::weak_ptr<Connection> to, TRpcAnswer answer) {
    std::lock_guard lock(link->mutex);
    if (link->io == nullptr) return;
    link->answers.emplace_back(std::move(to), std::move(answer));
    if (link->answersPosted) return;
    link->answersPosted = true;
    asio::post(*link->io, [link] { deliverAnswers(*link); });
}

struct Worker;

}  // namespace

struct TRpcServer::Net::Impl {
    Impl(const TRpcServerSettings& s, Callbacks c);

    void startAccept();
    void stopAcceptor();
    // The acceptor's thread: registers a new connection with its peer,
    // making room at the peer's limit; false when it must be refused.
    bool admitPeer(const ConnectionPtr& connection);
    // The connection's thread, when it stops.
    void forgetPeer(const Connection& connection);
    // Takes `bytes` from the budget of request bytes held; false when they
    // do not fit.
    bool reserveBytes(std::size_t bytes) noexcept;
    void releaseBytes(std::size_t bytes) noexcept { heldBytes.fetch_sub(bytes, std::memory_order_relaxed); }

    const TRpcServerSettings settings;
    const Callbacks callbacks;
    std::atomic<std::size_t> heldBytes{0};
    std::mutex peersMutex;
    // Per peer address, its connections in the order they were accepted. A
    // connection leaves its list (under the lock) when it stops, before it
    // can go, so the plain pointer is safe to use under the lock; looking
    // through weak pointers instead could make this thread the one that
    // destroys another thread's connection.
    struct PeerEntry {
        Connection* connection;
        std::weak_ptr<Connection> weak;
    };
    std::unordered_map<std::string, std::vector<PeerEntry>> peers;
    std::optional<Clock::time_point> lastPeerNotice;  // under peersMutex
    std::optional<asio::ssl::context> tls;
    std::vector<std::unique_ptr<Worker>> workers;  // the first runs the acceptor
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> acceptPause;
    std::size_t nextWorker = 0;  // the acceptor's thread only
    std::atomic<std::size_t> connectionCount{0};  // over all workers
    int boundPort = 0;
};

namespace {

// One network thread and what it owns. Only its own thread touches the
// connection set; other threads post to its io_context.
struct Worker {
    explicit Worker(TRpcServer::Net::Impl& o) : owner(o) {}

    void sweep();
    void adopt(ConnectionPtr connection);
    void stopConnection(ConnectionPtr connection);  // by value: it may be the set's own element
    void stopAll();

    TRpcServer::Net::Impl& owner;
    asio::io_context io{1};  // one thread runs it; others only post
    asio::steady_timer sweepTimer{io};
    std::set<ConnectionPtr> connections;
    std::shared_ptr<Link> link = std::make_shared<Link>();
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
    bool stopping = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Worker& worker, tcp::socket socket)
        : worker_(worker), owner_(worker.owner), socket_(std::move(socket)), reader_(owner_.settings.Limits) {
        std::error_code ec;
        const auto peer = socket_.remote_endpoint(ec);
        if (!ec) {
            host_ = peer.address().to_string();
            port_ = peer.port();
        }
        if (owner_.tls) tls_.emplace(socket_, *owner_.tls);
    }

    const std::string& host() const noexcept { return host_; }
    bool expired(Clock::time_point now) const noexcept { return deadline_ <= now; }
    int port() const noexcept { return port_; }
    Worker& worker() const noexcept { return worker_; }
    // Every answer goes out in one write; nothing is gained by holding its
    // last segment back.
    void noDelay() {
        std::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
    }
    // Nothing of a request read and no call in progress; read by the
    // acceptor's thread when it looks for a connection to close.
    bool idle() const noexcept { return idle_.load(std::memory_order_relaxed); }

    void start() {
        const auto first = owner_.settings.FirstRequestTimeout;
        firstDeadline_ = first.count() <= 0 ? Clock::time_point::max() : Clock::now() + first;
        owner_.callbacks.connected(host_, port_);
        if (tls_) {
            setDeadline(owner_.settings.IoTimeout);
            tls_->async_handshake(asio::ssl::stream_base::server,
                                  [self = shared_from_this()](const std::error_code& ec) {
                                      if (ec) return self->close();
                                      self->afterTls();
                                  });
        } else {
            afterTls();
        }
    }

    // Closes the socket and cancels the timer; the connection goes when the
    // last handler holding it has run.
    void stop() {
        if (stopped_) return;
        stopped_ = true;
        idle_ = false;
        std::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        releaseHeld();
        owner_.forgetPeer(*this);
        owner_.callbacks.disconnected(host_, port_);
    }

    // An answer from the main thread. A prepared answer goes out as it
    // stands, shared with every other connection sending it, unless this
    // connection's AES layer must wrap it.
    void sendAnswer(const TRpcAnswer& answer) {
        if (stopped_ || !waiting_) return;
        waiting_ = false;
        if (answer.Prepared && !aes_) {
            const TRpcPreparedAnswer& ready = *answer.Prepared;
            return write(XmlAnswerHead(ready.Wire.size(), ready.Digest), std::string(), answer.Prepared,
                         false);
        }
        std::string body;
        try {
            if (answer.Prepared) body = AesEncryptBody(workKey_, answer.Prepared->Wire);
            else body = AnswerBody(answer.Document, aes_ ? &workKey_ : nullptr);
        } catch (const std::exception&) {
            return close();
        }
        std::string head = XmlAnswerHead(body);
        write(std::move(head), std::move(body), nullptr, false);
    }

private:
    void close() { worker_.stopConnection(shared_from_this()); }

    // Deadlines are checked by the server's sweep, not by a timer per
    // connection: moving a timer on every read and write costs a system call
    // each time, a time stamp costs nothing.
    // Until a whole request has arrived, no deadline goes beyond the first
    // request's.
    void setDeadline(std::chrono::milliseconds timeout) {
        deadline_ = timeout.count() <= 0 ? Clock::time_point::max() : Clock::now() + timeout;
        if (!served_) deadline_ = std::min(deadline_, firstDeadline_);
    }

    void releaseHeld() noexcept {
        if (held_ == 0) return;
        owner_.releaseBytes(held_);
        held_ = 0;
    }

    // The body announced by the header being read must fit in the budget of
    // request bytes held; if it does not, it is refused before it is read.
    bool reserveBody() {
        const auto bytes = static_cast<std::size_t>(reader_.request().ContentLength);
        if (owner_.reserveBytes(bytes)) {
            held_ = bytes;
            return true;
        }
        refuseBusy();
        return false;
    }

    // 503, then the connection closes. Whatever the peer still sends is
    // read and dropped for a moment first: closing a socket with unread
    // bytes resets the connection, and the peer would lose the answer.
    void refuseBusy() {
        out_ = BusyAnswer("The server holds as many request bytes as it may (" +
                          std::to_string(owner_.settings.MaxRequestBytesHeld) +
                          "): this request was not read; try again later\r\n");
        setDeadline(owner_.settings.IoTimeout);
        writeAll(asio::buffer(out_), [self = shared_from_this()](const std::error_code& ec, std::size_t) {
            if (self->stopped_) return;
            if (ec || self->tls_) return self->close();
            std::error_code ignored;
            self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
            self->setDeadline(std::chrono::seconds(2));
            self->drain();
        });
    }

    void drain() {
        readSome(asio::buffer(buffer_), [self = shared_from_this()](const std::error_code& ec, std::size_t) {
            if (self->stopped_) return;
            if (ec) return self->close();
            self->drain();
        });
    }

    template <typename Buffer, typename Handler>
    void readSome(const Buffer& buffer, Handler&& handler) {
        if (tls_) tls_->async_read_some(buffer, std::forward<Handler>(handler));
        else socket_.async_read_some(buffer, std::forward<Handler>(handler));
    }

    template <typename Buffer, typename Handler>
    void readExactly(const Buffer& buffer, Handler&& handler) {
        if (tls_) asio::async_read(*tls_, buffer, std::forward<Handler>(handler));
        else asio::async_read(socket_, buffer, std::forward<Handler>(handler));
    }

    template <typename Buffer, typename Handler>
    void writeAll(const Buffer& buffer, Handler&& handler) {
        if (tls_) asio::async_write(*tls_, buffer, wholeWrites, std::forward<Handler>(handler));
        else asio::async_write(socket_, buffer, wholeWrites, std::forward<Handler>(handler));
    }

    // Asio's own condition hands the socket 64 KiB per system call: a
    // megabyte answer became dozens of sends, each pushed out and waking
    // the reader on its own. The kernel takes as much as its send buffer
    // holds in one call.
    static std::size_t wholeWrites(const std::error_code& ec, std::size_t) noexcept {
        return ec ? 0 : std::size_t{1} << 30;
    }

    void afterTls() {
        if (!owner_.settings.AESCrypt) return readRequest();
        // The key exchange comes first, before any request.
        workKey_ = NewWorkKey();
        setDeadline(owner_.settings.HandshakeTimeout);
        readExactly(asio::buffer(handshake_), [self = shared_from_this()](const std::error_code& ec,
                                                                          std::size_t) {
            if (ec) return self->close();
            const std::string_view request(self->handshake_.data(), self->handshake_.size());
            if (!AesCheckHandshakeRequest(self->owner_.settings.MasterKey, request))
                return self->close();
            self->aes_ = true;
            self->write(AesHandshakeAnswer(self->owner_.settings.MasterKey, self->workKey_), false);
        });
    }

    void readRequest() {
        if (!pending_.empty()) {
            // Bytes of the next request that came with the previous one.
            const std::string bytes = std::move(pending_);
            pending_.clear();
            if (!feed(bytes.data(), bytes.size())) return;
        }
        // Between requests the idle deadline runs; once a request has begun
        // it must be complete within the I/O time, however slowly its bytes
        // trickle in.
        if (reader_.idle()) {
            setDeadline(owner_.settings.IdleTimeout);
            requestTimed_ = false;
            idle_ = true;
        } else if (!requestTimed_) {
            setDeadline(owner_.settings.IoTimeout);
            requestTimed_ = true;
        }
        readSome(asio::buffer(buffer_), [self = shared_from_this()](const std::error_code& ec,
                                                                    std::size_t n) {
            if (self->stopped_) return;
            if (ec) return self->peerClosed();
            self->idle_ = false;
            if (self->feed(self->buffer_.data(), n)) self->readRequest();
        });
    }

    // Feeds bytes to the reader; true when more are wanted.
    bool feed(const char* data, std::size_t size) {
        std::size_t consumed = 0;
        switch (reader_.parse(data, size, consumed)) {
            case THttpRequestReader::Result::indeterminate:
                if (held_ == 0 && reader_.headerDone()) return reserveBody();
                return true;
            case THttpRequestReader::Result::bad:
                close();
                return false;
            case THttpRequestReader::Result::good:
                if (held_ == 0 && reader_.request().HasBody() && !reserveBody()) return false;
                pending_.assign(data + consumed, size - consumed);
                handleRequest();
                return false;
        }
        return false;
    }

    // The peer closed (or the read failed) while a request was being read.
    void peerClosed() {
        if (!reader_.headerDone() && !reader_.idle() && reader_.finishAtClose() &&
            reader_.request().HasUrl)
            return sendPage();
        close();
    }

    void sendPage() { write(PlainTextAnswer(PlainTextPage(reader_.request())), true); }

    void handleRequest() {
        // A whole request: the connection has shown it is a client, and the
        // idle time applies from now on.
        served_ = true;
        THttpRequest& request = reader_.request();
        if (!request.HasBody()) {
            if (request.HasUrl) return sendPage();
            return close();
        }
        TRpcIncoming incoming;
        try {
            incoming = TakeRequestBody(std::move(request), aes_ ? &workKey_ : nullptr);
        } catch (const std::exception&) {
            return close();
        }
        if (incoming.kind == TRpcIncoming::Kind::Answer) {
            waiting_ = true;
            return sendAnswer(TRpcAnswer{std::move(incoming.Text), nullptr});
        }
        // The main thread may be busy for a while (a modal dialog, a long
        // handler): no deadline while the call waits there.
        waiting_ = true;
        deadline_ = Clock::time_point::max();
        std::weak_ptr<Connection> weak = shared_from_this();
        std::shared_ptr<Link> link = worker_.link;
        owner_.callbacks.dispatch(
            std::move(incoming), host_, port_,
            [weak, link](TRpcAnswer answer) { queueAnswer(link, weak, std::move(answer)); });
    }

    // `bytes`, then `more` or the wire form of `shared`, in one gathered
    // write.
    void write(std::string bytes, bool closeAfter) { write(std::move(bytes), std::string(), nullptr, closeAfter); }
    void write(std::string bytes, std::string more, std::shared_ptr<const TRpcPreparedAnswer> shared,
               bool closeAfter) {
        out_ = std::move(bytes);
        outMore_ = std::move(more);
        outShared_ = std::move(shared);
        setDeadline(owner_.settings.IoTimeout);
        const std::array<asio::const_buffer, 2> buffers{
            asio::buffer(out_), outShared_ ? asio::const_buffer(asio::buffer(outShared_->Wire))
                                           : asio::const_buffer(asio::buffer(outMore_))};
        writeAll(buffers, [self = shared_from_this(), closeAfter](const std::error_code& ec, std::size_t) {
            if (self->stopped_) return;
            if (ec || closeAfter) return self->close();
            self->out_.clear();
            // An answer of megabytes is not kept for the life of the
            // connection.
            std::string().swap(self->outMore_);
            self->outShared_.reset();
            self->reader_.reset();
            self->releaseHeld();
            self->requestTimed_ = false;
            self->readRequest();
        });
    }

    Worker& worker_;
    TRpcServer::Net::Impl& owner_;
    tcp::socket socket_;
    std::optional<asio::ssl::stream<tcp::socket&>> tls_;
    Clock::time_point deadline_ = Clock::time_point::max();
    Clock::time_point firstDeadline_ = Clock::time_point::max();
    THttpRequestReader reader_;
    std::array<char, 8192> buffer_{};
    std::array<char, AesHandshakeSize> handshake_{};
    std::string pending_;
    std::string out_;
    std::string outMore_;
    std::shared_ptr<const TRpcPreparedAnswer> outShared_;
    std::string host_;
    int port_ = 0;
    TAesKey workKey_{};
    bool aes_ = false;
    bool waiting_ = false;  // a call is with the main thread
    bool requestTimed_ = false;  // the deadline of the request being read is set
    bool served_ = false;  // a whole request has arrived
    std::size_t held_ = 0;  // taken from the budget of request bytes held
    std::atomic<bool> idle_{true};
    bool stopped_ = false;
};

void deliverAnswers(Link& link) {
    std::vector<std::pair<std::weak_ptr<Connection>, TRpcAnswer>> answers;
    {
        std::lock_guard lock(link.mutex);
        answers.swap(link.answers);
        link.answersPosted = false;
    }
    for (auto& [to, answer] : answers) {
        if (auto connection = to.lock()) connection->sendAnswer(answer);
        // Freed as soon as its wire form exists, not after the whole batch:
        // a batch of large answers would otherwise be held twice over.
        answer = TRpcAnswer();
    }
}

std::size_t networkThreads(const TRpcServerSettings& settings) {
    if (settings.NetworkThreads > 0) return static_cast<std::size_t>(settings.NetworkThreads);
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, 4);
}

}  // namespace

TRpcServer::Net::Impl::Impl(const TRpcServerSettings& s, Callbacks c) : settings(s), callbacks(std::move(c)) {
    const std::size_t count = networkThreads(settings);
    for (std::size_t i = 0; i < count; ++i) workers.push_back(std::make_unique<Worker>(*this));
    acceptor.emplace(workers.front()->io);
    acceptPause.emplace(workers.front()->io);
}

void TRpcServer::Net::Impl::startAccept() {
    Worker& next = *workers[nextWorker];
    nextWorker = (nextWorker + 1) % workers.size();
    // The socket is made on the worker that will own the connection.
    acceptor->async_accept(next.io, [this, &next](const std::error_code& ec, tcp::socket socket) {
        if (!acceptor->is_open()) return;
        if (ec) {
            // Out of descriptors or memory: pause instead of spinning on the
            // same error.
            acceptPause->expires_after(std::chrono::milliseconds(100));
            acceptPause->async_wait([this](const std::error_code& waitEc) {
                if (!waitEc && acceptor->is_open()) startAccept();
            });
            return;
        }
        if (connectionCount.load() >= settings.MaxConnections) {
            std::error_code ignored;
            socket.close(ignored);  // refused: the set stays bounded
        } else {
            // Made here, on the thread that admits it to its peer's count;
            // from now on only its worker touches it.
            auto connection = std::make_shared<Connection>(next, std::move(socket));
            if (admitPeer(connection)) {
                ++connectionCount;
                asio::post(next.io, [&next, connection = std::move(connection)]() mutable {
                    next.adopt(std::move(connection));
                });
            }
        }
        startAccept();
    });
}

bool TRpcServer::Net::Impl::admitPeer(const ConnectionPtr& connection) {
    const std::size_t limit = settings.MaxConnectionsPerPeer;
    if (limit == 0) return true;
    bool admitted = true;
    bool notice = false;
    {
        std::lock_guard lock(peersMutex);
        auto& list = peers[connection->host()];
        if (list.size() >= limit) {
            // The oldest idle connection makes room; if every one is busy
            // with a call, the new one waits for none of them and goes.
            const auto victim = std::find_if(list.begin(), list.end(),
                                             [](const PeerEntry& e) { return e.connection->idle(); });
            if (victim == list.end()) {
                admitted = false;
            } else {
                Worker& worker = victim->connection->worker();
                std::weak_ptr<Connection> weak = victim->weak;
                list.erase(victim);
                worker.link->post([&worker, weak] {
                    if (auto c = weak.lock()) worker.stopConnection(std::move(c));
                });
            }
            const auto now = Clock::now();
            if (!lastPeerNotice || now - *lastPeerNotice >= std::chrono::minutes(1)) {
                lastPeerNotice = now;
                notice = true;
            }
        }
        if (admitted) list.push_back(PeerEntry{connection.get(), connection});
    }
    if (notice && callbacks.peerLimit) callbacks.peerLimit(connection->host());
    return admitted;
}

void TRpcServer::Net::Impl::forgetPeer(const Connection& connection) {
    if (settings.MaxConnectionsPerPeer == 0) return;
    std::lock_guard lock(peersMutex);
    const auto it = peers.find(connection.host());
    if (it == peers.end()) return;
    auto& list = it->second;
    std::erase_if(list, [&connection](const PeerEntry& e) { return e.connection == &connection; });
    if (list.empty()) peers.erase(it);
}

bool TRpcServer::Net::Impl::reserveBytes(std::size_t bytes) noexcept {
    const std::size_t limit = settings.MaxRequestBytesHeld;
    if (limit == 0) {
        heldBytes.fetch_add(bytes, std::memory_order_relaxed);
        return true;
    }
    std::size_t held = heldBytes.load(std::memory_order_relaxed);
    do {
        if (bytes > limit || held > limit - bytes) return false;
    } while (!heldBytes.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void TRpcServer::Net::Impl::stopAcceptor() {
    std::error_code ec;
    acceptor->close(ec);
    acceptPause->cancel();
}

namespace {

void Worker::adopt(ConnectionPtr connection) {
    if (stopping) {
        --owner.connectionCount;
        owner.forgetPeer(*connection);
        return;  // the socket closes as it goes
    }
    connection->noDelay();
    connections.insert(connection);
    connection->start();
}

void Worker::sweep() {
    sweepTimer.expires_after(std::chrono::milliseconds(100));
    sweepTimer.async_wait([this](const std::error_code& ec) {
        if (ec || stopping) return;
        const auto now = Clock::now();
        std::vector<ConnectionPtr> late;
        for (const auto& c : connections)
            if (c->expired(now)) late.push_back(c);
        for (auto& c : late) stopConnection(std::move(c));
        sweep();
    });
}

void Worker::stopConnection(ConnectionPtr connection) {
    if (connections.erase(connection) > 0) {
        --owner.connectionCount;
        connection->stop();
    }
}

void Worker::stopAll() {
    stopping = true;
    sweepTimer.cancel();
    for (const auto& c : connections) c->stop();
    owner.connectionCount -= connections.size();
    connections.clear();
}

}  // namespace

namespace {

// Each connection is a descriptor, and a process usually starts with a soft
// limit of 1024 of them: the connection limit would never be reached, and
// the acceptor would run out of descriptors instead. The soft limit is
// raised as far as the hard one allows.
void allowDescriptors(std::size_t connections) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = static_cast<rlim_t>(connections) + 256;  // lines, logs, files
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

TRpcServer::Net::Net(const TRpcServerSettings& settings, Callbacks callbacks)
    : impl_(std::make_unique<Impl>(settings, std::move(callbacks))) {
    Impl& d = *impl_;
    allowDescriptors(settings.MaxConnections);
    if (settings.SSLEnable) {
        try {
            d.tls.emplace(asio::ssl::context::sslv23_server);
            d.tls->set_options(asio::ssl::context::default_workarounds |
                               asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3);
            const std::string password = settings.SSLKeyFilePassword;
            d.tls->set_password_callback(
                [password](std::size_t, asio::ssl::context::password_purpose) { return password; });
            d.tls->use_certificate_chain_file(settings.SSLCertFile);
            d.tls->use_private_key_file(settings.SSLKeyFile, asio::ssl::context::pem);
            if (!settings.SSLRootCertFile.empty()) d.tls->load_verify_file(settings.SSLRootCertFile);
        } catch (const std::system_error& e) {
            throw std::runtime_error("XML-RPC server cannot load its TLS files (" +
                                     settings.SSLCertFile + ", " + settings.SSLKeyFile +
                                     "): " + e.what());
        }
    }
    try {
        const auto address = settings.BindAddress.empty()
                                 ? asio::ip::address(asio::ip::address_v4::any())
                                 : asio::ip::make_address(settings.BindAddress);
        const tcp::endpoint endpoint(address, static_cast<std::uint16_t>(settings.ListenPort));
        d.acceptor->open(endpoint.protocol());
        d.acceptor->set_option(tcp::acceptor::reuse_address(true));
        d.acceptor->bind(endpoint);
        d.acceptor->listen();
        d.boundPort = d.acceptor->local_endpoint().port();
    } catch (const std::system_error& e) {
        // The code goes with it: the caller reports the system's own reason.
        throw std::system_error(e.code(), "XML-RPC server cannot listen on " +
                                              (settings.BindAddress.empty() ? std::string("0.0.0.0")
                                                                            : settings.BindAddress) +
                                              ":" + std::to_string(settings.ListenPort));
    }
    for (auto& w : d.workers) {
        Worker& worker = *w;
        worker.link->io = &worker.io;
        worker.work.emplace(worker.io.get_executor());
        worker.sweep();
    }
    d.startAccept();
    for (auto& w : d.workers) {
        Worker& worker = *w;
        worker.thread = std::thread([&worker] {
            // Handlers do not throw; this is the last line of defence so that
            // no exception leaves the thread.
            for (;;) {
                try {
                    worker.io.run();
                    return;
                } catch (...) {
                }
            }
        });
    }
}

TRpcServer::Net::~Net() {
    Impl& d = *impl_;
    asio::post(d.workers.front()->io, [&d] { d.stopAcceptor(); });
    for (auto& w : d.workers) {
        Worker& worker = *w;
        worker.link->close();
        asio::post(worker.io, [&worker] { worker.stopAll(); });
        worker.work.reset();
    }
    for (auto& w : d.workers)
        if (w->thread.joinable()) w->thread.join();
}

int TRpcServer::Net::port() const noexcept { return impl_->boundPort; }

void TRpcServer::Net::disconnect(const std::string& host, int port) {
    for (auto& w : impl_->workers) {
        Worker& worker = *w;
        worker.link->post([&worker, host, port] {
            for (const auto& c : worker.connections) {
                if (c->host() == host && c->port() == port) {
                    worker.stopConnection(c);
                    return;
                }
            }
        });
    }
}

}  // namespace xmlrpc
