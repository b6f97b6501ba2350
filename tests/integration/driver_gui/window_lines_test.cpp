// The driver's window offscreen over a real DriverApp on the Qt loop, with
// real lines: a Teral line against the line simulator on one pty, a
// transparent line on a bare pty, and a Modbus line against the Modbus RTU
// slave built on the system's Modbus library (its own process, its own pty).
// The line list's check box is driven through the list widget and judged by
// what the ports and devices do; the port observer's rows are filled by the
// real traffic; the line pop-up menu changes the Modbus line's type.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QListWidget>
#include <QProcess>
#include <QTreeWidget>
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/driver_app.h"
#include "driver/core/driver_model.h"
#include "driver/core/tz_device.h"
#include "driver/core/tz_line.h"
#include "driver/gui/main_window.h"
#include "driver/gui/port_observer_table.h"
#include "driver/gui/port_observer_window.h"
#include "driver/gui/tray.h"
#include "gui/prompts.h"
#include "gui/qt_main_thread.h"
#include "platform/serial_port_names.h"
#include "platform/settings_store.h"
#include "platform/unique_fd.h"
#include "support/session_line.h"
#include "support/temp_dir.h"

namespace {

using driver_gui::ObserverRow;

constexpr int kTeralPort = 5;
constexpr int kTransparentPort = 6;
constexpr int kModbusPort = 7;
constexpr std::uint8_t kTeralAddress = 3;
constexpr int kModbusAddress = 7;

const char* const kTestTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<template proto="1" type="5" name="Модуль испытаний" ver="*">
  <input type="analog" id="1" name="Температура" indx="1" datasize="4" datatype="4"/>
</template>
)";

const char* const kTeralLine = R"(<?xml version="1.0" encoding="UTF-8"?>
<line type="1" enabled="1">
  <device addr="3" name="Модуль испытаний" type="5" ver="2" freq="200">
    <input enabled="1" type="analog" indx="1" id="1" name="t1" guid="{44444444-0000-0000-0000-000000000001}"/>
  </device>
</line>
)";

const char* const kTransparentLine = R"(<?xml version="1.0" encoding="UTF-8"?>
<line type="2" enabled="1">
  <dcb baudrate="9600" bytesize="8" parity="0" stopbits="0"/>
  <timeouts rit="50" rttm="0" rttc="200" wttm="0" wttc="500"/>
</line>
)";

// Register 18: a 16-bit value the slave holds as 1234; 16-17: a float.
const char* const kModbusLine = R"(<?xml version="1.0" encoding="UTF-8"?>
<line type="3" enabled="1" mode="0">
  <dcb baudrate="9600" bytesize="8" parity="0" stopbits="0"/>
  <timeouts rit="50" rttm="0" rttc="300" wttm="0" wttc="500"/>
  <device addr="7" ver="1" name="Счётчик" freq="200">
    <tag enabled="1" id="1" reg="16" name="Мощность" regtype="3" valtype="0" order="4321" segsize="2" datasize="4" datatype="4" read="3" write="16" guid="{44444444-0000-0000-0000-000000000011}"/>
    <tag enabled="1" id="2" reg="18" name="Уставка" regtype="3" valtype="2" order="21" segsize="1" datasize="2" datatype="4" read="3" write="6" guid="{44444444-0000-0000-0000-000000000012}"/>
  </device>
</line>
)";

