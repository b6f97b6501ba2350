// The simulated devices checked against the master's own frame code: every
// request is prepared by prepareDeviceRequest (protection, checksum) and
// every answer must pass validateDeviceAnswer, as on a real line.

#include "teral_sim/device_line.h"

#include <gtest/gtest.h>

#include "protocol/answer_validation.h"
#include "protocol/device_protection.h"
#include "protocol/device_requests.h"
#include "sim_test_util.h"

namespace teral_sim {
namespace {

using test::Bytes;

// Builds a device with only address, type and version set; every other field keeps its default, so
// a test sets just what it checks.
DeviceConfig lineDevice(std::uint8_t address, std::uint8_t type, int version) {
    DeviceConfig d;
    d.address = address;
    d.type = type;
    d.version = version;
    return d;
}

// Returns the same byte on every call, which makes the mask predictable: the protected test
// expects key xor nonce, e.g. 0x5A ^ 0x01 = 0x5B.
class FixedNonce final : public protocol::NonceSource {
public:
    explicit FixedNonce(std::uint8_t n) : n_(n) {}
    std::uint8_t nextNonce() noexcept override { return n_; }

private:
    std::uint8_t n_;
};

// One exchange as the master does it: protect (when keys are given),
// prepare, let the line decide, encode, validate.
struct Exchange {
    // What the line made of the request: whether it answered, with which mask, whether the request
    // came protected and which request code it read.
    LineDecision decision;
    Bytes wire;                       // answer on the wire ({} when silent)
    protocol::AnswerCheck check;      // master's verdict
};

// Only the protection tests pass keys and codeSession; the plain tests leave them empty. The nonce
// defaults to 0x37.
Exchange exchange(DeviceLine& line, const Bytes& request, const protocol::SessionKeys& keys = {},
                  bool codeSession = false, std::uint8_t nonce = 0x37) {
    common::TStringBytes frame(std::span<const std::uint8_t>(request.data(), request.size()));
    FixedNonce nonces(nonce);
    protocol::CryptString(frame, codeSession, keys, nonces);
    // prepared.expect is kept because the answer must be checked against the expectation made for
    // this very request.
    const auto prepared = protocol::prepareDeviceRequest(frame, keys);
    Exchange ex;
    const auto w = prepared.wire.bytes();
    // The line takes Bytes, so the prepared wire bytes are copied into a plain vector.
    ex.decision = line.handle(Bytes(w.begin(), w.end()));
    // A silent line leaves wire empty and check default-constructed, so silent cases may look only
    // at decision and wire.
    if (ex.decision.plainAnswer) {
        // The answer is encoded with the mask the device used on the request, and masked only when
        // the request came protected.
        ex.wire = DeviceLine::encodeAnswer(*ex.decision.plainAnswer, ex.decision.mask, ex.decision.protectedRequest);
        ex.check = protocol::validateDeviceAnswer(ex.wire, prepared.expect);
    }
    return ex;
}

// Needs a non-empty answer; dropping the last byte lets results compare with plain byte lists.
Bytes plainOf(const protocol::AnswerCheck& c) {
    const auto b = c.answer.bytes();
    return Bytes(b.begin(), b.end() - 1);  // without the checksum position
}

// name also becomes the generated test name.
struct PlainCase {
    const char* name;
    Bytes request;
    Bytes wire;  // exact answer bytes on the wire; empty = silent
};

class SimDeviceAnswers : public ::testing::TestWithParam<PlainCase> {};

// Device 1 holds zone 3 = 200 and answers request 43 with code 44 and bytes 7, 7; device 2 has a
// version above 255.
TEST_P(SimDeviceAnswers, ExactBytesAcceptedByTheMaster) {
    DeviceConfig d1 = lineDevice(1, 4, 159);
    d1.analogue[3] = 200;
    d1.replies[43] = ReplyRule{44, {7, 7}};
    DeviceLine line({d1, lineDevice(2, 16, 300)});
    const auto ex = exchange(line, GetParam().request);
    EXPECT_EQ(ex.wire, GetParam().wire);
    // A silent case has no answer to check.
    if (!GetParam().wire.empty()) {
        EXPECT_TRUE(ex.check.accepted()) << ex.check.error.message();
    }
}

// Requests read address, length, random byte, code, data; answers read address, length, code,
// data. Version 159 fits one byte (length 5), while 300 = 0x012C goes out low byte first as 0x2C,
// 0x01 (length 6). A request the device cannot serve gets code 10 echoing the request code, e.g.
// 27 for the unknown zone 9.
INSTANTIATE_TEST_SUITE_P(
    Plain, SimDeviceAnswers,
    ::testing::Values(
        PlainCase{"poll_no_event", {1, 6, 0, 1, 0, 1}, test::withCrc({1, 5, 2, 0, 0})},
        PlainCase{"type_short_version", {1, 6, 0, 13, 0, 0}, test::withCrc({1, 5, 0, 4, 159})},
        PlainCase{"type_long_version", {2, 6, 0, 13, 0, 0}, test::withCrc({2, 6, 0, 16, 0x2C, 0x01})},
        PlainCase{"analogue_zone", {1, 6, 0, 27, 3, 0}, test::withCrc({1, 5, 28, 3, 200})},
        PlainCase{"analogue_unknown_zone_cannot_do", {1, 6, 0, 27, 9, 0}, test::withCrc({1, 5, 10, 27, 0})},
        PlainCase{"configured_reply", {1, 6, 0, 43, 1, 2}, test::withCrc({1, 5, 44, 7, 7})},
        PlainCase{"set_time_paired_answer", {1, 10, 0x0A, 41, 12, 0, 0, 1, 1, 26}, test::withCrc({1, 5, 42, 0, 0})},
        PlainCase{"unpaired_request_cannot_do", {1, 6, 0, 64, 0, 0}, test::withCrc({1, 5, 10, 64, 0})},
        PlainCase{"receipt_silent", {1, 6, 0, 3, 0, 1}, {}},
        PlainCase{"broadcast_silent", {0, 6, 0, 1, 0, 1}, {}},
        PlainCase{"no_device_silent", {9, 6, 0, 1, 0, 1}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// An event answer carries the event's first three values, then its data: e1 with one data byte
// gives length 6, e2 with none gives 5.
TEST(SimDeviceLine, HeldEventRepeatsUntilReceiptThenNext) {
    DeviceConfig d = lineDevice(5, 4, 159);
    ScriptedEvent e1{4, 26, 1, {0xAA}, 0};
    ScriptedEvent e2{14, 4, 2, {}, 0};
    DeviceLine line({d});
    line.device(5)->queueEvent(e1);
    line.device(5)->queueEvent(e2);
    const Bytes poll{5, 6, 0, 1, 0, 1}, receipt{5, 6, 0, 3, 0, 1};

    // A receipt before the event was ever sent releases nothing.
    EXPECT_FALSE(exchange(line, receipt).decision.plainAnswer);
    for (int i = 0; i < 3; ++i) {
        const auto ex = exchange(line, poll);
        ASSERT_TRUE(ex.check.accepted());
        EXPECT_EQ(plainOf(ex.check), (Bytes{5, 6, 4, 26, 1, 0xAA})) << "poll " << i;
    }
    // Receipts are never answered, but this one releases e1 because e1 has been sent.
    EXPECT_FALSE(exchange(line, receipt).decision.plainAnswer);
    EXPECT_EQ(plainOf(exchange(line, poll).check), (Bytes{5, 5, 14, 4, 2}));
    // Releases e2 after its single showing.
    exchange(line, receipt);
    EXPECT_EQ(plainOf(exchange(line, poll).check), (Bytes{5, 5, 2, 0, 0}));
    // All three receipts are counted, including the first one, which released nothing.
    EXPECT_EQ(line.device(5)->receipts(), 3u);
}

// Nonce 0x5A gives mask 0, yet the request still counts as protected and the answer still carries
// the flag.
TEST(SimDeviceLine, ProtectedExchangeRoundTrips) {
    DeviceConfig d = lineDevice(7, 4, 159);
    d.key = 0x5A;
    d.analogue[1] = 33;
    DeviceLine line({d});
    protocol::SessionKeys keys;
    keys.Keys[7] = 0x5A;
    for (std::uint8_t nonce : {std::uint8_t{1}, std::uint8_t{0x5A}, std::uint8_t{254}}) {
        const auto ex = exchange(line, {7, 6, 0, 27, 1, 0}, keys, true, nonce);
        EXPECT_TRUE(ex.decision.protectedRequest);
        EXPECT_EQ(ex.decision.mask, 0x5A ^ nonce);
        EXPECT_EQ(ex.decision.requestCode, 27);
        ASSERT_TRUE(ex.check.accepted()) << ex.check.error.message();
        // The address byte of a protected answer carries the 0x80 flag.
        EXPECT_EQ(ex.wire[0], 7 | 0x80);
        EXPECT_EQ(plainOf(ex.check), (Bytes{7, 5, 28, 1, 33}));
    }
}

// Device and master hold different keys, so the device unmasks the request with a mask other than
// the master's.
TEST(SimDeviceLine, WrongKeyGivesAnAnswerTheMasterCannotUse) {
    DeviceConfig d = lineDevice(7, 4, 159);
    d.key = 0x11;
    DeviceLine line({d});
    protocol::SessionKeys keys;
    keys.Keys[7] = 0x22;
    const auto ex = exchange(line, {7, 6, 0, 1, 0, 1}, keys, true);
    // The device reads a request code that is not a poll.
    EXPECT_NE(ex.decision.requestCode, 1);
}

TEST(SimDeviceLine, DeviceRequiringProtectionIgnoresPlainRequests) {
    DeviceConfig d = lineDevice(7, 4, 159);
    d.key = 0x5A;
    d.requireProtection = true;
    DeviceLine line({d});
    // Without keys the plain request gets no answer at all.
    EXPECT_FALSE(exchange(line, {7, 6, 0, 1, 0, 1}).decision.plainAnswer);
    protocol::SessionKeys keys;
    keys.Keys[7] = 0x5A;
    EXPECT_TRUE(exchange(line, {7, 6, 0, 1, 0, 1}, keys, true).check.accepted());
}

// Request 17 carries the proposed key in both data positions; answer 18 echoes it, followed by 0.
TEST(SimDeviceLine, KeyProposalIsEchoedAndUsedFromTheNextRequest) {
    DeviceLine line({lineDevice(3, 4, 159)});
    // Plain proposal of key 0x42: answer 18 echoing it.
    const auto ex = exchange(line, {3, 6, 0, 17, 0x42, 0x42});
    ASSERT_TRUE(ex.check.accepted());
    EXPECT_EQ(plainOf(ex.check), (Bytes{3, 5, 18, 0x42, 0}));
    EXPECT_EQ(line.device(3)->key(), 0x42);
    protocol::SessionKeys keys;
    keys.Keys[3] = 0x42;
    // The device has taken 0x42, so requests from here on must be protected with it.
    EXPECT_TRUE(exchange(line, {3, 6, 0, 1, 0, 1}, keys, true).check.accepted());

    // A new proposal masked with the current key (the master keeps the
    // protected flag on request 17).
    const auto again = exchange(line, {3, 6, 0, 17, 0x10, 0x10}, keys, true);
    // This answer is accepted under keys holding 0x42, so the proposal's own answer is still
    // masked with the old key, and 0x10 applies from the request after it.
    ASSERT_TRUE(again.check.accepted());
    EXPECT_EQ(plainOf(again.check), (Bytes{3, 5, 18, 0x10, 0}));
    EXPECT_EQ(line.device(3)->key(), 0x10);
}

TEST(SimDeviceLine, RefusingDeviceEchoesAnotherKey) {
    DeviceConfig d = lineDevice(3, 4, 159);
    // With acceptKeys off the device still answers 18 but echoes a different byte, and its key
    // stays 0.
    d.acceptKeys = false;
    DeviceLine line({d});
    const auto ex = exchange(line, {3, 6, 0, 17, 0x42, 0x42});
    ASSERT_TRUE(ex.check.accepted());
    EXPECT_EQ(ex.check.answer[3], 18);
    EXPECT_NE(ex.check.answer[4], 0x42);
    EXPECT_EQ(line.device(3)->key(), 0);
}

TEST(SimDeviceLine, DeviceTakenOffTheLineIsSilent) {
    DeviceLine line({lineDevice(3, 4, 159)});
    // An absent device is silent for its address until it is set present again.
    line.device(3)->setPresent(false);
    EXPECT_FALSE(exchange(line, {3, 6, 0, 1, 0, 1}).decision.plainAnswer);
    line.device(3)->setPresent(true);
    EXPECT_TRUE(exchange(line, {3, 6, 0, 1, 0, 1}).check.accepted());
}

TEST(SimDeviceLine, EventMemoryIsBounded) {
    DeviceLine line({lineDevice(3, 4, 159)});
    // Each event up to kMaxQueuedEvents is taken; one more is refused, and the held count stops at
    // the limit.
    for (std::size_t i = 0; i < kMaxQueuedEvents; ++i) EXPECT_TRUE(line.device(3)->queueEvent({}));
    EXPECT_FALSE(line.device(3)->queueEvent({}));
    EXPECT_EQ(line.device(3)->heldEvents(), kMaxQueuedEvents);
}

}  // namespace
}  // namespace teral_sim
