// A small XML-RPC server program for the integration tests: the real
// TRpcServer on a real main-thread loop, with a few methods that show what
// arrived. It prints "PORT <n>" once it listens and runs until SIGTERM or
// SIGINT.
//
//   xmlrpc_echo_server [--port N] [--bind ADDR] [--aes] [--master-key HEX]
//                      [--tls-cert FILE --tls-key FILE [--tls-key-password P]]
//                      [--log-dir DIR --traffic-log]

#include "common/log_file.h"
#include "platform/main_thread.h"
#include "xmlrpc/rpc_crypto.h"
#include "xmlrpc/rpc_server.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace xmlrpc;

// Each handler gets the name it was called by, the parameters, the return value to fill and the
// caller struct. The two trailing strings given to some methods are a description and a signature.
void addMethods(TRpcServer& server) {
    server.AddMethod(
        "Echo",
        [](const std::string&, const std::vector<TRpcResult>& params, TRpcFunction& ret,
           const TRpcStruct&) {
            // Echo returns every parameter as it arrived, in order. No parameters give an empty
            // answer.
            for (const auto& p : params) ret.Add(p);
        },
        "Returns its parameters", "(any):any");
    server.AddMethod(
        "PingDriver",
        [](const std::string& name, const std::vector<TRpcResult>&, TRpcFunction& ret,
           const TRpcStruct&) { ret.AddItem("pong " + name); },
        "Answers pong and the name it was called by", "():string");
    server.AddMethod(
        "Compare",
        [](const std::string&, const std::vector<TRpcResult>& params, TRpcFunction& ret,
           const TRpcStruct&) {
            // True only for a first parameter that is a string equal to this exact Cyrillic text.
            // No parameters, or a non-string first parameter, give false.
            ret.AddItem(!params.empty() && params[0].IsString() &&
                        params[0].AsString() == "Привет, мир! Ёлка");
        },
        "True when the text arrived as sent", "(Text: string):boolean");
    server.AddMethod("Hello",
                     [](const std::string&, const std::vector<TRpcResult>&, TRpcFunction& ret,
                        const TRpcStruct&) { ret.AddItem("Здравствуйте, Ёж"); });
    server.AddMethod("Fail", [](const std::string&, const std::vector<TRpcResult>&, TRpcFunction&,
                                const TRpcStruct&) {
        throw std::runtime_error("Ошибка в обработчике");
    });
    server.AddMethod("Caller", [](const std::string&, const std::vector<TRpcResult>&,
                                  TRpcFunction& ret, const TRpcStruct& caller) {
        // The caller struct is copied into a new struct and returned, so the client sees what the
        // server knew about it.
        auto copy = std::make_shared<TRpcStruct>();
        copy->Assign(caller);
        ret.AddItem(copy);
    });
}

int run(int argc, char** argv) {
    TRpcServerSettings settings;
    settings.BindAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, and BoundPort reports it afterwards.
    settings.ListenPort = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            // Fails when an option that needs a value is last. Otherwise it advances i, so the
            // value is not read again as an option.
            if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--port") settings.ListenPort = std::stoi(next());
        else if (arg == "--bind") settings.BindAddress = next();
        else if (arg == "--aes") settings.AESCrypt = true;
        else if (arg == "--master-key") {
            const auto key = ParseAesKey(next());
            // ParseAesKey gives no value for text it rejects.
            if (!key) throw std::runtime_error("--master-key wants 32 hexadecimal digits");
            settings.MasterKey = *key;
        } else if (arg == "--tls-cert") {
            // --tls-cert alone turns TLS on. The key comes from --tls-key.
            settings.SSLEnable = true;
            settings.SSLCertFile = next();
        } else if (arg == "--tls-key") settings.SSLKeyFile = next();
        else if (arg == "--tls-key-password") settings.SSLKeyFilePassword = next();
        else if (arg == "--log-dir") common::TLogFile::setLogFolder(next());
        else if (arg == "--traffic-log") settings.TrafficLog = true;
        else throw std::runtime_error("unknown option " + arg);
    }

    // Signals are taken by one thread with sigwait, never by a handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // The signals are blocked before any thread starts, so every thread inherits the mask and only
    // sigwait receives SIGTERM or SIGINT.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    platform::MainThread main;
    TRpcServer server(main, settings);
    addMethods(server);
    server.SetActive(true);
    // std::endl flushes, so a parent reading the pipe sees the port line at once.
    std::cout << "PORT " << server.BoundPort() << std::endl;

    std::thread waiter([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        // Ends the main loop from the waiting thread after the first SIGTERM or SIGINT.
        main.quit();
    });
    main.run();  // returns once the waiter has quit the loop
    // The server is deactivated after the loop ends and before the waiter is joined.
    server.SetActive(false);
    waiter.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "xmlrpc_echo_server: " << e.what() << '\n';
        return 1;
    }
}
