// The driver's main window offscreen, over a real DriverApp on the Qt loop
// (its server on a loopback port), with scripted boxes and a fake tray.
#include "driver/gui/main_window.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDialog>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTextEdit>
#include <QTreeWidget>

#include "driver/core/driver_app.h"
#include "driver/core/driver_model.h"
#include "driver/gui/port_observer_table.h"
#include "driver/gui/port_observer_window.h"
#include "driver/gui/tray.h"
#include "driver/gui/user_list_window.h"
#include "gui/prompts.h"
#include "gui/qt_main_thread.h"
#include "platform/ini_file.h"
#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace {

// A loopback port nobody listens on now.
int unusedLoopbackPort() {
    // Binds a TCP socket to port 0 on loopback so the kernel picks a free port, reads that port
    // back with getsockname, then closes the socket so the caller can listen on it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // sin_port is in network byte order; ntohs gives the host value.
    return ntohs(a.sin_port);
}

// Keeps what the window asks of a tray: shown follows show and hide, and each balloon is stored as
// "title|text". Setting trayThere to false makes available() report that no tray exists.
class FakeTray final : public driver_gui::ITray {
public:
    bool available() const override { return trayThere; }
    void show() override { shown = true; }
    void hide() override { shown = false; }
    void showMessage(const QString& title, const QString& text) override { balloons.push_back(title + "|" + text); }
    bool trayThere = true;
    bool shown = false;
    std::vector<QString> balloons;
};

