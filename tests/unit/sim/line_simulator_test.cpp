// The simulator on a real pty, driven from the master's side with raw
// bytes: what goes on the wire, what stays unanswered, faults, garbage,
// reopening, the frame log.

#include "teral_sim/line_simulator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "protocol/answer_validation.h"
#include "protocol/device_protection.h"
#include "sim_test_util.h"
#include "support/temp_dir.h"
#include "teral_sim/simulator_thread.h"

namespace teral_sim {
namespace {

using test::Bytes;
using test::LineMaster;
using test::withCrc;
using namespace std::chrono_literals;

// Requests are kept without their checksum and go out through send. Answers are kept with it, as
// read from the wire.
const Bytes kPoll1 = {1, 6, 0, 1, 0, 1};
const Bytes kReceipt1 = {1, 6, 0, 3, 0, 1};
const Bytes kType2 = {2, 6, 0, 13, 0, 0};
const Bytes kNoEvent1 = withCrc({1, 5, 2, 0, 0});
// Device 2 has version 104, which fits one byte, so its type answer is five bytes long.
const Bytes kType2Answer = withCrc({2, 5, 0, 16, 104});

DeviceConfig device(std::uint8_t address, std::uint8_t type, int version) {
    DeviceConfig d;
    d.address = address;
    d.type = type;
    d.version = version;
    return d;
}

// No wire time and no answer delay: the tests wait for outcomes, and a
// fast line keeps them quick.
SimConfig fastLine() {
    // Baud 0 takes wire time out of the answer schedule, as the last schedule case shows.
    SimConfig c;
    c.timing.baud = 0;
    c.timing.tailUs = 0;
    c.timing.answerDelayUs = 0;
    c.devices = {device(1, 4, 159), device(2, 16, 104)};
    return c;
}

class SimOnPty : public ::testing::Test {
protected:
    // Releases the master's end before stopping the simulator.
    void TearDown() override {
        master_.reset();
        sim_.reset();
    }

    void start(const SimConfig& config) {
        SimulatorOptions options;
        // The link and the frame log live in a fresh temporary directory for each test.
        options.link = dir_ / "line";
        options.logFile = dir_ / "frames.log";
        std::string error;
        // On failure no thread is returned and error holds the reason.
        sim_ = SimulatorThread::start(config, options, error);
        ASSERT_TRUE(sim_) << error;
        EXPECT_EQ(sim_->linePath(), options.link.string());
        master_ = std::make_unique<LineMaster>(options.link.string());
        ASSERT_TRUE(master_->isOpen());
    }

    LineSimulator& sim() { return sim_->simulator(); }

    // Request, then the exact answer.
    Bytes ask(const Bytes& request) {
        EXPECT_TRUE(master_->send(request));
        return master_->readAnswer();
    }

    // Nothing else arrived before this: the next request's answer is the
    // next thing on the line.
    void expectNothingPendingBefore(const Bytes& request, const Bytes& answer) { EXPECT_EQ(ask(request), answer); }

    // The master may read an answer before the simulator has logged it.
    void waitForRecords(FrameKind kind, std::size_t n) {
        // Waits until the log holds at least n records of the kind, or until the deadline.
        EXPECT_TRUE(sim_->log().waitFor(0, [&](const std::vector<FrameRecord>& rs) {
            return static_cast<std::size_t>(std::count_if(rs.begin(), rs.end(),
                                                          [&](const FrameRecord& r) { return r.kind == kind; })) >= n;
        }, std::chrono::steady_clock::now() + test::kDeadline));
    }

    std::vector<FrameRecord> records(FrameKind kind) {
        std::vector<FrameRecord> out;
        for (auto& r : sim_->log().snapshot())
            if (r.kind == kind) out.push_back(r);
        return out;
    }

