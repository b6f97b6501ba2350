// The polling loop of a real session over a pty against the line
// simulator: discovery (background, one address at a time, foreground with
// identification), the weighted schedule as the simulator hears it, a
// silenced device lost by the rule and found again, a false device, an
// event handed to the owner once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/main_thread.h"
#include "platform/settings_store.h"
#include "protocol/device_requests.h"
#include "protocol/owner_messages.h"
#include "protocol/polling_loop.h"
#include "protocol/rs_session.h"
#include "support/session_line.h"
#include "teral_sim/simulator_thread.h"

namespace {

using protocol::OwnerMessage;
using session_line::OwnerLog;
using session_line::deviceOfType;
using teral_sim::FrameKind;
using teral_sim::FrameRecord;

// Fixture for one test at a time. Each test calls start() before touching the session. Members are
// destroyed in reverse order, so the session (declared last) goes before the thread, logs, store
// and simulator that its callbacks and options point at.
class PollingLine : public ::testing::Test {
protected:
    // deviceTimeoutSec and contractsNoAnswer go into the store as the loss rule before the session
    // is built. ownerThread becomes the session's main thread, and with nullptr none is set.
    void start(std::vector<teral_sim::DeviceConfig> devices, int deviceTimeoutSec = 15, int contractsNoAnswer = 5,
               platform::IMainThread* ownerThread = nullptr) {
        teral_sim::SimConfig config;
        config.devices = std::move(devices);
        // Room for a loaded machine between the master's write and its purge.
        config.timing.answerDelayUs = 50000;
        // The same path goes both to the simulator and into the store as the serial line, so the
        // session opens the simulator's end of the pty.
        const auto link = dir.path() / "line";
        sim = session_line::startSimulator(config, link);
        ASSERT_TRUE(sim);

        store = std::make_unique<platform::SettingsStore>(dir.storeFile());
        ASSERT_TRUE(session_line::writeSerialLine(*store, link));
        ASSERT_TRUE(session_line::writeLossRule(*store, deviceTimeoutSec, contractsNoAnswer));
        protocol::TRSSessionOptions o;
        o.store = store.get();
        o.mainThread = ownerThread;
        session = std::make_unique<protocol::TRSSession>(o);
        // Every loop message lands in the owner log, which is what owner.waitFor watches. A test
        // that replaces this handler must still call owner.add.
        session->OnLoopMessage = [this](const OwnerMessage& m) { owner.add(m); };
        // The event handler can run on another thread than the test, so events is only touched
        // under eventsMutex, here and where tests read it.
        session->OnNewEvent = [this](const common::TStringBytes& e) {
            std::lock_guard lock(eventsMutex);
            events.push_back(e.AsBytes());
        };
        // Off by default so only the one-address test walks unpolled addresses.
        session->loss.FPSearchLostDevices = false;
        // Port 4 reappears as the top byte of full addresses, e.g. (4 << 24) | (3 << 8) | 1 in the
        // key-code test.
        session->SetComPort(4);
        // The port must be open before SetWork(true) or any SearchAddress call.
        ASSERT_TRUE(session->OpenPort());
    }

    // The session is reset first so the loop stops before the main thread it posts to quits. Quit
    // and join happen only when a test created that thread. On failure the frame log and owner
    // messages are printed to show what the line saw.
    void TearDown() override {
        session.reset();
        if (mainThread) {
            mainThread->quit();
            mainRunner.join();
        }
        if (HasFailure() && sim) {
            session_line::printFrames(*sim);
            session_line::printOwnerMessages(owner.all());
        }
    }