// Runs Qt events in slices of up to 20 ms until done() is true, giving up after 30 s with false.
// The server and window do their work on this loop, so waiting any other way would stall them.
bool spinUntilTrue(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Python's stdlib XML-RPC client against the window's server, as a real
// peer: `body` runs with `p` (the proxy) and `b` (text to Base64 in
// Windows-1251); what it prints is returned. The loop turns meanwhile: the
// server hands each call to it.
const char* const kPythonClientHead =
    "import sys, xmlrpc.client as x\n"
    "p = x.ServerProxy('http://127.0.0.1:%s/' % sys.argv[1], encoding='windows-1251')\n"
    "b = lambda s: x.Binary(s.encode('cp1251'))\n"
    "def login(name, password):\n"
    "    return p.Login(b('call'), {'Login': b(name), 'Password': b(password), 'Port': 0})['Token']\n";

// The port is passed as argv[1]. A timeout or non-zero exit fails the test, with stderr shown, but
// stdout is returned either way.
QString runPythonClient(int port, const QString& body) {
    QProcess py;
    py.start(QStringLiteral("python3"),
             {QStringLiteral("-c"), QString::fromUtf8(kPythonClientHead) + body, QString::number(port)});
    EXPECT_TRUE(spinUntilTrue([&] { return py.state() == QProcess::NotRunning; }));
    const QString err = QString::fromUtf8(py.readAllStandardError());
    EXPECT_EQ(py.exitCode(), 0) << err.toStdString();
    return QString::fromUtf8(py.readAllStandardOutput());
}

// Builds a base folder in a temp directory: two templates and two lines copied from the data
// folder, with the lines switched off, and a Driver.ini naming them and placing the server on a
// free loopback port. It then starts a DriverApp on the QtMainThread and shows the window over it.
// openUrl, runDialog and quit only record what was asked.
class DriverWindow : public ::testing::Test {
protected:
    DriverWindow() {
        const std::filesystem::path data(TERAL_DATA_DIR);
        for (const char* name : {"input_module.xml", "relay_module.xml"})
            testutil::writeFile(dir.path() / "Template" / name, testutil::readFile(data / "templates" / name));
        // The sample lines, switched off: no serial port is touched.
        for (const char* name : {"ComPort1.xml", "ComPort3.xml"}) {
            std::string text = testutil::readFile(data / "lines" / name);
            const auto at = text.find("enabled=\"1\"");
            // Only the first occurrence is replaced; 11 is the length of enabled="1".
            if (at != std::string::npos) text.replace(at, 11, "enabled=\"0\"");
            testutil::writeFile(dir.path() / "Port" / name, text);
        }
        // Chosen before Driver.ini is written, so the app listens on this port from the start.
        port = unusedLoopbackPort();
        testutil::writeFile(dir.path() / "Driver.ini",
                            "[Connect]\nPort=" + std::to_string(port) +
                                "\nAddress=127.0.0.1\n[Templates]\nTemplate1=input_module.xml\n"
                                "Template2=relay_module.xml\n[Lines]\nLine1=ComPort1.xml\nLine3=ComPort3.xml\n");
        driver::DriverAppOptions o;
        o.baseFolder = dir.path();
        o.mainThread = &loop;
        o.store = &store;
        app = std::make_unique<driver::DriverApp>(o);
        app->start();
        driver_gui::DriverWindowOptions wo;
        wo.version = "9.8.7";
        wo.programFolder = dir.path();
        wo.openUrl = [this](const QUrl& u) {
            opened.push_back(u);
            return true;
        };
        // No dialog is run; only its title is kept, for the About test.
        wo.runDialog = [this](QDialog& d) { dialogs.push_back(d.windowTitle()); };
        wo.quit = [this] { ++quits; };
        window = std::make_unique<driver_gui::TfrmDriver>(*app, loop, prompts, tray, wo);
        window->showFirst();
    }
    // The window is built over *app, so it goes first, then the app, while the loop, store,
    // prompts, tray and temp folder members still exist.
    ~DriverWindow() override {
        window.reset();
        app.reset();
    }
    std::string iniPort() {
        // Reads Driver.ini from disk anew, so the test sees what the app wrote rather than a
        // cached value.
        platform::IniFile ini(dir.path() / "Driver.ini");
        return ini.readString("Connect", "Port");
    }

    // Declared first so it is built before store, whose path lies inside it.
    testutil::TempDir dir;
    platform::SettingsStore store{dir.path() / "store.ini"};
    gui::QtMainThread loop;
    gui::ScriptedPrompts prompts;
    FakeTray tray;
    std::vector<QUrl> opened;
    std::vector<QString> dialogs;
    int quits = 0;
    int port = 0;
    std::unique_ptr<driver::DriverApp> app;
    std::unique_ptr<driver_gui::TfrmDriver> window;
};

TEST_F(DriverWindow, CloseHidesToTheTrayWithABalloonAndWithoutATrayMinimises) {
    ASSERT_TRUE(window->isVisible());
    window->close();
    EXPECT_FALSE(window->isVisible());
    ASSERT_EQ(tray.balloons.size(), 1u);
    EXPECT_EQ(tray.balloons[0], QString::fromUtf8("Информация|Драйвер был свёрнут в трей"));
    // Closing with a tray only hides the window; the app keeps running.
    EXPECT_FALSE(app->shutDown());
    tray.onClick();  // a tray click shows it again
    EXPECT_TRUE(window->isVisible());
    // With no tray, close minimises the window and shows no further balloon.
    tray.trayThere = false;
    window->close();
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(tray.balloons.size(), 1u);
}

TEST_F(DriverWindow, ExitQuitsAndWritesTheServerPort) {
    ASSERT_TRUE(spinUntilTrue([&] { return app->listening(); }));
    // With Driver.ini gone, a port found in it afterwards can only come from the app writing it on
    // exit.
    std::filesystem::remove(dir.path() / "Driver.ini");
    tray.onExit();  // the tray menu's "Выход"
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(app->shutDown());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(iniPort(), std::to_string(port));
}

TEST_F(DriverWindow, PortBoxAsksAgainForBadAnswersAndANewPortListens) {
    ASSERT_TRUE(spinUntilTrue([&] { return app->listening(); }));
    EXPECT_EQ(window->portAction()->text(), QStringLiteral("Порт (%1)").arg(port));
    const int next = unusedLoopbackPort();
    // "abc" is not a number and 70000 is above 65535, so the box is asked again after each; the
    // third answer is accepted, giving three boxes with the same title and text.
    prompts.texts = {QStringLiteral("abc"), QStringLiteral("70000"), QString::number(next)};
    window->askServerPort();
    ASSERT_EQ(prompts.shown().size(), 3u);
    for (const auto& s : prompts.shown()) {
        EXPECT_EQ(s.title, QStringLiteral("Запрос"));
        EXPECT_EQ(s.text, QString::fromUtf8("Введите рабочий порт сервера\r\nКлиенты подключаются через этот порт"));
    }
    // The configured port, the bound port, the menu text and Driver.ini all follow the accepted
    // answer.
    EXPECT_EQ(app->serverPort(), next);
    EXPECT_EQ(app->boundPort(), next);
    EXPECT_EQ(window->portAction()->text(), QStringLiteral("Порт (%1)").arg(next));
    EXPECT_EQ(iniPort(), std::to_string(next));
    // The current port again: nothing changes, one box.
    prompts.clear();
    prompts.texts = {QString::number(next)};
    window->askServerPort();
    EXPECT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(app->boundPort(), next);
}

TEST_F(DriverWindow, ReloadEmptiesTreeAndSelectionAndAReloadUnderAnOpenTreeIsSafe) {
    ASSERT_EQ(window->lineList()->count(), 2);
    window->selectLine(1);
    ASSERT_EQ(window->deviceTree()->topLevelItemCount(), 2);
    EXPECT_TRUE(window->deviceTree()->topLevelItem(0)->text(0).startsWith(QStringLiteral("Адрес[3]")));
    // The API's "Reload" frees the lines under the open tree; the window's
    // next ticks look them up again by port and address.
    app->reload();
    window->refreshStatus();
    window->refreshLines();
    EXPECT_EQ(window->selectedPort(), 1);
    EXPECT_EQ(window->deviceTree()->topLevelItemCount(), 2);
    app->model().removeLine(1);
    window->refreshStatus();
    EXPECT_EQ(window->selectedPort(), 0);
    EXPECT_EQ(window->deviceTree()->topLevelItemCount(), 0);
    window->selectLine(3);
    // A reload through the window drops the selection even when a line is selected; the list is
    // rebuilt with both lines.
    window->reloadDriver();
    EXPECT_EQ(window->selectedPort(), 0);
    EXPECT_EQ(window->deviceTree()->topLevelItemCount(), 0);
    EXPECT_EQ(window->lineList()->count(), 2);
}

TEST_F(DriverWindow, ObserverButtonWarnsOffModbusLinesAndAboutShowsTheVersion) {
    window->selectLine(1);
    EXPECT_EQ(window->openPortObserver(), nullptr);
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].kind, gui::ScriptedPrompts::Kind::Warning);
    EXPECT_EQ(prompts.lastText(), QString::fromUtf8("Доступно только для протокола Modbus"));
    window->selectLine(3);
    EXPECT_NE(window->openPortObserver(), nullptr);
    EXPECT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(window->observers().size(), 1u);
    window->showAbout();
    EXPECT_EQ(dialogs, std::vector<QString>{QStringLiteral("О программе")});
}

