/*
 * Starts the windowed driver and sets up the pieces it needs in a fixed order. It parses the
 * command line and checks for a display. Next, before any thread exists, it moves the termination
 * and reload signals onto a descriptor, then takes the single-instance lock for the base folder. A
 * second start asks the lock holder to show its window and ends with code 3. The primary instance
 * builds DriverApp on the Qt main-thread loop, then the window, tray and signal watcher, and
 * points both the lock's show request and DriverApp::OnShow at one raise callback. With
 * --screenshots it steps the window through a fixed sequence of PNG pictures and returns;
 * otherwise it runs the loop, then shuts the app down before destroying the window and the app.
 */
#include "driver/gui/driver_gui_app.h"

#include <signal.h>

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QRadioButton>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QTableView>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include "driver/core/driver_app.h"
#include "driver/core/driver_model.h"
#include "driver/core/tz_device.h"
#include "driver/core/tz_line.h"
#include "driver/core/user_access.h"
#include "driver/core/signal_watcher.h"
#include "driver/gui/main_window.h"
#include "driver/gui/port_observer_table.h"
#include "driver/gui/port_observer_window.h"
#include "driver/gui/tray.h"
#include "driver/gui/user_list_window.h"
#include "gui/prompts.h"
#include "gui/qt_main_thread.h"
#include "platform/signal_descriptor.h"
#include "platform/single_instance.h"

