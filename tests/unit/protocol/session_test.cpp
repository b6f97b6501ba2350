// The session: its settings from a temporary store, port names, opening a
// mapped port (a pty), Work, reopening after the far end went away, and
// the owner channel when the session is destroyed.

#include "protocol/rs_session.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/log_file.h"
#include "frame_test_util.h"
#include "platform/main_thread.h"
#include "platform/serial_port_names.h"
#include "platform/settings_store.h"
#include "protocol/device_requests.h"
#include "pty_peer.h"
#include "support/temp_store.h"

namespace protocol::test {
namespace {

// Fixture that gives each test a fresh settings store file in its own temporary directory.
// Sessions built through options() read and write that same store, so values written through
// store() before a TRSSession is constructed are what its constructor sees.
class SessionTest : public ::testing::Test {
protected:
    SessionTest() { common_ = std::make_unique<platform::SettingsStore>(storePath()); }
    std::filesystem::path storePath() const { return dir.storeFile(); }
    platform::SettingsStore& store() { return *common_; }

    // Only the store pointer is filled in and every other option keeps its default. The
    // owner-channel test takes this result and adds its own main thread before building the
    // session.
    TRSSessionOptions options() {
        TRSSessionOptions o;
        o.store = common_.get();
        return o;
    }
    // Maps COM<n> to `device` as the device map does.
    void mapPort(int n, const std::string& device) {
        // Writes a value named COM<n> under kSerialCommKey whose data is the device path. For
        // example, mapPort(5, peer.slave()) makes COM5 open that pty's slave side.
        ASSERT_TRUE(store().writeString(platform::kSerialCommKey, device, "COM" + std::to_string(n)));
    }