TEST_F(DriverWindow, HelpWithoutItsFileIsAnErrorLineAndFoldersOpenAsFileUrls) {
    // The temp folder has no help file, so no URL is opened and an error-coloured line goes to the
    // screen log.
    window->openHelp();
    EXPECT_TRUE(opened.empty());
    bool said = false;
    for (const auto& l : app->screenLog().lines())
        if (l.text.find("Файл справки не найден") != std::string::npos && l.color == common::kColorError) said = true;
    EXPECT_TRUE(said);
    window->openStore();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile());
}

TEST_F(DriverWindow, ALoginFromARealClientShowsInTheClientListAndTheButton) {
    ASSERT_TRUE(spinUntilTrue([&] { return app->listening(); }));
    // A failed login whose name is markup: the log shows it as it came.
    const QString out = runPythonClient(
        port, QStringLiteral("try:\n    login('<b>чужой</b>', 'x')\nexcept x.Fault as f:\n    print('fault', f.faultCode)\n"
                             "print('token', login('admin', 'admin').data.decode())\n"));
    // The first login fails with fault code 3; the second returns a token whose bytes start with
    // "{".
    EXPECT_TRUE(out.contains(QStringLiteral("fault 3"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("token {"))) << out.toStdString();
    // Log lines reach the widget through the loop, so this spins until the failure shows, with the
    // markup kept as plain text.
    ASSERT_TRUE(spinUntilTrue([&] {
        return window->screenLog()->toPlainText().contains(QStringLiteral("Ошибка авторизации: <b>чужой</b>  (IP:127.0.0.1)"));
    }));
    EXPECT_TRUE(window->screenLog()->toPlainText().contains(QStringLiteral("Успешная авторизация: admin  (IP:127.0.0.1)")));

    // A status tick sets the button text to the number of logged-in clients.
    window->refreshStatus();
    QPushButton* button = window->userListButton();
    EXPECT_EQ(button->text(), QStringLiteral("1"));
    EXPECT_FALSE(button->isChecked());
    button->click();  // shows the client list, and stays pressed
    ASSERT_TRUE(window->userList()->isVisible());
    window->refreshStatus();
    EXPECT_TRUE(button->isChecked());
    QTreeWidget* list = window->userList()->list();
    EXPECT_EQ(window->userList()->windowTitle(), QStringLiteral("Список клиентов"));
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Аккаунт"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Таймаут"));
    EXPECT_EQ(list->headerItem()->text(2), QStringLiteral("Подключение"));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("admin"));
    // The timeout column is "< 1 сек" or whole seconds; the connection column is year.month.day -
    // hours:minutes:seconds.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(< 1 сек|\\d+ сек)$")).match(list->topLevelItem(0)->text(1)).hasMatch())
        << list->topLevelItem(0)->text(1).toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}\\.\\d{2}\\.\\d{2} - \\d{2}:\\d{2}:\\d{2}$"))
                    .match(list->topLevelItem(0)->text(2))
                    .hasMatch())
        << list->topLevelItem(0)->text(2).toStdString();
    button->click();  // hides it again
    EXPECT_FALSE(window->userList()->isVisible());
    window->refreshStatus();
    EXPECT_FALSE(button->isChecked());
}

