// teral-driver: the driver as a service. One instance per base folder;
// SIGTERM/SIGINT end it in order ("Выход"), SIGHUP reloads the lines and
// templates ("Перезагрузить драйвер"); the screen log goes to stderr.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "driver/core/driver_app.h"
#include "platform/journal_stream.h"
#include "platform/main_thread.h"
#include "platform/signal_descriptor.h"
#include "platform/single_instance.h"
#include "platform/unique_fd.h"

namespace {

constexpr const char* kLockName = "teral-driver.lock";

// The few lines written before the screen log exists: under systemd they
// carry their syslog priority like the screen log's own lines.
const char* journalPrefix(int priority) {
    if (!platform::stderrIsJournal()) return "";
    return priority == 3 ? "<3>" : priority == 5 ? "<5>" : "<6>";
}

// Reads the signals from the descriptor on a thread of its own and hands
// each to the main loop: no work is done in a signal handler.
class SignalWatcher {
public:
    SignalWatcher(const platform::SignalDescriptor& signals, platform::IMainThread& main, driver::DriverApp& app)
        : signals_(signals), main_(main), app_(app), wake_(::eventfd(0, EFD_CLOEXEC)) {
        thread_ = std::thread([this] { run(); });
    }
    ~SignalWatcher() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(wake_.get(), &one, sizeof one);
        if (thread_.joinable()) thread_.join();
    }
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    bool ok() const noexcept { return signals_.valid() && wake_; }

private:
    void run() noexcept {
        try {
            for (;;) {
                pollfd p[2] = {{signals_.fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
                if (::poll(p, 2, -1) < 0) continue;
                if (p[1].revents != 0) return;
                const int signo = signals_.next();
                if (signo == 0) continue;
                if (signo == SIGHUP) {
                    main_.post([this] {
                        app_.screenLog().write("Перезагрузка драйвера по сигналу", 0x800000);
                        app_.reload();
                    });
                } else {
                    main_.post([this] {
                        app_.shutdown();
                        main_.quit();
                    });
                }
            }
        } catch (...) {
            // The loop goes on without signals rather than end the process
            // from here.
        }
    }

    const platform::SignalDescriptor& signals_;
    platform::IMainThread& main_;
    driver::DriverApp& app_;
    platform::UniqueFd wake_;
    std::thread thread_;
};

int run(int argc, char** argv) {
    CLI::App cli{
        "teral-driver - драйвер линий RS-485 (служба без окна).\n"
        "Сервер XML-RPC на порту [Connect] Port файла Driver.ini (по умолчанию 30800).\n"
        "SIGTERM/SIGINT - выход, SIGHUP - перезагрузка линий и шаблонов.",
        "teral-driver"};
    cli.set_help_flag("-h,--help", "Показать эту справку и выйти");
    bool version = false;
    std::string base;
    cli.add_flag("--version", version, "Показать версию и выйти");
    cli.add_option("--base", base,
                   "Базовая папка (Driver.ini, Port/, Template/, Log/); по умолчанию "
                   "${XDG_DATA_HOME:-~/.local/share}/FieldGate/");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "Ошибка в командной строке: " << e.what() << "\n"
                  << "Справка: teral-driver --help\n";
        return 2;
    }
    if (version) {
        std::cout << "teral-driver " << TERAL_VERSION << "\n";
        return 0;
    }

    // Before any thread exists, so that every thread inherits the mask and
    // the signals reach only the signalfd. They stay blocked to the end: a
    // second SIGTERM during the orderly exit changes nothing.
    const platform::SignalDescriptor signalFd({SIGTERM, SIGINT, SIGHUP}, {},
                                              platform::SignalDescriptor::OnClose::KeepBlocked);
    ::signal(SIGPIPE, SIG_IGN);

    const std::filesystem::path baseFolder =
        base.empty() ? driver::defaultBaseFolder() : std::filesystem::path(base) / "";

    platform::MainThread loop(platform::MainThread::Clock::Real);
    std::unique_ptr<driver::DriverApp> app;

    std::error_code ec;
    platform::SingleInstance instance = platform::SingleInstance::acquire(
        baseFolder, kLockName,
        [&loop, &app] {
            loop.post([&app] {
                if (app) app->showRequested();
            });
        },
        ec);
    if (instance.outcome() == platform::SingleInstance::Outcome::AlreadyRunning) {
        const bool told = instance.sendShow();
        std::cerr << journalPrefix(5) << "teral-driver: драйвер уже запущен для папки " << baseFolder.string()
                  << (told ? " (ему передан запрос SHOW)" : "") << "; второй экземпляр не запускается\n";
        return 3;
    }
    if (!instance.primary()) {
        std::cerr << journalPrefix(3) << "teral-driver: не удаётся создать папку или файл блокировки в "
                  << baseFolder.string() << ": " << ec.message() << "\n";
        return 1;
    }

    driver::DriverAppOptions options;
    options.baseFolder = baseFolder;
    options.mainThread = &loop;
    options.echoToStderr = true;
    app = std::make_unique<driver::DriverApp>(options);
    if (ec) app->screenLog().write("Запрос SHOW недоступен: " + ec.message(), 128);
    loop.setErrorHook([&app](const std::string& message) {
        if (app) app->screenLog().write(message, 128);
    });

    SignalWatcher signals(signalFd, loop, *app);
    if (!signals.ok()) {
        std::cerr << journalPrefix(3) << "teral-driver: signalfd failed\n";
        return 1;
    }
    loop.post([&app] { app->start(); });
    loop.run();
    // The loop has ended: shutdown() ran on it already, unless the loop
    // ended some other way.
    app->shutdown();
    app.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << journalPrefix(3) << "teral-driver: " << e.what() << "\n";
        return 1;
    }
}
