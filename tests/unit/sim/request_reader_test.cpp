/*
 * Feeds RequestReader chunks of bytes with SimClock stamps and checks which complete, checksummed
 * requests it reports and which bytes it drops. Each push hands found requests to one callback and
 * discarded bytes to another, and expire does the same once the quiet gap given to the constructor
 * has run out. Chunks normally go 1 ms apart, inside the 20 ms gap, so only chunk boundaries and
 * contents decide the outcome, except where a test moves the clock past the gap on purpose.
 */
#include "teral_sim/request_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "sim_test_util.h"

namespace teral_sim {
namespace {

using test::Bytes;
using test::withCrc;
using namespace std::chrono_literals;

// Each request ends in the byte withCrc appends, and the byte at index 1 equals the total size
// less one: 6 for this 7-byte poll and 10 for kSetTime's 11 bytes, the rule SurvivesNoise checks
// on every found request.
const Bytes kPollFrame1 = withCrc({1, 6, 0, 1, 0, 1});
const Bytes kType5 = withCrc({5, 6, 0, 13, 0, 0});
const Bytes kSetTime = withCrc({7, 10, 0x0A, 41, 12, 30, 0, 13, 12, 26});

// Joins frames into one chunk so that a single push sees a burst.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Heard {
    std::vector<Bytes> requests;
    Bytes dropped;
};

// Feeds `chunks` one push each, 1 ms apart (well inside the frame gap).
Heard feed(RequestReader& reader, const std::vector<Bytes>& chunks, SimClock::time_point& t) {
    Heard h;
    for (const auto& c : chunks) {
        // Only each request's wire bytes are kept; its timestamps are checked in a separate test.
        reader.push(c, t, [&](ReceivedRequest&& r) { h.requests.push_back(r.wire); },
                    [&](std::span<const std::uint8_t> b) { h.dropped.insert(h.dropped.end(), b.begin(), b.end()); });
        t += 1ms;
    }
    return h;
}

struct StreamCase {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> requests;  // found without waiting for the gap
    Bytes dropped;
};

class SimRequestReaderStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SimRequestReaderStream, FindsRequestsAndDropsGarbage) {
    const auto& c = GetParam();
    // With a 20 ms gap, chunks 1 ms apart never reach it, so unfinished bytes stay pending instead
    // of being dropped.
    RequestReader reader(20ms);
    auto t = SimClock::now();
    const Heard h = feed(reader, c.chunks, t);
    EXPECT_EQ(h.requests, c.requests);
    EXPECT_EQ(h.dropped, c.dropped);
}

// The poll frame with a final byte that is not the checksum, so the reader has to drop all seven
// bytes and still find kType5 behind them.
const Bytes kBadCrcPoll = {1, 6, 0, 1, 0, 1, 0x5F};

