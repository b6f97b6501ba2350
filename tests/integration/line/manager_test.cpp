// The session manager over three simulated lines (COM1..COM3 mapped to three
// ptys): a found device gets its key and its clock, an access event is
// relayed to the other active lines, a device asking for the time gets it,
// the one-second figures, re-keying on the manager's timer, and a manager
// stopped and destroyed while its lines are busy.
//
// The manager's main-thread loop is a platform::MainThread with a virtual
// clock driven by the test thread (processPending, advance), except in the
// stop test, where a real loop runs on its own thread.

#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_thread.h"
#include "platform/serial_port_names.h"
#include "platform/settings_store.h"
#include "ports/mrss.h"
#include "protocol/session_settings.h"
#include "support/session_line.h"
#include "teral_sim/simulator_thread.h"

namespace {

using teral_sim::FrameKind;
using teral_sim::FrameRecord;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 3;
// The device on each line: COM1 address 3, COM2 address 5, COM3 address 7.
constexpr std::array<std::uint8_t, kLines> kAddress{3, 5, 7};
// A line passes access events of its types 4 and 16 on to its own devices
// itself; COM2's device is of a type that it does not, so whatever reaches
// COM2's devices could only come from the manager.
constexpr std::array<std::uint8_t, kLines> kType{4, 13, 4};


// The requests a line heard, as the simulator noted them after unmasking.
int heard(teral_sim::FrameLog& log, std::uint64_t after, int address, int code) {
    const std::string note = "адрес " + std::to_string(address) + ", запрос " + std::to_string(code);
    int n = 0;
    for (const FrameRecord& r : log.since(after))
        if (r.kind == FrameKind::Rx && (r.note == note || r.note.rfind(note + ",", 0) == 0 ||
                                         r.note.rfind(note + ":", 0) == 0))
            ++n;
    return n;
}

int threadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

class ManagerLines : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        const auto storePath = dir.path() / "store.ini";
        ::setenv("TERAL_SETTINGS_STORE", storePath.c_str(), 1);
        store = std::make_unique<platform::SettingsStore>(storePath);
        for (int i = 0; i < kLines; ++i) {
            teral_sim::SimConfig config;
            config.devices = {session_line::deviceOfType(kAddress[i], kType[i])};
            // Room for a loaded machine between the master's write and its purge.
            config.timing.answerDelayUs = 20000;
            teral_sim::SimulatorOptions options;
            options.link = dir.path() / ("line" + std::to_string(i + 1));
            std::string error;
            sims[i] = teral_sim::SimulatorThread::start(config, options, error);
            ASSERT_TRUE(sims[i]) << error;
            ASSERT_TRUE(store->writeString(platform::kSerialCommKey, options.link.string(), "COM" + std::to_string(i + 1)));
            const std::string key = std::string(protocol::kLineSettingsKey) + "\\PORT" + std::to_string(i + 1);
            for (const auto& [name, value] : std::vector<std::pair<const char*, std::uint32_t>>{
                     {"TimeoutConstant", 300}, {"CmdTimeoutConstant", 300}, {"IntervalTimeout", 100},
                     {"CmdIntervalTimeout", 100}, {"PauseFromSession", 0}, {"SearchLostDevices", 0}})
                ASSERT_TRUE(store->writeDword(key, name, value));
        }
    }

    void TearDown() override {
        stopManager();
        if (HasFailure()) {
            for (int i = 0; i < kLines; ++i) {
                if (!sims[i]) continue;
                for (const FrameRecord& r : sims[i]->log().snapshot())
                    std::cerr << "COM" << i + 1 << " " << teral_sim::formatFrameRecord(r) << "\n";
            }
        }
        for (auto& s : sims) s.reset();
    }

    void stopManager() {
        if (mainRunner.joinable()) {
            main->invokeAndWait([this] { mrss.reset(); });
            main->quit();
            mainRunner.join();
        }
        mrss.reset();
        main.reset();
    }

    // A manager on a virtual-clock loop driven by this thread.
    void startManager() {
        main = std::make_unique<platform::MainThread>(platform::MainThread::Clock::Virtual);
        ports::MrssOptions o;
        o.mainThread = main.get();
        o.store = store.get();
        mrss = std::make_unique<ports::TMRSS>(o);
        bindEvents();
    }

    void bindEvents() {
        mrss->OnMNewDevice = [this](ports::TRebuildRss&, std::uint8_t port, std::uint8_t addr, int type, int version,
                                    std::uint8_t sender, const void*, ports::TMRSS::TimePoint) {
            found.push_back({port, addr, type, version, sender});
        };
        mrss->OnMNewEvent = [this](ports::TRebuildRss&, std::uint8_t port, ports::TMRSS::TimePoint,
                                   const common::TStringBytes& event, std::uint8_t, const void*) {
            events.push_back({port, event.AsBytes()});
        };
        mrss->FChangeTimeRefresh = [this](ports::TRebuildRss&) { ++refreshed; };
        mrss->FChangeSpeedLoops = [this](ports::TMRSS&) { ++speedReports; };
    }

    // Searches each line's device and starts the three lines.
    void activateLines() {
        for (int i = 0; i < kLines; ++i) {
            ports::TComPortProperty* p = mrss->GetOptionsComPortsFromNumber(i + 1);
            ASSERT_NE(p, nullptr);
            p->Session()->SearchDevices(true, kAddress[i]);
            p->SetActive(true);
            ASSERT_TRUE(p->Active()) << "COM" << i + 1;
        }
        ASSERT_TRUE(pumpUntil([&] { return found.size() >= kLines; })) << "devices found: " << found.size();
    }

    // Runs the manager's loop until `done` or 30 s have passed.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto limit = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < limit) {
            main->processPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        main->processPending();
        return done();
    }

    bool pumpUntilHeard(int line, std::uint64_t after, int address, int code, int times = 1) {
        return pumpUntil([&] { return heard(sims[line]->log(), after, address, code) >= times; });
    }

    struct Found {
        int port, addr, type, version, sender;
    };
    struct Event {
        int port;
        std::vector<std::uint8_t> bytes;
    };

    testutil::TempDir dir{"teral-mrss"};
    std::unique_ptr<platform::SettingsStore> store;
    std::array<std::unique_ptr<teral_sim::SimulatorThread>, kLines> sims;
    std::unique_ptr<platform::MainThread> main;
    std::thread mainRunner;
    std::unique_ptr<ports::TMRSS> mrss;
    std::vector<Found> found;
    std::vector<Event> events;
    int refreshed = 0;
    int speedReports = 0;
};