    // tmp_ is declared before dir_, so it exists when dir_ is initialised from it.
    const testutil::TempDir tmp_{"teral-sim-test"};
    const std::filesystem::path dir_ = tmp_.path();
    std::unique_ptr<SimulatorThread> sim_;
    std::unique_ptr<LineMaster> master_;
};

TEST_F(SimOnPty, PollAndTypeRequestGetExactAnswersWithDefaultTiming) {
    SimConfig c = fastLine();
    c.timing = TimingConfig{};  // 9600 baud, tail 600 us, 3 ms, as a default session
    start(c);
    EXPECT_EQ(ask(kPoll1), kNoEvent1);
    EXPECT_EQ(ask(kType2), kType2Answer);
    // Wire time is switched on while the line runs.
    c.timing.wireTime = true;
    sim().setTiming(c.timing);
    EXPECT_EQ(ask(kPoll1), kNoEvent1);
}

TEST_F(SimOnPty, ReceiptBroadcastAndEmptyAddressAreNeverAnswered) {
    start(fastLine());
    ASSERT_TRUE(master_->send(kReceipt1));
    ASSERT_TRUE(master_->send({0, 6, 0, 1, 0, 1}));
    ASSERT_TRUE(master_->send({0, 10, 0x0A, 41, 12, 0, 0, 1, 1, 26}));
    ASSERT_TRUE(master_->send({99, 6, 0, 1, 0, 1}));
    // The four unanswered frames: a receipt, two broadcasts and address 99, which has no device.
    expectNothingPendingBefore(kPoll1, kNoEvent1);
    waitForRecords(FrameKind::Tx, 1);
    // The simulator saw all five requests but sent only the poll's answer.
    EXPECT_EQ(records(FrameKind::Rx).size(), 5u);
    EXPECT_EQ(records(FrameKind::Tx).size(), 1u);
    EXPECT_EQ(sim().stats().silent, 4u);
}

TEST_F(SimOnPty, HeldEventRepeatsUntilItsReceipt) {
    SimConfig c = fastLine();
    // Two data bytes make the event answer seven bytes long.
    c.devices[0].events = {ScriptedEvent{4, 26, 3, {0x10, 0x20}, 0}};
    start(c);
    const Bytes event = withCrc({1, 7, 4, 26, 3, 0x10, 0x20});
    EXPECT_EQ(ask(kPoll1), event);
    EXPECT_EQ(ask(kPoll1), event);
    EXPECT_EQ(ask(kPoll1), event);
    // Sent without reading, since a receipt gets no answer.
    ASSERT_TRUE(master_->send(kReceipt1));
    EXPECT_EQ(ask(kPoll1), kNoEvent1);
    const auto state = sim().deviceState(1);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->heldEvents, 0u);
    EXPECT_EQ(state->receipts, 1u);

    // Queued from outside while the line runs.
    ASSERT_TRUE(sim().queueEvent(1, ScriptedEvent{14, 18, 0, {}, 0}));
    EXPECT_EQ(ask(kPoll1), withCrc({1, 5, 14, 18, 0}));
    // Refused for address 77, which has no device.
    EXPECT_FALSE(sim().queueEvent(77, ScriptedEvent{}));
}

TEST_F(SimOnPty, ScriptedEventAppearsAtItsTime) {
    SimConfig c = fastLine();
    // Until the event's time comes, polls get the no-event answer.
    c.devices[0].events = {ScriptedEvent{12, 5, 1, {}, 150}};
    start(c);
    const Bytes event = withCrc({1, 5, 12, 5, 1});
    const auto deadline = std::chrono::steady_clock::now() + test::kDeadline;
    Bytes got;
    // Polls every 20 ms until the event shows up or the deadline passes; every answer before it
    // must be the no-event answer.
    while (std::chrono::steady_clock::now() < deadline && (got = ask(kPoll1)) != event) {
        ASSERT_EQ(got, kNoEvent1);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(got, event);
}

TEST_F(SimOnPty, ProtectedPollIsAcceptedByTheMaster) {
    SimConfig c = fastLine();
    c.devices[0].key = 0x5A;
    start(c);
    protocol::SessionKeys keys;
    keys.Keys[1] = 0x5A;
    // 0x81 is address 1 with the protected flag, and 0x33 is the nonce.
    const auto prepared = protocol::prepareDeviceRequest(common::TStringBytes::of({0x81, 6, 0x33, 1, 0, 1}), keys);
    const auto wire = prepared.wire.bytes();
    ASSERT_TRUE(master_->write(Bytes(wire.begin(), wire.end())));
    const Bytes answer = master_->readAnswer();
    const auto check = protocol::validateDeviceAnswer(answer, prepared.expect);
    ASSERT_TRUE(check.accepted()) << check.error.message();
    const auto plain = check.answer.bytes();
    // Only the first five plain bytes are compared.
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 5), (Bytes{1, 5, 2, 0, 0}));
    // On the wire the answer is masked and flagged.
    EXPECT_NE(Bytes(answer.begin() + 2, answer.begin() + 5), (Bytes{2, 0, 0}));
    EXPECT_EQ(answer[0], 0x81);
}

struct FaultCase {
    const char* name;
    FaultRule rule;  // acts on the first poll only (count 1)
    Bytes stream;    // what two polls to address 1 put on the wire
};

// Address 0 matches any device; count 1 limits the rule to the first matching answer.
FaultRule once(FaultKind kind) {
    FaultRule r;
    r.kind = kind;
    r.count = 1;
    return r;
}

