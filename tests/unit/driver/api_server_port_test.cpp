// The server's port as the application handles it: the "Порт" dialog's
// check, a busy port at start (error line, lines loaded, tried again every
// 5 s, the success line only once it listens), a port change written to
// Driver.ini.

#include <arpa/inet.h>
#include <cerrno>
#include <system_error>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "driver/core/driver_app.h"
#include "driver_test_util.h"
#include "platform/settings_store.h"

namespace {

using driver::DriverApp;

TEST(ServerPortText, OnlyDecimalPortsFrom1To65535) {
    struct Case {
        const char* text;
        int port;  // 0: refused
    };
    const Case cases[] = {{"1", 1},       {"30800", 30800}, {"65535", 65535}, {"0", 0},
                          {"65536", 0},   {"99999", 0},     {"-1", 0},        {"", 0},
                          {"80a", 0},     {" 80", 0},       {"+80", 0},       {"0x50", 0},
                          {"123456", 0},  {"00080", 80}};
    for (const Case& c : cases) {
        const auto got = driver::parseServerPort(c.text);
        if (c.port == 0) {
            EXPECT_FALSE(got.has_value()) << c.text;
        } else {
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, c.port) << c.text;
        }
    }
}

// A listening socket on 127.0.0.1 that keeps its port busy.
class BusyPort {
public:
    BusyPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~BusyPort() { release(); }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

int countLines(const common::ScreenLog& log, const std::string& text) {
    int n = 0;
    for (const auto& l : log.lines())
        if (l.text.find(text) != std::string::npos) ++n;
    return n;
}

class App : public ::testing::Test {
protected:
    void startOn(int port) {
        startWith("[Connect]\nPort=" + std::to_string(port) + "\nAddress=127.0.0.1\n");
    }
    void startWith(const std::string& driverIni) {
        testutil::writeFile(dir.path() / "Driver.ini", driverIni);
        driver::DriverAppOptions o;
        o.baseFolder = dir.path();
        o.mainThread = &loop;
        o.store = &store;
        app = std::make_unique<DriverApp>(o);
        app->start();
    }

    testutil::TempDir dir;
    platform::SettingsStore store{dir.path() / "store.ini"};
    platform::MainThread loop{platform::MainThread::Clock::Virtual};
    std::unique_ptr<DriverApp> app;
};

TEST_F(App, ABusyPortIsAnErrorUntilItIsFree) {
    BusyPort busy;
    startOn(busy.port());
    const std::string success = "Успешный запуск. Порт: " + std::to_string(busy.port());
    EXPECT_FALSE(app->listening());
    EXPECT_EQ(countLines(app->screenLog(), "Не удалось открыть порт сервера"), 1);
    EXPECT_EQ(countLines(app->screenLog(), "Необходимо произвести конфигурацию"), 1)
        << "the lines load all the same";
    EXPECT_EQ(countLines(app->screenLog(), success), 0);

    loop.advance(std::chrono::milliseconds(5000));
    EXPECT_FALSE(app->listening());
    EXPECT_EQ(countLines(app->screenLog(), success), 0);

    busy.release();
    loop.advance(std::chrono::milliseconds(4999));
    EXPECT_FALSE(app->listening()) << "tried again only every 5 s";
    loop.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(app->listening());
    EXPECT_EQ(app->boundPort(), busy.port());
    loop.advance(std::chrono::milliseconds(20000));
    EXPECT_EQ(countLines(app->screenLog(), success), 1);
    EXPECT_EQ(countLines(app->screenLog(), "Не удалось открыть порт сервера"), 1)
        << "a retry that fails says nothing new";
}

TEST_F(App, ThePortDialogAndTheExit) {
    BusyPort first;
    first.release();  // a port that was free a moment ago
    startOn(first.port());
    ASSERT_TRUE(app->listening()) << testutil::readFile(app->screenLog().logFile());
    EXPECT_EQ(app->changeServerPort(""), DriverApp::PortChange::Unchanged);
    EXPECT_EQ(app->changeServerPort(std::to_string(first.port())), DriverApp::PortChange::Unchanged);
    for (const char* bad : {"abc", "0", "65536", "-5"})
        EXPECT_EQ(app->changeServerPort(bad), DriverApp::PortChange::Invalid) << bad;
    EXPECT_EQ(app->serverPort(), first.port());

    BusyPort second;
    second.release();
    EXPECT_EQ(app->changeServerPort(std::to_string(second.port())), DriverApp::PortChange::Changed);
    EXPECT_TRUE(app->listening());
    EXPECT_EQ(app->boundPort(), second.port());
    EXPECT_NE(testutil::readFile(dir.path() / "Driver.ini").find("Port=" + std::to_string(second.port())),
              std::string::npos);

    // The exit writes the port back even when the file lost it meanwhile.
    testutil::writeFile(dir.path() / "Driver.ini", "");
    app->shutdown();
    EXPECT_FALSE(app->listening());
    EXPECT_NE(testutil::readFile(dir.path() / "Driver.ini").find("Port=" + std::to_string(second.port())),
              std::string::npos);
    app->shutdown();  // once is enough; a second call does nothing
    EXPECT_EQ(countLines(app->screenLog(), "Драйвер остановлен"), 1);
}

// A [Connect] Port that is no port and a [Connect] Address this machine
// does not have: each is said once with its value and reason, the default
// port serves, the retries stay quiet, and Driver.ini is left as written.
TEST_F(App, UnusableConnectSettingsAreSaidOnceAndTheFileKept) {
    const std::string written = "[Connect]\nPort=abc\nAddress=192.0.2.1\n";
    startWith(written);
    const std::string ini = (dir.path() / "Driver.ini").string();
    EXPECT_EQ(countLines(app->screenLog(), "Недопустимое значение [Connect] Port=\"abc\" в файле " + ini +
                                               ", строка 2 (нужно число 1..65535): используется порт 30800, "
                                               "файл не изменяется"),
              1);
    EXPECT_EQ(app->serverPort(), 30800);
    EXPECT_FALSE(app->listening());
    const std::string bindFailed = "Не удалось открыть порт сервера 30800 на адресе 192.0.2.1 ([Connect] Address в файле " +
                                   ini + ", строка 3): " + std::system_category().message(EADDRNOTAVAIL) +
                                   ". Повтор каждые 5 с";
    EXPECT_EQ(countLines(app->screenLog(), bindFailed), 1) << testutil::readFile(app->screenLog().logFile());
    loop.advance(std::chrono::seconds(16));
    EXPECT_EQ(countLines(app->screenLog(), "Не удалось открыть порт сервера"), 1) << "not once per retry";
    app->shutdown();
    EXPECT_EQ(testutil::readFile(dir.path() / "Driver.ini"), written);
}

// Once the user has chosen a port, it replaces the unusable one and the
// exit writes it as always.
TEST_F(App, APortChosenByTheUserReplacesAnUnusableOne) {
    startWith("[Connect]\nPort=70000\nAddress=127.0.0.1\n");
    EXPECT_EQ(countLines(app->screenLog(), "Недопустимое значение [Connect] Port=\"70000\""), 1);
    BusyPort chosen;
    chosen.release();
    EXPECT_EQ(app->changeServerPort(std::to_string(chosen.port())), DriverApp::PortChange::Changed);
    testutil::writeFile(dir.path() / "Driver.ini", "");
    app->shutdown();
    EXPECT_NE(testutil::readFile(dir.path() / "Driver.ini").find("Port=" + std::to_string(chosen.port())),
              std::string::npos);
}

}  // namespace
