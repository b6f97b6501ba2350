#pragma once
// Console frames to and from the wire: protection flag, checksums, key
// stream masking and byte stuffing on the way out; unstuffing, unmasking and
// the checks of the answer on the way in.
//
// Result codes of a received answer: FrameErrc::WrongCount (102) when bytes
// are missing, FrameErrc::BadChecksum (103) for a bad marker CRC-8 or body
// CRC-16, FrameErrc::WrongAddress (101) for another console's marker,
// FrameErrc::Framing (111) for bad stuffing.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "common/string_bytes.h"
#include "protocol/console_frame.h"
#include "protocol/console_key_stream.h"
#include "protocol/console_stuffing.h"
#include "protocol/nonce_source.h"

namespace protocol {

// When FCodeSession is on and the console has a key (Shifr != 0): sets bit
// 7 of Addr and, when `freshNonce` is given (a poll), puts a fresh nonce in
// Data. Returns true when the marker was marked protected.
bool protectConsoleMarker(TPackMarker& marker, bool FCodeSession, std::uint8_t Shifr,
                          NonceSource* freshNonce) noexcept;

struct ConsoleTransmit {
    std::error_code error;  // FrameErrc::FrameTooLong when refused
    std::string errorText;  // for the log, set only on failure
    StuffedConsoleFrame wire;
    ConsoleKeyStream stream;  // the state the answer is unmasked with (points at the table passed in)
};

// Marker (poll, acknowledgement): CRC-8, mask, stuff.
ConsoleTransmit encodeConsoleMarker(const TPackMarker& marker, std::uint8_t Shifr, const ConsoleSubstTable& table);
ConsoleTransmit encodeConsoleMarker(const TPackMarker&, std::uint8_t, const ConsoleSubstTable&&) = delete;

// Command: frame (refused when too long), mask, stuff.
ConsoleTransmit encodeConsoleCommand(const TPackPKUCommand& command, std::uint8_t Shifr,
                                     const ConsoleSubstTable& table);
ConsoleTransmit encodeConsoleCommand(const TPackPKUCommand&, std::uint8_t, const ConsoleSubstTable&&) = delete;

struct ConsoleMarkerCheck {
    std::error_code error;
    TPackMarker marker;   // unmasked, bit 7 of Addr cleared
    bool masked = false;  // the answer carried the protected flag: its body is masked too
};

// `bytes`: the marker as unstuffed from the line (4 bytes expected). When
// its Addr has bit 7, positions 3 and 4 are unmasked with `stream` (which
// then continues into the body). Checks count (102), CRC-8 (103) and the
// 7-bit address against `expectedAddress` (101), in that order.
ConsoleMarkerCheck checkConsoleAnswerMarker(std::span<const std::uint8_t> bytes, std::uint8_t expectedAddress,
                                            ConsoleKeyStream& stream) noexcept;

struct ConsoleAnswerBody {
    std::error_code error;
    std::uint8_t L = 0;
    std::uint8_t dataType = 0;  // 0 when L is 0 (the body then has no type byte)
    common::TStringBytes data = common::TStringBytes::of({});  // L - 1 bytes when L >= 2, else none
};

// `body`: L and the L + 2 bytes after it, unstuffed (type, L - 1 data
// bytes, CRC-16 low, high). When `stream` is not null the bytes after L are
// unmasked with it first. The CRC-16 covers L and the L bytes after it.
ConsoleAnswerBody parseConsoleAnswerBody(std::span<const std::uint8_t> body, ConsoleKeyStream* stream) noexcept;

struct ConsoleAnswer {
    std::error_code error;
    TPackMarker marker;
    bool hasBody = false;  // marker type 4: `body` holds the data answer
    ConsoleAnswerBody body;
    std::size_t consumed = 0;  // raw bytes used
};

// A whole answer as raw line bytes: unstuff the marker, check it, and for
// marker type 4 unstuff and check the body. Bytes after the answer are left
// (see `consumed`).
ConsoleAnswer parseConsoleAnswer(std::span<const std::uint8_t> raw, std::uint8_t expectedAddress,
                                 ConsoleKeyStream stream) noexcept;

// A console's data answer frame, unmasked and unstuffed: marker (CRC-8
// set), L = 1 + data size, type, data, CRC-16 low, high. Refused when the
// frame would exceed 255 bytes.
ConsoleFrameResult buildConsoleDataAnswerFrame(const TPackMarker& marker, std::uint8_t dataType,
                                               std::span<const std::uint8_t> data);

}  // namespace protocol
