/*
 * Checks how console frames are built, masked, stuffed and read back. A command frame is the three
 * marker bytes and their CRC-8, then lData, the body and a CRC-16 (ARC, low byte first) over lData
 * and the body. A protected marker starts a key stream from nonce ^ key; each later byte steps it
 * through the substitution table. The sender hands its stream state on so the answer is read where
 * the command stopped. Answer bodies are checked for count and checksum, and parseConsoleAnswer
 * maps bad wire input to FrameErrc codes.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "frame_test_util.h"
#include "protocol/console_frame.h"
#include "protocol/console_wire.h"
#include "protocol/crc16.h"
#include "protocol/crc8.h"
#include "protocol/frame_error.h"

namespace protocol {
namespace {

using common::TStringBytes;
using test::Bytes;

// Splits the CRC-16 ARC of the covered bytes into the low byte then the high byte, the order
// frames carry it in.
Bytes crc16le(const Bytes& covered) {
    const std::uint16_t c = crc16Arc(covered);
    return {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(c >> 8)};
}

// Console 3, data 0x20, type 7, with header bytes 9 and 1 ahead of three command bytes, gives
// lData 5. The frame is 3, 0x20, 7, their CRC-8, then 5, 9, 1, 9, 0, 41 and the two CRC-16 bytes:
// 12 bytes, lData + 7. The marker's fourth field is not sent.
TEST(ConsoleCommandFrame, LayoutIsMarkerLDataBodyAndCrc16LowFirst) {
    const TPackMarker marker{3, 0x20, 7, 0};
    const Bytes command{9, 0, 41};
    const ConsoleCommandResult made = makeConsoleCommand(marker, 9, 1, command);
    ASSERT_FALSE(made.error);
    EXPECT_EQ(made.command.lData, 5);

    const ConsoleFrameResult built = buildConsoleCommandFrame(made.command);
    ASSERT_FALSE(built.error);
    const Bytes head{3, 0x20, 7};
    const Bytes covered{5, 9, 1, 9, 0, 41};
    Bytes expected = head;
    expected.push_back(consoleCrc8(head));
    expected.insert(expected.end(), covered.begin(), covered.end());
    const Bytes crc = crc16le(covered);
    expected.insert(expected.end(), crc.begin(), crc.end());
    EXPECT_EQ(test::bytesOf(built.frame), expected);
    EXPECT_EQ(built.frame.length(), made.command.lData + 7);
}

// With lData 0 the frame is the marker, its CRC-8, a zero length byte and the CRC-16 of {0}: seven
// bytes. Index 5 is the length byte because TStringBytes counts from 1, and tpData never appears.
TEST(ConsoleCommandFrame, LData0IsMarkerLengthAndChecksum) {
    TPackPKUCommand cmd;
    cmd.Marker = {3, 0, 7, 0};
    cmd.tpData = 0xAA;  // not part of a frame with lData 0
    const ConsoleFrameResult built = buildConsoleCommandFrame(cmd);
    ASSERT_FALSE(built.error);
    ASSERT_EQ(built.frame.length(), 7);
    EXPECT_EQ(built.frame[5], 0);
    const Bytes crc = crc16le({0});
    EXPECT_EQ(built.frame[6], crc[0]);
    EXPECT_EQ(built.frame[7], crc[1]);
}

// A frame that would not fit is refused with a reason, never sent cut.
TEST(ConsoleCommandFrame, OversizedCommandIsRefused) {
    // 246 command bytes plus the two header bytes give lData 248, and 248 + 7 = 255 is the largest
    // frame built. One more byte, or any larger body, is refused by makeConsoleCommand with
    // FrameTooLong and a reason text.
    const TPackMarker marker{3, 0, 7, 0};
    const ConsoleCommandResult fits = makeConsoleCommand(marker, 9, 1, Bytes(246, 0x11));
    ASSERT_FALSE(fits.error);
    const ConsoleFrameResult full = buildConsoleCommandFrame(fits.command);
    ASSERT_FALSE(full.error);
    EXPECT_EQ(full.frame.length(), 255);

    for (std::size_t n : {std::size_t{247}, std::size_t{256}, std::size_t{300}}) {
        const ConsoleCommandResult r = makeConsoleCommand(marker, 9, 1, Bytes(n, 0x11));
        EXPECT_EQ(r.error, FrameErrc::FrameTooLong) << n;
        EXPECT_FALSE(r.errorText.empty());
    }

    // Forcing lData to 249 asks for a 256-byte frame. buildConsoleCommandFrame refuses it with a
    // message naming 256 and an empty frame, and encodeConsoleCommand also refuses and sends
    // nothing.
    TPackPKUCommand tooLong = fits.command;
    tooLong.lData = 249;
    const ConsoleFrameResult refused = buildConsoleCommandFrame(tooLong);
    EXPECT_EQ(refused.error, FrameErrc::FrameTooLong);
    EXPECT_NE(refused.errorText.find("256"), std::string::npos) << refused.errorText;
    EXPECT_TRUE(refused.frame.empty());

    const ConsoleSubstTable table = builtInConsoleSubstTable();
    const ConsoleTransmit t = encodeConsoleCommand(tooLong, 0, table);
    EXPECT_EQ(t.error, FrameErrc::FrameTooLong);
    EXPECT_TRUE(t.wire.empty());
}

// L = 1 covers only the data type byte 8, and the CRC-16 over {1, 8} fills the last two bytes.
TEST(ConsoleDataAnswer, L1CarriesATypeAndNoData) {
    const Bytes body{1, 8, 0, 0};
    Bytes withCrc = body;
    const Bytes crc = crc16le({1, 8});
    withCrc[2] = crc[0];
    withCrc[3] = crc[1];
    const ConsoleAnswerBody b = parseConsoleAnswerBody(withCrc, nullptr);
    ASSERT_FALSE(b.error) << b.error.message();
    EXPECT_EQ(b.L, 1);
    EXPECT_EQ(b.dataType, 8);
    EXPECT_TRUE(b.data.empty());
}

// L = 0 is the length byte and its CRC alone, and dataType then reads as 0.
TEST(ConsoleDataAnswer, L0HasNeitherTypeNorData) {
    const Bytes crc = crc16le({0});
    const ConsoleAnswerBody b = parseConsoleAnswerBody(Bytes{0, crc[0], crc[1]}, nullptr);
    ASSERT_FALSE(b.error);
    EXPECT_EQ(b.dataType, 0);
    EXPECT_TRUE(b.data.empty());
}

// L = 3 holds type 2 and data 0x10, 0x20. Flipping a bit of the last data byte fails the CRC,
// while dropping the final byte, or sending nothing, fails the count.
TEST(ConsoleDataAnswer, CountAndChecksum) {
    const Bytes crc = crc16le({3, 2, 0x10, 0x20});
    const Bytes good{3, 2, 0x10, 0x20, crc[0], crc[1]};
    const ConsoleAnswerBody ok = parseConsoleAnswerBody(good, nullptr);
    ASSERT_FALSE(ok.error);
    EXPECT_EQ(test::bytesOf(ok.data), (Bytes{0x10, 0x20}));

    Bytes bad = good;
    bad[3] ^= 1;
    EXPECT_EQ(parseConsoleAnswerBody(bad, nullptr).error, FrameErrc::BadChecksum);
    EXPECT_EQ(parseConsoleAnswerBody(Bytes(good.begin(), good.end() - 1), nullptr).error, FrameErrc::WrongCount);
    EXPECT_EQ(parseConsoleAnswerBody(Bytes{}, nullptr).error, FrameErrc::WrongCount);
}

// The session and a console each with the key and the same table.
class ConsoleMasking : public ::testing::Test {
protected:
    // Fixed key, built-in table, and a nonce source that yields 0x77, shared by the masking tests.
    static constexpr std::uint8_t kKey = 0x5B;
    const ConsoleSubstTable table = builtInConsoleSubstTable();
    test::FixedNonces nonces{{0x77}};
};

// Protecting with a nonzero key sets the address's top bit (4 to 0x84) and puts the nonce in Data.
// The first two bytes stay plain; byte 2 is XORed with 0x77 ^ key. That value is then replaced by
// Subst of itself, and the result masks the CRC-8, which was taken over the plain bytes.
TEST_F(ConsoleMasking, PollIsMaskedFromPosition3WithTheNonceKeyedStream) {
    TPackMarker poll{4, 0, kConsolePoll, 0};
    ASSERT_TRUE(protectConsoleMarker(poll, true, kKey, &nonces));
    EXPECT_EQ(poll.Addr, 0x84);
    EXPECT_EQ(poll.Data, 0x77);

    const ConsoleTransmit t = encodeConsoleMarker(poll, kKey, table);
    ASSERT_FALSE(t.error);
    FixedBytes<4> frame;
    ASSERT_FALSE(unstuffConsoleFrame(t.wire.bytes(), frame));

    std::uint8_t k = 0x77 ^ kKey;
    const std::uint8_t crc = consoleCrc8(Bytes{0x84, 0x77, kConsolePoll});
    Bytes expected{0x84, 0x77, 0, 0};
    expected[2] = kConsolePoll ^ k;
    k = table.Subst[k];
    expected[3] = crc ^ k;
    EXPECT_EQ(test::bytesOf(frame.bytes()), expected);
}

TEST_F(ConsoleMasking, PlainMarkerIsNotMasked) {
    // No protection is applied when the protect flag is false or the key is 0, and both calls
    // return false.
    TPackMarker poll{4, 0, kConsolePoll, 0};
    EXPECT_FALSE(protectConsoleMarker(poll, false, kKey, &nonces));
    EXPECT_FALSE(protectConsoleMarker(poll, true, 0, &nonces));
    const ConsoleTransmit t = encodeConsoleMarker(poll, kKey, table);
    FixedBytes<4> frame;
    ASSERT_FALSE(unstuffConsoleFrame(t.wire.bytes(), frame));
    // Even with a key passed to the encoder, an unprotected marker goes out as plain bytes and its
    // plain CRC-8.
    EXPECT_EQ(test::bytesOf(frame.bytes()), (Bytes{4, 0, kConsolePoll, consoleCrc8(Bytes{4, 0, kConsolePoll})}));
    // The answer's stream then starts from the key itself.
    EXPECT_EQ(t.stream.state(), kKey);
}

// Command out, data answer back, both masked; the console continues the
// stream where the command left it, as does the session when reading.
TEST_F(ConsoleMasking, CommandAndDataAnswerRoundTrip) {
    // With no nonce source the marker is still protected and the call returns true.
    TPackMarker marker{4, 0x31, 7, 0};
    ASSERT_TRUE(protectConsoleMarker(marker, true, kKey, nullptr));
    const Bytes command{0xFF, 0xFE, 0x00, 41};
    const ConsoleCommandResult made = makeConsoleCommand(marker, 9, 1, command);
    ASSERT_FALSE(made.error);
    const ConsoleTransmit sent = encodeConsoleCommand(made.command, kKey, table);
    ASSERT_FALSE(sent.error);

    // Console: unstuff, unmask (the same operation), check.
    FixedBytes<255> received;
    // After unstuffing, the receiver unmasks with maskConsoleFrame, the same operation as masking,
    // and gets back the plain command frame. Its returned stream ends in the sender's state, so
    // the answer can continue from there.
    ASSERT_FALSE(unstuffConsoleFrame(sent.wire.bytes(), received));
    Bytes frame = test::bytesOf(received.bytes());
    EXPECT_EQ(frame[4], made.command.lData) << "the length byte is never masked";
    ConsoleKeyStream consoleStream = maskConsoleFrame(frame, kKey, table);
    EXPECT_EQ(frame, test::bytesOf(buildConsoleCommandFrame(made.command).frame));
    EXPECT_EQ(consoleStream.state(), sent.stream.state());

    // Console answers with data type 8 and two data bytes, masked.
    const ConsoleFrameResult answer = buildConsoleDataAnswerFrame(TPackMarker{0x84, 0x12, kConsoleDataFollows, 0},
                                                                  kConsoleCommandAnswer, Bytes{0xFE, 0x05});
    ASSERT_FALSE(answer.error);
    Bytes answerFrame = test::bytesOf(answer.frame);
    applyConsoleKeyStream(answerFrame, consoleStream);
    StuffedConsoleFrame answerWire;
    ASSERT_FALSE(stuffConsoleFrame(answerFrame, answerWire));

    // Read for console 4 with the sender's stream, the answer reports address 4 although 0x84 was
    // sent. L is 3, for the type plus two data bytes, and consumed spans the whole wire.
    const ConsoleAnswer got = parseConsoleAnswer(answerWire.bytes(), 4, sent.stream);
    ASSERT_FALSE(got.error) << got.error.message();
    EXPECT_EQ(got.marker.Addr, 4);
    EXPECT_EQ(got.marker.Data, 0x12);
    EXPECT_EQ(got.marker.type(), kConsoleDataFollows);
    ASSERT_TRUE(got.hasBody);
    EXPECT_EQ(got.body.L, 3);
    EXPECT_EQ(got.body.dataType, kConsoleCommandAnswer);
    EXPECT_EQ(test::bytesOf(got.body.data), (Bytes{0xFE, 0x05}));
    EXPECT_EQ(got.consumed, answerWire.size());

    // Read with a stream in another state, the same bytes fail their checksum.
    const ConsoleAnswer wrongState = parseConsoleAnswer(answerWire.bytes(), 4, ConsoleKeyStream(table, kKey));
    EXPECT_EQ(wrongState.error, FrameErrc::BadChecksum);
}

struct AnswerCase {
    const char* name;
    Bytes raw;
    FrameErrc error;
};

// Keeps test names readable.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// Stuffs a frame for the wire and fails the test if stuffing reports an error.
Bytes stuffedWire(const Bytes& frame) {
    StuffedConsoleFrame out;
    EXPECT_FALSE(stuffConsoleFrame(frame, out));
    return test::bytesOf(out.bytes());
}

// A plain marker of the given console and type, with Data 0, followed by its CRC-8.
Bytes markerFrame(std::uint8_t addr, std::uint8_t type) {
    const Bytes head{addr, 0, type};
    return {addr, 0, type, consoleCrc8(head)};
}

// A plain data answer marker of console 4 (its CRC happens to be 0xFF, so
// it travels escaped) followed by `body`, stuffed.
Bytes dataAnswerWith(const Bytes& body) {
    // The marker goes first and the body follows unmasked; both are stuffed together.
    Bytes frame = markerFrame(4, kConsoleDataFollows);
    frame.insert(frame.end(), body.begin(), body.end());
    return stuffedWire(frame);
}

// The same with raw bytes appended after stuffing.
Bytes dataAnswerThenRaw(const Bytes& body, const Bytes& raw) {
    // The raw bytes bypass stuffing, so they reach the parser exactly as written.
    Bytes wire = dataAnswerWith(body);
    wire.insert(wire.end(), raw.begin(), raw.end());
    return wire;
}

class ConsoleAnswers : public ::testing::TestWithParam<AnswerCase> {};

// Each row is read for console 4 with a key-0 stream.
TEST_P(ConsoleAnswers, ResultCodes) {
    const ConsoleSubstTable table = builtInConsoleSubstTable();
    const ConsoleAnswer a = parseConsoleAnswer(GetParam().raw, 4, ConsoleKeyStream(table, 0));
    EXPECT_EQ(a.error, GetParam().error) << a.error.message();
}

// The first two rows are written by hand: without a CRC byte the marker fails the count, and a
// 0x00 CRC fails the check. A marker from console 5 is the wrong address, and unstuffed 0xFE 0x03
// after a body is a framing error. A body whose L promises more than arrives fails the count, and
// an L = 1 body with a zero CRC fails the check.
INSTANTIATE_TEST_SUITE_P(
    Raw, ConsoleAnswers,
    ::testing::Values(AnswerCase{"ThreeMarkerBytes", {0xFF, 4, 0, 2}, FrameErrc::WrongCount},
                      AnswerCase{"MarkerCrc", {0xFF, 4, 0, 2, 0x00}, FrameErrc::BadChecksum},
                      AnswerCase{"OtherConsole", stuffedWire(markerFrame(5, 2)), FrameErrc::WrongAddress},
                      AnswerCase{"BodyFE03", dataAnswerThenRaw({2}, {0xFE, 0x03, 0, 0, 0}), FrameErrc::Framing},
                      AnswerCase{"BodyCut", dataAnswerWith({2, 8, 1}), FrameErrc::WrongCount},
                      AnswerCase{"BodyCrc", dataAnswerWith({1, 8, 0, 0}), FrameErrc::BadChecksum}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleAnswer, MarkerWithoutBodyIsReturned) {
    const ConsoleSubstTable table = builtInConsoleSubstTable();
    // Stuffing escapes this marker the same way as the data answer marker; only the low nibble of
    // 0x26 is its type.
    Bytes raw = stuffedWire(markerFrame(4, 0x26));  // type 6 in the low nibble
    raw.push_back(0x99);               // not part of this answer
    const ConsoleAnswer a = parseConsoleAnswer(raw, 4, ConsoleKeyStream(table, 0));
    ASSERT_FALSE(a.error);
    EXPECT_EQ(a.marker.type(), kConsoleAnswerNoBodyAlt);
    EXPECT_FALSE(a.hasBody);
    // The trailing 0x99 is left unread, so consumed stops at the end of the stuffed marker.
    EXPECT_EQ(a.consumed, raw.size() - 1);
}

}  // namespace
}  // namespace protocol