TEST_F(DriverWindow, AnApiReloadFromARealClientUnderAnOpenTreeIsSafe) {
    ASSERT_TRUE(spinUntilTrue([&] { return app->listening(); }));
    window->selectLine(1);
    ASSERT_EQ(window->deviceTree()->topLevelItemCount(), 2);
    // A current tree item is set before the reload, so the ticks that follow start from a
    // selection made over the old lines.
    window->deviceTree()->setCurrentItem(window->deviceTree()->topLevelItem(1));
    const QString out = runPythonClient(
        port, QStringLiteral("t = login('admin', 'admin')\n"
                             "r = p.Reload(b('c'), {'Token': t})\n"
                             "print('reloaded', r['Token'].data == t.data)\n"));
    // Reload's reply carries the same token as the login, so the session survives the reload.
    EXPECT_TRUE(out.contains(QStringLiteral("reloaded True"))) << out.toStdString();
    // The window's timers run on over the new lines (ASan: nothing freed is
    // touched), and the open line is found again by its port.
    for (int i = 0; i < 3; ++i) {
        window->refreshStatus();
        window->refreshLines();
        QApplication::processEvents();
    }
    EXPECT_EQ(window->selectedPort(), 1);
    ASSERT_EQ(window->deviceTree()->topLevelItemCount(), 2);
    EXPECT_TRUE(window->deviceTree()->topLevelItem(0)->text(0).startsWith(QStringLiteral("Адрес[3]")));
    EXPECT_EQ(window->lineList()->count(), 2);
}

