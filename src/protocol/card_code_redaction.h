#pragma once
// Card and key codes never reach a log in clear: wherever a frame is
// written out byte by byte, the bytes of a code but its last two are
// hidden. The last two are kept so that a field engineer can still tell
// two cards apart in a log.
//
// Where codes travel (0-based indexes; answers end in their checksum,
// requests as queued have none):
// - the full-code answer: a, N, 30, sub-code, code[8] at 4..11;
// - key-code events (answer code 4 or 12 with event code 26, 28, 29, 32,
//   34 or 84; answer code 14 with event code 4 or 14): the code at 6..13,
//   as far as the event reaches before its checksum;
// - the relay of an access event to the line (request 43, sub-code 19 or
//   20): the event's code from index 8, up to 8 bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace protocol {

// The bytes [from, to) of a frame that a log shows as "**".
struct HiddenBytes {
    std::size_t from = 0;
    std::size_t to = 0;
    bool contains(std::size_t index) const noexcept { return index >= from && index < to; }
};

// For a plain frame (an answer when `isAnswer`, with its checksum last;
// else a request, with or without its checksum). Nothing for a frame that
// carries no code. A protected request keeps its bytes where they are:
// give the plain form here and apply the result to the wire form.
HiddenBytes hiddenCardCodeBytes(std::span<const std::uint8_t> frame, bool isAnswer) noexcept;

// Hex bytes joined by `separator`, the hidden ones as "**".
std::string hexWithHidden(std::span<const std::uint8_t> frame, HiddenBytes hidden, char separator);

}  // namespace protocol