// A loopback port nobody listens on now (the window's server).
int freeLoopbackPort() {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Turns the Qt loop until `done`, for at most 30 s.
bool turnLoopUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Turns the Qt loop for `ms` (lets a line go quiet; nothing is measured).
void turnLoopFor(int ms) {
    QDeadlineTimer until(ms);
    while (!until.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Whether someone holds the serial port at `path` the way the driver does
// (TIOCEXCL refuses a second opener, the flock a second locker).
bool serialPortHeld(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == EBUSY;
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

class WindowTrayStub final : public driver_gui::ITray {
public:
    bool available() const override { return true; }
    void show() override {}
    void hide() override {}
    void showMessage(const QString&, const QString&) override {}
};

// The Modbus slave as a child process: its first line is the pty path, then
// one line per request it read ("request 07 03 00 12 00 01 ..."), "ignored"
// or "bad (...)" for frames that were not Modbus requests to it.
class ModbusSlaveProcess {
public:
    bool start(const std::vector<QString>& args) {
        QStringList list;
        for (const auto& a : args) list << a;
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput, &proc_, [this] {
            buffer_ += proc_.readAllStandardOutput().toStdString();
            std::string::size_type nl;
            while ((nl = buffer_.find('\n')) != std::string::npos) {
                lines_.push_back(buffer_.substr(0, nl));
                buffer_.erase(0, nl + 1);
            }
        });
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(QStringLiteral(TERAL_MODBUS_SLAVE_PROGRAM), list);
        if (!proc_.waitForStarted(30000)) return false;
        return turnLoopUntil([this] { return !lines_.empty(); });
    }
    ~ModbusSlaveProcess() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.terminate();
            if (!proc_.waitForFinished(30000)) proc_.kill();
            proc_.waitForFinished(30000);
        }
    }
    std::string path() const { return lines_.empty() ? std::string() : lines_.front(); }
    const std::vector<std::string>& lines() const { return lines_; }
    std::size_t countFrom(std::size_t from, const char* prefix) const {
        std::size_t n = 0;
        for (std::size_t i = from; i < lines_.size(); ++i)
            if (lines_[i].rfind(prefix, 0) == 0) ++n;
        return n;
    }

private:
    QProcess proc_;
    std::string buffer_;
    std::vector<std::string> lines_;
};

class WindowOnLines : public ::testing::Test {
protected:
    void SetUp() override {
        teral_sim::SimConfig config;
        config.timing.answerDelayUs = 1000;
        config.devices.push_back(session_line::deviceOfType(kTeralAddress, 5, 2));
        sim = session_line::startSimulator(config, dir.path() / "teral-line");
        ASSERT_TRUE(sim);
        teralPath = (dir.path() / "teral-line").string();

        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        bareMaster = platform::UniqueFd(master);
        bareSlave = platform::UniqueFd(slave);
        transparentPath = ::ttyname(slave);

        ASSERT_TRUE(slaveProc.start({QStringLiteral("--address"), QString::number(kModbusAddress),
                                     QStringLiteral("--registers"), QStringLiteral("16:16"), QStringLiteral("--set"),
                                     QStringLiteral("18=1234")}));
        modbusPath = slaveProc.path();
        ASSERT_FALSE(modbusPath.empty());

        ASSERT_TRUE(store.writeString(platform::kSerialCommKey, teralPath, "COM5"));
        ASSERT_TRUE(store.writeString(platform::kSerialCommKey, transparentPath, "COM6"));
        ASSERT_TRUE(store.writeString(platform::kSerialCommKey, modbusPath, "COM7"));
        testutil::writeFile(dir.path() / "base" / "Template" / "test_module.xml", kTestTemplate);
        testutil::writeFile(dir.path() / "base" / "Port" / "ComPort5.xml", kTeralLine);
        testutil::writeFile(dir.path() / "base" / "Port" / "ComPort6.xml", kTransparentLine);
        testutil::writeFile(dir.path() / "base" / "Port" / "ComPort7.xml", kModbusLine);
        testutil::writeFile(dir.path() / "base" / "Driver.ini",
                            "[Connect]\nPort=" + std::to_string(freeLoopbackPort()) +
                                "\nAddress=127.0.0.1\n[Templates]\nTemplate1=test_module.xml\n"
                            "[Lines]\nLine5=ComPort5.xml\nLine6=ComPort6.xml\nLine7=ComPort7.xml\n");

        driver::DriverAppOptions o;
        o.baseFolder = dir.path() / "base" / "";
        o.mainThread = &loop;
        o.store = &store;
        app = std::make_unique<driver::DriverApp>(o);
        app->start();
        driver_gui::DriverWindowOptions wo;
        wo.version = "1.0";
        wo.programFolder = dir.path();
        wo.runDialog = [](QDialog&) {};
        window = std::make_unique<driver_gui::TfrmDriver>(*app, loop, prompts, tray, wo);
        window->showFirst();
    }
    void TearDown() override {
        window.reset();
        app.reset();
        if (sim) sim->stop();
    }

    QListWidgetItem* itemOf(int port) {
        for (int i = 0; i < window->lineList()->count(); ++i)
            if (window->lineList()->item(i)->data(Qt::UserRole).toInt() == port) return window->lineList()->item(i);
        return nullptr;
    }
    driver::TzLine* line(int port) { return app->model().findLine(port); }
    bool teralDeviceIs(driver::TzDeviceStatus status) {
        driver::TzLine* l = line(kTeralPort);
        return l != nullptr && !l->DeviceList.empty() && l->DeviceList.front()->Status == status;
    }
    std::uint64_t simRecords() { return sim->log().lastSeq(); }
    // The observer's rows of register `reg` that have their answer.
    std::vector<ObserverRow> answeredRows(driver_gui::TfrmPortObserver& o, int reg) {
        std::vector<ObserverRow> out;
        for (const ObserverRow& r : o.table().rows())
            if (r.answered && r.cells[driver_gui::colRegister] == std::to_string(reg)) out.push_back(r);
        return out;
    }

    testutil::TempDir dir;
    platform::SettingsStore store{dir.path() / "store.ini"};
    std::unique_ptr<teral_sim::SimulatorThread> sim;
    platform::UniqueFd bareMaster, bareSlave;
    ModbusSlaveProcess slaveProc;
    std::string teralPath, transparentPath, modbusPath;
    gui::QtMainThread loop;
    gui::ScriptedPrompts prompts;
    WindowTrayStub tray;
    std::unique_ptr<driver::DriverApp> app;
    std::unique_ptr<driver_gui::TfrmDriver> window;
};

TEST_F(WindowOnLines, TheCheckBoxStartsAndStopsEachLineTypeOnItsPort) {
    ASSERT_EQ(window->lineList()->count(), 3);
    for (int port : {kTeralPort, kTransparentPort, kModbusPort}) {
        ASSERT_NE(itemOf(port), nullptr) << port;
        EXPECT_EQ(itemOf(port)->checkState(), Qt::Checked) << port;
    }
    ASSERT_TRUE(turnLoopUntil([&] { return teralDeviceIs(driver::TzDeviceStatus::dsGood); }));
    ASSERT_TRUE(turnLoopUntil([&] { return slaveProc.countFrom(1, "request") >= 2; }));
    EXPECT_TRUE(serialPortHeld(teralPath));
    EXPECT_TRUE(serialPortHeld(transparentPath));
    EXPECT_TRUE(serialPortHeld(modbusPath));

    // Teral off: its session lets the port go, its devices show no status.
    itemOf(kTeralPort)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(line(kTeralPort)->Enabled);
    EXPECT_TRUE(teralDeviceIs(driver::TzDeviceStatus::dsNone));
    EXPECT_TRUE(turnLoopUntil([&] { return !serialPortHeld(teralPath); }));
    // On again: the port is opened, the device searched and read.
    const std::uint64_t heard = simRecords();
    itemOf(kTeralPort)->setCheckState(Qt::Checked);
    EXPECT_TRUE(line(kTeralPort)->Enabled);
    EXPECT_TRUE(turnLoopUntil([&] { return simRecords() > heard; }));
    EXPECT_TRUE(turnLoopUntil([&] { return teralDeviceIs(driver::TzDeviceStatus::dsGood); }));
    EXPECT_TRUE(serialPortHeld(teralPath));

    // Transparent off: its free port closes; on: it opens again.
    itemOf(kTransparentPort)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(line(kTransparentPort)->Enabled);
    EXPECT_TRUE(turnLoopUntil([&] { return !serialPortHeld(transparentPath); }));
    itemOf(kTransparentPort)->setCheckState(Qt::Checked);
    EXPECT_TRUE(line(kTransparentPort)->Enabled);
    EXPECT_TRUE(turnLoopUntil([&] { return serialPortHeld(transparentPath); }));

    // Modbus off: the polling pauses and the port stays open.
    itemOf(kModbusPort)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(line(kModbusPort)->Enabled);
    turnLoopFor(1000);  // a request already on the wire may still finish
    const std::size_t paused = slaveProc.lines().size();
    turnLoopFor(1500);
    EXPECT_EQ(slaveProc.countFrom(paused, "request"), 0u) << "a switched-off Modbus line is not polled";
    EXPECT_TRUE(serialPortHeld(modbusPath));
    itemOf(kModbusPort)->setCheckState(Qt::Checked);
    EXPECT_TRUE(line(kModbusPort)->Enabled);
    EXPECT_TRUE(turnLoopUntil([&] { return slaveProc.countFrom(paused, "request") >= 2; }));

    // The window's line list followed each switch.
    window->refreshLines();
    for (int port : {kTeralPort, kTransparentPort, kModbusPort}) EXPECT_EQ(itemOf(port)->checkState(), Qt::Checked);
}

TEST_F(WindowOnLines, ObserverRowsGetRequestAnswerTimeAndValue) {
    window->selectLine(kModbusPort);
    driver_gui::TfrmPortObserver* o = window->openPortObserver();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->windowTitle(), QStringLiteral("Наблюдение за линией COM7"));
    ASSERT_TRUE(turnLoopUntil([&] { return answeredRows(*o, 18).size() >= 2 && answeredRows(*o, 16).size() >= 1; }));
    for (const ObserverRow& r : answeredRows(*o, 18)) {
        EXPECT_EQ(r.cells[driver_gui::colPort], "COM7");
        EXPECT_EQ(r.cells[driver_gui::colFunction], "3");
        EXPECT_EQ(r.cells[driver_gui::colValue], "1234");
        // 07 03 00 12 00 01 + CRC, in the Hex view; the answer 07 03 02 04 D2 + CRC.
        EXPECT_EQ(r.cells[driver_gui::colRequest].rfind("07.03.00.12.00.01.", 0), 0u) << r.cells[driver_gui::colRequest];
        EXPECT_EQ(r.cells[driver_gui::colAnswer].rfind("07.03.02.04.D2.", 0), 0u) << r.cells[driver_gui::colAnswer];
        EXPECT_EQ(r.tick.RequestDec.rfind("07.03.00.18.00.01.", 0), 0u) << r.tick.RequestDec;
        EXPECT_EQ(r.tick.AnswerDec.rfind("07.03.02.04.210.", 0), 0u) << r.tick.AnswerDec;
        const std::string& ms = r.cells[driver_gui::colTimeout];
        const std::string unit = " мс";
        ASSERT_GT(ms.size(), unit.size());
        EXPECT_EQ(ms.substr(ms.size() - unit.size()), unit) << ms;
        EXPECT_TRUE(std::all_of(ms.begin(), ms.end() - static_cast<std::ptrdiff_t>(unit.size()), [](unsigned char c) { return std::isdigit(c) != 0; })) << ms;
        // The request the row shows is one the slave read, byte for byte.
        std::string wire = r.cells[driver_gui::colRequest];
        std::replace(wire.begin(), wire.end(), '.', ' ');
        bool heard = false;
        for (const std::string& l : slaveProc.lines())
            if (upper(l) == "REQUEST " + wire) heard = true;
        EXPECT_TRUE(heard) << wire;
    }
    // Another port's traffic never lands in this window (port filter on
    // COM7): the Teral line is not Modbus anyway, so every row is COM7's.
    for (const ObserverRow& r : o->table().rows())
        if (r.used) {
            EXPECT_EQ(r.cells[driver_gui::colPort], "COM7");
        }
}

