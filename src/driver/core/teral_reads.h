#pragma once
// Frames the driver itself sends to Teral devices (group and single
// parameter reads, output writes) and the decoding of the read answers.
// Pure functions over bytes; the session adds the check byte and the
// protection. Answers are the device's frame as the session reports it,
// address first; every position is checked against the answer's end.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "driver/core/tz_tag.h"

namespace driver {

using TeralBytes = std::vector<std::uint8_t>;

// What a read the driver made was for.
enum class TzAnswerType { atAIs, atAOs, atDIs, atDOs, atAny };

// The most parameters one group read asks for (the frame's length is a byte).
inline constexpr int kMaxGroupCount = 248;

// Group read of `count` parameters (1..kMaxGroupCount): address, 7 + n,
// `random`, 87, group, value kind, 0, then indexes 1..n. Group/kind: analog
// inputs 4/3, analog outputs 5/3, discrete inputs 2/1, discrete outputs
// 12/1. Nothing for atAny or a count out of range.
std::optional<TeralBytes> teralGroupRead(int address, TzAnswerType kind, int count,
                                         std::uint8_t random);

// Single read of a tag: address, 8, `random`, 67, CmdIndex low, high,
// MemMode, DataSize.
TeralBytes teralSingleRead(int address, const TzTag& tag, std::uint8_t random);

// The `count` values of a group answer, in index order; a value whose
// record is of a kind the group does not take, or whose record did not come
// (a device leaves out what it does not hold), stays empty. Records start at
// the fifth byte, each one byte, kind, length L, L data bytes, and end where
// fewer bytes than a record's head are left before the check byte (a short
// answer is padded). Nothing (a failed read) for an answer shorter than four
// bytes, the answer code 10 ("cannot do that"), a record that passes the
// frame's end or is too short for its kind.
//   analog inputs:    kind 3 float (LE), kind 6/7 data[1] + data[0] / 255
//                     rounded to 4 decimals
//   analog outputs:   kind 3 float only
//   discrete in/out:  kind 1, one byte
std::optional<std::vector<std::optional<double>>> decodeGroupAnswer(
    TzAnswerType kind, int count, std::span<const std::uint8_t> answer);

// A single-read answer: byte 4 is the data length and must equal
// `dataSize`, the data follow from byte 5. The value: length 1 the byte,
// 2 a 16-bit LE unsigned, 4 a 32-bit LE float, else none. Nothing (a failed
// read) on a length mismatch, data passing the frame's end (the check byte
// is not data) or the answer code 10.
struct TeralSingleValue {
    std::vector<std::uint8_t> data;
    std::optional<double> value;
};
std::optional<TeralSingleValue> decodeSingleAnswer(int dataSize, std::span<const std::uint8_t> answer);

// The frame that writes `value` (absent: not given) and `data` (the call's
// byte list; absent: an element was not an integer) to a Teral tag:
// discrete output, analog output, "cmd", or "spec" 5000. Nothing when the
// tag takes no write of this kind or the value or data do not fit.
std::optional<TeralBytes> teralWriteFrame(int address, const TzTag& tag, std::optional<double> value,
                                          const std::optional<std::vector<std::int64_t>>& data,
                                          std::uint8_t random);

}  // namespace driver
