// teral-driver: the driver as a service. One instance per base folder;
// SIGTERM/SIGINT end it in order ("Выход"), SIGHUP reloads the lines and
// templates ("Перезагрузить драйвер"); the screen log goes to stderr.
// Under systemd (Type=notify) it says READY=1 once the server listens with
// the lines loaded, keeps a STATUS line, and pets the watchdog from the main
// loop, so that a main thread that hangs gets the service restarted.
// `--check` reads the configuration as a start would and starts nothing.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "driver/core/driver_app.h"
#include "driver/core/driver_check.h"
#include "driver/core/signal_watcher.h"
#include "platform/journal_stream.h"
#include "platform/main_thread.h"
#include "platform/service_notify.h"
#include "platform/settings_store.h"
#include "protocol/data_files.h"
#include "platform/signal_descriptor.h"
#include "platform/single_instance.h"

namespace {

constexpr const char* kLockName = "teral-driver.lock";

// The few lines written before the screen log exists: under systemd they
// carry their syslog priority like the screen log's own lines.
const char* journalPrefix(int priority) {
    if (!platform::stderrIsJournal()) return "";
    return priority == 3 ? "<3>" : priority == 5 ? "<5>" : "<6>";
}

int run(int argc, char** argv) {
    CLI::App cli{
        "teral-driver - драйвер линий RS-485 (служба без окна).\n"
        "Сервер XML-RPC на порту [Connect] Port файла Driver.ini (по умолчанию 30800).\n"
        "SIGTERM/SIGINT - выход, SIGHUP - перезагрузка линий и шаблонов.",
        "teral-driver"};
    cli.option_defaults()->group("Параметры");
    cli.set_help_flag("-h,--help", "Показать эту справку и выйти");
    cli.get_formatter()->label("Usage", "Использование");
    cli.get_formatter()->label("OPTIONS", "ПАРАМЕТРЫ");
    cli.get_formatter()->label("TEXT", "ПАПКА");
    bool version = false;
    bool check = false;
    std::string base;
    cli.add_flag("--version", version, "Показать версию и выйти");
    cli.add_option("--base", base,
                   "Базовая папка (Driver.ini, Port/, Template/, Log/); по умолчанию "
                   "${XDG_DATA_HOME:-~/.local/share}/FieldGate/");
    cli.add_flag("--check", check,
                 "Проверить конфигурацию и выйти: Driver.ini, шаблоны, файлы линий и сопоставление "
                 "COM-портов читаются так же, как при запуске; каждая ошибка печатается с файлом, "
                 "строкой и причиной; ничего не запускается и не записывается. Код выхода 1 при "
                 "ошибках, 0 без них");
    cli.footer("Служба: systemctl status teral-driver; журнал: journalctl -u teral-driver.\n"
               "Документация: /usr/share/doc/teral, man teral-driver.");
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

    if (check) {
        // Beside a running driver too: it reads, and takes no lock.
        const platform::SettingsStore store(platform::SettingsStore::defaultPath());
        const driver::CheckReport report = driver::checkConfiguration(baseFolder, store, protocol::defaultDataDir());
        std::cout << "Проверка конфигурации: " << baseFolder.string() << ", хранилище настроек "
                  << store.path().string() << "\n";
        for (const driver::CheckFinding& f : report.findings)
            std::cout << (f.kind == driver::CheckFinding::Kind::Error ? "Ошибка: " : "Замечание: ") << f.text
                      << "\n";
        std::cout << report.summary() << std::endl;
        return report.errors() > 0 ? 1 : 0;
    }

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

    platform::ServiceNotifier notifier;
    driver::DriverAppOptions options;
    options.baseFolder = baseFolder;
    options.mainThread = &loop;
    options.echoToStderr = true;
    options.onReady = [&notifier](const std::string& status) { notifier.ready(status); };
    app = std::make_unique<driver::DriverApp>(options);
    // Petted from the main loop, twice a period: a main thread stuck in a
    // handler stops the pets, and the manager restarts the service.
    if (const auto period = notifier.watchdogInterval()) {
        const auto every = std::max(std::chrono::milliseconds(1),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(*period / 2));
        notifier.watchdog();
        loop.startTimer(every, [&notifier] { notifier.watchdog(); }, true);
    }
    if (ec) app->screenLog().write("Запрос SHOW недоступен: " + ec.message(), 128);
    loop.setErrorHook([&app](const std::string& message) {
        if (app) app->screenLog().write(message, 128);
    });

    driver::SignalWatcher signals(
        signalFd, loop,
        [&app] {
            app->screenLog().write("Перезагрузка драйвера по сигналу", 0x800000);
            app->reload();
        },
        [&app, &loop, &notifier] {
            notifier.stopping();
            app->shutdown();
            loop.quit();
        });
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
