// Values held by simulated devices: group reads (87) and single reads (67)
// answered with value records, output and parameter writes changing what
// the next read reports, values that move with the simulator's clock, and
// the "values" part of the configuration file. Every answer goes through the
// master's own answer check, as on a real line.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "protocol/answer_validation.h"
#include "protocol/device_protection.h"
#include "sim_test_util.h"
#include "teral_sim/device_line.h"
#include "teral_sim/sim_device.h"

namespace teral_sim {
namespace {

using test::Bytes;

// Little-endian IEEE bytes, lowest first: 1.0f = 0x3F800000 gives 0, 0, 0x80, 0x3F, the order the
// value records use.
Bytes floatBytes(float f) {
    const auto b = std::bit_cast<std::uint32_t>(f);
    return {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b >> 16),
            static_cast<std::uint8_t>(b >> 24)};
}

// Joins the parts in the order given, so record layouts can be written piece by piece.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A plain answer: address, length, code, data.
Bytes plainAnswer(std::uint8_t address, std::uint8_t code, const Bytes& data) {
    // The length byte is filled in last, after zero padding to five bytes, and counts the plain
    // bytes without the checksum: plainAnswer(3, 22, {}) is {3, 5, 22, 0, 0}, and plainAnswer(3,
    // 88, {12}) is {3, 5, 88, 12, 0}.
    Bytes a{address, 0, code};
    a.insert(a.end(), data.begin(), data.end());
    while (a.size() < 5) a.push_back(0);
    // Set after padding so the length includes the zeros.
    a[1] = static_cast<std::uint8_t>(a.size());
    return a;
}

// A group read as the driver sends it: address, 7 + n, random, 87, group,
// value kind, 0, indexes.
Bytes groupRead(std::uint8_t address, std::uint8_t group, std::uint8_t kind, const Bytes& indexes) {
    // The random byte is fixed at 0x3C; with 100 indexes the length byte is 107.
    Bytes r{address, static_cast<std::uint8_t>(7 + indexes.size()), 0x3C, 87, group, kind, 0};
    r.insert(r.end(), indexes.begin(), indexes.end());
    return r;
}

// The index goes low byte first: 300 = 0x012C becomes 0x2C, 0x01. 0x11 is the random byte.
Bytes singleRead(std::uint8_t address, std::uint16_t cmdIndex, std::uint8_t size) {
    return {address, 8, 0x11, 67, static_cast<std::uint8_t>(cmdIndex), static_cast<std::uint8_t>(cmdIndex >> 8), 0,
            size};
}

// As the wave test shows, an analog value reads kind, level, swing, period. Kind 3 is answered as
// a float and kind 6 as two fixed-point bytes. Discrete values read level, period; parameters read
// mode, data.
DeviceConfig valueDevice() {
    DeviceConfig d;
    d.address = 3;
    d.type = 5;
    d.values.analogInputs[1] = AnalogValue{3, 21.5, 0, 0};
    d.values.analogInputs[2] = AnalogValue{6, 20.5, 0, 0};
    d.values.analogOutputs[1] = AnalogValue{3, 0.25, 0, 0};
    d.values.discreteInputs[1] = DiscreteValue{1, 0};
    d.values.discreteInputs[2] = DiscreteValue{0, 0};
    d.values.discreteOutputs[1] = DiscreteValue{0, 0};
    d.values.discreteOutputs[2] = DiscreteValue{1, 0};
    d.values.params[300] = ParamValue{0, {1, 2, 3, 4}};
    return d;
}

// The answer the master accepts for `request` to `device`, plain (without
// its check byte); fails the test when the master would refuse it.
Bytes accepted(SimDevice& device, const Bytes& request, std::int64_t nowMs = 0) {
    // Asks the device itself, with no line in between, at simulated time nowMs.
    const auto plain = device.respond(request, nowMs);
    if (!plain) {
        ADD_FAILURE() << "no answer";
        return {};
    }
    // respond returns the plain answer, so the checksum is appended here to get wire bytes.
    const Bytes wire = test::withCrc(*plain);
    // Only address and request code are expected, so this check suits plain requests only.
    protocol::AnswerExpectation expect;
    expect.expectedAddress = request[0];
    expect.requestCode = request[3];
    const auto check = protocol::validateDeviceAnswer(wire, expect);
    EXPECT_TRUE(check.accepted()) << check.error.message();
    // On refusal the test has already failed, but the plain answer is still returned for the
    // comparison.
    return *plain;
}

// Analog records read index, kind, length, data, e.g. {1, 3, 4, float} and {2, 6, 2, 128, 20} for
// 20.5. Discrete records read index, 1, 1, level. A requested index with no held value gives no
// record.
TEST(SimDeviceValues, ReadsAnswerWithRecordsOfHeldIndexesOnly) {
    SimDevice dev(valueDevice());
    struct Case {
        const char* what;
        Bytes request;
        Bytes answer;
    } cases[] = {
        {"analog inputs: a float and a fixed point value, index 3 left out",
         groupRead(3, 4, 3, {1, 2, 3}),
         plainAnswer(3, 88, concat({{4, 1, 3, 4}, floatBytes(21.5f), {2, 6, 2, 128, 20}}))},
        {"analog outputs", groupRead(3, 5, 3, {1}), plainAnswer(3, 88, concat({{5, 1, 3, 4}, floatBytes(0.25f)}))},
        {"discrete inputs", groupRead(3, 2, 1, {1, 2}), plainAnswer(3, 88, {2, 1, 1, 1, 1, 2, 1, 1, 0})},
        {"discrete outputs", groupRead(3, 12, 1, {1, 2}), plainAnswer(3, 88, {12, 1, 1, 1, 0, 2, 1, 1, 1})},
        {"nothing held: the group byte and padding", groupRead(3, 12, 1, {7}), plainAnswer(3, 88, {12})},
        {"unknown group: cannot do that", groupRead(3, 9, 1, {1}), plainAnswer(3, 10, {87})},
        {"single read: length and data", singleRead(3, 300, 4), plainAnswer(3, 68, {4, 1, 2, 3, 4})},
        // The length is the parameter's, whatever the request asked.
        {"single read of another size", singleRead(3, 300, 2), plainAnswer(3, 68, {4, 1, 2, 3, 4})},
        {"single read of an unknown parameter", singleRead(3, 301, 4), plainAnswer(3, 10, {67})},
    };
    for (const auto& c : cases) EXPECT_EQ(accepted(dev, c.request), c.answer) << c.what;
}

TEST(SimDeviceValues, LongGroupReadKeepsWholeRecordsInOneAnswer) {
    DeviceConfig d = valueDevice();
    Bytes indexes;
    for (int i = 1; i <= 100; ++i) {
        d.values.analogInputs[static_cast<std::uint8_t>(i)] = AnalogValue{3, static_cast<double>(i), 0, 0};
        indexes.push_back(static_cast<std::uint8_t>(i));
    }
    SimDevice dev(d);
    const Bytes a = accepted(dev, groupRead(3, 4, 3, indexes));
    ASSERT_GE(a.size(), 4u);
    // The length byte counts the whole plain answer, 4 + 35 * 7 = 249, which still fits one byte.
    EXPECT_EQ(a[1], a.size());
    // Records of 7 bytes after the group byte: 35 fit in 252 data bytes.
    EXPECT_EQ(a.size(), 4u + 35 * 7);
    // The answer stops at whole records; the last one kept is index 35 with 35.0.
    EXPECT_EQ(Bytes(a.end() - 7, a.end()), concat({{35, 3, 4}, floatBytes(35.0f)}));
}

// All cases run on one device in order, so each write stays for the cases after it. A write to a
// missing output answers 10 with code 21, and the read that follows reports no record.
TEST(SimDeviceValues, WritesChangeWhatTheNextReadReports) {
    SimDevice dev(valueDevice());
    struct Case {
        const char* what;
        Bytes write;
        Bytes writeAnswer;
        Bytes read;
        Bytes readAnswer;
    } cases[] = {
        {"discrete output on", {3, 6, 0, 21, 1, 1}, plainAnswer(3, 22, {}), groupRead(3, 12, 1, {1}),
         plainAnswer(3, 88, {12, 1, 1, 1, 1})},
        {"discrete output off", {3, 6, 0, 21, 2, 0}, plainAnswer(3, 22, {}), groupRead(3, 12, 1, {2}),
         plainAnswer(3, 88, {12, 2, 1, 1, 0})},
        {"analog output: 128 and a float", concat({{3, 10, 0, 21, 1, 128}, floatBytes(-7.5f)}),
         plainAnswer(3, 22, {}), groupRead(3, 5, 3, {1}), plainAnswer(3, 88, concat({{5, 1, 3, 4}, floatBytes(-7.5f)}))},
        {"discrete output the device lacks", {3, 6, 0, 21, 9, 1}, plainAnswer(3, 10, {21}),
         groupRead(3, 12, 1, {9}), plainAnswer(3, 88, {12})},
        {"analog output the device lacks", concat({{3, 10, 0, 21, 4, 128}, floatBytes(1.0f)}),
         plainAnswer(3, 10, {21}), groupRead(3, 5, 3, {4}), plainAnswer(3, 88, {5})},
        {"parameter write replaces the data", {3, 9, 0x77, 65, 44, 1, 2, 9, 8}, plainAnswer(3, 66, {}),
         singleRead(3, 300, 2), plainAnswer(3, 68, {2, 9, 8})},
        {"parameter write adds a parameter", {3, 8, 0x01, 65, 0x34, 0x12, 0, 5}, plainAnswer(3, 66, {}),
         singleRead(3, 0x1234, 1), plainAnswer(3, 68, {1, 5})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accepted(dev, c.write), c.writeAnswer) << c.what;
        EXPECT_EQ(accepted(dev, c.read), c.readAnswer) << c.what;
    }
    // In a parameter write the byte after the index is the mode: {44, 1, 2, 9, 8} writes index
    // 300, mode 2, data 9, 8.
    EXPECT_EQ(dev.values().params.at(300).memMode, 2);

    // The special command is answered and counted, in both of its forms.
    EXPECT_EQ(accepted(dev, {3, 6, 0, 23, 0, 0}), plainAnswer(3, 24, {}));
    EXPECT_EQ(accepted(dev, {3, 7, 0, 23, 0, 0, 1}), plainAnswer(3, 24, {}));
    // Both forms are counted.
    EXPECT_EQ(dev.specialCommands(), 2u);
}

TEST(SimDeviceValues, WaveAndToggleFollowTheClock) {
    // Level 21.5, swing 2.5, period 8000.
    const AnalogValue wave{3, 21.5, 2.5, 8000};
    EXPECT_DOUBLE_EQ(analogLevel(wave, 0), 21.5);
    // At a quarter period the level is 21.5 + 2.5 = 24; at three quarters it is 21.5 - 2.5 = 19.
    EXPECT_NEAR(analogLevel(wave, 2000), 24.0, 1e-9);
    EXPECT_NEAR(analogLevel(wave, 6000), 19.0, 1e-9);
    // 1000 whole periods later the level equals the level at 2000.
    EXPECT_NEAR(analogLevel(wave, 8000 * 1000 + 2000), 24.0, 1e-9);
    EXPECT_DOUBLE_EQ(analogLevel(AnalogValue{3, 5, 2.5, 0}, 2000), 5.0);  // no period: steady

    // The level stays 0 through 2999, becomes 1 from 3000 and returns to 0 at 6000; a level of 7
    // alternates with 0 instead, showing 0 from 3000.
    const DiscreteValue toggling{0, 3000};
    EXPECT_EQ(discreteLevel(toggling, 0), 0);
    EXPECT_EQ(discreteLevel(toggling, 2999), 0);
    EXPECT_EQ(discreteLevel(toggling, 3000), 1);
    EXPECT_EQ(discreteLevel(toggling, 6000), 0);
    EXPECT_EQ(discreteLevel(DiscreteValue{7, 3000}, 3000), 0);
    EXPECT_EQ(discreteLevel(DiscreteValue{7, 3000}, 6000), 7);

    // A group read reports the level at the time passed in.
    DeviceConfig d = valueDevice();
    d.values.analogInputs[1] = wave;
    d.values.discreteInputs[1] = toggling;
    SimDevice dev(d);
    // At 2000 the float record carries 24.0, the wave's top.
    EXPECT_EQ(accepted(dev, groupRead(3, 4, 3, {1}), 2000), plainAnswer(3, 88, concat({{4, 1, 3, 4}, floatBytes(24.0f)})));
    // 3500 falls in the second 3000-wide span, so the toggling input reads 1; 6500 falls in the
    // third and reads 0.
    EXPECT_EQ(accepted(dev, groupRead(3, 2, 1, {1}), 3500), plainAnswer(3, 88, {2, 1, 1, 1, 1}));
    EXPECT_EQ(accepted(dev, groupRead(3, 2, 1, {1}), 6500), plainAnswer(3, 88, {2, 1, 1, 1, 0}));

    // A written output holds still.
    d.values.discreteOutputs[1] = toggling;
    d.values.analogOutputs[1] = wave;
    SimDevice outputs(d);
    // Writes 0 and 3.0; at 3500 and 2000 the clock alone would give 1 and 24.0.
    accepted(outputs, {3, 6, 0, 21, 1, 0});
    accepted(outputs, concat({{3, 10, 0, 21, 1, 128}, floatBytes(3.0f)}));
    EXPECT_EQ(accepted(outputs, groupRead(3, 12, 1, {1}), 3500), plainAnswer(3, 88, {12, 1, 1, 1, 0}));
    EXPECT_EQ(accepted(outputs, groupRead(3, 5, 3, {1}), 2000),
              plainAnswer(3, 88, concat({{5, 1, 3, 4}, floatBytes(3.0f)})));
}

TEST(SimDeviceValues, FixedPointRecordsCarryFractionAndIntegerPart) {
    struct Case {
        double level;
        Bytes data;
    } cases[] = {{20.5, {128, 20}}, {0, {0, 0}}, {3.999, {0, 4}}, {-4, {0, 0}}, {300, {254, 255}}, {NAN, {0, 0}}};
    // Kinds 6 and 7 share one format, the fraction in 1/256 first and the integer part second.
    // 20.5 gives 128, 20; 3.999 * 256 ≈ 1023.7 rounds to 1024, i.e. 0, 4; negatives and NaN give
    // 0, 0; 300 stops at 254, 255.
    for (const auto& c : cases) {
        EXPECT_EQ(analogRecordData(6, c.level), c.data) << c.level;
        EXPECT_EQ(analogRecordData(7, c.level), c.data) << c.level;
    }
    // Kind 3 sends the level as a float, even far beyond the fixed-point range.
    EXPECT_EQ(analogRecordData(3, 1e10), floatBytes(1e10f));
}

TEST(SimDeviceValues, ProtectedReadsRoundTripAndTheLineKeepsThePlainRequest) {
    DeviceConfig d = valueDevice();
    d.key = 0x5A;
    DeviceLine line({d});
    protocol::SessionKeys keys;
    keys.Keys[3] = 0x5A;
    Bytes request = groupRead(3, 2, 1, {1, 2});
    // Sets the protected flag on the address byte.
    request[0] |= 0x80;
    request[2] = 0x29;  // the nonce
    // prepareDeviceRequest masks the frame using the key held for address 3.
    const auto prepared = protocol::prepareDeviceRequest(common::TStringBytes(request), keys);
    const auto w = prepared.wire.bytes();
    // Time 0.
    const LineDecision decision = line.handle(Bytes(w.begin(), w.end()), 0);
    ASSERT_TRUE(decision.plainAnswer);
    EXPECT_TRUE(decision.protectedRequest);
    Bytes plainRequest = groupRead(3, 2, 1, {1, 2});
    plainRequest[2] = 0x29;  // the nonce stays: only positions 4..N are masked
    // The line reports the request with the flag cleared and the data unmasked.
    EXPECT_EQ(decision.plainRequest, plainRequest);
    // Encoded with the device's mask so the master can unmask the answer.
    const Bytes wire = DeviceLine::encodeAnswer(*decision.plainAnswer, decision.mask, true);
    const auto check = protocol::validateDeviceAnswer(wire, prepared.expect);
    ASSERT_TRUE(check.accepted()) << check.error.message();
    const auto plain = check.answer.bytes();
    EXPECT_EQ(Bytes(plain.begin(), plain.end() - 1), plainAnswer(3, 88, {2, 1, 1, 1, 1, 2, 1, 1, 0}));
}

}  // namespace
}  // namespace teral_sim
