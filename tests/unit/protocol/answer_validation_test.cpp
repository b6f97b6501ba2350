/*
 * Checks validateDeviceAnswer against poll expectations, mostly kPoll5 for address 5, and
 * formatAnswerRejection for the log line of a rejected answer. Each frame goes through
 * validateDeviceAnswer, and the test reads the AnswerCheck it returns: accepted(), error, value
 * and answer. isLineFault then sorts the error into line faults and the rest. The cases cover the
 * count rule tied to the second byte and the 256-byte ceiling. They also cover the top address bit
 * being cleared in an accepted answer, checksum-before-address order, and answer codes judged
 * after unmasking with the expectation's mask. Frames are built with withTeralCrc, which adds one
 * byte: 255 bytes in give 256 out.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "frame_test_util.h"
#include "protocol/answer_validation.h"
#include "protocol/frame_error.h"

namespace protocol {
namespace {

using test::Bytes;
using test::withTeralCrc;

// A plain poll to address 5.
constexpr AnswerExpectation kPoll5{1, 5, 0};

// One row of the count table: a readable name, the received bytes, and whether
// validateDeviceAnswer must accept them.
struct LengthCase {
    const char* name;
    Bytes received;
    bool accepted;
};

// Keeps test names readable.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class AnswerLength : public ::testing::TestWithParam<LengthCase> {};

// Every rejected row must fail with WrongCount, count as a line fault and leave no answer bytes
// behind.
TEST_P(AnswerLength, SixTo256BytesAndTheLengthByte) {
    const AnswerCheck c = validateDeviceAnswer(GetParam().received, kPoll5);
    EXPECT_EQ(c.accepted(), GetParam().accepted) << c.error.message();
    if (!GetParam().accepted) {
        EXPECT_EQ(c.error, FrameErrc::WrongCount);
        EXPECT_TRUE(isLineFault(c.error));
        EXPECT_TRUE(c.answer.empty());
    }
}

// Only a total size one more than byte[1] passes: six bytes with 5 are accepted, while 4 or 6
// fail. The 0x00 ending those rows is not a computed checksum, yet WrongCount is still expected;
// five bytes and empty input also fail.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerLength,
    ::testing::Values(LengthCase{"Byte2Is5With6Bytes", withTeralCrc({5, 5, 2, 0, 0}), true},
                      LengthCase{"Byte2Is4With6Bytes", {5, 4, 2, 0, 0, 0x00}, false},
                      LengthCase{"Byte2Is6With6Bytes", {5, 6, 2, 0, 0, 0x00}, false},
                      LengthCase{"FiveBytes", withTeralCrc({5, 4, 2, 0}), false},
                      LengthCase{"Empty", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A 255-byte frame with 255 in its length byte becomes 256 bytes with the checksum. The accepted
// answer equals the frame without that checksum byte, so it holds 255 bytes.
TEST(AnswerValidation, Full256ByteAnswerKeepsItsFirst255Bytes) {
    Bytes frame(255, 0x33);
    frame[0] = 5;
    frame[1] = 255;
    frame[2] = 2;
    const Bytes wire = withTeralCrc(frame);
    ASSERT_EQ(wire.size(), 256u);
    const AnswerCheck c = validateDeviceAnswer(wire, kPoll5);
    ASSERT_TRUE(c.accepted()) << c.error.message();
    EXPECT_EQ(test::bytesOf(c.answer), frame);
}

// At 257 bytes the total can never be one more than a single length byte, so the count fails
// whatever the content.
TEST(AnswerValidation, MoreThan256BytesIsRejected) {
    Bytes wire(257, 0);
    wire[1] = 0;  // a length byte cannot say 256 anyway
    EXPECT_EQ(validateDeviceAnswer(wire, kPoll5).error, FrameErrc::WrongCount);
}

// First byte 0x85 passes the address-5 check, and the answer comes back as the received bytes with
// that byte reduced to 5. The checksum byte stays at the end here, unlike the 256-byte case above.
TEST(AnswerValidation, AcceptedAnswerHasItsChecksumLastAndFlagCleared) {
    const Bytes wire = withTeralCrc({0x85, 6, 4, 17, 3, 0});
    const AnswerCheck c = validateDeviceAnswer(wire, kPoll5);
    ASSERT_TRUE(c.accepted());
    Bytes expected = wire;
    expected[0] = 5;
    EXPECT_EQ(test::bytesOf(c.answer), expected);
}

// value is the byte the check reports with its error, log is the line formatAnswerRejection must
// print for port COM3, and lineFault is the expected isLineFault result.
struct RejectCase {
    const char* name;
    Bytes received;
    AnswerExpectation expect;
    FrameErrc error;
    std::uint8_t value;
    std::string log;
    bool lineFault;
};

// Keeps test names readable.
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class AnswerRejections : public ::testing::TestWithParam<RejectCase> {};

// Every rejection, whatever its reason, must leave the answer empty.
TEST_P(AnswerRejections, ReasonValueAndLogLine) {
    const RejectCase& r = GetParam();
    const AnswerCheck c = validateDeviceAnswer(r.received, r.expect);
    EXPECT_EQ(c.error, r.error);
    EXPECT_EQ(c.value, r.value);
    EXPECT_TRUE(c.answer.empty());
    EXPECT_EQ(formatAnswerRejection("COM3", c), r.log);
    EXPECT_EQ(isLineFault(c.error), r.lineFault);
}

// A valid address-5 frame whose last byte is XORed with 0x5A, so its checksum no longer matches;
// callers call it again to get the same altered byte for value and log.
Bytes badCrc() {
    Bytes b = withTeralCrc({5, 6, 2, 0, 0, 0});
    b.back() ^= 0x5A;
    return b;
}

// The same corruption on a frame from address 9, flipping only the lowest checksum bit; since the
// error expected is BadChecksum, not WrongAddress, the checksum must be judged first.
Bytes badCrcFromOtherAddress() {
    Bytes b = withTeralCrc({9, 6, 2, 0, 0, 0});
    b.back() ^= 0x01;
    return b;
}

// Checksum failures report the received checksum byte and are line faults; address and answer-code
// refusals are not. A foreign address logs its value with the top bit dropped (0x89 gives 9). A
// count failure reports the received size (6) and prints an empty log line.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerRejections,
    ::testing::Values(
        RejectCase{"BadChecksum", badCrc(), kPoll5, FrameErrc::BadChecksum, badCrc().back(),
                   "COM3:error crc:" + std::to_string(badCrc().back()), true},
        // The checksum is checked before the address.
        RejectCase{"ChecksumBeforeAddress", badCrcFromOtherAddress(), kPoll5, FrameErrc::BadChecksum,
                   badCrcFromOtherAddress().back(),
                   "COM3:error crc:" + std::to_string(badCrcFromOtherAddress().back()), true},
        RejectCase{"OtherAddress", withTeralCrc({9, 6, 2, 0, 0, 0}), kPoll5, FrameErrc::WrongAddress, 9,
                   "COM3:error answ address:9", false},
        RejectCase{"OtherAddressProtected", withTeralCrc({0x89, 6, 2, 0, 0, 0}), kPoll5,
                   FrameErrc::WrongAddress, 9, "COM3:error answ address:9", false},
        RejectCase{"AnswerCodeNotForPoll", withTeralCrc({5, 6, 3, 0, 0, 0}), kPoll5,
                   FrameErrc::AnswerCodeRefused, 3, "COM3:error to", false},
        RejectCase{"LengthIsNotLogged", {5, 9, 2, 0, 0, 0}, kPoll5, FrameErrc::WrongCount, 6, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Every byte from index 2 is XORed with 0x69, so the answer code 2 arrives as 2 ^ 0x69. With mask
// 0x69 in the expectation it unmasks to 2 and passes; with kPoll5's zero mask the raw code is
// refused.
TEST(AnswerValidation, MaskedAnswerCodeIsJudgedAfterUnmasking) {
    const std::uint8_t mask = 0x69;
    // Answer code 2 masked to 2 ^ mask, which is not an answer to a poll.
    const Bytes wire = withTeralCrc({0x85, 6, 2 ^ mask, 0 ^ mask, 0 ^ mask, 0 ^ mask});
    EXPECT_TRUE(validateDeviceAnswer(wire, AnswerExpectation{1, 5, mask}).accepted());
    EXPECT_EQ(validateDeviceAnswer(wire, kPoll5).error, FrameErrc::AnswerCodeRefused);
}

// An expectation whose address field is 0 lets address 77 through; the checksum and answer code 16
// must still satisfy request field 15.
TEST(AnswerValidation, NoExpectedAddressAcceptsAnyAddress) {
    EXPECT_TRUE(validateDeviceAnswer(withTeralCrc({77, 6, 16, 0, 0, 0}), AnswerExpectation{15, 0, 0}).accepted());
}

}  // namespace
}  // namespace protocol
