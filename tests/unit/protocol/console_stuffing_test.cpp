/*
 * Tests console frame byte stuffing. stuffConsoleFrame puts a 0xFF start byte in front and turns
 * each 0xFF data byte into FE 01 and each 0xFE into FE 02. unstuffConsoleFrame reverses that for a
 * whole frame. ConsoleUnstuffer does the same work step by step: feed() takes one raw byte at a
 * time, and decode() takes raw and output spans and reports consumed, produced and progress, so
 * one frame can be split over several reads.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <random>

#include "frame_test_util.h"
#include "protocol/console_stuffing.h"
#include "protocol/frame_error.h"

namespace protocol {
namespace {

using test::Bytes;
using Status = ConsoleUnstuffer::Status;
using Progress = ConsoleUnstuffer::Progress;

// Stuffing returns a false error code on success, so EXPECT_FALSE checks that it worked before the
// output is copied out for comparison.
Bytes stuffed(const Bytes& frame) {
    StuffedConsoleFrame out;
    EXPECT_FALSE(stuffConsoleFrame(frame, out));
    return test::bytesOf(out.bytes());
}

TEST(ConsoleStuffing, EscapesFFandFEAfterTheStartByte) {
    // An empty frame becomes only the start byte. Trace of the second case: 01 stays, FF becomes
    // FE 01, 02 stays, FE becomes FE 02, FD stays.
    EXPECT_EQ(stuffed({}), (Bytes{0xFF}));
    EXPECT_EQ(stuffed({0x01, 0xFF, 0x02, 0xFE, 0xFD}), (Bytes{0xFF, 0x01, 0xFE, 0x01, 0x02, 0xFE, 0x02, 0xFD}));
    EXPECT_EQ(stuffed({0xFE, 0xFE}), (Bytes{0xFF, 0xFE, 0x02, 0xFE, 0x02}));
}

// A frame of n bytes that are all 0xFF stuffs to 2n + 1 bytes, so a frame of kMaxConsoleFrame such
// bytes must fill kMaxStuffedConsoleFrame exactly. One byte more is refused even when it is zero,
// and then the output is left empty.
TEST(ConsoleStuffing, WorstCaseFitsAndLongerFrameIsRefused) {
    StuffedConsoleFrame out;
    EXPECT_FALSE(stuffConsoleFrame(Bytes(kMaxConsoleFrame, 0xFF), out));
    EXPECT_EQ(out.size(), kMaxStuffedConsoleFrame);
    EXPECT_EQ(stuffConsoleFrame(Bytes(kMaxConsoleFrame + 1, 0x00), out), FrameErrc::FrameTooLong);
    EXPECT_TRUE(out.empty());
}

TEST(ConsoleStuffing, RandomFramesRoundTrip) {
    std::mt19937 rng(20240611);
    // Bytes drawn mostly from the special values, so escapes are dense.
    std::uniform_int_distribution<int> pick(0, 5);
    // When pick gives 0 the byte is 0xFF and when it gives 1 the byte is 0xFE. Any other value
    // draws a uniform byte, which can also be 0xFF or 0xFE.
    std::uniform_int_distribution<int> any(0, 255);
    // Lengths go up to 255, which matches the FixedBytes<255> that the frame is unstuffed back
    // into.
    std::uniform_int_distribution<int> len(0, 255);
    for (int round = 0; round < 500; ++round) {
        Bytes frame(len(rng));
        for (auto& b : frame) {
            const int p = pick(rng);
            b = p == 0 ? 0xFF : p == 1 ? 0xFE : static_cast<std::uint8_t>(any(rng));
        }
        const Bytes wire = stuffed(frame);
        // Exactly one 0xFF shows that no data byte got onto the wire unescaped.
        ASSERT_EQ(std::count(wire.begin(), wire.end(), 0xFF), 1) << "only the start byte may be 0xFF";

        FixedBytes<255> back;
        ASSERT_FALSE(unstuffConsoleFrame(wire, back));
        ASSERT_EQ(test::bytesOf(back.bytes()), frame);
    }
}

struct BadWire {
    const char* name;
    Bytes raw;
};

// Keeps test names readable.
void PrintTo(const BadWire& c, std::ostream* os) { *os << c.name; }

class BadStuffing : public ::testing::TestWithParam<BadWire> {};

// Each malformed wire must fail as Framing and not as FrameTooLong. The check also fixes the
// numeric value of that error code at 111.
TEST_P(BadStuffing, IsAFramingError) {
    FixedBytes<255> out;
    EXPECT_EQ(unstuffConsoleFrame(GetParam().raw, out), FrameErrc::Framing);
    EXPECT_EQ(make_error_code(FrameErrc::Framing).value(), 111);
}

// FE followed by 03, 00, FE or FF is not a valid escape. A frame that stops right after FE also
// fails, because its escape is never finished.
INSTANTIATE_TEST_SUITE_P(Wire, BadStuffing,
                         ::testing::Values(BadWire{"FE03", {0xFF, 0x10, 0xFE, 0x03, 0x20}},
                                           BadWire{"FE00", {0xFF, 0xFE, 0x00}},
                                           BadWire{"FEFE", {0xFF, 0xFE, 0xFE, 0x01}},
                                           BadWire{"FEFF", {0xFF, 0xFE, 0xFF}},
                                           BadWire{"EndsInsideEscape", {0xFF, 0x10, 0xFE}}),
                         [](const auto& info) { return std::string(info.param.name); });

// 0xFE opens an escape and 0x03 breaks it. After that even a plain byte gives Error until reset().
// After reset a data byte comes out at once, with no start byte needed.
TEST(ConsoleUnstuffer, ErrorIsStickyUntilReset) {
    ConsoleUnstuffer u;
    EXPECT_EQ(u.feed(0xFE).status, Status::NeedMore);
    EXPECT_EQ(u.feed(0x03).status, Status::Error);
    EXPECT_EQ(u.feed(0x10).status, Status::Error);
    EXPECT_TRUE(u.failed());
    u.reset();
    const auto step = u.feed(0x10);
    EXPECT_EQ(step.status, Status::Byte);
    EXPECT_EQ(step.byte, 0x10);
}

// Start bytes give no output, and repeated ones are skipped as well.
TEST(ConsoleUnstuffer, StartBytesAreSkipped) {
    ConsoleUnstuffer u;
    EXPECT_EQ(u.feed(0xFF).status, Status::NeedMore);
    EXPECT_EQ(u.feed(0xFF).status, Status::NeedMore);
    EXPECT_EQ(u.feed(0x42).status, Status::Byte);
}

// The way the exchange reads: ask for as many raw bytes as unstuffed bytes
// are still missing; each escape pair leaves one missing for the next read.
TEST(ConsoleUnstuffer, ReaderAsksForOneMoreBytePerEscape) {
    // The wire is FF 81 FE01 FE02 04 FE02 07, ten bytes in total.
    const Bytes frame{0x81, 0xFF, 0xFE, 0x04, 0xFE, 0x07};
    const Bytes wire = stuffed(frame);

    ConsoleUnstuffer u;
    Bytes out(frame.size());
    std::size_t produced = 0;
    std::size_t offset = 0;
    int reads = 0;
    // Trace: the first read asks for 6 + 1 bytes and gets 81 FF FE 04, which is 4 bytes. The
    // second asks for 2 and gets FE 02, which decodes to FE. The third asks for 1 and gets 07.
    // That makes three reads.
    while (produced < out.size()) {
        // One leading start byte plus the escape in progress count as raw
        // bytes the caller must also fetch.
        std::size_t want = out.size() - produced + (offset == 0 ? 1 : 0) + (u.escapePending() ? 1 : 0);
        // The cap keeps the last reads from going past the end of the wire.
        want = std::min(want, wire.size() - offset);
        ASSERT_GT(want, 0u) << "reader would stall";
        const auto d = u.decode(std::span(wire).subspan(offset, want),
                                std::span(out).subspan(produced));
        ASSERT_NE(d.progress, Progress::Error);
        offset += d.consumed;
        produced += d.produced;
        ++reads;
    }
    EXPECT_EQ(out, frame);
    EXPECT_EQ(offset, wire.size());
    EXPECT_GT(reads, 1);
}

// Output room for two bytes stops decoding after FF 01 FE01. That is 4 raw bytes, and 02 is left
// unread. Complete here means the output is full.
TEST(ConsoleUnstuffer, DecodeStopsWhenTheOutputIsFull) {
    const Bytes wire{0xFF, 0x01, 0xFE, 0x01, 0x02, 0x03};
    ConsoleUnstuffer u;
    Bytes head(2);
    const auto d = u.decode(wire, head);
    EXPECT_EQ(d.progress, Progress::Complete);
    EXPECT_EQ(d.consumed, 4u);
    EXPECT_EQ(head, (Bytes{0x01, 0xFF}));
    // The rest stays for the next read and continues the same frame.
    Bytes tail(2);
    // The second call gets no start byte and goes on with the same frame.
    const auto d2 = u.decode(std::span(wire).subspan(d.consumed), tail);
    EXPECT_EQ(d2.progress, Progress::Complete);
    EXPECT_EQ(tail, (Bytes{0x02, 0x03}));
}

// FE at the end of the input leaves an escape open, so only 01 is produced and the decoder asks
// for more.
TEST(ConsoleUnstuffer, ShortInputNeedsMore) {
    ConsoleUnstuffer u;
    Bytes out(4);
    const auto d = u.decode(Bytes{0xFF, 0x01, 0xFE}, out);
    EXPECT_EQ(d.progress, Progress::NeedMore);
    EXPECT_EQ(d.produced, 1u);
    EXPECT_TRUE(u.escapePending());
}

// Three data bytes do not fit into a capacity of two. That is reported as FrameTooLong, not as a
// framing error.
TEST(ConsoleUnstuffing, MoreBytesThanTheOutputHoldsIsRefused) {
    FixedBytes<2> out;
    EXPECT_EQ(unstuffConsoleFrame(Bytes{0xFF, 1, 2, 3}, out), FrameErrc::FrameTooLong);
}

}  // namespace
}  // namespace protocol
