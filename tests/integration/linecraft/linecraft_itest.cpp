// The configurator without windows against the real teral-driver: watching,
// logging in, reading and sending lines and users, a second configurator,
// the session kept by pulses, closing, and the driver gone.
//
// The driver runs as a process with a temporary base folder and settings
// store on a free port of 127.0.0.1. The configurators run on a loop whose
// timers follow real time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "linecraft/configurator.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace linecraft;
using namespace std::chrono_literals;

namespace {

// The fixture folder comes from a build-time macro.
const std::filesystem::path kItestFixtures = LINECRAFT_FIXTURES;

// The driver's own files of the transparent line and of a Teral line whose
// template ("*" version) this configurator does not have.
const std::string kTransparentDoc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<line type=\"2\" enabled=\"0\"><!-- прозрачная -->\r\n"
    "  <dcb baudrate=\"9600\" bytesize=\"8\" parity=\"0\" stopbits=\"0\"/>\r\n"
    "  <timeouts rit=\"10\" rttm=\"0\" rttc=\"50\" wttm=\"0\" wttc=\"50\"/>\r\n</line>\r\n";
const std::string kRelayDoc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<line type=\"1\" enabled=\"0\">\n"
    "  <device addr=\"9\" name=\"Модуль реле\" type=\"7\" ver=\"102\" freq=\"2000\">\n"
    "    <output enabled=\"1\" type=\"discret\" indx=\"1\" id=\"1\" name=\"Свет\" "
    "guid=\"{6B1C2A70-3D0E-4C5F-9A51-2E4A7C1B0D11}\"/>\n  </device>\n</line>\n";
const std::string kRelayTemplate =
    "<template proto=\"1\" type=\"7\" name=\"Модуль реле\" ver=\"*\">\n"
    "  <output type=\"discret\" id=\"1\" name=\"Реле 1\" indx=\"1\" datasize=\"1\" datatype=\"17\"/>\n</template>\n";

// sin_port is left at 0, so bind takes a port the kernel picks and getsockname reads that port
// back. The socket closes when fd leaves scope, freeing the port for the driver. 0 means failure.
int freeLoopbackPort() {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// A successful connect means the driver is listening; the socket closes at once.
bool accepts(int port) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// teral-driver on a temporary base folder, ended by its PID.
class DriverProcess {
public:
    // base_ is set before port_ because it is declared first; the port is chosen before the ini
    // file is written.
    explicit DriverProcess(const testutil::TempDir& dir) : base_(dir.path() / "driver"), port_(freeLoopbackPort()) {
        std::string ini = "[Connect]\nPort=";
        ini += std::to_string(port_);
        // Two lines, on com ports 5 and 9, map to their own files, plus two templates; the test
        // later finds each line by its port number.
        ini += "\nAddress=127.0.0.1\n[Lines]\nLine5=ComPort5.xml\nLine9=ComPort9.xml\n"
               "[Templates]\nTemplate1=teral_module.xml\nTemplate2=relay.xml\n";
        testutil::writeFile(base_ / "Driver.ini", ini);
        testutil::writeFile(base_ / "Port" / "ComPort5.xml", kTransparentDoc);
        testutil::writeFile(base_ / "Port" / "ComPort9.xml", kRelayDoc);
        testutil::writeFile(base_ / "Template" / "teral_module.xml",
                            testutil::readFile(kItestFixtures / "teral_module.xml"));
        testutil::writeFile(base_ / "Template" / "relay.xml", kRelayTemplate);
        std::string store = "TERAL_SETTINGS_STORE=";
        store += (dir.path() / "store.ini").string();
        std::string xdg = "XDG_DATA_HOME=";
        xdg += (dir.path() / "xdg").string();
        // The driver sees only these three variables, so its settings store and data files stay in
        // the temporary folder.
        std::vector<std::string> env = {store, xdg, "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        // The char pointers point into env, which outlives the spawn call.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = TERAL_DRIVER_PROGRAM, flag = "--base", base = base_.string();
        char* argv[] = {exe.data(), flag.data(), base.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 is discarded, and descriptor 2 goes to stderr.txt in the temporary folder.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const std::string err = (dir.path() / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // pid_ -1 marks a failed spawn, which running() and stop() both check.
        if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Polls every 20 ms for up to 30 s; the constructor returns either way, and running()
        // shows only that the spawn succeeded.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (pid_ > 0 && !accepts(port_) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    }
    ~DriverProcess() { stop(SIGTERM); }
    int port() const { return port_; }
    bool running() const { return pid_ > 0; }
    // Sends the signal and reaps the child; pid_ -1 afterwards makes later calls, including the
    // destructor's, do nothing.
    void stop(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    std::filesystem::path base_;
    int port_;
    pid_t pid_ = -1;
};

// Records every box shown and counts the line and user loads so the test can wait for a second
// load.
struct ItestView : IConfView {
    std::vector<ConfBox> boxes;
    int linesLoadedCount = 0;
    int usersLoadedCount = 0;
    void showBox(const ConfBox& b) override { boxes.push_back(b); }
    void linesLoaded(TzDriver&) override { ++linesLoadedCount; }
    void usersLoaded(TzDriver&) override { ++usersLoadedCount; }
    // The text must match exactly, including any \r\n.
    bool shown(const std::string& text) const {
        return std::any_of(boxes.begin(), boxes.end(), [&](const ConfBox& b) { return b.text == text; });
    }
};

// One configurator with its own base folder: the fixture templates and the
// driver's entry in its list file.
struct Conf {
    // Each configurator gets its own base folder with two templates and a list that has a single
    // driver entry, so driver() always takes that entry.
    Conf(platform::MainThread& loop, const std::filesystem::path& base, int port) {
        testutil::writeFile(base / "Template" / "teral_module.xml",
                            testutil::readFile(kItestFixtures / "teral_module.xml"));
        testutil::writeFile(base / "Template" / "meter.xml",
                            testutil::readFile(kItestFixtures / "modbus_meter_1251.xml"));
        std::string list = "<options><drivers><driver host=\"127.0.0.1\" port=\"";
        list += std::to_string(port);
        list += "\" title=\"испытания\" login=\"\"/></drivers><templates>"
                "<template filename=\"teral_module.xml\"/><template filename=\"meter.xml\"/></templates></options>";
        testutil::writeFile(base / kDriverListFileName, list);
        ConfiguratorOptions o;
        o.mainThread = &loop;
        o.view = &view;
        o.baseFolder = base;
        // typed is set only while login runs, so credentials reach the dialog only when connect
        // calls it during that call; at any other time it returns nullopt.
        o.loginDialog = [this](const std::string&) { return typed; };
        conf = std::make_unique<Configurator>(o);
        conf->start();
    }
    TzDriver& driver() { return *conf->drivers().front(); }
    void login(const std::string& user, const std::string& password) {
        typed = LoginInput{user, password};
        conf->connect(&driver(), true);
        typed.reset();
    }
    // view is declared before conf, so the configurator is destroyed first and never outlives the
    // view it points to.
    ItestView view;
    std::optional<LoginInput> typed;
    std::unique_ptr<Configurator> conf;
};

// Runs the loop with its timers following real time until `done` (true)
// or the deadline (false).
bool itestPump(platform::MainThread& loop, const std::function<bool()>& done,
               std::chrono::milliseconds deadline = 30s) {
    // The virtual clock moves by the real time since the last step, cut to whole milliseconds: a
    // step 7.9 ms later advances 7 ms. done is checked before each step, so a condition that is
    // already true returns at once.
    const auto end = std::chrono::steady_clock::now() + deadline;
    auto last = std::chrono::steady_clock::now();
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now > end) return false;
        loop.advance(std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
        last = now;
        loop.processPending();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST(LinecraftAgainstDriver, WholeSessionFromPingToTheDriverGone) {
    testutil::TempDir dir("linecraft-itest");
    DriverProcess driver(dir);
    ASSERT_TRUE(driver.running());
    // The virtual clock moves only when itestPump advances it.
    platform::MainThread loop{platform::MainThread::Clock::Virtual};
    Conf a(loop, dir.path() / "confA", driver.port());
    // The two templates from the configurator's list file.
    ASSERT_EQ(a.conf->templates().items().size(), 2u);
    TzDriver& da = a.driver();

    // Pings: "Онлайн".
    ASSERT_TRUE(itestPump(loop, [&] { return da.Status == TzDriverStatus::dsOnline; }));
    EXPECT_EQ(driverStatusText(da.Status), "Онлайн");

    // A wrong password: the fault-3 texts.
    a.login("admin", "не тот");
    ASSERT_TRUE(itestPump(loop, [&] { return da.Status == TzDriverStatus::dsError; }));
    EXPECT_TRUE(a.view.shown("Неверный логин или пароль"));
    EXPECT_EQ(a.conf->status().history().back(), "Ошибка авторизации! Неверный логин или пароль.");

    // The administrator: "Подключено", lines and users.
    a.login("admin", "admin");
    ASSERT_TRUE(itestPump(loop, [&] {
        return da.Status == TzDriverStatus::dsConnected && a.view.linesLoadedCount == 1 && a.view.usersLoadedCount == 1;
    }));
    EXPECT_EQ(driverStatusText(da.Status), "Подключено");
    EXPECT_EQ(da.Access, kAccessAll);
    ASSERT_EQ(da.Lines.size(), 2u);
    // Lines read from the driver start read-only.
    for (const auto& l : da.Lines) EXPECT_TRUE(l->readOnly()) << l->fComPort;
    // The XML texts are kept for comparison after reconnecting.
    const std::string transparentBefore = da.FindLine(5)->XML;
    const std::string relayBefore = da.FindLine(9)->XML;
    EXPECT_EQ(transparentBefore, kTransparentDoc);

    // A Teral and a Modbus line with devices from the fixture templates.
    TzLine* teral = da.AddLine(kLineTeral);
    teral->SetComPort(2);
    TzDevice* module = teral->AddDevice(3);
    // The fixture template is assigned to the device on address 3.
    ASSERT_TRUE(a.conf->templates().FindTemplate("Модуль шлейфов", 2)->AssignTo(module));
    TzTag* setPoint = module->GetTagByID(3);
    ASSERT_NE(setPoint, nullptr);
    // Values 1 and 2 become the tag's MinValue and MaxValue, checked after reconnecting; the first
    // uses a decimal comma.
    ASSERT_TRUE(setPoint->SetInspValue("-5,5", 1));
    ASSERT_TRUE(setPoint->SetInspValue("1234567.1234", 2));
    TzLine* modbus = da.AddLine(kLineModbus);
    modbus->SetComPort(4);
    TzDevice* meter = modbus->AddDevice(1);
    ASSERT_TRUE(a.conf->templates().FindTemplate("Счётчик Modbus", 1)->AssignTo(meter));
    std::vector<std::string> guids;
    // GUIDs are collected in module then meter order, the same order as the comparison at 755.
    for (TzDevice* d : {module, meter})
        for (const auto& t : d->Tags) guids.push_back(t->GUID);

    // passed covers only the call; the result reaches the view as a box, which is awaited next.
    ASSERT_TRUE(da.SendLines().passed);
    ASSERT_TRUE(itestPump(loop, [&] { return a.view.shown("Конфигурация прошла успешно"); }))
        << a.conf->status().history().back();

    // A new user, and the administrator keeps his password.
    ASSERT_FALSE(da.Users.empty());
    // The administrator's current password is sent as new so that the later logins with it keep
    // working.
    da.Users[0]->PassNew = "admin";
    auto user = std::make_unique<TzUser>();
    user->Login = "наладчик";
    user->Access = kAccessLinesRead | kAccessLinesConfig;
    user->PassNew = "п-1";
    da.Users.push_back(std::move(user));
    da.SendUsers();
    EXPECT_TRUE(da.Users.back()->PassNew.empty()) << "the password left with the call";
    ASSERT_TRUE(itestPump(loop, [&] { return a.view.shown("Список пользователей отправлен успешно"); }))
        << a.conf->status().history().back();

    // Reconnecting gives the same tree, GUIDs and limits.
    a.conf->disconnectAll();
    EXPECT_TRUE(da.Lines.empty());
    ASSERT_TRUE(itestPump(loop, [&] { return da.Status == TzDriverStatus::dsOnline; }));
    a.login("admin", "admin");
    // A load count of 2 means this is the tree from the second connection.
    ASSERT_TRUE(itestPump(loop, [&] { return da.Status == TzDriverStatus::dsConnected && a.view.linesLoadedCount == 2; }));
    // Four lines: the driver's 5 and 9 plus the added 2 and 4.
    ASSERT_EQ(da.Lines.size(), 4u);
    ASSERT_NE(da.FindLine(5), nullptr);
    EXPECT_EQ(da.FindLine(5)->XML, transparentBefore) << "the transparent line came back unchanged";
    EXPECT_EQ(da.FindLine(9)->XML, relayBefore) << "the line of a template not here came back unchanged";
    TzLine* teralBack = da.FindLine(2);
    TzLine* modbusBack = da.FindLine(4);
    ASSERT_TRUE(teralBack && modbusBack);
    ASSERT_FALSE(teralBack->readOnly());
    ASSERT_EQ(teralBack->Devices.size(), 1u);
    ASSERT_EQ(modbusBack->Devices.size(), 1u);
    std::vector<std::string> guidsBack;
    for (TzDevice* d : {teralBack->Devices[0].get(), modbusBack->Devices[0].get()})
        for (const auto& t : d->Tags) guidsBack.push_back(t->GUID);
    EXPECT_EQ(guidsBack, guids);
    const TzTag* setPointBack = teralBack->Devices[0]->GetTagByID(3);
    EXPECT_EQ(setPointBack->MinValue, -5.5);
    EXPECT_EQ(setPointBack->MaxValue, 1234567.1234);
    EXPECT_EQ(teralBack->Devices[0]->DevAddr, 3);

    // Pulses keep the session past the driver's 20 s: a second configurator
    // still meets the first.
    const auto until = std::chrono::steady_clock::now() + 22s;
    itestPump(loop, [&] { return std::chrono::steady_clock::now() > until; }, 30s);
    ASSERT_EQ(da.Status, TzDriverStatus::dsConnected);
    // A second configurator with its own folder against the same driver.
    Conf b(loop, dir.path() / "confB", driver.port());
    TzDriver& db = b.driver();
    ASSERT_TRUE(itestPump(loop, [&] { return db.Status == TzDriverStatus::dsOnline; }));
    b.login("наладчик", "п-1");
    ASSERT_TRUE(itestPump(loop, [&] { return db.Status == TzDriverStatus::dsError; }));
    // The driver refuses the second configurator while the first holds the session, and the box
    // names the holder's IP.
    EXPECT_TRUE(b.view.shown("Конфликт конфигураторов\r\nIP: 127.0.0.1"));

    // Closed: the seat is free at once, and the new user logs in.
    bool closed = false;
    // The callback sets closed once the close finishes; pumping waits for it.
    a.conf->close([&] { closed = true; });
    ASSERT_TRUE(itestPump(loop, [&] { return closed; }));
    b.login("наладчик", "п-1");
    ASSERT_TRUE(itestPump(loop, [&] { return db.Status == TzDriverStatus::dsConnected; }))
        << b.conf->status().history().back();
    EXPECT_EQ(db.Access, kAccessLinesRead | kAccessLinesConfig);

    // The driver killed: "Ошибка подключения" and the lost connection once.
    driver.stop(SIGKILL);
    ASSERT_TRUE(itestPump(loop, [&] { return db.Status == TzDriverStatus::dsError; }));
    EXPECT_EQ(driverStatusText(db.Status), "Ошибка подключения");
    ASSERT_TRUE(itestPump(loop, [&] { return b.view.shown("Произошла потеря связи с драйвером"); }));
    // 7 more seconds of pumping, after which the lost-connection box must still have been shown
    // only once.
    const auto later = std::chrono::steady_clock::now() + 7s;
    itestPump(loop, [&] { return std::chrono::steady_clock::now() > later; }, 10s);
    EXPECT_EQ(std::count_if(b.view.boxes.begin(), b.view.boxes.end(),
                            [](const ConfBox& x) { return x.text == "Произошла потеря связи с драйвером"; }),
              1);
    EXPECT_EQ(driverStatusText(db.Status), "Отсутствует") << "logged out: an unanswered driver is absent";
}