FaultRule truncated(std::uint8_t keep) {
    FaultRule r = once(FaultKind::Truncate);
    r.keepBytes = keep;
    return r;
}

FaultRule delayed(std::uint32_t ms) {
    FaultRule r = once(FaultKind::Delay);
    r.delayMs = ms;
    return r;
}

// The corrupted answer expected here has every bit of its checksum byte flipped.
Bytes corruptedNoEvent() {
    Bytes b = kNoEvent1;
    b.back() = static_cast<std::uint8_t>(~b.back());
    return b;
}

Bytes twice(const Bytes& first, const Bytes& second) {
    Bytes b = first;
    b.insert(b.end(), second.begin(), second.end());
    return b;
}

class SimFaults : public SimOnPty, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimFaults, FirstAnswerIsHitSecondIsClean) {
    SimConfig c = fastLine();
    c.faults = {GetParam().rule};
    start(c);
    // Both polls go out before any read, so the stream shows the first answer as the fault left
    // it, then the clean second one.
    ASSERT_TRUE(master_->send(kPoll1));
    ASSERT_TRUE(master_->send(kPoll1));
    // Reads exactly as many bytes as expected.
    EXPECT_EQ(master_->read(GetParam().stream.size()), GetParam().stream);
    // Proves nothing beyond the expected stream was sent.
    expectNothingPendingBefore(kType2, kType2Answer);
    EXPECT_EQ(sim().stats().faults, 1u);
}