    // dir is declared before common_, so it is constructed first and destroyed last. The store is
    // therefore built on a directory that already exists and is gone before that directory is
    // removed.
    testutil::TempStore dir;
    std::unique_ptr<platform::SettingsStore> common_;
};

// The values a session holds when the line key has no settings of its own. Both the missing-key
// test and the empty-key test check against this one list, so they cannot drift apart.
void expectStoreDefaults(const TRSSession& s) {
    EXPECT_EQ(s.TimeoutConstant, 50);
    EXPECT_EQ(s.PauseFromSession, 5);
    EXPECT_EQ(s.StartTimeOut, 4);
    EXPECT_EQ(s.TailinUS, 400);
    EXPECT_EQ(s.loss.ContractsNoAnswer, 5);
    EXPECT_EQ(s.CmdTimeoutConstant, 600);
    EXPECT_EQ(s.SecIsSilence, 15);
    EXPECT_EQ(s.SpeedRSS, 9600);
    EXPECT_EQ(s.tmCONFIRMATION, 2);
    EXPECT_FALSE(s.KernelRS485);
    EXPECT_TRUE(s.CheckTranslateCommand);
    EXPECT_FALSE(s.SmartPI);
    EXPECT_FALSE(s.ALLPAUSE);
    EXPECT_FALSE(s.NoTime);
    EXPECT_FALSE(s.LogCommand);
}

// Only StartTimeout and TailInUS are checked as written back. The absent TimeoutConstant shows
// that the session does not store every default it uses.
TEST_F(SessionTest, MissingKeyIsCreatedWithTheStoreDefaultsAndWriteBacks) {
    ASSERT_FALSE(store().keyExists(kLineSettingsKey));
    TRSSession s(options());
    expectStoreDefaults(s);
    EXPECT_TRUE(store().keyExists(kLineSettingsKey));
    EXPECT_EQ(store().readDword(kLineSettingsKey, "StartTimeout"), 4u);
    EXPECT_EQ(store().readDword(kLineSettingsKey, "TailInUS"), 400u);
    EXPECT_FALSE(store().valueExists(kLineSettingsKey, "TimeoutConstant"));
}

// A key that exists but holds no values gives exactly the same defaults and write-backs as a
// missing key.
TEST_F(SessionTest, EmptyKeyGivesTheStoreDefaultsAndWriteBacks) {
    ASSERT_TRUE(store().createKey(kLineSettingsKey));
    TRSSession s(options());
    expectStoreDefaults(s);
    EXPECT_EQ(store().readDword(kLineSettingsKey, "StartTimeout"), 4u);
    EXPECT_EQ(store().readDword(kLineSettingsKey, "TailInUS"), 400u);
}

TEST_F(SessionTest, UnwritableStoreGivesTheBuiltInValues) {
    // A store file below a plain file can be neither read nor created,
    // whoever runs the test.
    const auto blocker = dir.path() / "blocker";
    std::ofstream(blocker) << "x";
    platform::SettingsStore broken(blocker / "store.ini");
    TRSSessionOptions o;
    o.store = &broken;
    TRSSession s(o);
    // Against the store defaults, TimeoutConstant is 30 here instead of 50 and PauseFromSession is
    // 0 instead of 5. So an unreachable store yields other numbers than a reachable empty one,
    // while StartTimeOut, TailinUS and CmdTimeoutConstant agree.
    EXPECT_EQ(s.TimeoutConstant, 30);
    EXPECT_EQ(s.PauseFromSession, 0);
    EXPECT_EQ(s.StartTimeOut, 4);
    EXPECT_EQ(s.TailinUS, 400);
    EXPECT_EQ(s.CmdTimeoutConstant, 600);
    EXPECT_EQ(s.TotalWriteConstant, 1000);
}

TEST_F(SessionTest, PresenceSwitchesFollowTheValuesWhateverTheirKind) {
    const char* key = kLineSettingsKey;
    // Presence is what counts: an empty string, a zero dword and the string "no" all turn their
    // switch on.
    ASSERT_TRUE(store().writeString(key, "SmartPI", ""));
    ASSERT_TRUE(store().writeDword(key, "AllPause", 0));
    ASSERT_TRUE(store().writeDword(key, "NoTime", 0));
    ASSERT_TRUE(store().writeString(key, "LogCommand", "no"));
    TRSSession on(options());
    EXPECT_TRUE(on.SmartPI);
    EXPECT_TRUE(on.ALLPAUSE);
    EXPECT_TRUE(on.NoTime);
    EXPECT_TRUE(on.LogCommand);

    ASSERT_TRUE(store().deleteValue(key, "SmartPI"));
    ASSERT_TRUE(store().deleteValue(key, "LogCommand"));
    // ReloadParams rereads the store into the existing session. The two deleted values turn their
    // switches off, and AllPause, still present, stays on.
    on.ReloadParams();
    EXPECT_FALSE(on.SmartPI);
    EXPECT_FALSE(on.LogCommand);
    EXPECT_TRUE(on.ALLPAUSE);
}

TEST_F(SessionTest, ValuesAreReadAndRaisedWhereTheLineNeedsIt) {
    const char* key = kLineSettingsKey;
    ASSERT_TRUE(store().writeDword(key, "ConfirmationTimeOut", 1));
    ASSERT_TRUE(store().writeDword(key, "StartTimeout", 2));
    ASSERT_TRUE(store().writeDword(key, "TailInUS", 150));
    ASSERT_TRUE(store().writeDword(key, "StopBits", 2));
    ASSERT_TRUE(store().writeDword(key, "SpeedRSS", 19200));
    ASSERT_TRUE(store().writeDword(key, "TimeoutConstant", 0));
    ASSERT_TRUE(store().writeDword(key, "CmdChecked", 0));
    ASSERT_TRUE(store().writeDword(key, "IsOneWriteFile", 1));
    ASSERT_TRUE(store().writeDword(key, "KernelRS485", 1));
    ASSERT_TRUE(store().writeString(key, "PauseFromSession", "7"));  // wrong kind: missing
    TRSSession s(options());
    // ConfirmationTimeOut 1 is read as 2 and StartTimeout 2 as 4. The next assertion shows the
    // store still holds 2, so the raised value lives only in the session.
    EXPECT_EQ(s.tmCONFIRMATION, 2);
    EXPECT_EQ(s.StartTimeOut, 4);
    EXPECT_EQ(store().readDword(key, "StartTimeout"), 2u);  // raised, not rewritten
    EXPECT_EQ(s.TailinUS, 150);
    EXPECT_EQ(s.PortDC.StopBits, 2);
    EXPECT_EQ(s.SpeedRSS, 19200);
    // SpeedRSS sets both the session's speed and the port's BaudRate.
    EXPECT_EQ(s.PortDC.BaudRate, 19200u);
    EXPECT_EQ(s.TimeoutConstant, 0);
    EXPECT_FALSE(s.CheckTranslateCommand);
    EXPECT_TRUE(s.IsOneWriteFile);
    EXPECT_TRUE(s.KernelRS485);
    // The string "7" is ignored because it is the wrong kind, and the default 5 is kept.
    EXPECT_EQ(s.PauseFromSession, 5);

    // Per-port values sit in a PORT<n> subkey under the line key. After SetComPort(3),
    // ReloadParamsForCurrentPort takes this PortBaud of 57600 over the line's 19200.
    ASSERT_TRUE(store().writeDword(std::string(key) + "\\PORT3", "PortBaud", 57600));
    s.SetComPort(3);
    s.ReloadParamsForCurrentPort();
    EXPECT_EQ(s.PortDC.BaudRate, 57600u);
}

TEST_F(SessionTest, NotReloadParamsKeepsWhatTheManagerSet) {
    TRSSession s(options());
    s.TimeoutConstant = 77;
    s.NotReloadParams = true;
    // With NotReloadParams set, Init keeps the 77 the test assigned. The device table is still
    // filled: device 5 reads type 128 in both the schedule and the device list.
    s.Init();
    EXPECT_EQ(s.TimeoutConstant, 77);
    EXPECT_EQ(s.schedule.Devices[5], 128);
    EXPECT_EQ(s.devices.GetDeviceType(5), 128);
}

TEST_F(SessionTest, PortNamesAndNumbers) {
    TRSSession s(options());
    int changes = 0;
    s.FChangeNumPort = [&](int) { ++changes; };
    s.SetComPort(9);
    EXPECT_EQ(s.GetComName(), "COM9");
    s.SetComPort(10);
    // From port 10 upward the name carries the Windows device-namespace prefix; COM9 does not.
    EXPECT_EQ(s.GetComName(), "\\\\.\\COM10");
    // FChangeNumPort fires once for each accepted number, here 9 and 10.
    EXPECT_EQ(changes, 2);
    // Out-of-range numbers set port 1 and nothing else.
    for (int bad : {0, 128, -5}) {
        // Each round starts from port 10, so falling back to 1 is visible and any extra callback
        // shows up as a change in the count.
        s.SetComPort(10);
        const int before = changes;
        s.SetComPort(bad);
        EXPECT_EQ(s.ComPort(), 1) << bad;
        EXPECT_EQ(changes, before) << bad;
    }
}

TEST_F(SessionTest, TmSendAInConsoleMode) {
    TRSSession s(options());
    s.SettmSendA(500);
    EXPECT_EQ(s.tmSendA(), 500u);
    s.FIsSuperMode = true;
    s.SettmSendA(500);
    // In console (super) mode the same 500 is stored as 1000; in normal mode it is kept as given.
    EXPECT_EQ(s.tmSendA(), 1000u);
}

TEST_F(SessionTest, MappedPortOpensAtTheLineSpeedAndIsBusyMeanwhile) {
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    mapPort(5, peer.slave());
    ASSERT_TRUE(store().writeDword(kLineSettingsKey, "SpeedRSS", 38400));
    TRSSession s(options());
    s.SetComPort(5);
    // Before OpenPort the handle is invalid and the port is not reported busy.
    EXPECT_TRUE(s.IsInvalidHandleValue());
    EXPECT_FALSE(s.CheckBusyPort());
    ASSERT_TRUE(s.OpenPort());
    EXPECT_FALSE(s.IsInvalidHandleValue());
    EXPECT_TRUE(s.CheckBusyPort());
    // For a mapped serial line the session's FCommTeral must be a TComTeral; the cast gives access
    // to the port's DCB.
    auto* serial = dynamic_cast<TComTeral*>(s.FCommTeral);
    ASSERT_NE(serial, nullptr);
    platform::DCB dcb;
    // A false return is what the test takes as a successful read before checking the speed. The
    // expected 38400 comes from SpeedRSS written above.
    ASSERT_FALSE(serial->port().getState(dcb));
    EXPECT_EQ(dcb.BaudRate, 38400u);
    // Each exchange gives the port its own waits; opening sets none.
    s.ClosePortFile();
    EXPECT_TRUE(s.IsInvalidHandleValue());
    EXPECT_FALSE(s.CheckBusyPort());
}

// Reads the whole file in binary mode, so the log text is compared byte for byte. A file that
// cannot be opened gives an empty string.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SessionTest, PortCyclesAreLoggedWhenLoggingIsOn) {
    // Logs go to a folder inside the temp directory. The folder is reset to empty at the end so
    // later tests do not write into it.
    common::TLogFile::setLogFolder(dir.path() / "logs");
    std::filesystem::create_directories(dir.path() / "logs");
    ASSERT_TRUE(store().writeDword(kLineSettingsKey, "LogCommand", 1));
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    mapPort(11, peer.slave());
    // COM12 points at a path that does not exist, which gives the failing open below.
    mapPort(12, (dir.path() / "no-such-tty").string());
    TRSSession s(options());
    s.SetComPort(11);
    // InitPort closes and reopens the port, so one call leaves the closing, reopening, opened and
    // opening lines in comport11.txt; the file is named after the port number.
    EXPECT_TRUE(s.InitPort());
    const std::string log = readAll(dir.path() / "logs" / "comport11.txt");
    for (const char* text : {"выкл порта:", "Переоткрытие порта", "Порт открыт", "открытие порта:", " err:"})
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;

