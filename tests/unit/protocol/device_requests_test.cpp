/*
 * Tests the device request frames: fixed request frames, the set-time request (code 41) rebuilt
 * into a 10-byte frame from a ClockTime, which requests count as strong, and which event answers
 * get a receipt. It also tests the set-time request that an answer carrying event 203 triggers and
 * the fixing of answers from type 14 devices. Frame positions count from 0: address, length, then
 * position 2, the request or answer code at 3, then its parameters.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "frame_test_util.h"
#include "protocol/device_requests.h"

namespace protocol {
namespace {

using common::TStringBytes;
using test::Bytes;

// The six fields appear in this order as bytes 4 to 9 of a set-time frame, with the year written
// as 24.
constexpr ClockTime kNoon{12, 34, 56, 7, 8, 2024};

// Every request here is six bytes with length 6. Position 3 holds the code: 1 for poll, 3 for
// receipt, 13 for type and version, and 27 with the parameter 4 at position 4.
TEST(DeviceRequests, Literals) {
    EXPECT_EQ(test::bytesOf(pollFrame(9)), (Bytes{9, 6, 0, 1, 0, 1}));
    EXPECT_EQ(test::bytesOf(receiptFrame(9)), (Bytes{9, 6, 0, 3, 0, 1}));
    EXPECT_EQ(test::bytesOf(typeAndVersionFrame(9)), (Bytes{9, 6, 0, 13, 0, 0}));
    EXPECT_EQ(test::bytesOf(analogueFrame(9, 4)), (Bytes{9, 6, 0, 27, 4, 0}));
}

// The length byte of the caller and position 2 (0x31) are both replaced. The address with its flag
// and the code 41 stay, and the time is appended.
TEST(SetTimeRewrite, RebuildsWithLengthByte10WhateverTheCallerPut) {
    for (std::uint8_t callerLength : {std::uint8_t{10}, std::uint8_t{6}, std::uint8_t{0}}) {
        TStringBytes request = TStringBytes::of({0x85, callerLength, 0x31, 41, 0, 0});
        ASSERT_TRUE(rewriteSetTimeFrame(request, kNoon));
        // The protected flag of the address stays; position 3 carries 0x0A.
        EXPECT_EQ(test::bytesOf(request), (Bytes{0x85, 10, 0x0A, 41, 12, 34, 56, 7, 8, 24}));
    }
}

// A rewrite that does not apply returns false and leaves the frame byte for byte as it was.
TEST(SetTimeRewrite, OnlyRequestCode41OfAtLeast6Bytes) {
    TStringBytes shortOne = TStringBytes::of({5, 10, 0, 41, 1});
    EXPECT_FALSE(rewriteSetTimeFrame(shortOne, kNoon));
    EXPECT_EQ(test::bytesOf(shortOne), (Bytes{5, 10, 0, 41, 1}));
    TStringBytes poll = pollFrame(5);
    EXPECT_FALSE(rewriteSetTimeFrame(poll, kNoon));
}

// Index 10 reads the year byte, which the rewrite test shows as the last of the ten bytes. Trace:
// 2000 is 0x7D0 and 0xD0 - 0xD0 = 0. 2099 is 0x833, and 0x33 - 0xD0 wraps to 0x63, which is 99.
// 2256 is 0x8D0, so it gives 0.
TEST(SetTimeFrame, YearByteIsYearMinus2000OnAByte) {
    EXPECT_EQ(setTimeFrame(1, ClockTime{0, 0, 0, 1, 1, 2000})[10], 0);
    EXPECT_EQ(setTimeFrame(1, ClockTime{0, 0, 0, 1, 1, 2099})[10], 99);
    // Low byte of the year minus 0xD0, wrapping: 2256 -> 0x00.
    EXPECT_EQ(setTimeFrame(1, ClockTime{0, 0, 0, 1, 1, 2256})[10], 0);
    EXPECT_EQ(setTimeFrame(1, kNoon).length(), 10);
}

// Codes 41 and 17 are strong and poll is not. A 3-byte frame has no code position, so it is never
// strong.
TEST(StrongCommand, SetTimeAndKeyDelivery) {
    EXPECT_TRUE(isStrongCommand(TStringBytes::of({5, 10, 0, 41, 0, 0})));
    EXPECT_TRUE(isStrongCommand(TStringBytes::of({5, 6, 0, 17, 3, 3})));
    EXPECT_FALSE(isStrongCommand(pollFrame(5)));
    EXPECT_FALSE(isStrongCommand(TStringBytes::of({5, 6, 0})));
}

struct ReceiptCase {
    std::uint8_t answerCode;
    bool NoSendConfirmation;
    bool FNoAcknowledge;
    bool receipt;
};

// Keeps test names readable.
void PrintTo(const ReceiptCase& c, std::ostream* os) { *os << "answer " << int(c.answerCode) << (c.NoSendConfirmation ? " no-confirmation" : "") << (c.FNoAcknowledge ? " FNoAcknowledge" : ""); }

class Receipts : public ::testing::TestWithParam<ReceiptCase> {};

// A receipt goes to the answering address with bit 7 cleared: 0x8B gives 11. Its frame is the same
// as receiptFrame(11).
TEST_P(Receipts, EventAnswersAreReceiptedToTheAnsweringAddress) {
    const ReceiptCase& c = GetParam();
    EXPECT_EQ(needsReceipt(c.answerCode, c.NoSendConfirmation, c.FNoAcknowledge), c.receipt);
    const TStringBytes answer = TStringBytes::of({0x8B, 6, c.answerCode, 7, 1, 0x99});
    const auto frame = receiptFor(answer, c.NoSendConfirmation, c.FNoAcknowledge);
    ASSERT_EQ(frame.has_value(), c.receipt);
    if (frame) {
        EXPECT_EQ(test::bytesOf(*frame), (Bytes{11, 6, 0, 3, 0, 1}));
    }
}

// Codes 4, 12 and 14 need a receipt, while 0, 2 and 28 do not. Either flag set stops the receipt.
INSTANTIATE_TEST_SUITE_P(Codes, Receipts,
                         ::testing::Values(ReceiptCase{4, false, false, true}, ReceiptCase{12, false, false, true},
                                           ReceiptCase{14, false, false, true}, ReceiptCase{2, false, false, false},
                                           ReceiptCase{0, false, false, false}, ReceiptCase{28, false, false, false},
                                           ReceiptCase{4, true, false, false}, ReceiptCase{12, false, true, false}),
                         [](const auto& info) {
                             const ReceiptCase& c = info.param;
                             return "Answer" + std::to_string(c.answerCode) + (c.NoSendConfirmation ? "NoConfirmation" : "") +
                                    (c.FNoAcknowledge ? "NoAcknowledge" : "");
                         });

// Answer codes 4 and 12 with event 203 give a set-time frame for address 12, with the flag of 0x8C
// removed.
TEST(ClockRequest, Event203InAnEventAnswerAsksForTheTime) {
    for (std::uint8_t code : {std::uint8_t{4}, std::uint8_t{12}}) {
        const auto frame = clockRequestFrame(TStringBytes::of({0x8C, 6, code, 203, 0, 0x11}), kNoon);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(test::bytesOf(*frame), (Bytes{12, 10, 0x0A, 41, 12, 34, 56, 7, 8, 24}));
    }
}

// Code 14 and event 202 do not trigger it. The answer needs at least five bytes.
TEST(ClockRequest, OtherAnswersDoNot) {
    EXPECT_FALSE(clockRequestFrame(TStringBytes::of({12, 6, 14, 203, 0, 0}), kNoon));
    EXPECT_FALSE(clockRequestFrame(TStringBytes::of({12, 6, 4, 202, 0, 0}), kNoon));
    EXPECT_FALSE(clockRequestFrame(TStringBytes::of({12, 6, 4, 203}), kNoon));
    // Five bytes are enough.
    EXPECT_TRUE(clockRequestFrame(TStringBytes::of({12, 6, 4, 203, 0}), kNoon));
}

struct RepairCase {
    const char* name;
    Bytes request;
    Bytes answer;
    std::uint16_t type;
    int version;
    Bytes expected;
};

// Keeps test names readable.
void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class Type14Repair : public ::testing::TestWithParam<RepairCase> {};

// Position 3 of the answer takes position 4 of the request, and the result reports whether
// anything changed. The cases show that a type 14 device with version 100 or 102 is repaired and
// version 103 is not. The answer code must be 26, the request must have at least six bytes and the
// answer at least five.
TEST_P(Type14Repair, ReplacesAnswerPosition4ByRequestPosition5) {
    const RepairCase& c = GetParam();
    TStringBytes answer(c.answer);
    const bool repaired = repairType14Answer(TStringBytes(c.request), answer, c.type, c.version);
    EXPECT_EQ(test::bytesOf(answer), c.expected);
    EXPECT_EQ(repaired, c.answer != c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Type14Repair,
    ::testing::Values(
        RepairCase{"Version102", {3, 6, 0, 25, 0x42, 0}, {3, 6, 26, 0x00, 1, 9}, 14, 102, {3, 6, 26, 0x42, 1, 9}},
        RepairCase{"Version103", {3, 6, 0, 25, 0x42, 0}, {3, 6, 26, 0x00, 1, 9}, 14, 103, {3, 6, 26, 0x00, 1, 9}},
        RepairCase{"OtherType", {3, 6, 0, 25, 0x42, 0}, {3, 6, 26, 0x00, 1, 9}, 13, 100, {3, 6, 26, 0x00, 1, 9}},
        RepairCase{"OtherAnswerCode", {3, 6, 0, 25, 0x42, 0}, {3, 6, 24, 0x00, 1, 9}, 14, 100, {3, 6, 24, 0x00, 1, 9}},
        RepairCase{"RequestOf5Bytes", {3, 5, 0, 25, 0x42}, {3, 6, 26, 0x00, 1, 9}, 14, 100, {3, 6, 26, 0x00, 1, 9}},
        RepairCase{"AnswerOf5Bytes", {3, 6, 0, 25, 0x42, 0}, {3, 5, 26, 0x00, 9}, 14, 100, {3, 5, 26, 0x42, 9}},
        RepairCase{"AnswerOf4Bytes", {3, 6, 0, 25, 0x42, 0}, {3, 4, 26, 0x00}, 14, 100, {3, 4, 26, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace protocol
