// XML-RPC throughput: a server to measure and a load generator to measure it
// with.
//
//   xmlrpc_bench --serve PORT [--bind ADDR]
//       our TRpcServer alone, with "Echo" and introspection, on the real
//       main-thread loop; prints "PORT <n>" and runs until SIGTERM/SIGINT.
//   xmlrpc_bench --serve-abyss PORT      (when built with xmlrpc-c)
//       the xmlrpc-c Abyss server with the same "Echo", as the peer;
//       `--has-abyss` exits 0 when it is built in.
//   xmlrpc_bench --load HOST:PORT [--connections N] [--seconds S] [--pid PID]
//       N keep-alive connections, each calling Echo("hello") back to back for
//       S seconds; prints calls/s and, with --pid, the server process's CPU
//       time per call (user + system, from /proc/PID/stat over the window)
//       and how often its threads went to sleep per call (voluntary context
//       switches: the wake-ups a call costs).
//
// The load generator is plain blocking sockets, one thread per connection,
// so it costs little next to the server it drives.

#include "platform/main_thread.h"
#include "xmlrpc/rpc_crypto.h"
#include "xmlrpc/rpc_server.h"
#include "xmlrpc/rpc_writer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#ifdef TERAL_BENCH_ABYSS
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/registry.hpp>
#include <xmlrpc-c/server_abyss.hpp>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Blocks SIGTERM and SIGINT in every thread started after it and waits for
// one of them on a thread of its own.
class StopSignal {
public:
    StopSignal() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    int wait() {
        int sig = 0;
        sigwait(&set_, &sig);
        return sig;
    }

private:
    sigset_t set_;
};

int serve(int port, const std::string& bind) {
    StopSignal stop;
    platform::MainThread main;
    xmlrpc::TRpcServerSettings settings;
    settings.ListenPort = port;
    settings.BindAddress = bind;
    xmlrpc::TRpcServer server(main, settings);
    server.AddMethod(
        "Echo",
        [](const std::string&, const std::vector<xmlrpc::TRpcResult>& params,
           xmlrpc::TRpcFunction& ret, const xmlrpc::TRpcStruct&) {
            for (const auto& p : params) ret.Add(p);
        },
        "Returns its parameters", "(any):any");
    server.SetActive(true);
    std::cout << "PORT " << server.BoundPort() << std::endl;
    std::thread waiter([&] {
        stop.wait();
        main.quit();
    });
    main.run();
    server.SetActive(false);
    waiter.join();
    return 0;
}

#ifdef TERAL_BENCH_ABYSS
class AbyssEcho : public xmlrpc_c::method {
public:
    void execute(const xmlrpc_c::paramList& params, xmlrpc_c::value* result) override {
        *result = params[0];
    }
};

int serveAbyss(int port) {
    xmlrpc_c::registry registry;
    // The registry keeps its methods by its own reference count.
    registry.addMethod("Echo", xmlrpc_c::methodPtr(std::make_unique<AbyssEcho>().release()));
    xmlrpc_c::serverAbyss server(xmlrpc_c::serverAbyss::constrOpt()
                                     .registryP(&registry)
                                     .portNumber(static_cast<unsigned>(port))
                                     .maxConn(64)
                                     .keepaliveMaxConn(1000000000)
                                     .keepaliveTimeout(60));
    std::cout << "PORT " << port << std::endl;
    server.run();
    return 0;
}
#endif

// A connection that calls Echo again and again.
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
        if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
            throw std::runtime_error("bad address " + host);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
    }
    ~LoadConnection() { ::close(fd_); }
    LoadConnection(const LoadConnection&) = delete;
    LoadConnection& operator=(const LoadConnection&) = delete;

    // One call; false when the connection failed or the answer was not one.
    bool call(const std::string& request) {
        if (!sendAll(request)) return false;
        // The head, then the body by its length.
        std::size_t headEnd;
        while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (buffer_.size() > 65536 || !receive()) return false;
        }
        const std::size_t length = contentLength(std::string_view(buffer_).substr(0, headEnd));
        const std::size_t total = headEnd + 4 + length;
        while (buffer_.size() < total)
            if (!receive()) return false;
        const bool ok = buffer_.compare(headEnd + 4, 5, "<?xml") == 0 &&
                        buffer_.find("hello", headEnd) < total;
        buffer_.erase(0, total);
        return ok;
    }