    s.SetComPort(12);
    EXPECT_FALSE(s.OpenPort());
    const std::string failed = readAll(dir.path() / "logs" / "comport12.txt");
    EXPECT_NE(failed.find("Ошибка открытия:2"), std::string::npos) << failed;  // ENOENT
    common::TLogFile::setLogFolder({});
}

TEST_F(SessionTest, WorkStartsOnlyWithAnOpenPort) {
    mapPort(6, (dir.path() / "no-such-tty").string());
    TRSSession s(options());
    s.SetComPort(6);
    // The port cannot be opened, so asking for work leaves Work false, the thread suspended and
    // ClosedPort set.
    s.SetWork(true);
    EXPECT_FALSE(s.Work());
    EXPECT_TRUE(s.Thread().Suspended());
    EXPECT_TRUE(s.Thread().ClosedPort);

    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    mapPort(7, peer.slave());
    s.SetComPort(7);
    s.SetWork(true);
    EXPECT_TRUE(s.Work());
    EXPECT_FALSE(s.Thread().Suspended());
    EXPECT_FALSE(s.Thread().ClosedPort);
    // Stopping work both marks the loop as stopped and closes the port.
    s.SetWork(false);
    EXPECT_FALSE(s.Work());
    EXPECT_TRUE(s.LoopProcStoped);
    EXPECT_TRUE(s.Thread().ClosedPort);
}

// The far end goes away and comes back at the same name (a link, as the
// simulator keeps it): the failed write reopens the port, and the next
// exchange works on the new line.
TEST_F(SessionTest, FarEndGoneAndBackIsReopened) {
    auto first = std::make_unique<PtyPeer>();
    ASSERT_TRUE(first->ok());
    const auto link = dir.path() / "line";
    // A symlink keeps the mapped name fixed, so retargeting it below swaps the far end without
    // changing the store.
    std::filesystem::create_symlink(first->slave(), link);
    mapPort(8, link.string());
    TRSSession s(options());
    s.SetComPort(8);
    s.PauseFromSession = 0;
    ASSERT_TRUE(s.OpenPort());

    first->close();
    PtyPeer second;
    ASSERT_TRUE(second.ok());
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.slave(), link);