TEST_F(DriverWindow, TheLinePopUpMenuOpensOnALineAndSelectsIt) {
    window->selectLine(1);
    QListWidgetItem* com3 = nullptr;
    // Lines are told apart by the port number stored under Qt::UserRole.
    for (int i = 0; i < window->lineList()->count(); ++i)
        if (window->lineList()->item(i)->data(Qt::UserRole).toInt() == 3) com3 = window->lineList()->item(i);
    ASSERT_NE(com3, nullptr);
    EXPECT_EQ(com3->text(), QStringLiteral("COM3"));
    EXPECT_TRUE(com3->font().bold() || window->lineList()->font().bold());
    QMenu* popup = window->findChild<QMenu*>(QStringLiteral("pmLine"));
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->actions().size(), 2);
    EXPECT_EQ(popup->actions()[0]->text(), QStringLiteral("Стандартный режим"));
    EXPECT_EQ(popup->actions()[1]->text(), QStringLiteral("Прозрачный режим"));
    emit window->lineList()->customContextMenuRequested(window->lineList()->visualItemRect(com3).center());
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(window->selectedPort(), 3);
    // Hidden so the popup does not stay open after the test.
    popup->hide();
}

TEST_F(DriverWindow, ScreenLogStopsAndResumesWithItsMenuItem) {
    QAction* logItem = window->findChild<QAction*>(QStringLiteral("actLog"));
    ASSERT_NE(logItem, nullptr);
    EXPECT_TRUE(logItem->isCheckable());
    EXPECT_TRUE(logItem->isChecked());
    logItem->trigger();  // off
    app->screenLog().write("строка при выключенном логе", common::kColorNotice);
    // Events are processed before checking, so a line queued while the log was off would already
    // have shown.
    QApplication::processEvents();
    EXPECT_FALSE(window->screenLog()->toPlainText().contains(QStringLiteral("строка при выключенном логе")));
    logItem->trigger();  // on again
    app->screenLog().write("строка при включённом логе", common::kColorNotice);
    // After the log is back on, the new line arrives through the loop, hence the spin.
    EXPECT_TRUE(spinUntilTrue(
        [&] { return window->screenLog()->toPlainText().contains(QStringLiteral("строка при включённом логе")); }));
    // Newest first.
    EXPECT_TRUE(window->screenLog()->toPlainText().section(QLatin1Char('\n'), 0, 0).contains(
        QStringLiteral("строка при включённом логе")))
        << window->screenLog()->toPlainText().toStdString();
}

TEST_F(DriverWindow, HiddenHelpItemsAndTheReloadedHints) {
    QAction* hints = window->findChild<QAction*>(QStringLiteral("actReloadHints"));
    QAction* bug = window->findChild<QAction*>(QStringLiteral("actBug"));
    ASSERT_NE(hints, nullptr);
    ASSERT_NE(bug, nullptr);
    EXPECT_FALSE(hints->isVisible());
    EXPECT_FALSE(bug->isVisible());
    EXPECT_EQ(hints->text(), QStringLiteral("Перезагрузить подсказки"));
    QPushButton* observe = window->findChild<QPushButton*>(QStringLiteral("btnPortObserver"));
    ASSERT_NE(observe, nullptr);
    // The tooltip is cleared first, so the one checked below must come from triggering the action.
    observe->setToolTip(QString());
    hints->trigger();
    EXPECT_EQ(observe->toolTip(), QStringLiteral("Наблюдение за линией\nПоказывает запросы и ответы на линии\n"
                                                 "(только для протокола Modbus)"));
    EXPECT_EQ(window->userListButton()->toolTip(),
              QStringLiteral("Список клиентов\nПоказать список подключенных клиентов"));
    bug->trigger();  // the program folder's "Bug Reports" as a file URL
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_TRUE(opened[0].toLocalFile().endsWith(QStringLiteral("Bug Reports")));
}

TEST_F(DriverWindow, TheObserverButtonWarnsWhenClickedOnATeralLine) {
    window->selectLine(1);
    // Clicking the button takes the same path as openPortObserver: a warning, and no observer is
    // kept.
    window->findChild<QPushButton*>(QStringLiteral("btnPortObserver"))->click();
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.lastText(), QString::fromUtf8("Доступно только для протокола Modbus"));
    EXPECT_TRUE(window->observers().empty());
}

