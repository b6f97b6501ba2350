// The polling loop of a real session through the Ethernet transport: the
// converter link on the driver's side, the line simulator in converter
// mode on loopback addresses on the other, UDP in between. The discovery,
// identification, polling and event scenarios of the serial line pass
// unchanged; a line spread over two converters (127.0.0.2 and 127.0.0.3
// on one port) is discovered through both.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "ports/ethernet_teral.h"
#include "protocol/device_requests.h"
#include "protocol/owner_messages.h"
#include "protocol/rs_session.h"
#include "protocol/session_settings.h"
#include "support/session_line.h"
#include "teral_sim/converter_endpoint.h"
#include "teral_sim/simulator_thread.h"

namespace {

using protocol::OwnerMessage;
using session_line::OwnerLog;
using session_line::deviceOfType;
using teral_sim::FrameKind;
using teral_sim::FrameRecord;

// A UDP port free on every local address right now.
std::uint16_t freeUdpPort() {
    // Binding with a zeroed address and port 0 lets the kernel pick a free port on every local
    // address; if bind fails the port stays 0, which start() rejects.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        // getsockname reports the port the kernel chose, in network byte order, so ntohs converts
        // it.
        port = ntohs(a.sin_port);
    }
    ::close(s);
    // The probe socket is closed before returning so that the simulators' converters can bind the
    // same port.
    return port;
}

// Counts only frames the simulator received whose fourth byte is the poll request code; frames
// shorter than four bytes never match.
bool isPoll(const FrameRecord& r) {
    return r.kind == FrameKind::Rx && r.bytes.size() >= 4 && r.bytes[3] == protocol::kRequestPoll;
}

class ConverterLine : public ::testing::Test {
protected:
    // One simulator per entry, each behind its own converter (127.0.0.2,
    // 127.0.0.3, ...), all on one UDP port; the session on port 4 reaches
    // them through the converter transport.
    void start(std::vector<std::vector<teral_sim::DeviceConfig>> lines, int deviceTimeoutSec = 15,
               int contractsNoAnswer = 5) {
        // One port serves every converter; they differ only by loopback address, so entry i
        // listens on 127.0.0.(2+i), e.g. i = 1 gives 127.0.0.3.
        port = freeUdpPort();
        ASSERT_NE(port, 0);
        store = std::make_unique<platform::SettingsStore>(dir.storeFile());
        // The settings go under the line key with the suffix \PORT4, the same number passed to
        // SetComPort at the end of start().
        const std::string portKey = std::string(protocol::kLineSettingsKey) + "\\PORT4";
        // WORKTYPE picks the Ethernet exchange; the assertion on WorkType() after SetComPort
        // checks that the session read it.
        ASSERT_TRUE(store->writeString(portKey, "WORKTYPE", "ObmenEthernet"));
        ASSERT_TRUE(store->writeDword(portKey, "ETHWAITTIME", 100));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string ip = "127.0.0." + std::to_string(2 + i);
            teral_sim::SimConfig config;
            config.devices = lines[i];
            std::string error;
            // Each simulator runs behind its own converter endpoint on its address and the shared
            // port; on failure it returns null and fills error.
            auto sim = teral_sim::SimulatorThread::start(
                config,
                std::make_unique<teral_sim::ConverterEndpoint>(std::vector<teral_sim::ConverterAddress>{{ip, port}}),
                {}, error);
            ASSERT_TRUE(sim) << error;
            EXPECT_EQ(sim->linePath(), ip + ":" + std::to_string(port) + ";");
            sims.push_back(std::move(sim));
            // Each converter is a value conv0, conv1, ... under the ETHERNETIP subkey holding
            // "ip:port", so one port key lists every converter of the line.
            ASSERT_TRUE(store->writeString(portKey + "\\ETHERNETIP", "conv" + std::to_string(i),
                                           ip + ":" + std::to_string(port)));
        }
        ASSERT_TRUE(session_line::writeSessionTimings(*store));
        // The loss rule takes the test's timeout and no-answer count; the silenced-device test
        // lowers them to 1 s and 3 so a loss is reported quickly.
        ASSERT_TRUE(session_line::writeLossRule(*store, deviceTimeoutSec, contractsNoAnswer));
        protocol::TRSSessionOptions o;
        // The session keeps only a raw pointer to the store, which is why store is declared before
        // session and so is destroyed after it.
        o.store = store.get();
        o.makeTransport = ports::makeTeralTransport;
        session = std::make_unique<protocol::TRSSession>(o);
        // Owner messages go to owner, which the tests wait on and query by reason and device
        // address.
        session->OnLoopMessage = [this](const OwnerMessage& m) { owner.add(m); };
        // Events are copied as bytes under eventsMutex because the test body reads the same vector
        // while the session is running.
        session->OnNewEvent = [this](const common::TStringBytes& e) {
            std::lock_guard lock(eventsMutex);
            events.push_back(e.AsBytes());
        };
        session->loss.FPSearchLostDevices = false;
        session->SetComPort(4);
        ASSERT_EQ(session->WorkType(), protocol::TObmenType::ObmenEthernet);
        // The port opens only after every converter is running and registered in the store.
        ASSERT_TRUE(session->OpenPort());
    }

    void TearDown() override {
        // The session is destroyed first so that no more frames reach the logs; on failure every
        // simulator's log is printed, prefixed with its line path.
        session.reset();
        if (HasFailure())
            for (auto& sim : sims) session_line::printFrames(*sim, sim->linePath() + " ");
    }

    // Counts polls logged after the sequence number after, for up to 30 s; callers pass lastSeq()
    // so that only polls from that moment count.
    bool waitPolls(teral_sim::SimulatorThread& sim, std::uint64_t after, std::size_t count) {
        return sim.log().waitFor(
            after,
            [&](const std::vector<FrameRecord>& rs) {
                return static_cast<std::size_t>(std::count_if(rs.begin(), rs.end(), isPoll)) >= count;
            },
            std::chrono::steady_clock::now() + std::chrono::seconds(30));
    }

    // The store named in TERAL_SETTINGS_STORE.
    testutil::TempStore dir{"teral-conv"};
    std::uint16_t port = 0;
    std::vector<std::unique_ptr<teral_sim::SimulatorThread>> sims;
    std::unique_ptr<platform::SettingsStore> store;
    OwnerLog owner{std::chrono::seconds(30)};
    std::mutex eventsMutex;
    std::vector<std::vector<std::uint8_t>> events;
    std::unique_ptr<protocol::TRSSession> session;
};