TEST_F(WindowOnLines, StandardModeOnTheModbusLineLeavesItsPortToTheTeralSession) {
    ASSERT_TRUE(turnLoopUntil([&] { return slaveProc.countFrom(1, "request") >= 1; }));
    window->selectLine(kModbusPort);
    QAction* standard = window->findChild<QAction*>(QStringLiteral("actStandard"));
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(standard->text(), QStringLiteral("Стандартный режим"));
    const std::size_t before = slaveProc.lines().size();
    standard->trigger();
    ASSERT_EQ(line(kModbusPort)->LineType(), driver::kLineTeral);
    // The Teral session opened the port: its search frames reach the slave,
    // which reads them as frames that are not Modbus requests to it.
    EXPECT_TRUE(turnLoopUntil([&] {
        return slaveProc.countFrom(before, "bad") + slaveProc.countFrom(before, "ignored") >= 1;
    })) << "the Teral session never got the port";
    EXPECT_TRUE(serialPortHeld(modbusPath));
    // "Прозрачный режим": the session lets it go and the free port opens.
    QAction* transparent = window->findChild<QAction*>(QStringLiteral("actTransparent"));
    ASSERT_NE(transparent, nullptr);
    EXPECT_EQ(transparent->text(), QStringLiteral("Прозрачный режим"));
    transparent->trigger();
    EXPECT_EQ(line(kModbusPort)->LineType(), driver::kLineTransparent);
    EXPECT_TRUE(turnLoopUntil([&] { return line(kModbusPort)->Running() && !line(kModbusPort)->IsBad; }));
    EXPECT_TRUE(serialPortHeld(modbusPath));
}

}  // namespace