constexpr int kRequestKey = 17;
constexpr int kRequestSetTime = 41;
constexpr int kRequestRelay = 0x2B;

TEST_F(ManagerLines, FoundDevicesGetTheirKeyAndClock) {
    startManager();
    activateLines();
    for (const Found& f : found) {
        EXPECT_EQ(f.addr, kAddress[static_cast<std::size_t>(f.port - 1)]);
        EXPECT_EQ(f.type, kType[static_cast<std::size_t>(f.port - 1)]);
        EXPECT_EQ(f.version, 159);
        EXPECT_EQ(f.sender, ports::TMRSS::kSenderDevice);
    }
    for (int i = 0; i < kLines; ++i) {
        SCOPED_TRACE("COM" + std::to_string(i + 1));
        EXPECT_TRUE(pumpUntilHeard(i, 0, kAddress[i], kRequestKey));
        EXPECT_TRUE(pumpUntilHeard(i, 0, kAddress[i], kRequestSetTime));
        // The key went out after the device was identified, and it took it.
        const auto state = sims[i]->simulator().deviceState(kAddress[i]);
        ASSERT_TRUE(state);
        EXPECT_NE(state->key, 0);
    }
}

TEST_F(ManagerLines, AccessEventOnCom2IsRelayedToTheOtherActiveLines) {
    startManager();
    activateLines();
    std::array<std::uint64_t, kLines> mark{};
    for (int i = 0; i < kLines; ++i) mark[i] = sims[i]->log().lastSeq();

    teral_sim::ScriptedEvent access;
    access.answerCode = 4;
    access.eventCode = 32;
    access.zone = 1;
    access.extra = {0, 0x11, 0x22};
    ASSERT_TRUE(sims[1]->simulator().queueEvent(kAddress[1], access));
    ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events.front().port, 2);
    EXPECT_EQ(events.front().bytes[3], 32);
    EXPECT_TRUE(pumpUntilHeard(0, mark[0], 0, kRequestRelay));
    EXPECT_TRUE(pumpUntilHeard(2, mark[2], 0, kRequestRelay));

    // COM3 now refuses relays: the next one reaches COM1 only.
    mrss->GetOptionsComPortsFromNumber(3)->Session()->setNoTranslateWalk(true);
    for (int i = 0; i < kLines; ++i) mark[i] = sims[i]->log().lastSeq();
    ASSERT_TRUE(sims[1]->simulator().queueEvent(kAddress[1], access));
    ASSERT_TRUE(pumpUntil([&] { return events.size() >= 2; }));
    EXPECT_TRUE(pumpUntilHeard(0, mark[0], 0, kRequestRelay));
    // A few more polls on every line after that, then nothing relayed to the
    // source or the refusing line.
    for (int i : {1, 2}) {
        const auto after = sims[i]->log().lastSeq();
        EXPECT_TRUE(pumpUntilHeard(i, after, kAddress[i], 1, 5));
    }
    EXPECT_EQ(heard(sims[1]->log(), 0, 0, kRequestRelay), 0);
    EXPECT_EQ(heard(sims[2]->log(), mark[2], 0, kRequestRelay), 0);
}