    // Addresses of the polls the simulator heard since `after`.
    std::vector<int> polls(std::uint64_t after) {
        // Rx frames are those the simulator received, i.e. the master's requests. The size check
        // guards the read of byte 3. The 0x7F mask keeps the low seven bits as the address,
        // 1..127.
        std::vector<int> out;
        for (const FrameRecord& r : sim->log().since(after))
            if (r.kind == FrameKind::Rx && r.bytes.size() >= 4 && r.bytes[3] == protocol::kRequestPoll)
                out.push_back(r.bytes[0] & 0x7F);
        return out;
    }
    // Counts received frames with request byte 1 after `after`. It returns false if fewer than
    // `count` arrive within 30 seconds.
    bool waitPolls(std::uint64_t after, std::size_t count) {
        return sim->log().waitFor(
            after,
            [&](const std::vector<FrameRecord>& rs) {
                std::size_t n = 0;
                for (const auto& r : rs) n += r.kind == FrameKind::Rx && r.bytes.size() >= 4 && r.bytes[3] == 1;
                return n >= count;
            },
            std::chrono::steady_clock::now() + std::chrono::seconds(30));
    }

    // The line's link and the store named in TERAL_SETTINGS_STORE.
    testutil::TempStore dir{"teral-poll"};
    // Null until start() succeeds; TearDown checks it before printing.
    std::unique_ptr<teral_sim::SimulatorThread> sim;
    std::unique_ptr<platform::SettingsStore> store;
    OwnerLog owner;
    // Guards events, which the session's event handler fills.
    std::mutex eventsMutex;
    std::vector<std::vector<std::uint8_t>> events;
    // Only created by the owner-thread test; TearDown uses it being non-null to decide whether to
    // quit and join mainRunner.
    std::unique_ptr<platform::MainThread> mainThread;
    // Joined in TearDown, since destroying a joinable std::thread terminates the program.
    std::thread mainRunner;
    std::unique_ptr<protocol::TRSSession> session;
};

TEST_F(PollingLine, BackgroundSearchFindsAndIdentifiesOnlyTheDevicesThere) {
    start({deviceOfType(2, 4, 159), deviceOfType(4, 14, 102)});
    // Addresses 1 to 5 are marked before work starts, so address 3, which has no device, already
    // shows the search state.
    session->SearchInBackground(1, 5);
    EXPECT_EQ(session->schedule.Devices[3], protocol::kStateBackgroundSearch);
    session->SetWork(true);
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 2));
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 4));
    // A few more rounds: the empty addresses stay searched, never lost.
    const auto mark = sim->log().lastSeq();
    // Twelve polls after both finds give the empty addresses several more turns in which they
    // could wrongly be reported lost.
    ASSERT_TRUE(waitPolls(mark, 12));
    session->SetWork(false);

    EXPECT_EQ(session->devices.GetDeviceType(2), 4);
    EXPECT_EQ(session->devices.GetDeviceVersion(2), 159);
    EXPECT_EQ(session->devices.GetDeviceType(4), 14);
    EXPECT_EQ(session->devices.GetDeviceVersion(4), 102);
    // Identified again after a search: the return weights (type 14 gets 4).
    EXPECT_EQ(session->schedule.Devices[2], 8);
    EXPECT_EQ(session->schedule.Devices[4], 4);
    // The found address has its flag cleared, while the empty addresses 1, 3 and 5 keep theirs.
    EXPECT_FALSE(session->PostLostDevice.test(2));
    for (int a : {1, 3, 5}) {
        EXPECT_EQ(session->schedule.Devices[a], protocol::kStateBackgroundSearch) << a;
        EXPECT_TRUE(session->PostLostDevice.test(a)) << a;
    }
    // Each device is reported found exactly once, in address order, and nothing is reported lost.
    EXPECT_EQ(owner.addresses(protocol::kReasonDeviceFound), (std::vector<int>{2, 4}));
    EXPECT_TRUE(owner.addresses(protocol::kReasonDeviceLost).empty());
    EXPECT_TRUE(session->CheckAnLostDevice());
}

