// The configurator's connections without a driver: the answers each parser
// is given are built here, the calls it makes are seen as the client is
// asked to send them (to a port where nothing listens). The same paths
// against the real driver are in tests/integration/linecraft.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/guid.h"
#include "platform/monotonic_clock.h"
#include "platform/unique_fd.h"
#include "linecraft/configurator.h"
#include "linecraft/conf_utils.h"
#include "platform/cp1251.h"
#include "support/temp_dir.h"
#include "xmlrpc/rpc_members.h"

using namespace linecraft;

namespace {

constexpr int kNobodyListens = 1;

// A port on 127.0.0.1 that takes connections into its backlog and never
// answers them.
class SilentListener {
public:
    // The zeroed address gives port 0, so the system picks a free port, which getsockname reads
    // back. With a backlog of 8, connects complete without any accept, and a client then waits for
    // an answer that never comes.
    SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_.get(), 8) != 0 ||
            ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no listening socket");
        port_ = ntohs(a.sin_port);
    }
    int port() const { return port_; }

private:
    platform::UniqueFd fd_;
    int port_ = 0;
};

// Records each view callback instead of drawing anything: boxes in arrival order, everything else
// as counters.
struct RecordingConfView : IConfView {
    std::vector<ConfBox> boxes;
    int linesLoadedCount = 0;
    int disconnects = 0;
    int valuesShown = 0;
    void showBox(const ConfBox& b) override { boxes.push_back(b); }
    void linesLoaded(TzDriver&) override { ++linesLoadedCount; }
    void disconnected() override { ++disconnects; }
    void deviceValues(TzDevice&) override { ++valuesShown; }
};

// The main thread runs on a virtual clock, so timers fire only when a test advances loop. The
// login dialog records the user name it was opened with and returns typed, where nullopt acts as a
// cancelled dialog.
struct ConnFixture {
    explicit ConnFixture(std::string_view prefix = "linecraft-conn") : dir(prefix) {
        ConfiguratorOptions o;
        o.mainThread = &loop;
        o.view = &view;
        o.baseFolder = dir.path() / "FieldGate";
        o.loginDialog = [this](const std::string& user) -> std::optional<LoginInput> {
            dialogShown.push_back(user);
            return typed;
        };
        conf = std::make_unique<Configurator>(o);
    }
    // The first entry, aimed at a port where nothing listens; every call it
    // sends is recorded by method name.
    TzDriver& entry() {
        // After start the first entry is the local one. VarsToKeys is called after each Port
        // change, here and in the ping test, before any call goes out.
        TzDriver& d = *conf->drivers().front();
        d.Port = kNobodyListens;
        d.VarsToKeys();
        // OnBeforeExecute sees each method name before the call is sent, so sent holds the calls
        // in order even though none of them is answered.
        d.RpcClient().Events().OnBeforeExecute = [this](const std::string& m, bool, int, const std::string&) {
            sent.push_back(m);
        };
        return d;
    }
    // Runs queued main-thread work every 2 ms until done holds, or until 30 s of real steady_clock
    // time pass; the loop's virtual clock does not count here.
    void pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < end) {
            loop.processPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // dir, loop and view are declared before conf, so they exist when the Configurator is built in
    // the constructor and outlive it, since conf is destroyed first.
    testutil::TempDir dir;
    platform::MainThread loop{platform::MainThread::Clock::Virtual};
    RecordingConfView view;
    std::optional<LoginInput> typed;
    std::vector<std::string> dialogShown;
    std::vector<std::string> sent;
    std::unique_ptr<Configurator> conf;
};

// Builds a fault answer carrying the given code and text.
xmlrpc::TRpcResult connFault(int code, const std::string& text) {
    xmlrpc::TRpcResult r;
    r.SetError(code, text);
    return r;
}

xmlrpc::TRpcResult connStruct(const xmlrpc::IRpcStruct& s) {
    xmlrpc::TRpcResult r;
    r.SetAsStruct(s);
    return r;
}

// Token and Access both travel as base64 strings; Access holds a hexadecimal mask as text.
xmlrpc::TRpcResult loginAnswer(const std::string& token, const std::string& access) {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItemBase64Str("Token", token);
    s->AddItemBase64Str("Access", access);
    return connStruct(s);
}