TEST_F(ManagerLines, ClockRequestEventBringsTheClock) {
    startManager();
    activateLines();
    const auto mark = sims[0]->log().lastSeq();
    teral_sim::ScriptedEvent clock;
    clock.answerCode = 4;
    clock.eventCode = 203;
    ASSERT_TRUE(sims[0]->simulator().queueEvent(kAddress[0], clock));
    ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events.front().bytes[3], 203);
    // One set-time frame is the line's own answer to the request, the other
    // the manager's.
    EXPECT_TRUE(pumpUntilHeard(0, mark, kAddress[0], kRequestSetTime, 2));
}

TEST_F(ManagerLines, OneSecondFigures) {
    startManager();
    activateLines();
    // Some polls on every line.
    for (int i = 0; i < kLines; ++i) {
        const auto after = sims[i]->log().lastSeq();
        ASSERT_TRUE(pumpUntilHeard(i, after, kAddress[i], 1, 3));
    }
    main->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(refreshed, kLines);
    EXPECT_GT(mrss->TotalSpeedLoop, 0);
    for (int i = 0; i < kLines; ++i) EXPECT_GT(mrss->GetOptionsComPortsFromNumber(i + 1)->Session()->getSpeedLoop(), 0);
    // Every poll answered: from nothing to 100 %, which the owner hears of.
    EXPECT_EQ(mrss->ProcGoodSpeed, 100);
    EXPECT_EQ(speedReports, 1);
}

TEST_F(ManagerLines, ReKeyingAndClockBroadcastOnTheTimer) {
    startManager();
    activateLines();
    for (int i = 0; i < kLines; ++i) {
        ports::TComPortProperty* p = mrss->GetOptionsComPortsFromNumber(i + 1);
        p->SetCodeSession(true);
        p->SetMinTimeRecodeSession(1);
        p->NowTimeCodeSession = 0;
    }
    // Let the keys of switching encryption on go out first.
    for (int i = 0; i < kLines; ++i) ASSERT_TRUE(pumpUntilHeard(i, 0, kAddress[i], kRequestKey, 2));
    std::array<std::uint64_t, kLines> mark{};
    for (int i = 0; i < kLines; ++i) mark[i] = sims[i]->log().lastSeq();
    main->advance(std::chrono::seconds(60));
    for (int i = 0; i < kLines; ++i) {
        SCOPED_TRACE("COM" + std::to_string(i + 1));
        EXPECT_TRUE(pumpUntilHeard(i, mark[i], 0, kRequestSetTime));
        EXPECT_TRUE(pumpUntilHeard(i, mark[i], kAddress[i], kRequestKey));
    }
}