TEST_F(PollingLine, OneAddressSearchWalksTheUnpolledAddresses) {
    start({deviceOfType(2, 1, 120), deviceOfType(4, 13, 101)});
    // Everything above 5 is known to be empty: out of the walk.
    for (int a = 6; a <= 127; ++a) session->schedule.Devices[a] = 0;
    // Turns on the walk that the fixture switched off.
    session->loss.FPSearchLostDevices = true;
    session->SetWork(true);
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 2));
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 4));
    session->SetWork(false);
    EXPECT_EQ(session->devices.GetDeviceType(2), 1);
    EXPECT_EQ(session->devices.GetDeviceVersion(2), 120);
    EXPECT_EQ(session->schedule.Devices[2], 4);
    EXPECT_EQ(session->schedule.Devices[4], 1);  // type 13 identified again: weight 1
    EXPECT_TRUE(session->PostLostDevice.test(1));
    EXPECT_TRUE(session->PostLostDevice.test(3));
    EXPECT_FALSE(session->PostLostDevice.test(2));
    // Address 1 is flagged in PostLostDevice yet keeps the not-polled state rather than a search
    // or lost state.
    EXPECT_EQ(session->schedule.Devices[1], protocol::kStateNotPolled);
}

TEST_F(PollingLine, ForegroundSearchIdentifiesWithTheSearchWeight) {
    start({deviceOfType(5, 13, 101), deviceOfType(6, 6, 100)});
    // SearchAddress works without SetWork and returns whether a device answered. Address 7 is
    // empty and gives false.
    EXPECT_TRUE(session->SearchAddress(5));
    EXPECT_TRUE(session->SearchAddress(6));
    EXPECT_FALSE(session->SearchAddress(7));
    EXPECT_EQ(session->schedule.Devices[5], 2);  // type 13 found by a search: weight 2
    EXPECT_EQ(session->schedule.Devices[6], 0);  // type 6: known, never polled
    EXPECT_EQ(session->schedule.Devices[7], protocol::kStateNotPolled);
    EXPECT_EQ(session->devices.GetDeviceVersion(5), 101);
    // Type 6 has no slot; 5 has two.
    EXPECT_EQ(std::count(session->schedule.MainSequence.begin(), session->schedule.MainSequence.begin() + session->schedule.MainSequenceCount + 1, 6), 0);
    EXPECT_EQ(session->schedule.MainSequenceCount, 2);
}

TEST_F(PollingLine, WeightedScheduleAsTheLineHearsIt) {
    start({deviceOfType(1, 4), deviceOfType(2, 1), deviceOfType(3, 0)});
    // Identified in the foreground first, so the polls after the mark are the steady schedule and
    // not discovery.
    for (std::uint8_t a : {1, 2, 3}) ASSERT_TRUE(session->SearchAddress(a));
    // One idle slot per cycle; Rebuild runs afterwards so the schedule includes it before polling
    // starts.
    session->schedule.fSearchPriority = 1;
    session->Rebuild();
    session->SetWork(true);
    for (std::uint8_t a : {1, 2, 3}) ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, a));
    const auto mark = sim->log().lastSeq();
    // Sixty polls are five full passes of the 12 heard slots.
    ASSERT_TRUE(waitPolls(mark, 60));
    session->SetWork(false);
    // Weights 8, 4, 1 and one idle slot: T = 14, slots
    // 1 2 1 3 1 2 1 - 1 2 1 . 1 2 (idle slot 8 and empty slot 12 poll nothing).
    const std::vector<int> cycle{1, 2, 1, 3, 1, 2, 1, 1, 2, 1, 1, 2};
    std::vector<int> heard = polls(mark);
    ASSERT_GE(heard.size(), 60u);
    // More polls can arrive before SetWork(false) takes effect, so only the first 60 are compared.
    heard.resize(60);
    bool matches = false;
    // The mark can fall anywhere in the cycle, so each of the 12 rotations is tried. If the first
    // heard poll is the one to address 3, offset 3 matches.
    for (std::size_t offset = 0; offset < cycle.size() && !matches; ++offset) {
        matches = true;
        for (std::size_t i = 0; i < heard.size(); ++i)
            if (heard[i] != cycle[(offset + i) % cycle.size()]) matches = false;
    }
    EXPECT_TRUE(matches) << "polls heard do not follow the schedule";
}