// Each tuple is a port, a line type and a line document. A bare integer follows them, so the
// parser has to skip array items that are not structs. UpdateOnly is added only when given.
xmlrpc::TRpcResult linesAnswer(const std::string& token, const std::vector<std::tuple<int, int, std::string>>& lines,
                               std::optional<bool> updateOnly = std::nullopt) {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItemBase64Str("Token", token);
    auto arr = std::make_shared<xmlrpc::TRpcArray>();
    for (const auto& [port, type, doc] : lines) {
        auto l = std::make_shared<xmlrpc::TRpcStruct>();
        l->AddItem("Line", static_cast<std::int32_t>(port));
        l->AddItem("LineType", static_cast<std::int32_t>(type));
        l->AddItemBase64Str("LineData", doc);
        arr->AddItem(l);
    }
    arr->AddItem(std::int32_t{5});  // not a struct: skipped
    s->AddItem("Lines", arr);
    if (updateOnly) s->AddItem("UpdateOnly", *updateOnly);
    return connStruct(s);
}

// A minimal Modbus line at 9600 baud with one device at address 1 and one tag of id 7; the
// live-values test answers for id 7.
const char* const kModbusDoc =
    R"(<line type="3" enabled="1" mode="0"><dcb baudrate="9600" bytesize="8" parity="0" stopbits="0"/>)"
    R"(<timeouts rit="50" rttm="0" rttc="500" wttm="0" wttc="500"/>)"
    R"(<device addr="1" ver="1" name="Счётчик" freq="1000"><tag enabled="1" id="7" reg="0" name="P" regtype="3")"
    R"( valtype="4" order="1032" segsize="2" datasize="4" datatype="4" read="3"/></device></line>)";

}  // namespace

// With no list file, start makes a single offline local entry with a GUID id and writes the log
// but not the list. Adding an entry is what first writes the list.
TEST(ConfStart, FirstStartHasOneLocalEntryAndWritesTheListOnlyWhenChanged) {
    ConnFixture f;
    f.conf->start();
    ASSERT_EQ(f.conf->drivers().size(), 1u);
    const TzDriver& d = *f.conf->drivers().front();
    EXPECT_EQ(d.Host, "127.0.0.1");
    EXPECT_EQ(d.Port, 30800);
    EXPECT_EQ(d.Title, "Локальная машина");
    EXPECT_EQ(d.Status, TzDriverStatus::dsOffline);
    EXPECT_EQ(driverStatusText(d.Status), "Отсутствует");
    EXPECT_TRUE(common::isGuid(d.ID));
    EXPECT_FALSE(std::filesystem::exists(f.conf->listFile()));
    EXPECT_TRUE(std::filesystem::exists(f.conf->status().logFile()));

    TzDriver& added = f.conf->addDefaultDriver();
    EXPECT_TRUE(std::filesystem::exists(f.conf->listFile()));
    // As the reload below shows, SetInspValue with 3 sets the title and with 4 the user name.
    ASSERT_TRUE(added.SetInspValue("Щит 2", 3));
    ASSERT_TRUE(added.SetInspValue("оператор", 4));
    // moveUp puts the new entry above the local one and fails once it is at the top. Removing the
    // last entry then removes the local one, so the copied list holds only "Щит 2".
    EXPECT_TRUE(f.conf->moveUp(&added));
    EXPECT_FALSE(f.conf->moveUp(&added)) << "not past the top";
    f.conf->RemoveDriver(f.conf->drivers().back().get());

    ConnFixture again("linecraft-conn2");
    std::filesystem::create_directories(again.conf->baseFolder());
    std::filesystem::copy_file(f.conf->listFile(), again.conf->listFile());
    again.conf->start();
    ASSERT_EQ(again.conf->drivers().size(), 1u);
    EXPECT_EQ(again.conf->drivers()[0]->Title, "Щит 2");
    EXPECT_EQ(again.conf->drivers()[0]->Username, "оператор");
}

