// The simulator's devices and the driver's own Teral frames meet here, with
// nothing between them but the master's answer check: the driver's reads
// and writes go to a simulated device (masked, as the driver's lines run),
// and the answer, as the session reports it (check byte last), goes to the
// driver's decoders. A record layout that only one side believes in fails
// here before any process is started.

#include <gtest/gtest.h>

#include "driver/core/teral_reads.h"
#include "protocol/answer_validation.h"
#include "protocol/device_protection.h"
#include "teral_sim/device_line.h"

namespace teral_sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Values = std::vector<std::optional<double>>;
using driver::TzAnswerType;

constexpr std::uint8_t kAddress = 3;
constexpr std::uint8_t kKey = 0x5A;

class DriverMeetsSim : public ::testing::Test {
protected:
    DriverMeetsSim() {
        DeviceConfig d;
        d.address = kAddress;
        d.type = 5;
        d.key = kKey;
        d.values.analogInputs[1] = AnalogValue{3, 21.5, 2.5, 8000};
        d.values.analogInputs[2] = AnalogValue{7, 12.25, 0, 0};
        d.values.analogOutputs[1] = AnalogValue{3, 0.5, 0, 0};
        d.values.discreteInputs[1] = DiscreteValue{0, 3000};
        d.values.discreteInputs[2] = DiscreteValue{1, 0};
        d.values.discreteOutputs[1] = DiscreteValue{0, 0};
        d.values.discreteOutputs[2] = DiscreteValue{1, 0};
        d.values.params[12] = ParamValue{1, {0x34, 0x12}};
        d.values.params[300] = ParamValue{0, {0, 0, 0x20, 0x41}};  // 10.0f
        line_ = std::make_unique<DeviceLine>(std::vector<DeviceConfig>{d});
        keys_.Keys[kAddress] = kKey;
    }

    // One exchange the way the session makes it: flagged, a nonce, masked;
    // the accepted answer with its check byte, or {} when refused.
    Bytes exchange(Bytes frame, std::int64_t nowMs = 0) {
        frame[0] |= 0x80;
        if (frame[2] == 0) frame[2] = 0x4D;
        const auto prepared = protocol::prepareDeviceRequest(common::TStringBytes(frame), keys_);
        const auto w = prepared.wire.bytes();
        const LineDecision d = line_->handle(Bytes(w.begin(), w.end()), nowMs);
        if (!d.plainAnswer) return {};
        const Bytes wire = DeviceLine::encodeAnswer(*d.plainAnswer, d.mask, d.protectedRequest);
        const auto check = protocol::validateDeviceAnswer(wire, prepared.expect);
        if (!check.accepted()) return {};
        const auto a = check.answer.bytes();
        return Bytes(a.begin(), a.end());
    }

    std::optional<Values> groupRead(TzAnswerType kind, int count, std::int64_t nowMs = 0) {
        const auto frame = driver::teralGroupRead(kAddress, kind, count, 0x21);
        if (!frame) return std::nullopt;
        return driver::decodeGroupAnswer(kind, count, exchange(*frame, nowMs));
    }

    static driver::TzTag tag(const char* direction, const char* type, int index, int dataType, int dataSize = 1) {
        driver::TzTag t;
        t.Direction = direction;
        t.aType = type;
        t.Index = index;
        t.CmdIndex = index;
        t.DataType = dataType;
        t.DataSize = dataSize;
        return t;
    }

    bool write(const driver::TzTag& t, std::optional<double> value, std::vector<std::int64_t> data = {}) {
        const auto frame = driver::teralWriteFrame(kAddress, t, value, data, 0x19);
        if (!frame) return false;
        const Bytes answer = exchange(*frame);
        return answer.size() > 2 && answer[2] != 10;
    }

    std::unique_ptr<DeviceLine> line_;
    protocol::SessionKeys keys_;
};