TEST_F(PollingLine, SilencedDeviceIsLostByTheRuleAndFoundAgain) {
    // A one-second timeout and three unanswered polls keep the loss quick.
    start({deviceOfType(6, 4), deviceOfType(8, 1)}, /*deviceTimeoutSec=*/1, /*contractsNoAnswer=*/3);
    ASSERT_TRUE(session->SearchAddress(6));
    ASSERT_TRUE(session->SearchAddress(8));
    // The line's tables as the loss report finds them: the loop waits at its
    // safe point while the owner hears of it.
    std::uint8_t stateAtLoss = 0;
    bool lostAtLoss = false;
    // Reads the tables while the report is delivered, then still forwards to the owner log so the
    // waits below keep working.
    session->OnLoopMessage = [&](const OwnerMessage& m) {
        if (m.reason == protocol::kReasonDeviceLost && m.address == 6) {
            stateAtLoss = session->schedule.Devices[6];
            lostAtLoss = session->PostLostDevice.test(6);
        }
        owner.add(m);
    };
    session->SetWork(true);
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 6));
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 8));

    const auto mark = sim->log().lastSeq();
    ASSERT_TRUE(sim->simulator().setPresent(6, false));
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceLost, 6));
    // More than 3 unanswered polls went out before the loss.
    const std::vector<int> before = polls(mark);
    // The rule asks for 3 unanswered polls, so a loss after 3 or fewer polls to address 6 fails
    // here.
    EXPECT_GT(std::count(before.begin(), before.end(), 6), 3);
    EXPECT_EQ(stateAtLoss, protocol::kStateLost);
    EXPECT_TRUE(lostAtLoss);

    ASSERT_TRUE(sim->simulator().setPresent(6, true));
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 6, 2));
    session->SetWork(false);
    // Found again, address 6 is back at weight 8 with its lost flag cleared. Only the one loss was
    // reported.
    EXPECT_EQ(session->schedule.Devices[6], 8);
    EXPECT_FALSE(session->PostLostDevice.test(6));
    EXPECT_EQ(owner.addresses(protocol::kReasonDeviceLost), (std::vector<int>{6}));
}

TEST_F(PollingLine, FalseDeviceIsReportedAndTreatedAsLost) {
    auto odd = deviceOfType(9, 4);
    // The device's usual answer to a poll is replaced by this scripted reply.
    odd.replies[protocol::kRequestPoll] = {10, {0}};
    start({odd, deviceOfType(10, 4)});
    ASSERT_TRUE(session->SearchAddress(9));
    ASSERT_TRUE(session->SearchAddress(10));
    session->Keys.Keys[9] = 0;
    std::vector<std::uint8_t> falseDevices;
    session->OnFalseDevice = [&](std::uint8_t a) { falseDevices.push_back(a); };
    session->SetWork(true);
    ASSERT_TRUE(owner.waitFor(protocol::kReasonFalseDevice, 9));
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 10));
    session->SetWork(false);
    EXPECT_EQ(falseDevices.front(), 9);
    EXPECT_TRUE(session->PostLostDevice.test(9));
    EXPECT_EQ(session->schedule.Devices[9], protocol::kStateLost);
    // However many false-device reports came, every one names address 9.
    EXPECT_TRUE(owner.addresses(protocol::kReasonFalseDevice) == std::vector<int>(owner.addresses(protocol::kReasonFalseDevice).size(), 9));
}

TEST_F(PollingLine, EventReachesTheOwnerOnceWithItsReceipt) {
    start({deviceOfType(3, 4)});
    ASSERT_TRUE(session->SearchAddress(3));
    session->SetWork(true);
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 3));
    teral_sim::ScriptedEvent e;
    e.answerCode = protocol::kAnswerEvent;
    e.eventCode = 17;
    e.zone = 2;
    const auto mark = sim->log().lastSeq();
    ASSERT_TRUE(sim->simulator().queueEvent(3, e));
    ASSERT_TRUE(owner.waitFor(protocol::kReasonNewEvent, 3));
    // Later polls hear no event again.
    ASSERT_TRUE(waitPolls(sim->log().lastSeq(), 5));
    session->SetWork(false);
    EXPECT_EQ(owner.addresses(protocol::kReasonNewEvent), (std::vector<int>{3}));
    std::lock_guard lock(eventsMutex);
    ASSERT_EQ(events.size(), 1u);
    // Byte 2 of the handed-over event carries the answer code and byte 3 the event code.
    EXPECT_EQ(events[0][2], protocol::kAnswerEvent);
    EXPECT_EQ(events[0][3], 17);
    // Exactly one receipt request went out after the mark, matching the single event.
    int receipts = 0;
    for (const FrameRecord& r : sim->log().since(mark))
        receipts += r.kind == FrameKind::Rx && r.bytes.size() >= 4 && r.bytes[3] == protocol::kRequestReceipt;
    EXPECT_EQ(receipts, 1);
}