// Template names resolve under base/Template. "../outside.xml" would reach an existing file yet is
// refused, and the missing none.xml fails too; both are logged as load errors in list order, so
// only m.xml loads.
TEST(ConfStart, TemplatesFromTheListAndAnUnreadableList) {
    ConnFixture f;
    const auto base = f.conf->baseFolder();
    testutil::writeFile(base / "Template" / "m.xml", R"(<template proto="3" name="M" ver="1"/>)");
    testutil::writeFile(base / "outside.xml", R"(<template proto="3" name="O" ver="1"/>)");
    testutil::writeFile(base / kDriverListFileName,
                        R"(<options><templates><template filename="m.xml"/><template filename="../outside.xml"/>)"
                        R"(<template filename="none.xml"/></templates></options>)");
    f.conf->start();
    EXPECT_EQ(f.conf->templates().items().size(), 1u);
    const auto& h = f.conf->status().history();
    EXPECT_EQ(std::vector<std::string>(h.begin(), h.end()),
              (std::vector<std::string>{"Успешная загрузка шаблона: m.xml", "Ошибка загрузки шаблона: ../outside.xml",
                                        "Ошибка загрузки шаблона: none.xml"}));
    // The templates section is written back exactly as it was read, names that failed to load
    // included.
    EXPECT_TRUE(f.conf->saveDriverList());
    EXPECT_TRUE(DriverListFile(f.conf->listFile()).load().templates == std::vector<std::string>(
                    {"m.xml", "../outside.xml", "none.xml"}))
        << "saving the drivers keeps the templates as they were";

    // An unparsable list is moved to the .bak file, the first history entry names that file, and
    // start still provides the one local entry.
    ConnFixture g("linecraft-conn3");
    testutil::writeFile(g.conf->listFile(), "not xml at all");
    g.conf->start();
    EXPECT_TRUE(std::filesystem::exists(g.conf->listFile().string() + ".bak"));
    ASSERT_FALSE(g.conf->status().history().empty());
    EXPECT_NE(g.conf->status().history()[0].find("ViziRiduz.xml.bak"), std::string::npos);
    EXPECT_EQ(g.conf->drivers().size(), 1u);
}

// Trace of the steps: answered while not logged in gives Online with 0 errors, and failed gives
// Offline with 1. Logged in, each failure gives Error with counts 1, 2, 3, and the fourth resets
// the count to 0 while staying Error.
TEST(ConfPing, StatesFollowTheAnswers) {
    ConnFixture f;
    f.conf->start();
    TzDriver& d = f.entry();
    auto stamp = std::make_shared<xmlrpc::TRpcStruct>();
    // Timestamp carries the current monotonic time in ms; PingTimeout is checked afterwards only
    // to be non-negative.
    stamp->AddItem("Timestamp", static_cast<double>(platform::monotonicMs()));
    struct Step {
        bool answered;
        bool loggedIn;
        TzDriverStatus status;
        int errors;
    };
    const Step steps[] = {{true, false, TzDriverStatus::dsOnline, 0},   {false, false, TzDriverStatus::dsOffline, 1},
                          {true, false, TzDriverStatus::dsOnline, 0},   {true, true, TzDriverStatus::dsConnected, 0},
                          {false, true, TzDriverStatus::dsError, 1},    {false, true, TzDriverStatus::dsError, 2},
                          {false, true, TzDriverStatus::dsError, 3},    {false, true, TzDriverStatus::dsError, 0}};
    for (const Step& s : steps) {
        d.fIsLogin = s.loggedIn;
        // An answered logged-in step starts from Connected, which the parser keeps.
        if (s.loggedIn && s.answered) d.Status = TzDriverStatus::dsConnected;
        d.pingParser(s.answered ? connStruct(stamp) : connFault(20001, "refused"));
        EXPECT_EQ(d.Status, s.status);
        EXPECT_EQ(d.PingErrCount, s.errors);
    }
    EXPECT_GE(d.PingTimeout, 0);
    // After the failures the row shows "*" for the timeout, the connection-error text and icon 6.
    // An answered ping while not logged in then shows Online, icon 4 and a timeout in ms.
    EXPECT_EQ(d.listRow().timeout, "*") << "the last ping failed";
    EXPECT_EQ(d.listRow().status, "Ошибка подключения");
    EXPECT_EQ(d.listRow().icon, 6);
    d.fIsLogin = false;
    d.PingTimeout = 12.7;
    d.pingParser(connStruct(stamp));
    EXPECT_EQ(d.listRow().status, "Онлайн");
    EXPECT_EQ(d.listRow().icon, 4);
    EXPECT_NE(d.listRow().timeout.find(" мс"), std::string::npos);
    EXPECT_EQ(d.listRow().host, "127.0.0.1");
    EXPECT_EQ(d.listRow().title, "Локальная машина");

    // Every 2 s each entry is pinged; one still out (a driver that takes
    // the connection and never answers) is one unanswered.
    SilentListener silent;
    d.Port = silent.port();
    d.VarsToKeys();
    d.fIsLogin = false;
    d.Status = TzDriverStatus::dsOnline;
    d.PingErrCount = 0;
    f.loop.advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(f.sent, (std::vector<std::string>{"PingDriver"}));
    f.loop.advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(f.sent.size(), 1u) << "nothing queued behind a ping still out";
    EXPECT_EQ(d.Status, TzDriverStatus::dsOffline);
    EXPECT_EQ(d.PingErrCount, 1);
    EXPECT_EQ(d.pendingCalls(), 0u) << "its late answer would not count";
}

