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
// The load generator (xmlrpc_bench.h) is shared with api_throughput.

#include "xmlrpc_bench.h"

#include "platform/main_thread.h"
#include "xmlrpc/rpc_crypto.h"
#include "xmlrpc/rpc_server.h"
#include "xmlrpc/rpc_writer.h"

#include <pthread.h>
#include <signal.h>

#ifdef TERAL_BENCH_ABYSS
#include <xmlrpc-c/base.hpp>
#include <xmlrpc-c/registry.hpp>
#include <xmlrpc-c/server_abyss.hpp>
#endif

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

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
    const bench::LoadResult r =
        bench::RunLoad(host, port, bench::HttpPost(host, body), "hello", connections, seconds, pid);
    bench::PrintLoad(r);
    return r.failures > 0 ? 1 : 0;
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