private:
    static std::size_t contentLength(std::string_view head) {
        for (std::size_t pos = 0; pos < head.size();) {
            std::size_t end = head.find("\r\n", pos);
            if (end == std::string_view::npos) end = head.size();
            const std::string_view line = head.substr(pos, end - pos);
            if (line.size() > 15 && xmlrpc::SameTextAscii(line.substr(0, 15), "Content-Length:"))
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
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string buffer_;
};

// User + system CPU time of a process so far, in seconds.
double processCpuSeconds(int pid) {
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
long long processSleeps(int pid) {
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

int load(const std::string& target, int connections, double seconds, int pid) {
    const std::size_t colon = target.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("--load wants HOST:PORT");
    const std::string host = target.substr(0, colon);
    const int port = std::stoi(target.substr(colon + 1));

    // A prolog without an encoding (UTF-8), which every peer reads; the
    // rest as our writer makes it.
    xmlrpc::TRpcCustomArray params;
    params.AddItem("hello");
    std::string body = xmlrpc::WriteRequest("Echo", params);
    body.replace(0, xmlrpc::XmlProlog.size(), "<?xml version=\"1.0\"?>");
    const std::string request = "POST /RPC2 HTTP/1.1\r\nUser-Agent: TCP-RPC-XML client\r\nHost: " +
                                host + "\r\nContent-Type: text/xml\r\nContent-Length: " +
                                std::to_string(body.size()) +
                                "\r\nContent-MD5: " + xmlrpc::ContentMd5(body) + "\r\n\r\n" + body;

    std::vector<std::unique_ptr<LoadConnection>> peers;
    for (int i = 0; i < connections; ++i) peers.push_back(std::make_unique<LoadConnection>(host, port));
    // Warm up every connection once before the clock starts.
    for (auto& p : peers)
        if (!p->call(request)) throw std::runtime_error("the server did not answer Echo");

    std::atomic<bool> stop{false};
    std::atomic<long long> calls{0}, failures{0};
    const double cpuBefore = pid > 0 ? processCpuSeconds(pid) : 0;
    const long long sleepsBefore = pid > 0 ? processSleeps(pid) : 0;
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (auto& p : peers) {
        threads.emplace_back([&, peer = p.get()] {
            long long mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (!peer->call(request)) {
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
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpuAfter = pid > 0 ? processCpuSeconds(pid) : 0;
    const long long sleepsAfter = pid > 0 ? processSleeps(pid) : 0;

    const double rate = static_cast<double>(calls.load()) / elapsed;
    std::printf("calls %lld seconds %.2f calls_per_s %.0f", calls.load(), elapsed, rate);
    if (pid > 0 && calls > 0)
        std::printf(" server_cpu_us_per_call %.1f",
                    (cpuAfter - cpuBefore) * 1e6 / static_cast<double>(calls.load()));
    if (pid > 0 && calls > 0)
        std::printf(" server_sleeps_per_call %.2f",
                    static_cast<double>(sleepsAfter - sleepsBefore) / static_cast<double>(calls.load()));
    std::printf(" failures %lld\n", failures.load());
    return failures > 0 ? 1 : 0;
}

int run(int argc, char** argv) {
    std::string mode, target, bind = "127.0.0.1";
    int port = 0, connections = 8, pid = 0;
    double seconds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--serve" || arg == "--serve-abyss") {
            mode = arg;
            port = std::stoi(next());
        } else if (arg == "--load") {
            mode = arg;
            target = next();
        } else if (arg == "--has-abyss") {
#ifdef TERAL_BENCH_ABYSS
            return 0;
#else
            return 1;
#endif
        } else if (arg == "--bind") bind = next();
        else if (arg == "--connections") connections = std::stoi(next());
        else if (arg == "--seconds") seconds = std::stod(next());
        else if (arg == "--pid") pid = std::stoi(next());
        else throw std::runtime_error("unknown option " + arg);
    }
    if (mode == "--serve") return serve(port, bind);
#ifdef TERAL_BENCH_ABYSS
    if (mode == "--serve-abyss") return serveAbyss(port);
#endif
    if (mode == "--load") return load(target, connections, seconds, pid);
    throw std::runtime_error(
        "usage: xmlrpc_bench --serve PORT | --serve-abyss PORT | --load HOST:PORT "
        "[--connections N] [--seconds S] [--pid PID]");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "xmlrpc_bench: " << e.what() << '\n';
        return 2;
    }
}