    // The write to the closed first pty fails, and this failing send is what reopens the port
    // through the link onto the second pty.
    EXPECT_FALSE(s.NewSessionSend(pollFrame(1), true));
    const Bytes answer = withTeralCrc({1, 5, 2, 0, 0});
    // The far end runs on its own thread: it reads the 7-byte request, waits 100 ms and then
    // replies, so the session has to wait for the answer rather than find it already there.
    auto far = std::async(std::launch::async, [&] {
        Bytes got = second.receive(7);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        second.send(answer);
        return got;
    });
    // Raised to 3000 so that the far end's 100 ms delay fits well inside the wait for an answer.
    s.TimeoutConstant = 3000;
    EXPECT_TRUE(s.NewSessionSend(pollFrame(1), true));
    EXPECT_EQ(far.get(), withTeralCrc({1, 6, 0, 1, 0, 1}));
    EXPECT_EQ(bytesOf(s.AnswerString), answer);
}

// The session is destroyed on the owner's thread while its polling thread
// waits for that thread: the wait ends unserved and the destructor returns.
TEST_F(SessionTest, DestroyWhileThePollingThreadWaitsOnTheOwner) {
    // With a virtual clock, queued owner work runs only when processPending is called, so the test
    // decides when, or whether, it is served.
    platform::MainThread main(platform::MainThread::Clock::Virtual);
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    mapPort(9, peer.slave());
    auto o = options();
    o.mainThread = &main;
    auto s = std::make_unique<TRSSession>(o);
    s->SetComPort(9);

    std::atomic<bool> ran{false};
    std::promise<bool> sent;
    std::atomic<bool> once{false};
    // Replaces the polling pass. The first pass sends one callback to the owner and blocks; every
    // later pass only sleeps 5 ms so the thread keeps looping.
    s->Thread().pass = [&, session = s.get()](std::stop_token) {
        if (once.exchange(true)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return;
        }
        sent.set_value(session->Owner().send([&] { ran = true; }));
    };
    s->SetWork(true);
    ASSERT_TRUE(s->Work());
    // Waits up to about 5 s for the blocked send to show up as one pending item on the main
    // thread.
    for (int i = 0; i < 5000 && main.pendingCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(main.pendingCount(), 1u);

    s.reset();  // on the loop thread, which never serves the waiting send
    // Destruction releases the blocked send with false instead of waiting for the owner to serve
    // it.
    EXPECT_FALSE(sent.get_future().get());
    main.processPending();
    // The callback queued before destruction is dropped, not run late.
    EXPECT_FALSE(ran);
}

TEST(OwnerChannelTest, ClosedChannelRunsNothing) {
    platform::MainThread main(platform::MainThread::Clock::Virtual);
    OwnerChannel channel(&main);
    int runs = 0;
    EXPECT_TRUE(channel.send([&] { ++runs; }));  // on the loop thread: inline
    EXPECT_TRUE(channel.post([&] { ++runs; }));
    // After close, both send and post refuse with false and run nothing.
    channel.close();
    EXPECT_FALSE(channel.send([&] { ++runs; }));
    EXPECT_FALSE(channel.post([&] { ++runs; }));
    main.processPending();  // the post queued before closing is dropped
    EXPECT_EQ(runs, 1);

    // A channel built without a main thread runs its work inline. send still returns true when the
    // handler throws, so the exception does not reach the caller.
    OwnerChannel inlineChannel;
    EXPECT_TRUE(inlineChannel.send([&] { throw std::runtime_error("handler failed"); }));
}

}  // namespace
}  // namespace protocol::test
