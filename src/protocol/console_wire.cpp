/*
 * Turns console markers and command records into wire bytes, and parses console answers back.
 * Going out, the builders set the CRCs on plain bytes, the key stream masks the frame when Addr
 * carries bit 7, and stuffing comes last; the returned stream is the one the answer is unmasked
 * with. Coming in, parseConsoleAnswer shares one unstuffer across its reads. The marker check
 * advances the key stream, and the body parser continues that same stream before it checks the
 * CRC-16.
 */
#include "protocol/console_wire.h"

#include <algorithm>
#include <array>

#include "protocol/crc16.h"
#include "protocol/frame_error.h"

namespace protocol {
namespace {

constexpr std::uint8_t kConsoleProtectedFlag = 0x80;

// The frame is copied into a writable buffer because masking works in place. maskConsoleFrame
// leaves the bytes plain unless byte 1 has bit 7 and the frame is longer than 3 bytes.
ConsoleTransmit encodeFrame(const common::TStringBytes& frame, std::uint8_t Shifr, const ConsoleSubstTable& table) {
    std::array<std::uint8_t, common::TStringBytes::Capacity> b{};
    const auto src = frame.bytes();
    std::copy(src.begin(), src.end(), b.begin());
    const std::span<std::uint8_t> bytes(b.data(), src.size());
    ConsoleTransmit t{{}, {}, {}, maskConsoleFrame(bytes, Shifr, table)};
    t.error = stuffConsoleFrame(bytes, t.wire);  // a TStringBytes always fits
    return t;
}

}  // namespace

bool protectConsoleMarker(TPackMarker& marker, bool FCodeSession, std::uint8_t Shifr,
                          NonceSource* freshNonce) noexcept {
    // With the session off or no key, the marker is left unchanged and goes out unprotected, so
    // encodeFrame will not mask it.
    if (!FCodeSession || Shifr == 0) return false;
    marker.Addr = static_cast<std::uint8_t>(marker.Addr | kConsoleProtectedFlag);
    if (freshNonce != nullptr) marker.Data = freshNonce->nextNonce();
    return true;
}

ConsoleTransmit encodeConsoleMarker(const TPackMarker& marker, std::uint8_t Shifr, const ConsoleSubstTable& table) {
    return encodeFrame(buildConsoleMarkerFrame(marker), Shifr, table);
}

ConsoleTransmit encodeConsoleCommand(const TPackPKUCommand& command, std::uint8_t Shifr,
                                     const ConsoleSubstTable& table) {
    ConsoleFrameResult frame = buildConsoleCommandFrame(command);
    if (frame.error) {
        // A refused command gets an empty wire and a stream started from the bare key.
        ConsoleTransmit t{frame.error, std::move(frame.errorText), {}, ConsoleKeyStream(table, Shifr)};
        return t;
    }
    return encodeFrame(frame.frame, Shifr, table);
}

ConsoleMarkerCheck checkConsoleAnswerMarker(std::span<const std::uint8_t> bytes, std::uint8_t expectedAddress,
                                            ConsoleKeyStream& stream) noexcept {
    ConsoleMarkerCheck c;
    if (bytes.size() < kConsoleMarkerSize) {
        c.error = FrameErrc::WrongCount;
        return c;
    }
    c.marker = TPackMarker::fromBytes(bytes);
    c.masked = (c.marker.Addr & kConsoleProtectedFlag) != 0;
    // Only mType and CRC (positions 3 and 4) are masked. Applying the stream to them in this order
    // leaves it ready for the body's type byte.
    if (c.masked) {
        c.marker.mType = stream.apply(c.marker.mType);
        c.marker.CRC = stream.apply(c.marker.CRC);
    }
    // The CRC was computed over the address as sent, protected flag included.
    if (c.marker.computeCrc() != c.marker.CRC) {
        c.error = FrameErrc::BadChecksum;
        return c;
    }
    // Bit 7 is cleared on the returned Addr and ignored on expectedAddress, so either form of the
    // address may be passed in.
    c.marker.Addr = static_cast<std::uint8_t>(c.marker.Addr & ~kConsoleProtectedFlag);
    if (c.marker.Addr != (expectedAddress & ~kConsoleProtectedFlag)) c.error = FrameErrc::WrongAddress;
    return c;
}

ConsoleAnswerBody parseConsoleAnswerBody(std::span<const std::uint8_t> body, ConsoleKeyStream* stream) noexcept {
    ConsoleAnswerBody r;
    // The size must be exactly L + 3; for example, L = 3 means 6 bytes: L, type, two data bytes,
    // CRC low and high.
    if (body.empty() || body.size() != std::size_t{body[0]} + 3) {
        r.error = FrameErrc::WrongCount;
        return r;
    }
    r.L = body[0];
    std::array<std::uint8_t, 256 + 2> b{};
    std::copy(body.begin(), body.end(), b.begin());
    // L at index 0 is never masked, so unmasking starts at the type byte and runs through both CRC
    // bytes.
    if (stream != nullptr) stream->apply(std::span<std::uint8_t>(b.data() + 1, body.size() - 1));

    const std::size_t covered = std::size_t{r.L} + 1;
    const std::uint16_t crc = crc16Arc(std::span<const std::uint8_t>(b.data(), covered));
    const auto sent = static_cast<std::uint16_t>(b[covered] | (b[covered + 1] << 8));
    if (crc != sent) {
        r.error = FrameErrc::BadChecksum;
        return r;
    }
    if (r.L >= 1) r.dataType = b[1];
    if (r.L >= 2) r.data = common::TStringBytes(std::span<const std::uint8_t>(b.data() + 2, r.L - 1));
    return r;
}

ConsoleAnswer parseConsoleAnswer(std::span<const std::uint8_t> raw, std::uint8_t expectedAddress,
                                 ConsoleKeyStream stream) noexcept {
    ConsoleAnswer a;
    ConsoleUnstuffer unstuffer;
    // Reads `out.size()` unstuffed bytes from the rest of `raw`.
    auto read = [&](std::span<std::uint8_t> out) -> std::error_code {
        // One unstuffer serves every read so that its state carries over, and consumed accumulates
        // so that each read resumes where the last one stopped.
        const auto d = unstuffer.decode(raw.subspan(a.consumed), out);
        a.consumed += d.consumed;
        if (d.progress == ConsoleUnstuffer::Progress::Error) return FrameErrc::Framing;
        if (d.progress == ConsoleUnstuffer::Progress::NeedMore) return FrameErrc::WrongCount;
        return {};
    };

    std::array<std::uint8_t, kConsoleMarkerSize> m{};
    if ((a.error = read(m))) return a;
    const ConsoleMarkerCheck mc = checkConsoleAnswerMarker(m, expectedAddress, stream);
    a.marker = mc.marker;
    if ((a.error = mc.error)) return a;
    // Any other marker type ends the answer here, with no error and no body.
    if (mc.marker.type() != kConsoleDataFollows) return a;

    a.hasBody = true;
    std::array<std::uint8_t, 1 + 255 + 2> body{};
    if ((a.error = read(std::span<std::uint8_t>(body.data(), 1)))) return a;
    // L is followed by L bytes plus the CRC-16; for example, L = 5 reads 7 more bytes, giving an
    // 8-byte body.
    const std::size_t rest = std::size_t{body[0]} + 2;
    if ((a.error = read(std::span<std::uint8_t>(body.data() + 1, rest)))) return a;
    // The body is unmasked only when the marker was, continuing the stream the marker check
    // advanced. stream is a by-value copy, so the caller's stream is left untouched.
    a.body = parseConsoleAnswerBody(std::span<const std::uint8_t>(body.data(), rest + 1),
                                    mc.masked ? &stream : nullptr);
    a.error = a.body.error;
    return a;
}

ConsoleFrameResult buildConsoleDataAnswerFrame(const TPackMarker& marker, std::uint8_t dataType,
                                               std::span<const std::uint8_t> data) {
    ConsoleFrameResult r;
    // The frame size is the data size plus 8, so at most 247 data bytes fit in 255.
    const std::size_t total = kConsoleMarkerSize + 1 + 1 + data.size() + 2;
    if (total > common::TStringBytes::Capacity) {
        r.error = FrameErrc::FrameTooLong;
        r.errorText = "console data answer of " + std::to_string(data.size()) +
                      " data bytes refused: the frame would be " + std::to_string(total) + " bytes";
        return r;
    }
    r.frame = buildConsoleMarkerFrame(marker);
    // L counts the type byte plus the data; for example, 3 data bytes give L = 4, a CRC over 5
    // bytes and an 11-byte frame, which is neither masked nor stuffed.
    const std::uint8_t L = static_cast<std::uint8_t>(data.size() + 1);
    std::array<std::uint8_t, common::TStringBytes::Capacity> body{};
    body[0] = L;
    body[1] = dataType;
    std::copy(data.begin(), data.end(), body.begin() + 2);
    const std::uint16_t crc = crc16Arc(std::span<const std::uint8_t>(body.data(), std::size_t{L} + 1));
    r.frame.append(std::span<const std::uint8_t>(body.data(), std::size_t{L} + 1));
    r.frame.append(static_cast<std::uint8_t>(crc & 0xFFu));
    r.frame.append(static_cast<std::uint8_t>(crc >> 8));
    return r;
}

}  // namespace protocol