// A drop leaves only the second answer. Wrong address and wrong code change one byte and carry a
// checksum that fits the changed bytes. Truncation keeps the first 3 bytes without a checksum. A
// delay leaves both answers intact.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SimFaults,
    ::testing::Values(FaultCase{"drop", once(FaultKind::Drop), kNoEvent1},
                      FaultCase{"corrupt", once(FaultKind::Corrupt), twice(corruptedNoEvent(), kNoEvent1)},
                      FaultCase{"wrong_address", once(FaultKind::WrongAddress), twice(withCrc({2, 5, 2, 0, 0}), kNoEvent1)},
                      FaultCase{"wrong_code", once(FaultKind::WrongCode), twice(withCrc({1, 5, 0x63, 0, 0}), kNoEvent1)},
                      FaultCase{"truncate", truncated(3), twice({1, 5, 2}, kNoEvent1)},
                      FaultCase{"delay", delayed(50), twice(kNoEvent1, kNoEvent1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimOnPty, FaultAddedAtRunTimeHitsOnlyItsAddress) {
    start(fastLine());
    FaultRule r = once(FaultKind::Drop);
    r.address = 2;
    // Count 0 lifts the limit set by once, so every answer to address 2 is dropped until
    // clearFaults.
    r.count = 0;
    sim().addFault(r);
    ASSERT_TRUE(master_->send(kType2));
    expectNothingPendingBefore(kPoll1, kNoEvent1);
    sim().clearFaults();
    EXPECT_EQ(ask(kType2), kType2Answer);
}

TEST_F(SimOnPty, DeviceTakenOffTheLineFallsSilentAndComesBack) {
    start(fastLine());
    ASSERT_TRUE(sim().setPresent(2, false));
    ASSERT_TRUE(master_->send(kType2));
    expectNothingPendingBefore(kPoll1, kNoEvent1);
    ASSERT_TRUE(sim().setPresent(2, true));
    EXPECT_EQ(ask(kType2), kType2Answer);
}

TEST_F(SimOnPty, GarbageIsDroppedAndTheNextRequestAnswered) {
    start(fastLine());
    // Three bytes that form no request.
    ASSERT_TRUE(master_->write({0xFF, 0x13, 0x01}));
    EXPECT_EQ(ask(kPoll1), kNoEvent1);
    // A request with a bad checksum is garbage too.
    Bytes bad = withCrc(kType2);
    // Flips the lowest bit of the checksum.
    bad.back() ^= 1;
    ASSERT_TRUE(master_->write(bad));
    EXPECT_EQ(ask(kPoll1), kNoEvent1);
    Bytes dropped;
    // The drop records, in order, hold exactly the rejected bytes.
    for (const auto& r : records(FrameKind::Drop)) dropped.insert(dropped.end(), r.bytes.begin(), r.bytes.end());
    EXPECT_EQ(dropped, twice({0xFF, 0x13, 0x01}, bad));
}

TEST_F(SimOnPty, MasterClosingAndOpeningAgainKeepsTheLine) {
    start(fastLine());
    EXPECT_EQ(ask(kPoll1), kNoEvent1);
    // Closing and reopening the link reaches the same simulator.
    master_.reset();
    master_ = std::make_unique<LineMaster>((dir_ / "line").string());
    ASSERT_TRUE(master_->isOpen());
    EXPECT_EQ(ask(kPoll1), kNoEvent1);
}

TEST_F(SimOnPty, ReopenHangsUpTheMasterAndOffersANewLine) {
    start(fastLine());
    EXPECT_EQ(ask(kPoll1), kNoEvent1);
    sim().reopen(100ms);

    // The old descriptor hangs up: reads end with EIO (or end of file).
    pollfd p{master_->fd(), POLLIN, 0};
    // poll reports the hang-up within 5 s, even though only POLLIN was asked for.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    std::uint8_t b;
    EXPECT_LE(::read(master_->fd(), &b, 1), 0);
    EXPECT_FALSE(master_->send(kPoll1));

    // Waits for two line-opened notes: the first opening and the one after the reopen.
    ASSERT_TRUE(sim().log().waitFor(0, [](const std::vector<FrameRecord>& rs) {
        return std::count_if(rs.begin(), rs.end(), [](const FrameRecord& r) {
                   return r.kind == FrameKind::Note && r.note.starts_with("линия открыта");
               }) >= 2;
    }, std::chrono::steady_clock::now() + test::kDeadline));
    EXPECT_EQ(sim().stats().reopens, 1u);
    // The new line is found through the same link path.
    master_ = std::make_unique<LineMaster>((dir_ / "line").string());
    ASSERT_TRUE(master_->isOpen());
    EXPECT_EQ(ask(kPoll1), kNoEvent1);
}

TEST_F(SimOnPty, FrameLogFileReadsBackAndHidesKeys) {
    start(fastLine());
    EXPECT_EQ(ask(kPoll1), kNoEvent1);
    // Proposes key 0x42 so the log has a key to hide.
    EXPECT_EQ(ask({1, 6, 0, 17, 0x42, 0x42}), withCrc({1, 5, 18, 0x42, 0}));
    // Stops the thread so the log file is complete before it is read.
    sim_->stop();

    std::ifstream in(dir_ / "frames.log");
    std::string line, text;
    std::vector<FrameRecord> rs;
    while (std::getline(in, line)) {
        text += line + "\n";
        // Lines that are not frame records are skipped.
        if (auto r = parseFrameRecord(line)) rs.push_back(*r);
    }
    ASSERT_GE(rs.size(), 4u) << text;
    auto has = [&](FrameKind k, const Bytes& bytes) {
        return std::any_of(rs.begin(), rs.end(), [&](const FrameRecord& r) { return r.kind == k && r.bytes == bytes; });
    };
    EXPECT_TRUE(has(FrameKind::Rx, withCrc(kPoll1))) << text;
    EXPECT_TRUE(has(FrameKind::Tx, kNoEvent1)) << text;
    // No " 42" appears anywhere; the proposed key bytes show as "**".
    EXPECT_EQ(text.find(" 42"), std::string::npos) << text;
    EXPECT_NE(text.find("**"), std::string::npos) << text;
    // Timestamps never decrease.
    for (std::size_t i = 1; i < rs.size(); ++i) EXPECT_LE(rs[i - 1].at, rs[i].at);
}

TEST_F(SimOnPty, ProtectedWriteIsLoggedInClearAndChangesTheNextRead) {
    SimConfig c = fastLine();
    c.devices[0].key = 0x5A;
    c.devices[0].values.discreteOutputs[1] = DiscreteValue{0, 0};
    start(c);
    protocol::SessionKeys keys;
    keys.Keys[1] = 0x5A;
    // Each exchange masked with key xor nonce: the wire shows neither the
    // request nor the answer as they are.
    auto exchange = [&](Bytes request) {
        // Sets the protected flag and a fixed nonce before masking.
        request[0] |= 0x80;
        request[2] = 0x29;
        const auto prepared = protocol::prepareDeviceRequest(common::TStringBytes(request), keys);
        const auto wire = prepared.wire.bytes();
        EXPECT_TRUE(master_->write(Bytes(wire.begin(), wire.end())));
        const auto check = protocol::validateDeviceAnswer(master_->readAnswer(), prepared.expect);
        EXPECT_TRUE(check.accepted()) << check.error.message();
        const auto plain = check.answer.bytes();
        // An empty answer gives empty Bytes instead of cutting before its start.
        return plain.empty() ? Bytes{} : Bytes(plain.begin(), plain.end() - 1);
    };
    EXPECT_EQ(exchange({1, 6, 0, 21, 1, 1}), (Bytes{1, 5, 22, 0, 0}));
    // A group read of discrete output 1 reports the 1 just written.
    EXPECT_EQ(exchange({1, 8, 0, 87, 12, 1, 0, 1}), (Bytes{1, 8, 88, 12, 1, 1, 1, 1}));
    waitForRecords(FrameKind::Tx, 2);
    const auto rx = records(FrameKind::Rx);
    const auto tx = records(FrameKind::Tx);
    ASSERT_EQ(rx.size(), 2u);
    ASSERT_EQ(tx.size(), 2u);
    // The note shows the plain request: flag cleared, nonce 0x29 kept, 0x15 = 21 the write code.
    EXPECT_NE(rx[0].note.find("открыто: 01 06 29 15 01 01"), std::string::npos) << rx[0].note;
    EXPECT_NE(tx[0].note.find("открыто: 01 05 16 00 00"), std::string::npos) << tx[0].note;
    // 0x58 = 88 answers the group read, and 0x0C is group 12.
    EXPECT_NE(tx[1].note.find("открыто: 01 08 58 0C 01 01 01 01"), std::string::npos) << tx[1].note;
}

TEST(SimFrameRecordText, RoundTrips) {
    FrameRecord r;
    // 12,345,678 us prints as 12.345678 seconds.
    r.at = std::chrono::microseconds(12'345'678);
    r.kind = FrameKind::Tx;
    r.bytes = {0x01, 0x05, 0xFF};
    r.note = "сбой: задержка 5 мс";
    const std::string text = formatFrameRecord(r);
    EXPECT_EQ(text, "12.345678 TX 01 05 FF | сбой: задержка 5 мс");
    const auto back = parseFrameRecord(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at, r.at);
    EXPECT_EQ(back->kind, r.kind);
    EXPECT_EQ(back->bytes, r.bytes);
    EXPECT_EQ(back->note, r.note);
    // The second argument 1 keeps the first byte visible and shows the rest as "**".
    EXPECT_EQ(formatFrameRecord(r, 1), "12.345678 TX 01 ** ** | сбой: задержка 5 мс");
    // Text that is not a record, a time without six decimals and an unknown kind are all refused.
    EXPECT_FALSE(parseFrameRecord("teral-sim started"));
    EXPECT_FALSE(parseFrameRecord("1.5 RX 01"));
    EXPECT_FALSE(parseFrameRecord("1.000000 XX 01"));
}

struct ScheduleCase {
    const char* name;
    TimingConfig timing;
    std::size_t bytes;
    std::chrono::microseconds lastAfterFirst;
    std::chrono::nanoseconds expected;  // answer start after the first byte
};

class SimAnswerSchedule : public ::testing::TestWithParam<ScheduleCase> {};

// The answer starts at the later of first byte plus bytes times byte time and the last byte, plus
// tail and delay. In the late case 7 * 86,805 ns = 607,635 ns ends before 5 ms, so the count
// starts from the last byte.
TEST_P(SimAnswerSchedule, FollowsTheMastersTail) {
    const auto& c = GetParam();
    const auto t0 = SimClock::now();
    EXPECT_EQ(answerStart(c.timing, c.bytes, t0, t0 + c.lastAfterFirst) - t0, c.expected);
}

// Stop-bit codes 0, 1 and 2 give 10, 10.5 and 11 bits per byte in the cases below.
TimingConfig timing(std::uint32_t baud, std::uint8_t stop, std::uint32_t tail, std::uint32_t delay) {
    TimingConfig t;
    t.baud = baud;
    t.stopBitsCode = stop;
    t.tailUs = tail;
    t.answerDelayUs = delay;
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimAnswerSchedule,
    ::testing::Values(
        // 7 bytes of 10 bits at 9600 baud (1041666 ns each), + 600 us + 3 ms.
        ScheduleCase{"poll_9600_default", timing(9600, 0, 600, 3000), 7, 0us, 7 * 1'041'666ns + 3'600'000ns},
        // Two stop bits: 11 bits a byte.
        ScheduleCase{"poll_9600_two_stop_bits", timing(9600, 2, 600, 3000), 7, 0us, 7 * 1'145'833ns + 3'600'000ns},
        // One and a half: 10.5 bits.
        ScheduleCase{"one_and_a_half_stop_bits", timing(115200, 1, 0, 0), 2, 0us, 2 * 91'145ns},
        // A request that arrived slower than the wire counts from its end.
        ScheduleCase{"late_last_byte", timing(115200, 0, 600, 3000), 7, 5000us, 5'000'000ns + 3'600'000ns},
        ScheduleCase{"no_baud_counts_from_last_byte", timing(0, 0, 600, 3000), 7, 100us, 100'000ns + 3'600'000ns}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace teral_sim
