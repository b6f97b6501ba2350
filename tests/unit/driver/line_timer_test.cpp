/*
 * Tests how a TzLine's device timer decides which devices to read on each tick, and how LineStart
 * and LineStop open and close ports and timers according to the line type. Every test drives one
 * line on port 4 through a shared FakeRuntime, which records each read as a pair of port and
 * device address, and counts started and stopped ports and running timers. A test calls makeLine
 * first, then adds devices, then calls ticks; ticks feeds exactly kDeviceTimerMs per call, so a
 * device's Freq turns into a period counted in ticks.
 */
#include "driver/core/tz_line.h"

#include <gtest/gtest.h>

#include "driver_test_util.h"

namespace {

using driver::TzLine;

class LineTimerTest : public ::testing::Test {
protected:
    // Replaces any earlier line. The old line is destroyed here, and the last test shows a
    // destroyed line stops its timer. SetLineTypeQuiet is used so that setting the type starts
    // nothing; the start and stop test shows that SetLineType restarts a line that is running.
    TzLine& makeLine(int type, bool enabled) {
        line = std::make_unique<TzLine>(&runtime);
        line->SetPort(4);
        line->SetLineTypeQuiet(type);
        line->Enabled = enabled;
        return *line;
    }
    // Must follow makeLine, because it adds to the current line. Devices are kept in the order
    // they are added, and reads that fall on the same tick follow that order.
    driver::TzDevice& device(int address, int freq, bool ready = true) {
        auto& d = line->AddDevice(address);
        d.Freq = freq;
        d.Ready = ready;
        return d;
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) line->DeviceTimerTick(driver::kDeviceTimerMs);
    }

    drivertest::FakeRuntime runtime;
    std::unique_ptr<TzLine> line;
};

// From the expected list, a Freq of 20 is read every second tick and a Freq of 30 every third
// tick, so tick 6 reads both devices.
TEST_F(LineTimerTest, TeralDevicesAreReadWhenTheirPeriodComes) {
    makeLine(driver::kLineTeral, true);
    device(1, 30);
    device(2, 20);
    device(3, 10, false);  // no template applied: never read
    ticks(6);
    // Ticks 2 (2), 3 (1), 4 (2), 6 (1 then 2, in list order).
    const std::vector<std::pair<int, int>> expected = {{4, 2}, {4, 1}, {4, 2}, {4, 1}, {4, 2}};
    // Each pair is (port, address): the port is 4 and the second value is the device address.
    EXPECT_EQ(runtime.reads, expected);
}

// While a local read is outstanding, the tick neither reads nor advances FreqCounter. The period
// then starts fresh: after the flag is cleared, two ticks are needed for the one read of a Freq-20
// device.
TEST_F(LineTimerTest, NothingIsCountedWhileALocalReadIsOutstanding) {
    makeLine(driver::kLineTeral, true);
    auto& d = device(1, 20);
    runtime.localReads = true;
    ticks(5);
    EXPECT_TRUE(runtime.reads.empty());
    EXPECT_EQ(d.FreqCounter, 0);
    runtime.localReads = false;
    ticks(2);
    EXPECT_EQ(runtime.reads.size(), 1u);
}

// A Freq of 0 means the device is read on every tick. A read still waits while the device
// IsLocked, and also while ModbusAnswersPending is nonzero, even when the device itself is
// unlocked.
TEST_F(LineTimerTest, ModbusDeviceWithoutPeriodIsReadEveryTickOnceItsReadIsDone) {
    makeLine(driver::kLineModbus, true);
    auto& d = device(1, 0);
    ticks(1);
    EXPECT_EQ(runtime.reads.size(), 1u);
    EXPECT_TRUE(d.IsLocked);  // until its answer is in
    ticks(3);
    EXPECT_EQ(runtime.reads.size(), 1u);
    d.IsLocked = false;
    ticks(1);
    EXPECT_EQ(runtime.reads.size(), 2u);
    d.IsLocked = false;
    line->ModbusAnswersPending = 1;
    ticks(3);
    EXPECT_EQ(runtime.reads.size(), 2u);
    line->ModbusAnswersPending = 0;
    ticks(1);
    EXPECT_EQ(runtime.reads.size(), 3u);
}

TEST_F(LineTimerTest, DisabledAndTransparentLinesReadNothing) {
    // runtime is not reset between iterations, so a read in any case also fails the checks of the
    // cases after it.
    for (const auto& [type, enabled] : {std::pair{driver::kLineTeral, false},
                                        std::pair{driver::kLineModbus, false},
                                        std::pair{driver::kLineTransparent, true}}) {
        makeLine(type, enabled);
        device(1, 0);
        ticks(3);
        EXPECT_TRUE(runtime.reads.empty()) << type;
    }
}

// A Teral line starts its Teral port and one device timer; LineStop undoes both.
TEST_F(LineTimerTest, StartAndStopByLineType) {
    makeLine(driver::kLineTeral, true);
    EXPECT_TRUE(line->LineStart());
    EXPECT_EQ(runtime.teralStarted, std::vector<int>{4});
    EXPECT_EQ(runtime.timersRunning, 1);
    line->LineStop();
    EXPECT_EQ(runtime.teralStopped, std::vector<int>{4});
    EXPECT_EQ(runtime.timersRunning, 0);

    // Changing the type stops the line and starts it as the new type.
    line->LineStart();
    // On a running line this stops the Teral port, which makes the second entry in teralStopped,
    // and then opens a free port for the transparent type.
    line->SetLineType(driver::kLineTransparent);
    EXPECT_EQ(runtime.teralStopped.size(), 2u);
    EXPECT_EQ(runtime.freeStarted, std::vector<int>{4});
    EXPECT_EQ(runtime.timersRunning, 0);  // transparent lines have no device timer
    line->LineStop();
    EXPECT_EQ(runtime.freeStopped, std::vector<int>{4});
}

// A free port that fails to open makes LineStart return false and leaves IsBad set.
TEST_F(LineTimerTest, FreePortThatFailsMarksTheLineBad) {
    makeLine(driver::kLineModbus, true);
    runtime.freePortOpens = false;
    EXPECT_FALSE(line->LineStart());
    EXPECT_TRUE(line->IsBad);
}

// A disabled Modbus line still counts as started and keeps its timer, but opens no free port.
TEST_F(LineTimerTest, DisabledModbusLineKeepsItsTimerButOpensNoPort) {
    makeLine(driver::kLineModbus, false);
    EXPECT_TRUE(line->LineStart());
    EXPECT_TRUE(runtime.freeStarted.empty());
    EXPECT_EQ(runtime.timersRunning, 1);
    line.reset();  // the line's timer goes with it
    EXPECT_EQ(runtime.timersRunning, 0);
}

}  // namespace