TEST_F(ConverterLine, BackgroundSearchFindsAndIdentifiesOnlyTheDevicesThere) {
    start({{deviceOfType(2, 4, 159), deviceOfType(4, 14, 102)}});
    // The background search covers addresses 1 to 5; only 2 and 4 have devices.
    session->SearchInBackground(1, 5);
    session->SetWork(true);
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 2));
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 4));
    // Twelve more polls let the schedule settle before it is read.
    ASSERT_TRUE(waitPolls(*sims[0], sims[0]->log().lastSeq(), 12));
    session->SetWork(false);

    EXPECT_EQ(session->devices.GetDeviceType(2), 4);
    EXPECT_EQ(session->devices.GetDeviceVersion(2), 159);
    EXPECT_EQ(session->devices.GetDeviceType(4), 14);
    EXPECT_EQ(session->devices.GetDeviceVersion(4), 102);
    // The schedule values depend on the device type: 8 for type 4 and 4 for type 14.
    EXPECT_EQ(session->schedule.Devices[2], 8);
    EXPECT_EQ(session->schedule.Devices[4], 4);
    // Empty addresses stay in the background-search state and remain marked in PostLostDevice.
    for (int a : {1, 3, 5}) {
        EXPECT_EQ(session->schedule.Devices[a], protocol::kStateBackgroundSearch) << a;
        EXPECT_TRUE(session->PostLostDevice.test(a)) << a;
    }
    EXPECT_EQ(owner.addresses(protocol::kReasonDeviceFound), (std::vector<int>{2, 4}));
    EXPECT_TRUE(owner.addresses(protocol::kReasonDeviceLost).empty());
}

TEST_F(ConverterLine, ForegroundSearchIdentifiesWithTheSearchWeight) {
    start({{deviceOfType(5, 13, 101), deviceOfType(6, 6, 100)}});
    // A foreground search returns false for empty address 7, which stays unpolled, while found
    // devices get their type's schedule value (2 for type 13, 0 for type 6).
    EXPECT_TRUE(session->SearchAddress(5));
    EXPECT_TRUE(session->SearchAddress(6));
    EXPECT_FALSE(session->SearchAddress(7));
    EXPECT_EQ(session->schedule.Devices[5], 2);
    EXPECT_EQ(session->schedule.Devices[6], 0);
    EXPECT_EQ(session->schedule.Devices[7], protocol::kStateNotPolled);
    EXPECT_EQ(session->devices.GetDeviceVersion(5), 101);
}

