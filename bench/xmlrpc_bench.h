#pragma once
// The load generator of the XML-RPC benchmarks: keep-alive connections that
// send one request again and again, and what the server process spent on
// them (CPU time, sleeps, peak memory) read from /proc.
//
// Plain blocking sockets, one thread per connection, so it costs little
// next to the server it drives. Shared by xmlrpc_bench and api_throughput.

#include "xmlrpc/rpc_crypto.h"
#include "xmlrpc/rpc_text.h"
#include "platform/ascii_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

// An HTTP/1.1 POST of an XML-RPC body to /RPC2, with the Content-MD5 our
// server checks.
inline std::string HttpPost(const std::string& host, const std::string& body) {
    return "POST /RPC2 HTTP/1.1\r\nUser-Agent: TCP-RPC-XML client\r\nHost: " + host +
           "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-MD5: " + xmlrpc::ContentMd5(body) + "\r\n\r\n" + body;
}

// A connection that sends requests one after the other.
class LoadConnection {
public:
    LoadConnection(const std::string& host, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
            ::close(fd_);
            throw std::runtime_error("bad address " + host);
        }
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            throw std::runtime_error("connect failed");
        }
    }
    ~LoadConnection() { ::close(fd_); }
    LoadConnection(const LoadConnection&) = delete;
    LoadConnection& operator=(const LoadConnection&) = delete;

    // One call; false when the connection failed or the answer is no XML
    // document holding `needle`. The body is left in body().
    bool call(const std::string& request, std::string_view needle) {
        if (!sendAll(request)) return false;
        // The head, then the body by its length.
        std::size_t headEnd;
        while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (buffer_.size() > 65536 || !receive()) return false;
        }
        const std::size_t length = contentLength(std::string_view(buffer_).substr(0, headEnd));
        // The body is received straight into its place (kept from the last
        // answer, so a large one is neither reallocated nor copied again):
        // the load generator must not cost more than the server it loads.
        const std::size_t start = headEnd + 4;
        const std::size_t buffered = std::min(buffer_.size() - start, length);
        body_.resize(length);
        body_.replace(0, buffered, buffer_, start, buffered);
        buffer_.erase(0, start + buffered);
        for (std::size_t got = buffered; got < length;) {
            const ssize_t n = ::recv(fd_, body_.data() + got, length - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return body_.compare(0, 5, "<?xml") == 0 && body_.find(needle) != std::string::npos;
    }

    const std::string& body() const noexcept { return body_; }

private:
    static std::size_t contentLength(std::string_view head) {
        for (std::size_t pos = 0; pos < head.size();) {
            std::size_t end = head.find("\r\n", pos);
            if (end == std::string_view::npos) end = head.size();
            const std::string_view line = head.substr(pos, end - pos);
            if (line.size() > 15 && platform::iequals(line.substr(0, 15), "Content-Length:"))
                return std::stoul(std::string(line.substr(15)));
            pos = end + 2;
        }
        return 0;
    }
    bool sendAll(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool receive() {
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string buffer_;
    std::string body_;
};

// User + system CPU time of a process so far, in seconds.
inline double ProcessCpuSeconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');  // the command name may hold blanks
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Times the threads of a process have gone to sleep waiting so far (their
// voluntary context switches): on an otherwise idle server, its wake-ups.
inline long long ProcessSleeps(int pid) {
    long long total = 0;
    std::error_code ec;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream f(task.path() / "status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stoll(line.substr(line.find(':') + 1));
    }
    return total;
}

// A field of /proc/PID/status in KiB ("VmHWM", the peak resident set;
// "VmRSS", the resident set now); -1 when it cannot be read.
inline long long ProcessStatusKiB(int pid, std::string_view field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 &&
            line[field.size()] == ':')
            return std::stoll(line.substr(field.size() + 1));
    return -1;
}

struct LoadResult {
    long long calls = 0;
    long long failures = 0;
    double seconds = 0;
    double callsPerSecond = 0;
    double serverCpuUsPerCall = -1;  // -1: no server process given
    double serverSleepsPerCall = -1;
    std::size_t answerBytes = 0;     // body of the warm-up answer
};

// `connections` keep-alive connections to host:port, each sending `request`
// back to back for `seconds`; an answer must hold `needle`. With `pid` > 0
// the server process's CPU time and sleeps over the window are measured.
// Throws when a connection cannot be made or the warm-up call fails.
inline LoadResult RunLoad(const std::string& host, int port, const std::string& request,
                          std::string_view needle, int connections, double seconds, int pid) {
    using Clock = std::chrono::steady_clock;
    LoadResult r;
    std::vector<std::unique_ptr<LoadConnection>> peers;
    for (int i = 0; i < connections; ++i) peers.push_back(std::make_unique<LoadConnection>(host, port));
    // Warm up every connection once before the clock starts.
    for (auto& p : peers) {
        if (!p->call(request, needle))
            throw std::runtime_error("the server did not answer as expected: " + p->body().substr(0, 500));
        r.answerBytes = p->body().size();
    }

    std::atomic<bool> stop{false};
    std::atomic<long long> calls{0}, failures{0};
    const double cpuBefore = pid > 0 ? ProcessCpuSeconds(pid) : 0;
    const long long sleepsBefore = pid > 0 ? ProcessSleeps(pid) : 0;
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (auto& p : peers) {
        threads.emplace_back([&, peer = p.get()] {
            long long mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (!peer->call(request, needle)) {
                    ++failures;
                    break;
                }
                ++mine;
            }
            calls += mine;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.calls = calls.load();
    r.failures = failures.load();
    r.callsPerSecond = static_cast<double>(r.calls) / r.seconds;
    if (pid > 0 && r.calls > 0) {
        const double n = static_cast<double>(r.calls);
        r.serverCpuUsPerCall = (ProcessCpuSeconds(pid) - cpuBefore) * 1e6 / n;
        r.serverSleepsPerCall = static_cast<double>(ProcessSleeps(pid) - sleepsBefore) / n;
    }
    return r;
}

// One line of figures, the form the runner scripts read.
inline void PrintLoad(const LoadResult& r) {
    std::printf("calls %lld seconds %.2f calls_per_s %.0f", r.calls, r.seconds, r.callsPerSecond);
    if (r.serverCpuUsPerCall >= 0) std::printf(" server_cpu_us_per_call %.1f", r.serverCpuUsPerCall);
    if (r.serverSleepsPerCall >= 0) std::printf(" server_sleeps_per_call %.2f", r.serverSleepsPerCall);
    std::printf(" failures %lld\n", r.failures);
}

}  // namespace bench
