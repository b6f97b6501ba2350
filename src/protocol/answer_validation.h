#pragma once
// Acceptance of a device answer read from the line.
//
// The checks run in this order, the first failure decides:
//   1. 6..256 bytes received and byte 2 + 1 equals the count
//      -> FrameErrc::WrongCount
//   2. CRC-8 of all bytes but the last equals the last -> FrameErrc::BadChecksum
//   3. bit 7 of the address cleared, positions 3..end unmasked; at least 6
//      bytes remain -> FrameErrc::ShortAnswer
//   4. the address equals the expected one, unless any address is expected
//      -> FrameErrc::WrongAddress
//   5. the answer code suits the request code -> FrameErrc::AnswerCodeRefused
// isLineFault() tells the first two apart from the rest: the exchange reacts
// to them differently.
//
// No allocation: the log line is formatted separately, only when command
// logging is on.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "common/string_bytes.h"
#include "protocol/device_protection.h"

namespace protocol {

inline constexpr std::size_t kMinDeviceAnswer = 6;
inline constexpr std::size_t kMaxDeviceAnswer = 256;

struct AnswerCheck {
    std::error_code error;  // empty when accepted
    // The received value the rejection names: the checksum byte
    // (BadChecksum), the address (WrongAddress), the answer code
    // (AnswerCodeRefused), the count (WrongCount, ShortAnswer; 256 shows as 0).
    std::uint8_t value = 0;
    // Accepted: the unmasked answer with bit 7 of the address cleared and
    // the checksum as its last byte; a 256-byte answer keeps its first 255
    // bytes (no room for the checksum). Rejected: empty.
    common::TStringBytes answer = common::TStringBytes::of({});

    bool accepted() const noexcept { return !error; }
};

AnswerCheck validateDeviceAnswer(std::span<const std::uint8_t> received, const AnswerExpectation& expect) noexcept;

// The command-log line for a rejection ("%s:error crc:%d",
// "%s:error answ address:%d", "%s:error to"); empty for the rejections the
// exchange logs itself (length) or that have no line.
std::string formatAnswerRejection(std::string_view lineName, const AnswerCheck& check);

}  // namespace protocol