TEST_F(ManagerLines, StopAndDestroyWhileTheLinesAreBusy) {
    main = std::make_unique<platform::MainThread>(platform::MainThread::Clock::Real);
    mainRunner = std::thread([this] { main->run(); });
    const int threadsBefore = threadCount();
    std::atomic<int> foundCount{0};
    ASSERT_TRUE(main->invokeAndWait([&] {
        ports::MrssOptions o;
        o.mainThread = main.get();
        o.store = store.get();
        mrss = std::make_unique<ports::TMRSS>(o);
        mrss->OnMNewDevice = [&](ports::TRebuildRss&, std::uint8_t, std::uint8_t, int, int, std::uint8_t,
                                 const void*, ports::TMRSS::TimePoint) { ++foundCount; };
        for (int i = 0; i < kLines; ++i) {
            ports::TComPortProperty* p = mrss->GetOptionsComPortsFromNumber(i + 1);
            p->Session()->SearchDevices(true, 0);  // every address: long rounds
            p->SetActive(true);
        }
    }));
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (foundCount < kLines && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(foundCount.load(), kLines);
    // Queue commands on every line so each is in an exchange when it stops.
    ASSERT_TRUE(main->invokeAndWait([&] {
        for (int i = 0; i < kLines; ++i) {
            auto* rs = mrss->GetOptionsComPortsFromNumber(i + 1)->Session();
            for (int n = 0; n < 20; ++n)
                rs->mCommandRSS(1, 0, common::TStringBytes::of({kAddress[i], 6, 0, 13, 0, 0}), 0, nullptr, 0, 0);
        }
    }));
    for (int i = 0; i < kLines; ++i) {
        const auto after = sims[i]->log().lastSeq();
        ASSERT_TRUE(sims[i]->log().waitFor(
            after, [](const std::vector<FrameRecord>& rs) { return rs.size() >= 4; }, Clock::now() + std::chrono::seconds(30)));
    }
    EXPECT_GT(threadCount(), threadsBefore);
    ASSERT_TRUE(main->invokeAndWait([this] { mrss.reset(); }));
    // Every polling thread has ended with its session.
    EXPECT_EQ(threadCount(), threadsBefore);
    main->quit();
    mainRunner.join();
}

TEST_F(ManagerLines, PortKeysExistAfterStartAndDestructionWritesNothing) {
    startManager();
    for (int n = 1; n <= 6; ++n) {
        const std::string key = std::string(protocol::kLineSettingsKey) + "\\PORT" + std::to_string(n);
        EXPECT_TRUE(store->keyExists(key)) << key;
        EXPECT_EQ(store->readString(key, "LOOPINTERFACE"), std::optional<std::string>("STANDART")) << key;
        EXPECT_FALSE(store->valueExists(key, "PortBaud")) << key;
    }
    // COM1's own time-outs were written back as read.
    EXPECT_EQ(store->readDword(std::string(protocol::kLineSettingsKey) + "\\PORT1", "TimeoutConstant"),
              std::optional<std::uint32_t>(300));
    ASSERT_TRUE(store->deleteKey(std::string(protocol::kLineSettingsKey) + "\\PORT5"));
    mrss.reset();
    EXPECT_FALSE(store->keyExists(std::string(protocol::kLineSettingsKey) + "\\PORT5"));
}

}  // namespace

namespace {

// What the manager's thread hands a working line runs on the line's polling
// thread (which owns the device table and the lost set); a stopped line
// takes it at once.
TEST_F(ManagerLines, WorkForAWorkingLineRunsOnItsPollingThread) {
    startManager();
    activateLines();
    ports::TRebuildRss& working = mrss->Port(0);
    ASSERT_TRUE(working.getWork());
    std::mutex m;
    std::optional<std::thread::id> ranOn;
    working.RunInLoop([&] {
        std::lock_guard lock(m);
        ranOn = std::this_thread::get_id();
    });
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(m);
        return ranOn.has_value();
    }));
    EXPECT_NE(*ranOn, std::this_thread::get_id());

    ports::TRebuildRss& stopped = mrss->Port(5);
    ASSERT_FALSE(stopped.getWork());
    bool ranAtOnce = false;
    const std::thread::id caller = std::this_thread::get_id();
    stopped.RunInLoop([&] { ranAtOnce = std::this_thread::get_id() == caller; });
    EXPECT_TRUE(ranAtOnce);
}

}  // namespace
