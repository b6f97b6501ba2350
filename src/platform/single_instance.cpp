/*
 * Keeps one process per lock file. The first caller of acquire takes a non-blocking exclusive
 * flock and listens on an abstract unix socket named from the lock path. A later caller gets
 * AlreadyRunning and uses askShow to connect to that same name. The Listener owns the listening
 * socket and an eventfd, runs one thread that accepts peers one at a time, and answers a "SHOW"
 * line with a three-byte reply. The listener thread is always woken and joined before the lock
 * descriptor closes.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace platform {
namespace {

constexpr char kShow[] = "SHOW";
constexpr char kAck[] = "OK\n";         // shown
constexpr char kNoWindow[] = "NW\n";    // acknowledged, but there is no window

std::error_code lastError() { return std::error_code(errno, std::system_category()); }

// The abstract-namespace address of `name`: a zero byte, then the name.
socklen_t abstractAddress(const std::string& name, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name.data(), n);
    // The length counts only the leading zero byte and the name, because in the abstract namespace
    // every byte within the length belongs to the name; passing sizeof addr would add trailing
    // zeros to it. A name longer than sun_path minus one byte is cut.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// Waits for `events` on fd until the deadline; false on time-out or error.
bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

class SingleInstance::Listener {
public:
    // thread_ is declared last, so it starts only after the socket, eventfd, handler and reply are
    // in place; reordering the fields would let run() see unset members.
    Listener(UniqueFd socket, ShowHandler onShow, UniqueFd wake, bool hasWindow)
        : socket_(std::move(socket)), wake_(std::move(wake)), onShow_(std::move(onShow)),
          reply_(hasWindow ? kAck : kNoWindow), thread_([this] { run(); }) {}
    ~Listener() {
        const std::uint64_t one = 1;
        // The thread sleeps in poll() on this descriptor too.
        [[maybe_unused]] const ssize_t w = ::write(wake_.get(), &one, sizeof one);
        if (thread_.joinable()) thread_.join();
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

private:
    void run() noexcept {
        // A throw from onShow_ ends the thread; later connections still queue on the bound socket
        // but get no reply, so askShow then returns None.
        try {
            for (;;) {
                pollfd p[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
                const int r = ::poll(p, 2, -1);
                if (r < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (p[1].revents != 0) return;
                if ((p[0].revents & POLLIN) == 0) continue;
                // Peers are served one at a time on this thread; one that sends nothing holds it
                // for up to a second.
                const UniqueFd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!peer) continue;
                serve(peer.get());
            }
        } catch (...) {
            // A failing show handler must not end the process from this
            // thread; the lock stays held either way.
        }
    }

    // One short request: at most a few bytes within a second, then closed.
    void serve(int peer) {
        char buf[16];
        std::size_t got = 0;
        // Reading stops at the first newline, when the buffer is full, when the peer closes or
        // errors, or after a second without data. The peer is non-blocking, so recv runs only
        // after waitFor reports input.
        while (got < sizeof buf && waitFor(peer, POLLIN, 1000)) {
            const ssize_t n = ::recv(peer, buf + got, sizeof buf - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (std::memchr(buf, '\n', got) != nullptr) break;
        }
        std::string text(buf, got);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Any other text, an empty one included, closes the peer with no reply; "SHOW\r\n" is
        // taken as "SHOW".
        if (text != kShow) return;
        if (onShow_) onShow_();
        // The reply follows the handler, so an "OK" means onShow_ has returned; MSG_NOSIGNAL keeps
        // a peer that already left from raising SIGPIPE.
        [[maybe_unused]] const ssize_t w = ::send(peer, reply_, 3, MSG_NOSIGNAL);
    }

    UniqueFd socket_;
    UniqueFd wake_;
    ShowHandler onShow_;
    const char* reply_;
    std::thread thread_;
};

SingleInstance::SingleInstance() noexcept = default;
// The moved-from object is left Failed, without the lock or the listener, so its destructor
// releases nothing.
SingleInstance::SingleInstance(SingleInstance&& o) noexcept
    : outcome_(std::exchange(o.outcome_, Outcome::Failed)), lockFd_(std::move(o.lockFd_)),
      socketName_(std::move(o.socketName_)), listener_(std::move(o.listener_)) {}
SingleInstance& SingleInstance::operator=(SingleInstance&& o) noexcept {
    if (this != &o) {
        // The listener stops before the lock closes, the same order as the destructor, and both
        // happen before the other object's state is taken.
        listener_.reset();
        lockFd_.reset();
        outcome_ = std::exchange(o.outcome_, Outcome::Failed);
        lockFd_ = std::move(o.lockFd_);
        socketName_ = std::move(o.socketName_);
        listener_ = std::move(o.listener_);
    }
    return *this;
}

SingleInstance::~SingleInstance() {
    // The listener goes first: nobody is told "OK" by an instance that has
    // already given up its lock.
    listener_.reset();
    lockFd_.reset();
}

std::string SingleInstance::socketNameFor(const std::filesystem::path& lockFile) {
    std::error_code ec;
    // weakly_canonical lets different spellings of one path, such as a relative one or one with
    // "..", give the same name; on error the path is hashed as given.
    std::filesystem::path p = std::filesystem::weakly_canonical(lockFile, ec);
    if (ec) p = lockFile;
    // FNV-1a of the path: short, stable across runs and processes.
    std::uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : p.native()) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    // Sixteen zero-padded hex digits plus the terminating byte fill hex exactly, so every name is
    // the 15-character prefix plus 16 characters.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::string("teral-instance-") + hex;
}

SingleInstance SingleInstance::acquire(const std::filesystem::path& folder,
                                       const std::string& lockName, ShowHandler onShow,
                                       std::error_code& ec, bool hasWindow) {
    ec.clear();
    SingleInstance inst;
    std::filesystem::create_directories(folder, ec);
    if (ec) return inst;
    const std::filesystem::path lockPath = folder / lockName;
    // The name is set before the lock attempt, so an AlreadyRunning result can still use askShow
    // on it; a failure to create the folder returns earlier and leaves it empty.
    inst.socketName_ = socketNameFor(lockPath);
    UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) {
        ec = lastError();
        return inst;
    }
    int r;
    do {
        r = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        if (errno == EWOULDBLOCK) {
            inst.outcome_ = Outcome::AlreadyRunning;
        } else {
            ec = lastError();
        }
        return inst;
    }
    // From here on the instance stays Primary even when the listener cannot start; ec then carries
    // the error while the lock is held.
    inst.lockFd_ = std::move(lock);
    inst.outcome_ = Outcome::Primary;

    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!sock || !wake) {
        ec = lastError();
        return inst;
    }
    sockaddr_un addr{};
    const socklen_t len = abstractAddress(inst.socketName_, addr);
    // Binding to an abstract name that another socket holds fails; the backlog of 4 lets a few
    // "SHOW" clients queue while one is served.
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
        ::listen(sock.get(), 4) != 0) {
        ec = lastError();
        return inst;
    }
    inst.listener_ = std::make_unique<Listener>(std::move(sock), std::move(onShow), std::move(wake), hasWindow);
    return inst;
}

SingleInstance::ShowReply SingleInstance::askShow(int timeoutMs) const {
    if (socketName_.empty()) return ShowReply::None;
    const UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return ShowReply::None;
    sockaddr_un addr{};
    const socklen_t len = abstractAddress(socketName_, addr);
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) return ShowReply::None;
    const std::string msg = std::string(kShow) + "\n";
    if (::send(sock.get(), msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size()))
        return ShowReply::None;
    char buf[8];
    std::size_t got = 0;
    // Each wait allows the full timeoutMs again; only the first three bytes decide the reply.
    while (got < 3 && waitFor(sock.get(), POLLIN, timeoutMs)) {
        const ssize_t n = ::recv(sock.get(), buf + got, sizeof buf - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got >= 3 && std::memcmp(buf, kAck, 3) == 0) return ShowReply::Shown;
    if (got >= 3 && std::memcmp(buf, kNoWindow, 3) == 0) return ShowReply::NoWindow;
    return ShowReply::None;
}

}  // namespace platform
