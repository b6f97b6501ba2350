#include "platform/icmp_ping.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/ipv4_address.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(int error) { return std::system_category().message(error); }

std::chrono::milliseconds atLeastOneMs(std::chrono::milliseconds timeout) {
    return std::max(timeout, std::chrono::milliseconds(1));
}

// Milliseconds left until `deadline`, for poll(): 0 once it has passed.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

std::uint32_t elapsedMs(Clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return static_cast<std::uint32_t>(std::clamp<long long>(ms, 0, 0xFFFFFFFFll));
}

std::uint16_t internetChecksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) sum += (std::uint32_t{data[i]} << 8) | data[i + 1];
    if (size % 2 != 0) sum += std::uint32_t{data[size - 1]} << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// Sequence numbers are unique in the process, so concurrent pings (several
// threads, one raw socket each, every socket seeing every reply) never take
// one another's replies.
std::uint16_t nextSequence() {
    static std::atomic<std::uint32_t> counter{0};
    return static_cast<std::uint16_t>(counter.fetch_add(1, std::memory_order_relaxed));
}

constexpr std::size_t kIcmpHeaderSize = 8;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;

struct EchoRequest {
    std::array<std::uint8_t, kIcmpHeaderSize + kPingDataSize> bytes{};
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
};

EchoRequest makeEchoRequest(std::uint16_t id) {
    EchoRequest request;
    request.id = id;
    request.sequence = nextSequence();
    auto& b = request.bytes;
    b[0] = kEchoRequest;
    b[1] = 0;
    b[4] = static_cast<std::uint8_t>(id >> 8);
    b[5] = static_cast<std::uint8_t>(id);
    b[6] = static_cast<std::uint8_t>(request.sequence >> 8);
    b[7] = static_cast<std::uint8_t>(request.sequence);
    // The data is the alphabet, as the usual ping tools send it; the
    // sequence is compared as well, so the data only has to come back.
    for (std::size_t i = 0; i < kPingDataSize; ++i) b[kIcmpHeaderSize + i] = static_cast<std::uint8_t>('a' + i % 23);
    const std::uint16_t sum = internetChecksum(b.data(), b.size());
    b[2] = static_cast<std::uint8_t>(sum >> 8);
    b[3] = static_cast<std::uint8_t>(sum);
    return request;
}

// True when `icmp` (ICMP header and data) answers `request`. The datagram
// socket's kernel puts its own identifier in, so it is compared only when
// `checkId`.
bool answers(const std::uint8_t* icmp, std::size_t size, const EchoRequest& request, bool checkId) {
    if (size != request.bytes.size()) return false;
    if (icmp[0] != kEchoReply || icmp[1] != 0) return false;
    const auto id = static_cast<std::uint16_t>((icmp[4] << 8) | icmp[5]);
    const auto sequence = static_cast<std::uint16_t>((icmp[6] << 8) | icmp[7]);
    if (sequence != request.sequence || (checkId && id != request.id)) return false;
    return std::equal(icmp + kIcmpHeaderSize, icmp + size, request.bytes.begin() + kIcmpHeaderSize);
}

sockaddr_in socketAddress(const Ipv4Address& address) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr.s_addr, address.octets.data(), 4);  // network order as written
    return to;
}

// Sends the request on `fd` and waits for its answer until the time-out.
// `ipHeader`: what the socket receives starts with the IP header (raw).
PingReply exchangeEcho(int fd, const Ipv4Address& address, std::chrono::milliseconds timeout,
                       const EchoRequest& request, bool ipHeader) {
    PingReply reply;
    const sockaddr_in to = socketAddress(address);
    const auto start = Clock::now();
    const auto deadline = start + atLeastOneMs(timeout);
    ssize_t sent = -1;
    do {
        sent = ::sendto(fd, request.bytes.data(), request.bytes.size(), 0,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        reply.error = errnoText(errno);
        return reply;
    }
    std::array<std::uint8_t, 1024> buffer{};
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            reply.error = errnoText(errno);
            return reply;
        }
        if (ready == 0) {
            reply.error = kPingTimedOut;
            return reply;
        }
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            reply.error = errnoText(errno);
            return reply;
        }
        if (from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
        const auto* icmp = buffer.data();
        auto size = static_cast<std::size_t>(got);
        if (ipHeader) {
            if (size < 20) continue;
            const std::size_t headerSize = std::size_t{buffer[0] & 0x0Fu} * 4;
            if (headerSize < 20 || headerSize > size) continue;
            icmp += headerSize;
            size -= headerSize;
        }
        if (!answers(icmp, size, request, ipHeader)) continue;
        reply.success = true;
        reply.timeMs = elapsedMs(start);
        return reply;
    }
}