TEST_F(ConverterLine, EventReachesTheOwnerOnceWithItsReceipt) {
    start({{deviceOfType(3, 4)}});
    ASSERT_TRUE(session->SearchAddress(3));
    session->SetWork(true);
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 3));
    teral_sim::ScriptedEvent e;
    e.answerCode = protocol::kAnswerEvent;
    e.eventCode = 17;
    e.zone = 2;
    auto& sim = *sims[0];
    // Only frames after this mark are counted, so the receipt check sees just this event.
    const auto mark = sim.log().lastSeq();
    ASSERT_TRUE(sim.simulator().queueEvent(3, e));
    ASSERT_TRUE(owner.waitFor(protocol::kReasonNewEvent, 3));
    // Five more polls give a repeated event or receipt time to show up before the counts are
    // checked.
    ASSERT_TRUE(waitPolls(sim, sim.log().lastSeq(), 5));
    session->SetWork(false);
    EXPECT_EQ(owner.addresses(protocol::kReasonNewEvent), (std::vector<int>{3}));
    {
        std::lock_guard lock(eventsMutex);
        ASSERT_EQ(events.size(), 1u);
        // Byte 2 of the event is the answer code and byte 3 the event code, as scripted.
        EXPECT_EQ(events[0][2], protocol::kAnswerEvent);
        EXPECT_EQ(events[0][3], 17);
    }
    int receipts = 0;
    for (const FrameRecord& r : sim.log().since(mark))
        receipts += r.kind == FrameKind::Rx && r.bytes.size() >= 4 && r.bytes[3] == protocol::kRequestReceipt;
    // Exactly one receipt shows the event was taken once and not asked for again.
    EXPECT_EQ(receipts, 1);
}

TEST_F(ConverterLine, SilencedDeviceIsLostAndFoundAgain) {
    // A 1 s timeout and 3 unanswered polls make the loss quick to reach.
    start({{deviceOfType(6, 4), deviceOfType(8, 1)}}, /*deviceTimeoutSec=*/1, /*contractsNoAnswer=*/3);
    ASSERT_TRUE(session->SearchAddress(6));
    ASSERT_TRUE(session->SearchAddress(8));
    session->SetWork(true);
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 6));
    ASSERT_TRUE(sims[0]->simulator().setPresent(6, false));
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceLost, 6));
    ASSERT_TRUE(sims[0]->simulator().setPresent(6, true));
    // The count 2 waits for the second found report for address 6, the one after the loss.
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 6, 2));
    session->SetWork(false);
    EXPECT_EQ(owner.addresses(protocol::kReasonDeviceLost), (std::vector<int>{6}));
    // Finding the device again clears its mark in PostLostDevice.
    EXPECT_FALSE(session->PostLostDevice.test(6));
}

// Every request goes to both converters; each answers for the devices
// behind it, the other stays silent.
TEST_F(ConverterLine, LineSpreadOverTwoConvertersOnOnePort) {
    start({{deviceOfType(2, 4)}, {deviceOfType(4, 1)}});
    session->SearchInBackground(1, 5);
    session->SetWork(true);
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 2));
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 4));
    // The wait is on the second converter's log, which carries the polls of device 4.
    ASSERT_TRUE(waitPolls(*sims[1], sims[1]->log().lastSeq(), 6));
    session->SetWork(false);
    EXPECT_EQ(session->devices.GetDeviceType(2), 4);
    EXPECT_EQ(session->devices.GetDeviceType(4), 1);
    // Both heard the polls of both devices.
    for (auto& sim : sims) {
        std::vector<int> heard;
        for (const FrameRecord& r : sim->log().snapshot())
            if (isPoll(r)) heard.push_back(r.bytes[0] & 0x7F);
        EXPECT_NE(std::find(heard.begin(), heard.end(), 2), heard.end()) << sim->linePath();
        EXPECT_NE(std::find(heard.begin(), heard.end(), 4), heard.end()) << sim->linePath();
    }
    EXPECT_TRUE(owner.addresses(protocol::kReasonDeviceLost).empty());
}

}  // namespace
