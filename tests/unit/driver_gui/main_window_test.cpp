// The driver's main window offscreen, over a real DriverApp on the Qt loop
// (its server on a loopback port), with scripted boxes and a fake tray.
#include "driver/gui/main_window.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QAction>
#include <QDeadlineTimer>
#include <QDialog>
#include <QListWidget>
#include <QTreeWidget>

#include "driver/core/driver_app.h"
#include "driver/core/driver_model.h"
#include "driver/gui/tray.h"
#include "gui/prompts.h"
#include "gui/qt_main_thread.h"
#include "platform/ini_file.h"
#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace {

// A loopback port nobody listens on now.
int unusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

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

bool spinUntilTrue(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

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
            if (at != std::string::npos) text.replace(at, 11, "enabled=\"0\"");
            testutil::writeFile(dir.path() / "Port" / name, text);
        }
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
        wo.runDialog = [this](QDialog& d) { dialogs.push_back(d.windowTitle()); };
        wo.quit = [this] { ++quits; };
        window = std::make_unique<driver_gui::TfrmDriver>(*app, loop, prompts, tray, wo);
        window->showFirst();
    }
    ~DriverWindow() override {
        window.reset();
        app.reset();
    }
    std::string iniPort() {
        platform::IniFile ini(dir.path() / "Driver.ini");
        return ini.readString("Connect", "Port");
    }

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
    EXPECT_FALSE(app->shutDown());
    tray.onClick();  // a tray click shows it again
    EXPECT_TRUE(window->isVisible());
    tray.trayThere = false;
    window->close();
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(tray.balloons.size(), 1u);
}

TEST_F(DriverWindow, ExitQuitsAndWritesTheServerPort) {
    ASSERT_TRUE(spinUntilTrue([&] { return app->listening(); }));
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
    prompts.texts = {QStringLiteral("abc"), QStringLiteral("70000"), QString::number(next)};
    window->askServerPort();
    ASSERT_EQ(prompts.shown().size(), 3u);
    for (const auto& s : prompts.shown()) {
        EXPECT_EQ(s.title, QStringLiteral("Запрос"));
        EXPECT_EQ(s.text, QString::fromUtf8("Введите рабочий порт сервера\r\nКлиенты подключаются через этот порт"));
    }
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

}  // namespace