// Every case uses a fresh fixture. connect opens the dialog with an empty user name, sends only
// Login and stores the typed user name; loginParser then gets the case's answer.
TEST(ConfLogin, OutcomesByAnswer) {
    const std::string token = common::newGuid();
    struct Case {
        const char* what;
        xmlrpc::TRpcResult answer;
        TzDriverStatus status;
        std::vector<std::string> calls;  // after "Login"
        std::vector<ConfBox> boxes;
        std::string statusText;
    };
    // Access is a hexadecimal mask: 0x200 leads to GetLines, 0x100000 to GetUsers, all bits to
    // both, and non-hexadecimal text to neither while the login still succeeds. A token that is
    // not a GUID fails. Faults 3, 4 and 5 each get a box, using the fault text as the IP for 4 and
    // 5; any other code is only logged with its text and code.
    const Case cases[] = {
        {"lines right", loginAnswer(token, "200"), TzDriverStatus::dsConnected, {"GetLines"}, {}, "Успешная авторизация"},
        {"users right", loginAnswer(token, "100000"), TzDriverStatus::dsConnected, {"GetUsers"}, {}, "Успешная авторизация"},
        {"every right", loginAnswer(token, "FFFFFFFF"), TzDriverStatus::dsConnected, {"GetLines", "GetUsers"}, {},
         "Успешная авторизация"},
        {"no hexadecimal mask", loginAnswer(token, "zz"), TzDriverStatus::dsConnected, {}, {}, "Успешная авторизация"},
        {"a token that is not a GUID", loginAnswer("12345", "FFFFFFFF"), TzDriverStatus::dsError, {}, {},
         "Ошибка авторизации!"},
        {"fault 3", connFault(3, "Bad Login/Password"), TzDriverStatus::dsError, {},
         {{BoxIcon::Warning, "Уведомление", "Неверный логин или пароль"}},
         "Ошибка авторизации! Неверный логин или пароль."},
        {"fault 4", connFault(4, "10.0.0.9"), TzDriverStatus::dsError, {},
         {{BoxIcon::Warning, "Уведомление", "Аккаунт уже используется\r\nIP: 10.0.0.9"}},
         "Ошибка авторизации! Конфликт аккаунтов с IP: 10.0.0.9"},
        {"fault 5", connFault(5, "10.0.0.8"), TzDriverStatus::dsError, {},
         {{BoxIcon::Warning, "Уведомление", "Конфликт конфигураторов\r\nIP: 10.0.0.8"}},
         "Ошибка авторизации! Конфликт конфигураторов с IP: 10.0.0.8"},
        {"another fault", connFault(7, "odd"), TzDriverStatus::dsError, {}, {},
         "Ошибка авторизации!  (\"odd\"  Код:7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnFixture f;
        f.conf->start();
        TzDriver& d = f.entry();
        d.Status = TzDriverStatus::dsOnline;
        f.typed = LoginInput{"admin", "секрет"};
        f.conf->connect(&d, true);
        EXPECT_EQ(f.dialogShown, (std::vector<std::string>{""}));
        ASSERT_EQ(f.sent, (std::vector<std::string>{"Login"}));
        EXPECT_EQ(d.Username, "admin");
        d.loginParser(c.answer);
        EXPECT_EQ(d.Status, c.status);
        EXPECT_EQ(d.fIsLogin, c.status == TzDriverStatus::dsConnected);
        std::vector<std::string> after(f.sent.begin() + 1, f.sent.end());
        EXPECT_EQ(after, c.calls);
        EXPECT_EQ(f.view.boxes, c.boxes);
        EXPECT_EQ(f.conf->status().history().back(), c.statusText);
        if (c.status == TzDriverStatus::dsConnected) {
            EXPECT_EQ(d.Token, token);
        }
        // The typed password must appear in none of the log, the list file or the history, while
        // the login name is kept in the list.
        const std::string log = testutil::readFile(f.conf->status().logFile());
        EXPECT_EQ(log.find("секрет"), std::string::npos);
        const std::string list = testutil::readFile(f.conf->listFile());
        EXPECT_NE(list.find("login=\"admin\""), std::string::npos) << "the login name is kept";
        EXPECT_EQ(list.find("секрет"), std::string::npos);
        for (const std::string& h : f.conf->status().history()) EXPECT_EQ(h.find("секрет"), std::string::npos);
    }
}

// Row 0 is checked only by the full mask: 0xFFFFFFFE checks rows 1 to 6 but not row 0. 0x200
// checks row 1, and 0x100000 | 0x20000 checks rows 3 and 6.
TEST(ConfAccess, SevenRowsCheckedByMask) {
    ASSERT_EQ(accessRows().size(), 7u);
    EXPECT_EQ(accessRows()[0].Name, "Полный доступ");
    EXPECT_EQ(accessRows()[6].Name, "ОРС - Управление выходами");
    struct Case {
        std::uint32_t mask;
        std::vector<bool> checked;
    };
    const Case cases[] = {{0xFFFFFFFF, {true, true, true, true, true, true, true}},
                          {0x200, {false, true, false, false, false, false, false}},
                          {0x100000 | 0x20000, {false, false, false, true, false, false, true}},
                          {0xFFFFFFFE, {false, true, true, true, true, true, true}},
                          {0, {false, false, false, false, false, false, false}}};
    for (const Case& c : cases) {
        std::vector<bool> got;
        for (std::size_t i = 0; i < 7; ++i) got.push_back(accessRowChecked(i, c.mask));
        EXPECT_EQ(got, c.checked) << std::hex << c.mask;
    }
    // Rows 1 and 2 give 0x200200, so row 2 is 0x200000. A true row 0 gives the full mask even in a
    // one-entry vector.
    EXPECT_EQ(accessMaskOf({false, true, true, false, false, false, false}), 0x200200u);
    EXPECT_EQ(accessMaskOf({true}), 0xFFFFFFFFu);
}

// An entry that is still Offline is not connected at all: no dialog opens and no entry becomes
// current.
TEST(ConfLogin, OfflineEntryCannotConnectAndCancelSendsNothing) {
    ConnFixture f;
    f.conf->start();
    TzDriver& d = f.entry();
    f.typed = LoginInput{"admin", "x"};
    f.conf->connect(&d, true);
    EXPECT_TRUE(f.dialogShown.empty());
    EXPECT_EQ(f.conf->current(), nullptr);
    // Once the entry is Online, a cancelled dialog, with typed empty, still sends nothing.
    d.Status = TzDriverStatus::dsOnline;
    f.typed.reset();
    f.conf->connect(&d, false);
    EXPECT_EQ(f.dialogShown.size(), 1u);
    EXPECT_TRUE(f.sent.empty());
}

// Trace: true keeps Connected, and Pulse sends the Pulse call. False then turns the entry to
// Error, sends Logout and shows the lost-link box. A later fault shows no second box until a new
// successful login re-arms the notice.
TEST(ConfPulse, LostPulseIsBoxedOnceUntilTheNextLogin) {
    ConnFixture f;
    f.conf->start();
    TzDriver& d = f.entry();
    const ConfBox lost{BoxIcon::Warning, "Предупреждение", "Произошла потеря связи с драйвером"};
    auto login = [&] {
        d.Status = TzDriverStatus::dsOnline;
        d.loginParser(loginAnswer(common::newGuid(), "0"));
        ASSERT_EQ(d.Status, TzDriverStatus::dsConnected);
    };
    login();
    f.conf->connect(&d, false);  // makes it current; connected: a double click does nothing more
    xmlrpc::TRpcResult yes;
    yes.SetAsBoolean(true);
    d.pulseParser(yes);
    EXPECT_EQ(d.Status, TzDriverStatus::dsConnected);
    d.Pulse();
    EXPECT_EQ(f.sent.back(), "Pulse");
    xmlrpc::TRpcResult no;
    no.SetAsBoolean(false);
    d.pulseParser(no);
    EXPECT_EQ(d.Status, TzDriverStatus::dsError);
    EXPECT_EQ(f.sent.back(), "Logout");
    d.Status = TzDriverStatus::dsConnected;
    d.pulseParser(connFault(3000, "Unknown user or access denied"));
    EXPECT_EQ(f.view.boxes, std::vector<ConfBox>{lost}) << "a second lost pulse shows nothing";
    login();
    d.pulseParser(no);
    EXPECT_EQ(f.view.boxes, (std::vector<ConfBox>{lost, lost})) << "a new login re-arms the notice";
}

// The login with mask 0x200 also sends GetLines, whose answers are fed to getLinesParser by hand
// below.
TEST(ConfLines, GetLinesFaultsUpdateOnlyAndKeptLines) {
    ConnFixture f;
    f.conf->start();
    TzDriver& d = f.entry();
    d.Status = TzDriverStatus::dsOnline;
    const std::string token = common::newGuid();
    d.loginParser(loginAnswer(token, "200"));

    // Fault 1001 is only logged, as its text then Код: and the code, and the connection is kept.
    d.getLinesParser(connFault(1001, "Unknown request format or data type"));
    EXPECT_EQ(f.conf->status().history().back(), "Unknown request format or data type Код: 1001");
    EXPECT_EQ(d.Status, TzDriverStatus::dsConnected);

    // Of three documents the transparent one is kept read-only and the unreadable one is dropped.
    // A load message is logged for port 5 as well as port 6, and linesLoaded is called once for
    // the whole answer.
    d.getLinesParser(linesAnswer(token, {{3, kLineModbus, kModbusDoc}, {5, kLineTransparent, "<line type=\"2\"/>"},
                                         {6, kLineModbus, "not a document"}}));
    EXPECT_EQ(f.view.linesLoadedCount, 1);
    ASSERT_EQ(d.Lines.size(), 2u) << "the unreadable document is not kept";
    EXPECT_TRUE(d.Lines[0]->IsGood);
    EXPECT_TRUE(d.Lines[1]->readOnly());
    const auto& h = f.conf->status().history();
    EXPECT_NE(std::find(h.begin(), h.end(), "Сбой при загрузке линии COM5"), h.end());
    EXPECT_NE(std::find(h.begin(), h.end(), "Сбой при загрузке линии COM6"), h.end());
    EXPECT_EQ(h.back(), "Успешная загрузка линий");

    // The kept line goes back exactly as it came.
    xmlrpc::TRpcArray wire;
    d.Lines[1]->SaveTo(wire);
    EXPECT_EQ(xmlrpc::memberBase64(*wire.Items(0).AsStruct(), "LineData"), "<line type=\"2\"/>");
    EXPECT_EQ(xmlrpc::memberInt(*wire.Items(0).AsStruct(), "LineType"), kLineTransparent);

    // UpdateOnly true adds port 4 to the two lines kept so far; UpdateOnly false replaces them all
    // with it.
    d.getLinesParser(linesAnswer(token, {{4, kLineModbus, kModbusDoc}}, true));
    EXPECT_EQ(d.Lines.size(), 3u) << "UpdateOnly adds to the lines";
    d.getLinesParser(linesAnswer(token, {{4, kLineModbus, kModbusDoc}}, false));
    EXPECT_EQ(d.Lines.size(), 1u);
    EXPECT_EQ(d.FindLine(4), d.Lines[0].get());

    // Fault 3000 shows the access box and disconnects: lines are cleared, the status falls back to
    // Online, the view is told once and Logout is sent.
    d.getLinesParser(connFault(3000, "Unknown user or access denied"));
    EXPECT_EQ(f.view.boxes.back(), (ConfBox{BoxIcon::Warning, "Уведомление", "Не хватает прав доступа"}));
    EXPECT_EQ(f.conf->status().history().back(), "Unknown user or access denied Код: 3000");
    EXPECT_EQ(d.Status, TzDriverStatus::dsOnline) << "disconnected";
    EXPECT_TRUE(d.Lines.empty());
    EXPECT_EQ(f.view.disconnects, 1);
    EXPECT_EQ(f.sent.back(), "Logout");
}

// With the device selected and the eye on at 1000 ms, one tick sends GetDevice. An answer is
// applied only when its token is ours, its device is the selected one and the selection serial has
// not changed.
TEST(ConfLines, LiveValuesOnlyForOurTokenAndTheSelectedDevice) {
    ConnFixture f;
    f.conf->start();
    TzDriver& d = f.entry();
    d.Status = TzDriverStatus::dsOnline;
    const std::string token = common::newGuid();
    d.loginParser(loginAnswer(token, "200"));
    d.getLinesParser(linesAnswer(token, {{3, kLineModbus, kModbusDoc}}));
    ASSERT_EQ(d.Lines.size(), 1u);
    TzDevice* device = d.Lines[0]->Devices[0].get();
    // Builds a GetDevice answer: DeviceArr holds one entry whose items hold {ID 7, Value}, with
    // Status added only when given.
    auto answer = [](const std::string& tok, double wire, std::optional<int> status) {
        auto item = std::make_shared<xmlrpc::TRpcStruct>();
        item->AddItem("ID", std::int32_t{7});
        item->AddItem("Value", wire);
        auto items = std::make_shared<xmlrpc::TRpcArray>();
        items->AddItem(item);
        auto first = std::make_shared<xmlrpc::TRpcStruct>();
        first->AddItem("items", items);
        if (status) first->AddItem("Status", static_cast<std::int32_t>(*status));
        auto arr = std::make_shared<xmlrpc::TRpcArray>();
        arr->AddItem(first);
        auto s = std::make_shared<xmlrpc::TRpcStruct>();
        s->AddItemBase64Str("Token", tok);
        s->AddItem("DeviceArr", arr);
        return connStruct(s);
    };
    f.conf->connect(&d, false);
    f.conf->selectDevice(device);
    f.conf->setEye(true);
    f.conf->setEyeInterval(std::chrono::milliseconds(1000));
    f.loop.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(f.sent.back(), "GetDevice");
    const std::uint64_t serial = f.conf->selectionSerial();
    d.getDeviceParser(answer(common::newGuid(), kWireOffset + 5, 2), device, serial);
    EXPECT_EQ(device->Tags[0]->Value, 0) << "a foreign token";
    TzDeviceModbus other;
    d.getDeviceParser(answer(token, kWireOffset + 5, 2), &other, serial);
    EXPECT_EQ(device->Tags[0]->Value, 0) << "another device";
    // Values travel with kWireOffset added. kWireOffset + 12.34567 is shown as 12.3457, four
    // decimals, and with no Status the device counts as good.
    d.getDeviceParser(answer(token, kWireOffset + 12.34567, std::nullopt), device, serial);
    EXPECT_EQ(device->Tags[0]->Value, 12.3457);
    EXPECT_EQ(device->Status, TzDeviceStatus::devGood);
    EXPECT_EQ(f.view.valuesShown, 1);
    // Selecting the same device again changes the selection serial, so an answer carrying the
    // older serial is ignored.
    f.conf->selectDevice(device);
    d.getDeviceParser(answer(token, kWireOffset + 1, 2), device, serial);
    EXPECT_EQ(device->Tags[0]->Value, 12.3457) << "selected again since the call";
}

// close sends Logout to the logged-in entry and calls back only once that call's outcome, here a
// failed connect, has come through the main thread. After that, closing holds and callDriver
// refuses further calls.
TEST(ConfClose, WaitsForTheLogoutAnswersThenSendsNothing) {
    ConnFixture f;
    f.conf->start();
    TzDriver& d = f.entry();
    d.Status = TzDriverStatus::dsOnline;
    d.loginParser(loginAnswer(common::newGuid(), "0"));
    bool done = false;
    f.conf->close([&] { done = true; });
    EXPECT_EQ(f.sent.back(), "Logout");
    EXPECT_FALSE(done) << "the Logout answer is awaited";
    f.pumpUntil([&] { return done; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(f.conf->closing());
    EXPECT_FALSE(d.callDriver("Reload"));
}

// SetLines goes out only when the check passes, while Reload is sent either way. The boxes are the
// check's own.
TEST(ConfLines, SendLinesSendsReloadWhateverTheCheckSaysAndShowsTheAnswer) {
    const ConfBox duplicates{BoxIcon::Warning, kCheckCaption,
                             "Найдены дублирующиеся идентификаторы\r\nКонфигурация не принята"};
    const ConfBox corrected{BoxIcon::Information, kCheckCaption,
                            "Мин/Макс поддерживаются только аналоговыми выходами\r\nКонфигурация исправлена"};
    const ConfBox crossed{BoxIcon::Warning, kCheckCaption,
                          "Перехлёст значений минимумов и максимумов\r\nУстройства: COM3(5)\r\nКонфигурация не принята"};
    // One tag of the given kind on device 5 of a Teral line on `port`.
    auto sendLine = [](TzDriver& d, int port, const char* type, const char* direction) -> TzTag* {
        TzLine* line = d.AddLine(kLineTeral);
        line->SetComPort(port);
        TzTag* tag = line->AddDevice(5)->AddTag();
        tag->aType = type;
        tag->Direction = direction;
        return tag;
    };
    struct Case {
        const char* what;
        std::function<void(TzDriver&)> build;
        std::vector<std::string> calls;
        std::vector<ConfBox> boxes;
    };
    const Case cases[] = {
        {"good lines", [&](TzDriver& d) { sendLine(d, 3, "analog", "output")->MaxValue = 10; },
         {"SetLines", "Reload"}, {}},
        {"two lines on one port", [&](TzDriver& d) {
             sendLine(d, 3, "analog", "output");
             // The Modbus line on port 3 has no devices, yet it still clashes by port with the
             // Teral line.
             d.AddLine(kLineModbus)->SetComPort(3);
         }, {"Reload"}, {duplicates}},
        {"a digital tag with a maximum is sent mended", [&](TzDriver& d) {
             sendLine(d, 3, "discret", "input")->MaxValue = 10;
         }, {"SetLines", "Reload"}, {corrected}},
        {"crossed limits", [&](TzDriver& d) {
             TzTag* t = sendLine(d, 3, "analog", "output");
             t->MinValue = 10;
             t->MaxValue = 5;
         }, {"Reload"}, {crossed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnFixture f;
        f.conf->start();
        TzDriver& d = f.entry();
        d.Status = TzDriverStatus::dsOnline;
        d.loginParser(loginAnswer(common::newGuid(), "0"));
        f.sent.clear();
        c.build(d);
        d.SendLines();
        EXPECT_EQ(f.sent, c.calls);
        EXPECT_EQ(f.view.boxes, c.boxes);
        // Non-analog tags must end with emptied limits, whether or not their lines were sent.
        for (const auto& l : d.Lines)
            for (const auto& dev : l->Devices)
                for (const auto& t : dev->Tags)
                    if (t->aType != "analog") {
                        EXPECT_TRUE(isNotSet(t->MaxValue)) << "the limits went out emptied";
                    }
    }

    ConnFixture f("linecraft-conn-setlines");
    f.conf->start();
    TzDriver& d = f.entry();
    // A SetLines fault gives a configuration-error box with its text and code and is logged as one
    // line; an empty result counts as success and gives the success box.
    d.setLinesParser(connFault(1002, "Unknown line data format"));
    d.setLinesParser(xmlrpc::TRpcResult());
    EXPECT_EQ(f.view.boxes,
              (std::vector<ConfBox>{
                  {BoxIcon::Warning, "Ошибка конфигурации",
                   "Драйвер не принял конфигурацию\r\nОшибка: Unknown line data format\r\nКод: 1002"},
                  {BoxIcon::Information, "Успешная конфигурация", "Конфигурация прошла успешно"}}));
    EXPECT_EQ(f.conf->status().history().back(), "Ошибка конфигурации! Unknown line data format Код:1002");
}