// The observer window's own controls, fed through its observer interface.
class ObserverWindowControls : public DriverWindow {
protected:
    void SetUp() override {
        window->selectLine(3);
        o = window->openPortObserver();
        ASSERT_NE(o, nullptr);
        model = o->view()->model();
    }
    template <class T>
    T* child(const char* name) {
        T* w = o->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString cell(int row, int column) { return model->data(model->index(row, column)).toString(); }
    void request(int port, std::uint32_t index) {
        driver::TzPortObsRec rec;
        rec.Port = port;
        rec.Index = index;
        rec.Addr = 1;
        rec.Func = 3;
        rec.Reg = 10;
        rec.Cmd = {0x01, 0x03, 0x00, 0x0A, 0x00, 0x01};
        // The name carries markup to check that it is shown as text.
        rec.Name = "<i>Уставка</i>";
        o->PortRequest(rec);
    }
    void answer(int port, std::uint32_t index) {
        driver::TzPortObsRec rec;
        rec.Port = port;
        rec.Index = index;
        rec.Cmd = {0x01, 0x03, 0x02, 0x00, 0x0F};
        rec.Value = "15";
        o->PortAnswer(rec);
    }

    driver_gui::TfrmPortObserver* o = nullptr;
    QAbstractItemModel* model = nullptr;
};

TEST_F(ObserverWindowControls, ColumnsRowsViewsPauseClearAndFilters) {
    EXPECT_EQ(o->windowTitle(), QStringLiteral("Наблюдение за линией COM3"));
    // Placed 100 px right and 125 px below the main window's corner.
    EXPECT_EQ(o->pos(), window->pos() + QPoint(100, 125));
    ASSERT_EQ(model->columnCount(), driver_gui::kObserverColumns);
    for (int c = 0; c < driver_gui::kObserverColumns; ++c) {
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(),
                  QString::fromUtf8(driver_gui::kObserverHeaders[static_cast<std::size_t>(c)]));
        // The design's widths, wider only where a larger font needs it.
        EXPECT_GE(o->view()->columnWidth(c), driver_gui::kObserverWidths[static_cast<std::size_t>(c)]);
    }
    // The view keeps a blank row (after Clear one empty row remains), so a request plus its answer
    // adds at most one row, and the answer fills the request's row instead of adding another.
    const int blank = model->rowCount();
    request(3, 1);
    answer(3, 1);
    const int row = model->rowCount() - 1;
    EXPECT_GE(row, 0);
    EXPECT_LE(model->rowCount(), blank + 1);
    EXPECT_EQ(cell(row, driver_gui::colPort), QStringLiteral("COM3"));
    EXPECT_EQ(cell(row, driver_gui::colName), QStringLiteral("<i>Уставка</i>"));  // text, not markup
    EXPECT_EQ(cell(row, driver_gui::colRequest), QStringLiteral("01.03.00.0A.00.01"));
    EXPECT_EQ(cell(row, driver_gui::colAnswer), QStringLiteral("01.03.02.00.0F"));
    EXPECT_EQ(cell(row, driver_gui::colValue), QStringLiteral("15"));
    EXPECT_TRUE(cell(row, driver_gui::colTimeout).endsWith(QStringLiteral(" мс")));

    // Decimal view shows each byte as two decimal digits: 0A becomes 10 and 0F becomes 15; hex
    // view restores them.
    child<QRadioButton>("rbDec")->click();
    EXPECT_EQ(cell(row, driver_gui::colRequest), QStringLiteral("01.03.00.10.00.01"));
    EXPECT_EQ(cell(row, driver_gui::colAnswer), QStringLiteral("01.03.02.00.15"));
    child<QRadioButton>("rbHex")->click();
    EXPECT_EQ(cell(row, driver_gui::colRequest), QStringLiteral("01.03.00.0A.00.01"));

    QPushButton* pause = child<QPushButton>("btnPause");
    EXPECT_EQ(pause->text(), QStringLiteral("Пауза"));
    pause->click();
    const int rows = model->rowCount();
    // While paused, a request adds no row, and none appears after resuming: request 3 adds exactly
    // one.
    request(3, 2);
    EXPECT_EQ(model->rowCount(), rows);
    pause->click();
    request(3, 3);
    EXPECT_EQ(model->rowCount(), rows + 1);