BackendReply socketPing(int type, const Ipv4Address& address, std::chrono::milliseconds timeout) {
    BackendReply result;
    const UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP));
    // Not allowed here (no CAP_NET_RAW, not in ping_group_range) or not
    // offered by this kernel: the next backend may do better.
    if (!fd) return result;
    result.usable = true;
    const bool raw = type == SOCK_RAW;
    const auto id = static_cast<std::uint16_t>(::getpid());
    result.reply = exchangeEcho(fd.get(), address, timeout, makeEchoRequest(id), raw);
    return result;
}

// ---- the ping program ---------------------------------------------------

// The program's path: `program` itself when it names a path, else the first
// executable of that name in PATH (or the usual folders when PATH is unset).
std::string findProgram(const std::string& program) {
    auto executable = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return executable(program) ? program : std::string();
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    std::size_t begin = 0;
    while (begin <= path.size()) {
        const auto end = std::min(path.find(':', begin), path.size());
        const std::string folder = path.substr(begin, end - begin);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + program;
            if (executable(candidate)) return candidate;
        }
        begin = end + 1;
    }
    return {};
}

// The reply's time from the program's output ("time=0.045 ms", or "time<1
// ms" from older versions); nothing when the output shows no reply.
std::optional<std::uint32_t> replyTime(const std::string& output) {
    auto at = output.find("time=");
    if (at == std::string::npos) at = output.find("time<");
    if (at == std::string::npos) return std::nullopt;
    const char sign = output[at + 4];
    if (sign == '<') return 0u;
    if (sign != '=') return std::nullopt;
    std::uint64_t whole = 0;
    std::size_t i = at + 5;
    std::size_t digits = 0;
    while (i < output.size() && output[i] >= '0' && output[i] <= '9' && digits < 9) {
        whole = whole * 10 + static_cast<std::uint64_t>(output[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint32_t>(whole);
}

// The program's first line that says what went wrong, kept printable and
// short for the log.
std::string programError(const std::string& output) {
    std::size_t begin = 0;
    while (begin < output.size()) {
        auto end = output.find('\n', begin);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(begin, end - begin);
        begin = end + 1;
        if (line.empty() || line.rfind("PING ", 0) == 0) continue;
        for (char& c : line) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        }
        if (line.size() > 200) line.resize(200);
        return line;
    }
    return "ping failed";
}

class SpawnActions {
public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// Ends the child if it still runs and always reaps it.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    // The exit status, reaping the child.
    int wait() {
        int status = 0;
        while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

}  // namespace

std::optional<Ipv4Address> parseDottedIpv4(std::string_view text) {
    // Zero-padded parts are read in decimal here: the address is re-printed
    // by toString() before any program sees it.
    const auto parsed = parseIpv4(text, LeadingZeros::Decimal);
    if (!parsed) return std::nullopt;
    Ipv4Address address;
    std::memcpy(address.octets.data(), &parsed->s_addr, address.octets.size());
    return address;
}

std::string toString(const Ipv4Address& address) {
    std::string text;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) text += '.';
        text += std::to_string(address.octets[i]);
    }
    return text;
}

BackendReply DatagramIcmpPinger::tryPing(const Ipv4Address& address, std::chrono::milliseconds timeout) {
    return socketPing(SOCK_DGRAM, address, timeout);
}

PingReply DatagramIcmpPinger::ping(const Ipv4Address& address, std::chrono::milliseconds timeout) {
    auto result = tryPing(address, timeout);
    if (!result.usable) result.reply.error = kPingNoFacility;
    return result.reply;
}

BackendReply RawIcmpPinger::tryPing(const Ipv4Address& address, std::chrono::milliseconds timeout) {
    return socketPing(SOCK_RAW, address, timeout);
}

PingReply RawIcmpPinger::ping(const Ipv4Address& address, std::chrono::milliseconds timeout) {
    auto result = tryPing(address, timeout);
    if (!result.usable) result.reply.error = kPingNoFacility;
    return result.reply;
}

CommandPinger::CommandPinger(std::string program) : program_(std::move(program)) {}

BackendReply CommandPinger::tryPing(const Ipv4Address& address, std::chrono::milliseconds timeout) {
    BackendReply result;
    const std::string path = findProgram(program_);
    if (path.empty()) return result;

    int pipeFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    const UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    SpawnActions actions;
    if (!actions.ok() ||
        ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2) != 0) {
        return result;
    }

    // The program waits whole seconds; this side keeps the real time-out
    // and ends it when it overstays.
    const auto wait = atLeastOneMs(timeout);
    const auto seconds = std::to_string(std::max<long long>(1, (wait.count() + 999) / 1000));
    // The address goes in as re-printed from its parsed value: no text of
    // the caller's reaches the program, and never a name to look up.
    const std::string host = toString(address);
    const std::string size = std::to_string(kPingDataSize);
    std::vector<std::string> args = {path, "-n", "-c", "1", "-s", size, "-W", seconds, "--", host};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The "time=" of the output is only read in the C locale.
    std::string locale = "LC_ALL=C";
    std::string searchPath = "PATH=/usr/bin:/bin";
    char* envp[] = {locale.data(), searchPath.data(), nullptr};

    pid_t pid = -1;
    const auto start = Clock::now();
    if (::posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argv.data(), envp) != 0) return result;
    Child child(pid);
    writeEnd.reset();
    result.usable = true;

    // A moment more than the time-out for the program to start and print.
    const auto deadline = start + wait + std::chrono::milliseconds(500);
    std::string output;
    std::array<char, 512> chunk{};
    bool timedOut = false;
    for (;;) {
        pollfd p{readEnd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timedOut = true;
            break;
        }
        const ssize_t got = ::read(readEnd.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // The program prints a few lines; anything beyond is not needed.
        if (output.size() < 16 * 1024) output.append(chunk.data(), static_cast<std::size_t>(got));
    }
    if (timedOut) {
        result.reply.error = kPingTimedOut;
        return result;  // the child is ended by its guard
    }
    const int status = child.wait();
    const auto time = replyTime(output);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && time) {
        result.reply.success = true;
        result.reply.timeMs = *time;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
        // The program's "no reply".
        result.reply.error = kPingTimedOut;
    } else {
        result.reply.error = programError(output);
    }
    return result;
}

PingReply CommandPinger::ping(const Ipv4Address& address, std::chrono::milliseconds timeout) {
    auto result = tryPing(address, timeout);
    if (!result.usable) result.reply.error = kPingNoFacility;
    return result.reply;
}

PingReply SystemPinger::ping(const Ipv4Address& address, std::chrono::milliseconds timeout) {
    std::string backend;
    BackendReply result = datagram_.tryPing(address, timeout);
    if (result.usable) {
        backend = "datagram";
    } else if (result = raw_.tryPing(address, timeout); result.usable) {
        backend = "raw";
    } else if (result = command_.tryPing(address, timeout); result.usable) {
        backend = "command";
    } else {
        result.reply.error = kPingNoFacility;
    }
    {
        std::lock_guard lock(mutex_);
        lastBackend_ = backend;
    }
    return result.reply;
}

std::string SystemPinger::lastBackend() const {
    std::lock_guard lock(mutex_);
    return lastBackend_;
}

}  // namespace platform
