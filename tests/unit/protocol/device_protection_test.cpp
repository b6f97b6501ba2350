/*
 * Tests how requests to protected devices are made and how their answers are checked. CryptString
 * sets bit 7 of the address and fills a zero nonce byte at position 2. prepareDeviceRequest XORs
 * the bytes from position 3 on with the key's low byte XOR the nonce, appends the CRC-8 over the
 * masked bytes, and records in `expect` the mask, the plain address and the request code.
 * validateDeviceAnswer uses that record to check an answer and unmask it.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "frame_test_util.h"
#include "protocol/answer_validation.h"
#include "protocol/crc8.h"
#include "protocol/device_protection.h"
#include "protocol/frame_error.h"

namespace protocol {
namespace {

using common::TStringBytes;
using test::Bytes;
using test::FixedNonces;

class DeviceProtection : public ::testing::Test {
protected:
    DeviceProtection() {
        // Keys are indexed by device address, so addresses 5 and 6 have keys and 7 has none.
        keys.Keys[5] = 0x3C;
        keys.Keys[6] = 0x1200;  // a key whose low byte is 0: present, but masks with the nonce alone
    }
    SessionKeys keys;
    FixedNonces nonces{{0x55, 0x66}};
};

struct CryptCase {
    const char* name;
    Bytes frame;
    bool FCodeSession;
    Bytes expected;
    bool marked;
};

// Keeps test names readable.
void PrintTo(const CryptCase& c, std::ostream* os) { *os << c.name; }

class CryptStringCases : public DeviceProtection, public ::testing::WithParamInterface<CryptCase> {};

// The returned mark and the changed bytes must agree case by case. A frame that is not marked is
// left untouched.
TEST_P(CryptStringCases, MarksOnlyWhenEveryConditionHolds) {
    const CryptCase& c = GetParam();
    TStringBytes frame(c.frame);
    const bool marked = CryptString(frame, c.FCodeSession, keys, nonces);
    EXPECT_EQ(test::bytesOf(frame), c.expected);
    EXPECT_EQ(marked, c.marked);
}

// The cases show the conditions: the session is on, the address is not 0, the address has a key,
// and the frame has at least five bytes. A nonce that is already there, such as 0x21, is kept. A
// key whose low byte is 0 still counts.
INSTANTIATE_TEST_SUITE_P(
    Frames, CryptStringCases,
    ::testing::Values(
        CryptCase{"KeyedPoll", {5, 6, 0, 1, 0, 1}, true, {0x85, 6, 0x55, 1, 0, 1}, true},
        CryptCase{"NonceKept", {5, 6, 0x21, 1, 0, 1}, true, {0x85, 6, 0x21, 1, 0, 1}, true},
        CryptCase{"HighByteKeyCounts", {6, 6, 0, 1, 0, 1}, true, {0x86, 6, 0x55, 1, 0, 1}, true},
        CryptCase{"SessionOff", {5, 6, 0, 1, 0, 1}, false, {5, 6, 0, 1, 0, 1}, false},
        CryptCase{"NoKey", {7, 6, 0, 1, 0, 1}, true, {7, 6, 0, 1, 0, 1}, false},
        CryptCase{"Broadcast", {0, 6, 0, 1, 0, 1}, true, {0, 6, 0, 1, 0, 1}, false},
        CryptCase{"FourBytes", {5, 4, 0, 1}, true, {5, 4, 0, 1}, false},
        CryptCase{"FiveBytes", {5, 5, 0, 1, 0}, true, {0x85, 5, 0x55, 1, 0}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The mask is 0x3C ^ 0x55 = 0x69. Positions 3 to 5 become 1^0x69, 0x69 and 1^0x69. The flag and
// the nonce stay readable, and the checksum covers the masked bytes.
TEST_F(DeviceProtection, KeyedRequestIsMaskedFromPosition4AndChecksummedAfter) {
    const TStringBytes request = TStringBytes::of({0x85, 6, 0x55, 1, 0, 1});
    const PreparedRequest p = prepareDeviceRequest(request, keys);
    const std::uint8_t mask = 0x3C ^ 0x55;
    EXPECT_EQ(p.expect.mask, mask);
    EXPECT_EQ(p.expect.expectedAddress, 5);
    EXPECT_EQ(p.expect.requestCode, 1);
    const Bytes masked{0x85, 6, 0x55, static_cast<std::uint8_t>(1 ^ mask), mask, static_cast<std::uint8_t>(1 ^ mask)};
    EXPECT_EQ(test::bytesOf(p.wire.bytes()), test::withTeralCrc(masked));
}

// With a zero nonce the mask is 0, so the frame goes out plain while keeping the 0x85 flag.
TEST_F(DeviceProtection, FlagWithoutNonceSendsPlain) {
    const PreparedRequest p = prepareDeviceRequest(TStringBytes::of({0x85, 6, 0, 1, 0, 1}), keys);
    EXPECT_EQ(p.expect.mask, 0);
    EXPECT_EQ(test::bytesOf(p.wire.bytes()), test::withTeralCrc({0x85, 6, 0, 1, 0, 1}));
}

// Address 7 has no key, so the flag is cleared to 0x07 and the nonce 0x40 goes out without any
// masking.
TEST_F(DeviceProtection, KeylessDeviceLosesTheFlag) {
    const PreparedRequest p = prepareDeviceRequest(TStringBytes::of({0x87, 6, 0x40, 1, 0, 1}), keys);
    EXPECT_EQ(p.expect.mask, 0);
    EXPECT_EQ(p.expect.expectedAddress, 7);
    EXPECT_EQ(test::bytesOf(p.wire.bytes()), test::withTeralCrc({0x07, 6, 0x40, 1, 0, 1}));
}

// Request 17 delivers a key: it keeps the protected flag even when the
// address has no key yet, and is then masked with the nonce alone.
TEST_F(DeviceProtection, KeyDeliveryKeepsTheFlagForAKeylessDevice) {
    const PreparedRequest p = prepareDeviceRequest(TStringBytes::of({0x87, 6, 0x40, 17, 9, 9}), keys);
    EXPECT_EQ(p.expect.mask, 0x40);
    EXPECT_EQ(test::bytesOf(p.wire.bytes()), test::withTeralCrc({0x87, 6, 0x40, 17 ^ 0x40, 9 ^ 0x40, 9 ^ 0x40}));
}

// An expected address of 0 lets an answer from any address pass, here address 12.
TEST_F(DeviceProtection, Request15AcceptsAnyAddress) {
    const PreparedRequest p = prepareDeviceRequest(TStringBytes::of({9, 6, 0, 15, 0, 0}), keys);
    EXPECT_EQ(p.expect.expectedAddress, 0);
    const Bytes fromAddress12 = test::withTeralCrc({12, 6, 16, 1, 2, 3});
    EXPECT_TRUE(validateDeviceAnswer(fromAddress12, p.expect).accepted());
}

// A device as the other end: reads the masked request, answers masked.
TEST_F(DeviceProtection, MaskedExchangeRoundTrip) {
    TStringBytes request = TStringBytes::of({5, 8, 0, 27, 3, 0, 0xFF, 0x80});
    ASSERT_TRUE(CryptString(request, true, keys, nonces));
    const PreparedRequest p = prepareDeviceRequest(request, keys);

    // Device side: checksum over the wire bytes, then unmask with its key.
    const Bytes wire = test::bytesOf(p.wire.bytes());
    ASSERT_EQ(teralCrc8(std::span(wire).first(wire.size() - 1)), wire.back());
    // The device gets the same mask from its key byte and the nonce at wire position 2.
    const std::uint8_t deviceMask = static_cast<std::uint8_t>(keys.keyByte(5) ^ wire[2]);
    Bytes seen(wire.begin(), wire.end() - 1);
    for (std::size_t i = 3; i < seen.size(); ++i) seen[i] ^= deviceMask;
    EXPECT_EQ(seen, test::bytesOf(request));

    // Its answer (code 28, value 0x44) masked from position 3, checksum last.
    const Bytes plain{0x85, 6, 28, 3, 0x44, 0x00};
    Bytes masked = plain;
    for (std::size_t i = 2; i < masked.size(); ++i) masked[i] ^= deviceMask;
    const Bytes answerWire = test::withTeralCrc(masked);

    const AnswerCheck check = validateDeviceAnswer(answerWire, p.expect);
    ASSERT_TRUE(check.accepted()) << check.error.message();
    Bytes expected = plain;
    expected[0] = 5;                                               // bit 7 cleared
    expected.push_back(static_cast<std::uint8_t>(answerWire.back() ^ deviceMask));  // checksum position unmasked too
    EXPECT_EQ(test::bytesOf(check.answer), expected);
}

// Only the address and length bytes stay as they are: 0x0F is XORed into each byte from position 2
// on.
TEST(DeviceAnswerUnmask, CoversPosition3ToTheEnd) {
    Bytes answer{0x81, 6, 0x10, 0x20, 0x30, 0x40};
    unmaskDeviceAnswer(answer, 0x0F);
    EXPECT_EQ(answer, (Bytes{0x81, 6, 0x1F, 0x2F, 0x3F, 0x4F}));
}

// Seed 7 makes the 5000 draws repeatable. Each one must fall within kMinNonce to kMaxNonce.
TEST(RandomNonces, StayInRange) {
    RandomNonceSource source(7);
    for (int i = 0; i < 5000; ++i) {
        const std::uint8_t n = source.nextNonce();
        ASSERT_GE(n, kMinNonce);
        ASSERT_LE(n, kMaxNonce);
    }
}

}  // namespace
}  // namespace protocol