    QPushButton* clear = child<QPushButton>("btnClear");
    EXPECT_EQ(clear->text(), QStringLiteral("Очистить"));
    clear->click();
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(cell(0, driver_gui::colPort), QString());
    // Clear removed the row of request 3, so its answer has nowhere to go and row 0 stays empty.
    answer(3, 3);  // its row is gone
    EXPECT_EQ(cell(0, driver_gui::colAnswer), QString());

    // The filter panel; choosing COM5 re-targets the window, and COM3's
    // requests no longer pass the port filter.
    QPushButton* filters = child<QPushButton>("btnFilters");
    EXPECT_EQ(filters->text(), QStringLiteral("Фильтры"));
    QWidget* panel = child<QWidget>("pnlFilters");
    EXPECT_FALSE(panel->isVisible());
    filters->click();
    EXPECT_TRUE(panel->isVisible());
    QComboBox* ports = child<QComboBox>("cmbPort");
    ASSERT_EQ(ports->count(), driver_gui::kObserverPorts);
    EXPECT_EQ(ports->itemText(0), QStringLiteral("COM1"));
    // The port list runs COM1 to COM128, so index 127 is COM128.
    EXPECT_EQ(ports->itemText(127), QStringLiteral("COM128"));
    QComboBox* functions = child<QComboBox>("cmbFunc");
    ASSERT_EQ(functions->count(), 6);
    EXPECT_EQ(functions->itemText(2), QStringLiteral("03h  Read Holding Registers"));
    // Index 4 is COM5, and choosing it renames the window.
    ports->setCurrentIndex(4);
    EXPECT_EQ(o->windowTitle(), QStringLiteral("Наблюдение за линией COM5"));
    request(3, 4);
    // A COM3 request no longer passes the port filter, so row 0 stays empty; a COM5 request fills
    // it.
    EXPECT_EQ(cell(0, driver_gui::colPort), QString());
    request(5, 4);
    EXPECT_EQ(cell(0, driver_gui::colPort), QStringLiteral("COM5"));
    // The master box off: every filter is off.
    QWidget* master = child<QWidget>("cbMaster");
    // With the master box off, COM3 passes again, and the auto limit box is still checked.
    static_cast<QAbstractButton*>(master)->click();
    request(3, 5);
    EXPECT_EQ(cell(model->rowCount() - 1, driver_gui::colPort), QStringLiteral("COM3"));
    EXPECT_TRUE(child<QAbstractButton>("cbAutoLimit")->isChecked());
}

TEST_F(ObserverWindowControls, ControlsHideWithTheMouseOutsideUnlessPinned) {
    QPushButton* pin = child<QPushButton>("btnPin");
    QPushButton* clear = child<QPushButton>("btnClear");
    EXPECT_EQ(pin->text(), QStringLiteral("Закрепить панель"));
    // The window is moved to 300,300 so that the pointer at 1,1 lies outside it.
    o->move(300, 300);
    QCursor::setPos(1, 1);
    // autoHide reads the real pointer position, so the test is skipped where the pointer cannot be
    // moved.
    if (QCursor::pos() != QPoint(1, 1)) GTEST_SKIP() << "this platform does not move the pointer";
    pin->setChecked(true);
    // Pinned, the controls stay visible with the pointer outside.
    o->autoHide();
    EXPECT_TRUE(clear->isVisible());
    pin->setChecked(false);
    child<QPushButton>("btnFilters")->click();
    // Unpinned, the controls and the open filter panel hide.
    o->autoHide();
    EXPECT_FALSE(clear->isVisible());
    EXPECT_FALSE(child<QWidget>("pnlFilters")->isVisible());
    QCursor::setPos(o->geometry().center());
    // With the pointer inside the window, the controls show again.
    o->autoHide();
    EXPECT_TRUE(clear->isVisible());
}

}  // namespace