TEST_F(PollingLine, KeyCodeEventCompletesAWaitingReading) {
    start({deviceOfType(3, 4)});
    ASSERT_TRUE(session->SearchAddress(3));
    // The reading is registered for reader 1 of address 3 on port 4, with 777 as the id that must
    // come back with the code.
    const int index = session->DeviceListForReading.Add(protocol::fullReaderAddress(4, 0, 3, 1), 4, 777);
    ASSERT_GE(index, 0);
    std::mutex m;
    std::vector<std::uint8_t> code;
    int readAddress = 0;
    std::int64_t rpc = 0;
    session->OnReadCodeCards = [&](int address, const std::vector<std::uint8_t>& c, std::int64_t id) {
        std::lock_guard lock(m);
        readAddress = address;
        code = c;
        rpc = id;
    };
    session->SetWork(true);
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 3));
    teral_sim::ScriptedEvent e;
    e.answerCode = protocol::kAnswerEvent;
    e.eventCode = 26;
    e.zone = 1;
    // The eight bytes after the leading 0 come back reversed as the code: 0x11..0x88 becomes
    // 0x88..0x11.
    e.extra = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const auto mark = sim->log().lastSeq();
    ASSERT_TRUE(sim->simulator().queueEvent(3, e));
    ASSERT_TRUE(owner.waitFor(protocol::kReasonNewEvent, 3));
    // The reader is told that the reading is over: 43 with sub-code 5 and
    // the reader number.
    const auto isEndOfReading = [](const teral_sim::FrameRecord& r) {
        // Only an exact 7-byte frame to address 3 counts: request 43, sub-code 5, reader 1.
        return r.kind == teral_sim::FrameKind::Rx && r.bytes.size() == 7 &&
               r.bytes[0] == 3 && r.bytes[3] == 43 && r.bytes[4] == 5 && r.bytes[5] == 1;
    };
    EXPECT_TRUE(sim->log().waitFor(
        mark,
        [&](const std::vector<teral_sim::FrameRecord>& rs) {
            return std::any_of(rs.begin(), rs.end(), isEndOfReading);
        },
        std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    session->SetWork(false);
    EXPECT_EQ(owner.addresses(protocol::kReasonKeyCodeRead), (std::vector<int>{3}));
    std::lock_guard lock(m);
    EXPECT_EQ(code, (std::vector<std::uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    // (4 << 24) | (3 << 8) | 1 is the same port, address and reader given to fullReaderAddress.
    EXPECT_EQ(readAddress, (4 << 24) | (3 << 8) | 1);
    EXPECT_EQ(rpc, 777);
    // The completed reading is removed from the waiting list.
    EXPECT_EQ(session->DeviceListForReading.Count(), 0);
}

TEST_F(PollingLine, ReportsRunOnTheOwnersThread) {
    mainThread = std::make_unique<platform::MainThread>();
    // The owner's loop runs before start(), so reports posted to it during the session are
    // handled.
    mainRunner = std::thread([this] { mainThread->run(); });
    start({deviceOfType(3, 4)}, 15, 5, mainThread.get());
    std::atomic<int> onOwner{0}, elsewhere{0};
    // isLoopThread tells which thread ran the handler. The counters are atomic because that thread
    // is not the test's.
    session->OnNewDevice = [&](std::uint8_t) { (mainThread->isLoopThread() ? onOwner : elsewhere)++; };
    ASSERT_TRUE(session->SearchAddress(3));
    session->SetWork(true);
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 3));
    session->SetWork(false);
    // The new-device report runs once, and only on the owner's thread.
    EXPECT_EQ(onOwner.load(), 1);
    EXPECT_EQ(elsewhere.load(), 0);
}

}  // namespace