TEST_F(DriverMeetsSim, GroupReadsDecodeToTheSimulatedValues) {
    struct Case {
        const char* what;
        TzAnswerType kind;
        int count;
        std::int64_t nowMs;
        Values expected;
    } cases[] = {
        {"analog inputs: float on its wave, fixed point", TzAnswerType::atAIs, 2, 0, {21.5, 12.251}},
        {"the wave at its top", TzAnswerType::atAIs, 1, 2000, {24.0}},
        {"an index the device lacks stays empty", TzAnswerType::atAIs, 3, 0, {21.5, 12.251, std::nullopt}},
        {"analog output", TzAnswerType::atAOs, 1, 0, {0.5}},
        {"discrete inputs", TzAnswerType::atDIs, 2, 0, {0.0, 1.0}},
        {"a toggling input flipped", TzAnswerType::atDIs, 2, 3000, {1.0, 1.0}},
        {"discrete outputs", TzAnswerType::atDOs, 2, 0, {0.0, 1.0}},
    };
    for (const auto& c : cases) EXPECT_EQ(groupRead(c.kind, c.count, c.nowMs), c.expected) << c.what;
}

TEST_F(DriverMeetsSim, SingleReadsDecodeOrFailOnTheirLength) {
    const driver::TzTag two = tag("tag", "cmd", 12, 18, 2);
    const auto a = driver::decodeSingleAnswer(2, exchange(driver::teralSingleRead(kAddress, two, 0x21)));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->value, 0x1234);
    EXPECT_EQ(a->data, (Bytes{0x34, 0x12}));

    const driver::TzTag flt = tag("tag", "any", 300, 4, 4);
    const auto f = driver::decodeSingleAnswer(4, exchange(driver::teralSingleRead(kAddress, flt, 0x21)));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->value, 10.0);

    // A tag that expects another size, or a parameter the device lacks
    // ("cannot do that"), is a failed read.
    const driver::TzTag wrongSize = tag("tag", "cmd", 12, 18, 4);
    EXPECT_FALSE(driver::decodeSingleAnswer(4, exchange(driver::teralSingleRead(kAddress, wrongSize, 0))));
    const driver::TzTag unknown = tag("tag", "cmd", 13, 18, 2);
    EXPECT_FALSE(driver::decodeSingleAnswer(2, exchange(driver::teralSingleRead(kAddress, unknown, 0))));
}

TEST_F(DriverMeetsSim, DriverWritesShowInTheNextRead) {
    // Discrete outputs of data type 17: 7 and -3 both switch on, 0 off.
    const driver::TzTag relay = tag("output", "discret", 1, 17);
    struct Case {
        double value;
        double read;
    } relayCases[] = {{7, 1}, {0, 0}, {-3, 1}};
    for (const auto& c : relayCases) {
        ASSERT_TRUE(write(relay, c.value)) << c.value;
        EXPECT_EQ(groupRead(TzAnswerType::atDOs, 1), (Values{c.read})) << c.value;
    }

    driver::TzTag setPoint = tag("output", "analog", 1, 4, 4);
    setPoint.MaxValue = 50;
    ASSERT_TRUE(write(setPoint, 12.75));
    EXPECT_EQ(groupRead(TzAnswerType::atAOs, 1), (Values{12.75}));
    ASSERT_TRUE(write(setPoint, 80));  // clamped by the driver to its limit
    EXPECT_EQ(groupRead(TzAnswerType::atAOs, 1), (Values{50.0}));

    // A parameter written by the driver reads back.
    const driver::TzTag param = tag("tag", "cmd", 12, 18, 2);
    ASSERT_TRUE(write(param, 0x0102));
    const auto a = driver::decodeSingleAnswer(2, exchange(driver::teralSingleRead(kAddress, param, 0)));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->value, 0x0102);

    // The special command, value 1 and value 2.
    const driver::TzTag reset = tag("tag", "spec", 5000, 17);
    EXPECT_TRUE(write(reset, 1, {0}));
    EXPECT_TRUE(write(reset, 2, {0}));
    EXPECT_EQ(line_->device(kAddress)->specialCommands(), 2u);

    // An output the device lacks refuses the write.
    EXPECT_FALSE(write(tag("output", "discret", 9, 17), 1));
}

}  // namespace
}  // namespace teral_sim
