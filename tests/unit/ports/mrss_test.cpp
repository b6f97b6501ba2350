// The session manager with stopped lines: the port set it makes, AddPort's
// limits, and the re-keying period counted by its timer ticks (the frames
// are read back from each line's queue).

#include <gtest/gtest.h>

#include <vector>

#include "ports/mrss.h"
#include "ports_test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class ManagerTest : public portstest::StoreFixture {
protected:
    // Every manager gets the same store and a key source that always returns 77, so key frames can
    // be compared byte for byte.
    std::unique_ptr<ports::TMRSS> make(int language = 1) {
        ports::MrssOptions o;
        o.store = &store();
        o.language = language;
        o.drawKey = [] { return std::uint8_t{77}; };
        return std::make_unique<ports::TMRSS>(o);
    }
    static std::vector<Bytes> queued(ports::TRebuildRss& rs) {
        std::vector<Bytes> out;
        for (const auto& r : rs.commands.LoopMessage.takeAll()) out.push_back(r.Data);
        return out;
    }
};

// A new manager holds six stopped ports, COM1 to COM6, at indexes 0 to 5, and each one can be
// found again by its number. Index 6 and COM7 do not exist.
TEST_F(ManagerTest, SixStoppedPortsAtStart) {
    auto m = make();
    ASSERT_EQ(m->getCounter(), 6);
    ASSERT_EQ(m->Collection().Count(), 6);
    for (int i = 0; i < 6; ++i) {
        ports::TComPortProperty* p = m->GetOptionComPort(i);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->PropIndex, i);
        EXPECT_EQ(p->Number(), i + 1);
        EXPECT_FALSE(p->Active());
        EXPECT_FALSE(m->Port(i).Work());
        EXPECT_EQ(m->GetOptionsComPortsFromNumber(i + 1), p);
    }
    EXPECT_EQ(m->GetOptionComPort(6), nullptr);
    EXPECT_EQ(m->GetOptionsComPortsFromNumber(7), nullptr);
}

// AddPort takes only the numbers 1 to 127. A new number is added at the next index and its
// settings key is created. A number already present gives back the existing property. DelPort
// leaves the count where it was.
TEST_F(ManagerTest, AddPortTakes1To127AndReusesAPort) {
    auto m = make();
    EXPECT_EQ(m->AddPort(128), nullptr);
    EXPECT_EQ(m->AddPort(0), nullptr);
    EXPECT_EQ(m->getCounter(), 6);
    // Nothing was rebound to COM1 by the refused number.
    EXPECT_EQ(m->Port(0).ComPort(), 1);

    ports::TComPortProperty* nine = m->AddPort(9);
    ASSERT_NE(nine, nullptr);
    EXPECT_EQ(nine->Number(), 9);
    EXPECT_EQ(nine->PropIndex, 6);
    EXPECT_EQ(m->getCounter(), 7);
    EXPECT_EQ(m->Port(6).ComPort(), 9);
    EXPECT_TRUE(store().keyExists(ports::portKeyPath(9)));

    EXPECT_EQ(m->AddPort(9), nine);
    EXPECT_EQ(m->AddPort(3), m->GetOptionComPort(2));
    m->DelPort(9);
    EXPECT_EQ(m->getCounter(), 7);
}

// The count is never lowered below the six starting ports. Raising it to 8 adds COM7 and COM8 at
// indexes 6 and 7.
TEST_F(ManagerTest, CountCollectPortsIsAtLeast6) {
    auto m = make();
    m->SetCountCollectPorts(2);
    EXPECT_EQ(m->getCounter(), 6);
    m->SetCountCollectPorts(8);
    EXPECT_EQ(m->getCounter(), 8);
    EXPECT_EQ(m->GetOptionComPort(7)->Number(), 8);
}

// Turning encryption on sends a proposal right away, but only to device 3, since device 4 is
// waiting to be found. Nothing more happens for 7199 ticks. On tick 7200 COM1 gets the broadcast
// clock followed by a new proposal, and its period count goes back to 0.
TEST_F(ManagerTest, ReKeyingWithTheDefaultPeriodEvery7200Ticks) {
    auto m = make();
    ports::TComPortProperty* com1 = m->GetOptionComPort(0);
    ports::TRebuildRss& rs1 = m->Port(0);
    ports::TRebuildRss& rs2 = m->Port(1);
    rs1.schedule.Devices[3] = 8;
    rs1.schedule.Devices[4] = 8;
    rs1.PostLostDevice.set(4);
    com1->SetCodeSession(true);
    // The 77 comes from the key source that make installs.
    EXPECT_EQ(queued(rs1), (std::vector<Bytes>{{3, 6, 0, 0x11, 77, 77}}));

    for (int tick = 1; tick < 7200; ++tick) m->TimerTick();
    EXPECT_TRUE(queued(rs1).empty());
    EXPECT_TRUE(queued(rs2).empty());

    m->TimerTick();
    const auto frames1 = queued(rs1);
    ASSERT_EQ(frames1.size(), 2u);
    EXPECT_EQ(Bytes(frames1[0].begin(), frames1[0].begin() + 4), (Bytes{0, 0x0A, 0, 0x29}));
    EXPECT_EQ(frames1[1], (Bytes{3, 6, 0, 0x11, 77, 77}));
    // Without encryption of its own a port only gets the clock.
    const auto frames2 = queued(rs2);
    ASSERT_EQ(frames2.size(), 1u);
    EXPECT_EQ(frames2[0][3], 0x29);
    EXPECT_EQ(com1->NowTimeCodeSession, 0);
}

// A port on the console loop gets neither broadcast clock nor keys. That still holds with
// encryption on, a re-keying period of 1 and 60 ticks.
TEST_F(ManagerTest, ConsolePortsGetNeitherBroadcastClockNorKeys) {
    ASSERT_TRUE(store().writeString(ports::portKeyPath(2), "LOOPINTERFACE", "PKUINTERFACE1_0"));
    auto m = make();
    ports::TComPortProperty* com2 = m->GetOptionComPort(1);
    EXPECT_EQ(com2->LoopInterface(), ports::TLoopInterface::loopPKU);
    com2->SetCodeSession(true);
    com2->SetMinTimeRecodeSession(1);
    for (int tick = 0; tick < 60; ++tick) m->TimerTick();
    EXPECT_TRUE(queued(m->Port(1)).empty());
}

// Language 1 gives the Russian texts and 2 the English ones. NamePI follows the port's repeater
// setting.
TEST_F(ManagerTest, DisplayTextsFollowTheLanguage) {
    auto ru = make(1);
    EXPECT_EQ(ru->Port(0).NameLoop(), "Обмен с приборами");
    EXPECT_EQ(ru->Port(0).NamePriority(), "нормальный");
    EXPECT_EQ(ru->Port(0).NamePI(), "ПИ");
    ru.reset();
    auto en = make(2);
    EXPECT_EQ(en->Port(0).NameLoop(), "loop teral");
    EXPECT_EQ(en->Port(0).NamePriority(), "normal");
    en->GetOptionComPort(0)->SetInterfacePI(ports::TInterfacePI::piQ5100END_TO_END);
    EXPECT_EQ(en->Port(0).NamePI(), "Q5100");
}

}  // namespace