namespace driver_gui {

namespace {

// Name of the lock file that SingleInstance::acquire creates in the base folder; a second start
// with the same base folder finds it held.
constexpr const char* kLockName = "teral-driver.lock";

// Hints wake after 300 ms and stay (999999 ms).
class HintStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_ToolTip_WakeUpDelay) return 300;
        if (hint == SH_ToolTip_FallAsleepDelay) return 999999;
        // Every other hint keeps the base style's value, so only tooltip timing changes.
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// True when any of the three variables is set and non-empty; an empty value such as DISPLAY=
// counts as absent. A set QT_QPA_PLATFORM also passes, so an explicitly chosen platform plugin
// such as offscreen needs no display server.
bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// The box of a start that does not go on; its text goes to stderr as well,
// for whoever started the program from a terminal or a script.
void box(const QString& title, const QString& text) {
    std::cerr << "teral-driver-gui: " << text.toStdString() << std::endl;
    QMessageBox b(QMessageBox::Information, title, text, QMessageBox::Ok);
    if (auto* ok = b.button(QMessageBox::Ok)) ok->setText(QStringLiteral("ОК"));
    b.exec();
}

// Shows and raises the widget and lets five event passes run so layout and painting catch up. It
// then grabs the widget into a PNG at dir/name. On success it prints the saved path on stdout; on
// failure it writes to stderr and returns false, which the caller folds into shotsOk.
bool savePicture(QWidget& w, const QDir& dir, const QString& name) {
    w.show();
    w.raise();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString path = dir.filePath(name);
    if (!w.grab().save(path, "PNG")) {
        std::cerr << "Не удалось сохранить " << path.toStdString() << '\n';
        return false;
    }
    std::cout << path.toStdString() << '\n';
    return true;
}

// Turns the loop for `ms` so that lines, clients and traffic show up.
void settle(int ms) {
    // The deadline counts from construction; the loop checks it between event passes.
    QDeadlineTimer until(ms);
    while (!until.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Turns the loop until `ready` or `ms` have passed: a picture waits for
// what it is meant to show, and is taken all the same when it never comes.
void settleUntil(int ms, const std::function<bool()>& ready) {
    // ready is checked before each pass, so a condition that is already true returns at once
    // without processing any events.
    QDeadlineTimer until(ms);
    while (!ready() && !until.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Counts observer rows whose answered flag is set; the screenshot run waits for 8 of them before
// taking the observer pictures.
int answeredRows(const PortObserverTable& table) {
    int n = 0;
    for (const auto& row : table.rows())
        if (row.answered) ++n;
    return n;
}

}  // namespace

// Help, version, parse errors and a missing display all return before QApplication is constructed,
// so those paths never touch the GUI.
int runDriverGui(int argc, char** argv) {
    CLI::App cli{
        "teral-driver-gui - драйвер линий RS-485 с окном (FieldGate): линии, устройства, клиенты,\n"
        "наблюдение за линиями Modbus; значок в области уведомлений.\n"
        "Сервер XML-RPC на порту [Connect] Port файла Driver.ini (по умолчанию 30800).\n"
        "SIGTERM/SIGINT - выход, SIGHUP - перезагрузка линий и шаблонов.",
        "teral-driver-gui"};
    // All options go into one group, and the help labels are replaced so the whole help text reads
    // in one language.
    cli.option_defaults()->group("Параметры");
    cli.set_help_flag("-h,--help", "Показать эту справку и выйти");
    cli.get_formatter()->label("Usage", "Использование");
    cli.get_formatter()->label("OPTIONS", "ПАРАМЕТРЫ");
    cli.get_formatter()->label("TEXT", "ПАПКА");
    bool version = false;
    std::string base;
    std::string shots;
    cli.add_flag("--version", version, "Показать версию и выйти");
    cli.add_option("--base", base,
                   "Базовая папка (Driver.ini, Port/, Template/, Log/); по умолчанию "
                   "${XDG_DATA_HOME:-~/.local/share}/FieldGate/");
    cli.add_option("--screenshots", shots, "Сохранить снимки окон в папку и выйти");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp is thrown for -h/--help; cli.exit prints the help and returns its exit code.
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "Ошибка в командной строке: " << e.what() << "\nСправка: teral-driver-gui --help\n";
        return 2;
    }
    if (version) {
        std::cout << "teral-driver-gui " << TERAL_VERSION << "\n";
        return 0;
    }
    // Checked before QApplication is built, because constructing it with no platform to connect to
    // aborts the process instead of printing this message.
    if (!hasDisplay()) {
        std::cerr << "teral-driver-gui: нет дисплея (DISPLAY, WAYLAND_DISPLAY); без окна запускайте teral-driver\n";
        return 2;
    }

    // Before any thread: every thread inherits the mask, and the signals
    // reach only the descriptor.
    const platform::SignalDescriptor signalFd({SIGTERM, SIGINT, SIGHUP}, {},
                                              platform::SignalDescriptor::OnClose::KeepBlocked);
    ::signal(SIGPIPE, SIG_IGN);

    // An explicit --base gets a trailing separator appended through path / "", so /srv/fg becomes
    // /srv/fg/.
    const std::filesystem::path baseFolder =
        base.empty() ? driver::defaultBaseFolder() : std::filesystem::path(base) / "";

    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("teral-driver-gui"));
    // Closing the window must not end the program: the window hides to the tray, and only
    // exitProgram ends the loop, through wo.quit.
    QApplication::setQuitOnLastWindowClosed(false);
    // QApplication takes ownership of the style object.
    QApplication::setStyle(new HintStyle);

    gui::QtMainThread loop;
    std::function<void()> onShow;  // set once the window exists (loop thread)
    std::error_code ec;
    // The callback only posts to the loop, and onShow is tested there, so a show request that
    // arrives before onShow is assigned below is dropped.
    platform::SingleInstance instance = platform::SingleInstance::acquire(
        baseFolder, kLockName,
        [&loop, &onShow] {
            loop.post([&onShow] {
                if (onShow) onShow();
            });
        },
        ec, true);
    // The lock is already held, so the holder is asked to show itself; every reply ends this start
    // with code 3.
    if (instance.outcome() == platform::SingleInstance::Outcome::AlreadyRunning) {
        switch (instance.askShow()) {
            case platform::SingleInstance::ShowReply::Shown:
                return 3;
            case platform::SingleInstance::ShowReply::NoWindow:
                box(QStringLiteral("Уведомление"),
                    QStringLiteral("Для папки %1 уже работает драйвер без окна (служба teral-driver). "
                                   "Остановите службу, чтобы открыть драйвер с окном.")
                        .arg(QString::fromStdString(baseFolder.string())));
                return 3;
            case platform::SingleInstance::ShowReply::None:
                box(QStringLiteral("Уведомление"), QStringLiteral("Необходимо перезагрузить компьютер"));
                return 3;
        }
    }
    // Not AlreadyRunning and yet not primary means the lock folder or file could not be created;
    // ec holds the reason.
    if (!instance.primary()) {
        std::cerr << "teral-driver-gui: не удаётся создать папку или файл блокировки в " << baseFolder.string()
                  << ": " << ec.message() << "\n";
        return 1;
    }

    driver::DriverAppOptions options;
    options.baseFolder = baseFolder;
    options.mainThread = &loop;
    auto app = std::make_unique<driver::DriverApp>(options);
    // Errors reported by the loop go to the screen log. The null check covers an error raised
    // after app.reset() at the end, while the loop object still exists.
    loop.setErrorHook([&app](const std::string& message) {
        if (app) app->screenLog().write(message, common::kColorError);
    });
    // ec can be set while this instance is primary: the lock is held but the show channel failed,
    // so the program runs on and only reports it.
    if (ec) app->screenLog().write("Запрос SHOW недоступен: " + ec.message(), common::kColorError);
    app->start();

    gui::QtPrompts prompts;
    QtTray tray;
    DriverWindowOptions wo;
    wo.version = TERAL_VERSION;
    wo.programFolder = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
    wo.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    wo.quit = [&loop] { loop.quit(); };
    std::optional<QDir> shotDir;
    bool shotsOk = true;
    // With --screenshots the About dialog is not run modally: runDialog grabs it instead, so
    // showAbout returns at once.
    if (!shots.empty()) {
        QDir dir;
        if (!dir.mkpath(QString::fromStdString(shots))) {
            std::cerr << "Не удалось создать папку " << shots << '\n';
            return 1;
        }
        shotDir = QDir(QString::fromStdString(shots));
        wo.runDialog = [&](QDialog& d) { shotsOk &= savePicture(d, *shotDir, QStringLiteral("driver_about.png")); };
    }
    auto window = std::make_unique<TfrmDriver>(*app, loop, prompts, tray, wo);
    // The prompts get the window as their parent, so their dialogs open over it.
    prompts.setParent(window.get());
    // Another start (of either driver program) for this base folder asked
    // for the window.
    const auto raise = [&window, &app] {
        app->screenLog().write("Повторный запуск драйвера: окно показано", common::kColorNotice);
        window->showFromOutside();
    };
    // The second-start request and the app's own OnShow hook both raise the window through the
    // same lambda.
    onShow = raise;
    app->OnShow = raise;

    // SIGHUP reloads lines and templates; SIGTERM and SIGINT go through exitProgram, the same path
    // as the Exit menu item, which saves the placement and quits the loop.
    driver::SignalWatcher watcher(
        signalFd, loop,
        [&app] {
            app->screenLog().write("Перезагрузка драйвера по сигналу", common::kColorNotice);
            app->reload();
        },
        [&window] { window->exitProgram(); });
    // When the watcher fails the program keeps running, only without signal handling.
    if (!watcher.ok()) app->screenLog().write("signalfd failed", common::kColorError);

    if (shotDir) {
        // A fixed size makes the pictures come out alike from run to run.
        window->resize(640, 560);
        window->showFirst();
        // The first Teral line, its devices found (or 10 s gone).
        int teral = 0;
        for (const auto& line : app->model().lines())
            if (line->LineType() == driver::kLineTeral) {
                teral = line->Port();
                break;
            }
        // When there is no line of that type, the first list item is used instead, by the port
        // stored in its UserRole.
        if (teral == 0 && window->lineList()->count() > 0)
            teral = window->lineList()->item(0)->data(Qt::UserRole).toInt();
        if (teral != 0) window->selectLine(teral);
        // Done when the line is gone, has no devices, or every device is dsGood; otherwise the
        // wait lasts at most 10 s.
        settleUntil(10000, [&] {
            const driver::TzLine* line = app->model().findLine(teral);
            if (line == nullptr || line->DeviceList.empty()) return true;
            for (const auto& d : line->DeviceList)
                if (d->Status != driver::TzDeviceStatus::dsGood) return false;
            return true;
        });
        // A client, when one logs in within 10 s.
        settleUntil(10000, [&] { return !app->users().clients().empty(); });
        // Refreshes are forced here instead of waiting for the 1 s and 100 ms timers; then a short
        // settle lets the window repaint.
        window->refreshLines();
        window->refreshStatus();
        settle(300);
        shotsOk &= savePicture(*window, *shotDir, QStringLiteral("driver_main_window.png"));
        window->toggleUserList();
        window->userList()->refresh();
        shotsOk &= savePicture(*window->userList(), *shotDir, QStringLiteral("driver_client_list.png"));
        window->toggleUserList();
        // Only the first Modbus line gets observer pictures; the loop breaks after it whether or
        // not the observer opened.
        for (const auto& line : app->model().lines())
            if (line->LineType() == driver::kLineModbus) {
                window->selectLine(line->Port());
                if (TfrmPortObserver* o = window->openPortObserver()) {
                    o->findChild<QPushButton*>(QStringLiteral("btnPin"))->setChecked(true);
                    // Waits up to 10 s for 8 answered rows before the hexadecimal picture.
                    settleUntil(10000, [o] { return answeredRows(o->table()) >= 8; });
                    shotsOk &= savePicture(*o, *shotDir, QStringLiteral("driver_observer_hex.png"));
                    // Switching to decimal redraws the same rows, so the second picture needs no
                    // further wait.
                    o->findChild<QRadioButton*>(QStringLiteral("rbDec"))->setChecked(true);
                    shotsOk &= savePicture(*o, *shotDir, QStringLiteral("driver_observer_dec.png"));
                }
                break;
            }
        // runDialog saves the About dialog here instead of running it.
        window->showAbout();
        window->exitProgram();
        // The window is destroyed before the app leaves scope; its destructor still uses the app's
        // screen log.
        window.reset();
        return shotsOk ? 0 : 1;
    }

    window->showFirst();
    // Blocks until exitProgram's quit hook, or some other cause, ends the loop.
    loop.run();
    // "Выход" ran on the loop already, unless the loop ended another way.
    app->shutdown();
    // The window goes before the app, because its destructor unsubscribes from the app's screen
    // log and clears the tray callbacks.
    window.reset();
    app.reset();
    return 0;
}

}  // namespace driver_gui