// The 0xFF left idle after a request is reported as dropped by the push that brings kType5, not by
// its own push. A length byte of 3 is shorter than any request, so those three bytes are dropped
// ahead of the poll.
INSTANTIATE_TEST_SUITE_P(
    Streams, SimRequestReaderStream,
    ::testing::Values(
        StreamCase{"one_poll", {kPollFrame1}, {kPollFrame1}, {}},
        StreamCase{"poll_in_two_writes_frame_then_checksum",
                   {Bytes(kPollFrame1.begin(), kPollFrame1.end() - 1), Bytes{kPollFrame1.back()}}, {kPollFrame1}, {}},
        StreamCase{"byte_by_byte", {{1}, {6}, {0}, {1}, {0}, {1}, {0x5E}}, {kPollFrame1}, {}},
        StreamCase{"two_requests_in_one_burst", {cat({kPollFrame1, kType5})}, {kPollFrame1, kType5}, {}},
        StreamCase{"ten_byte_request", {kSetTime}, {kSetTime}, {}},
        StreamCase{"idle_ff_after_request_is_dropped_by_next", {cat({kPollFrame1, {0xFF}}), kType5}, {kPollFrame1, kType5}, {0xFF}},
        StreamCase{"short_length_byte_is_garbage", {cat({{0x00, 0x03, 0x01}, kPollFrame1})}, {kPollFrame1}, {0x00, 0x03, 0x01}},
        StreamCase{"bad_checksum_resyncs_on_next_request", {cat({kBadCrcPoll, kType5})}, {kType5}, kBadCrcPoll},
        // A garbage length byte promises a long frame; the good request
        // behind it is not held back until the gap.
        StreamCase{"long_garbage_length_does_not_hide_request", {cat({{0xFF, 0x40}, kPollFrame1})}, {kPollFrame1}, {0xFF, 0x40}},
        StreamCase{"incomplete_request_waits", {Bytes(kPollFrame1.begin(), kPollFrame1.begin() + 4)}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimRequestReader, QuietGapDropsIncompleteFrame) {
    RequestReader reader(20ms);
    auto t = SimClock::now();
    // A cut frame promising 0x20 bytes: it waits, but only for the gap.
    Bytes cut = {3, 0x20, 0, 1};
    Heard h = feed(reader, {cut}, t);
    EXPECT_TRUE(h.requests.empty());
    // A deadline exists while bytes are pending. One microsecond before it nothing may be
    // reported; at the deadline the whole cut frame is dropped, and the reader is left empty with
    // no deadline.
    ASSERT_TRUE(reader.deadline().has_value());

    reader.expire(*reader.deadline() - 1us, [&](ReceivedRequest&&) { FAIL() << "expired early"; },
                  [&](std::span<const std::uint8_t>) { FAIL() << "dropped early"; });
    Heard late;
    reader.expire(*reader.deadline(), [&](ReceivedRequest&& r) { late.requests.push_back(r.wire); },
                  [&](std::span<const std::uint8_t> b) { late.dropped.insert(late.dropped.end(), b.begin(), b.end()); });
    EXPECT_TRUE(late.requests.empty());
    EXPECT_EQ(late.dropped, cut);
    EXPECT_EQ(reader.pending(), 0u);
    EXPECT_FALSE(reader.deadline().has_value());
}

TEST(SimRequestReader, BurstAfterGapStartsAfresh) {
    RequestReader reader(20ms);
    auto t = SimClock::now();
    Heard h = feed(reader, {{1, 6, 0}}, t);
    // The next push comes 51 ms after the last byte, past the 20 ms gap, so that push drops the
    // stale {1, 6, 0} without any call to expire and reads kType5 from scratch.
    t += 50ms;
    Heard h2 = feed(reader, {kType5}, t);
    EXPECT_EQ(h2.dropped, (Bytes{1, 6, 0}));
    EXPECT_EQ(h2.requests, std::vector<Bytes>{kType5});
}

TEST(SimRequestReader, RequestTimesAreItsFirstAndLastByte) {
    RequestReader reader(20ms);
    const auto t0 = SimClock::now();
    std::vector<ReceivedRequest> got;
    auto onReq = [&](ReceivedRequest&& r) { got.push_back(std::move(r)); };
    auto onDrop = [](std::span<const std::uint8_t>) {};
    reader.push(Bytes(kPollFrame1.begin(), kPollFrame1.end() - 1), t0, onReq, onDrop);
    reader.push(Bytes{kPollFrame1.back()}, t0 + 3ms, onReq, onDrop);
    ASSERT_EQ(got.size(), 1u);
    // firstByte is the stamp of the push that brought the first byte, and lastByte is that of the
    // push that completed the frame, 3 ms later.
    EXPECT_EQ(got[0].firstByte, t0);
    EXPECT_EQ(got[0].lastByte, t0 + 3ms);
}

// Random noise never crashes the reader, never yields a request with a bad
// checksum, and a request after a quiet gap is always found.
TEST(SimRequestReader, SurvivesNoise) {
    // A fixed seed makes a failing round repeat the same way.
    std::mt19937 rng(12345);
    RequestReader reader(20ms);
    auto t = SimClock::now();
    for (int round = 0; round < 200; ++round) {
        // Each round has 0 to 599 random bytes, the empty case included.
        Bytes noise(rng() % 600);
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
        std::vector<Bytes> found;
        auto onReq = [&](ReceivedRequest&& r) {
            ASSERT_GE(r.wire.size(), 6u);
            ASSERT_EQ(r.wire.size(), r.wire[1] + 1u);
            ASSERT_EQ(protocol::teralCrc8(std::span<const std::uint8_t>(r.wire.data(), r.wire.size() - 1)), r.wire.back());
            found.push_back(r.wire);
        };
        auto onDrop = [](std::span<const std::uint8_t>) {};
        reader.push(noise, t, onReq, onDrop);
        // 30 ms is more than the gap, so the poll's push starts afresh whatever the noise left
        // pending.
        t += 30ms;
        // Cleared so that only requests reported by the poll's push count.
        found.clear();
        reader.push(kPollFrame1, t, onReq, onDrop);
        t += 1ms;
        ASSERT_FALSE(found.empty()) << "round " << round;
        EXPECT_EQ(found.back(), kPollFrame1);
    }
}

}  // namespace
}  // namespace teral_sim
