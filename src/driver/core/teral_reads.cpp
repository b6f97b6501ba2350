/*
 * Builds the request frames the driver sends to Teral devices and decodes their answers, as
 * functions over byte vectors that keep no state. Each built frame puts the address's low byte
 * first and, at index 1, its own byte count without the check byte. The answer decoders use
 * frameEnd to find that same end in what the session reports, so every read stays before the check
 * byte. Output frames put 0 where read frames put the caller's random byte.
 */
#include "driver/core/teral_reads.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string_view>

#include "platform/ascii_text.h"

namespace driver {
namespace {

// The device's "cannot do that": accepted after any request, but it
// carries no values.
constexpr std::uint8_t kAnswerCannotDo = 10;

// Only the low 8 bits go on the wire: address 258 is sent as 2.
std::uint8_t lowByte(int v) { return static_cast<std::uint8_t>(v & 0xFF); }

float floatLE(std::span<const std::uint8_t> d) {
    // Little-endian: d[0] is the lowest byte. The caller makes sure d has at least four bytes.
    const std::uint32_t bits = static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8) |
                               (static_cast<std::uint32_t>(d[2]) << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
    return std::bit_cast<float>(bits);
}

std::array<std::uint8_t, 4> floatBytes(float f) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// The rounded value as a 64-bit number; nothing for values no integer holds.
std::optional<std::int64_t> rounded(double v) {
    // 9e18 is below 2^63 (about 9.22e18), so llround never meets a value outside int64.
    if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return std::nullopt;
    return std::llround(v);
}

// Where the frame's own bytes end: its length byte counts the bytes before
// the check byte, which the session leaves at the end of what it reports.
// A length byte no answer can have (below the shortest answer, or past
// what came) bounds nothing: the bytes that came do.
std::size_t frameEnd(std::span<const std::uint8_t> answer) {
    constexpr std::size_t kShortestAnswer = 5;
    // For example, 12 bytes with length byte 11 give end 11, leaving the check byte at index 11
    // out; a length byte of 3 or of 20 gives 12.
    if (answer.size() < 2 || answer[1] < kShortestAnswer || answer[1] > answer.size()) return answer.size();
    return answer[1];
}

}  // namespace

std::optional<TeralBytes> teralGroupRead(int address, TzAnswerType kind, int count,
                                         std::uint8_t random) {
    // The count is capped so that 7 + count fits the length byte: 7 + 248 = 255.
    if (count < 1 || count > kMaxGroupCount) return std::nullopt;
    std::uint8_t group = 0, valueKind = 0;
    switch (kind) {
    case TzAnswerType::atAIs: group = 4, valueKind = 3; break;
    case TzAnswerType::atAOs: group = 5, valueKind = 3; break;
    case TzAnswerType::atDIs: group = 2, valueKind = 1; break;
    case TzAnswerType::atDOs: group = 12, valueKind = 1; break;
    case TzAnswerType::atAny: return std::nullopt;
    }
    // With count 3 the length byte is 10, the frame's size before the check byte: seven head bytes
    // and then indexes 1, 2 and 3.
    TeralBytes f{lowByte(address), static_cast<std::uint8_t>(7 + count), random, 87, group, valueKind, 0};
    for (int i = 1; i <= count; ++i) f.push_back(static_cast<std::uint8_t>(i));
    return f;
}

TeralBytes teralSingleRead(int address, const TzTag& tag, std::uint8_t random) {
    // Eight bytes, so the length byte is 8; CmdIndex goes low byte first.
    return {lowByte(address), 8, random, 67, lowByte(tag.CmdIndex), lowByte(tag.CmdIndex >> 8),
            lowByte(tag.MemMode), lowByte(tag.DataSize)};
}

std::optional<std::vector<std::optional<double>>> decodeGroupAnswer(
    TzAnswerType kind, int count, std::span<const std::uint8_t> answer) {
    // A count of 0 with a usable answer yields an empty list.
    if (count < 0 || kind == TzAnswerType::atAny) return std::nullopt;
    if (answer.size() < 4 || answer[2] == kAnswerCannotDo) return std::nullopt;
    const std::size_t end = frameEnd(answer);
    std::vector<std::optional<double>> values(static_cast<std::size_t>(count));
    // p: 0-based index of the byte that precedes a record's kind.
    std::size_t p = 4;
    for (auto& value : values) {
        // A device leaves out what it does not hold, and pads a short
        // answer: less than a record's head left ends the records.
        if (p + 3 > end) break;
        // With p = 4 the kind is at index 5, the length at 6 and the data from 7; a four-byte
        // record moves p to 11.
        const std::uint8_t recKind = answer[p + 1];
        const std::size_t len = answer[p + 2];
        // A record head that fits but whose data run past the end fails the whole read, unlike a
        // missing head, which only ends the records.
        if (p + 3 + len > end) return std::nullopt;
        const std::span<const std::uint8_t> data = answer.subspan(p + 3, len);
        p += len + 3;
        switch (kind) {
        case TzAnswerType::atAIs:
            if (recKind == 3) {
                if (len < 4) return std::nullopt;
                value = floatLE(data);
            } else if (recKind == 6 || recKind == 7) {
                if (len < 2) return std::nullopt;
                // data[1] is the whole part and data[0] counts 255ths of one: bytes 128, 20 give
                // 20.50196..., stored as 20.502.
                value = std::round((data[1] + data[0] / 255.0) * 10000.0) / 10000.0;
            }
            // Records of any other kind still advance p but leave the value empty.
            break;
        case TzAnswerType::atAOs:
            if (recKind == 3) {
                if (len < 4) return std::nullopt;
                value = floatLE(data);
            }
            break;
        default:
            // Reached only for discrete inputs and outputs, since atAny was refused above.
            if (recKind == 1) {
                if (len < 1) return std::nullopt;
                value = data[0];
            }
            break;
        }
    }
    return values;
}

std::optional<TeralSingleValue> decodeSingleAnswer(int dataSize, std::span<const std::uint8_t> answer) {
    if (answer.size() < 4 || answer[2] == kAnswerCannotDo) return std::nullopt;
    // Byte 3 holds the data length; the data start at index 4.
    const std::size_t len = answer[3];
    // A tag with DataSize 2 answered with one data byte is a failed read.
    if (static_cast<int>(len) != dataSize || 4 + len > frameEnd(answer)) return std::nullopt;
    TeralSingleValue out;
    out.data.assign(answer.begin() + 4, answer.begin() + 4 + static_cast<std::ptrdiff_t>(len));
    const auto& d = out.data;
    // Two bytes 0x34, 0x12 give 4660 (0x1234); lengths other than 1, 2 and 4 keep the raw data
    // with no value.
    if (len == 1) out.value = d[0];
    else if (len == 2) out.value = static_cast<double>(d[0] | (d[1] << 8));
    else if (len == 4) out.value = floatLE(d);
    return out;
}

std::optional<TeralBytes> teralWriteFrame(int address, const TzTag& tag, std::optional<double> value,
                                          const std::optional<std::vector<std::int64_t>>& data,
                                          std::uint8_t random) {
    // Step one: the value as the tag's data type carries it.
    // Absent and empty data are refused alike below.
    std::vector<std::int64_t> bytes = data.value_or(std::vector<std::int64_t>{});
    std::optional<std::int64_t> number;  // the integer the encoded value stands for
    std::optional<float> asFloat;
    // Types 4, 17 and 18 need a value and replace any given data with its encoding: 4 a 32-bit
    // float, 17 one byte, 18 two bytes with the low byte first.
    if (tag.DataType == 4 || tag.DataType == 17 || tag.DataType == 18) {
        if (!value) return std::nullopt;
        if (tag.DataType == 4) {
            asFloat = static_cast<float>(*value);
            const auto b = floatBytes(*asFloat);
            bytes = std::vector<std::int64_t>(b.begin(), b.end());
        } else {
            const auto r = rounded(*value);
            if (!r) return std::nullopt;
            if (tag.DataType == 17) {
                // The rounded value is cut to its low bits: 300 becomes 44 and -1 becomes 255.
                // Under type 18, 70000 becomes 4464, sent as 112, 17.
                number = *r & 0xFF;
                bytes = std::vector<std::int64_t>{*number};
            } else {
                number = *r & 0xFFFF;
                bytes = std::vector<std::int64_t>{*number & 0xFF, (*number >> 8) & 0xFF};
            }
        }
    }
    // Without a value, v is kEmptyNumber; the paths below use v only when neither number nor
    // asFloat was set.
    const double v = value.value_or(kEmptyNumber);
    const std::uint8_t a = lowByte(address);

    // Directions are compared exactly, as the template stores them in lower case; types are
    // compared without case.
    if (tag.Direction == "output" && platform::iequals(tag.aType, "discret")) {
        std::int64_t n = 0;
        if (number) n = *number;
        else if (const auto r = rounded(asFloat ? static_cast<double>(*asFloat) : v)) n = *r;
        else return std::nullopt;
        // Any number above 1 is sent as 1 and any below 0 as 0: 5 gives 1, -3 gives 0.
        return TeralBytes{a, 6, 0, 21, lowByte(tag.Index), static_cast<std::uint8_t>(std::clamp<std::int64_t>(n, 0, 1))};
    }
    if (tag.Direction == "output" && platform::iequals(tag.aType, "analog")) {
        float f = asFloat ? *asFloat : static_cast<float>(number ? static_cast<double>(*number) : v);
        if (std::isnan(f)) return std::nullopt;
        // The limits as the device stores them: 32-bit floats.
        f = std::max(std::min(f, static_cast<float>(tag.MaxValue)), static_cast<float>(tag.MinValue));
        const auto b = floatBytes(f);
        // Ten bytes: the head, the index, the 128 marker, then the float with the low byte first.
        return TeralBytes{a, 10, 0, 21, lowByte(tag.Index), 128, b[0], b[1], b[2], b[3]};
    }
    if (platform::iequals(tag.aType, "cmd")) {
        // Between 1 and 248 bytes, so 7 + n fits the length byte; each element is sent as its low
        // byte.
        if (bytes.empty() || bytes.size() > static_cast<std::size_t>(kMaxGroupCount)) return std::nullopt;
        TeralBytes f{a, static_cast<std::uint8_t>(7 + bytes.size()), random, 65,
                     lowByte(tag.CmdIndex), lowByte(tag.CmdIndex >> 8), lowByte(tag.MemMode)};
        for (const std::int64_t b : bytes) f.push_back(static_cast<std::uint8_t>(b & 0xFF));
        return f;
    }
    if (platform::iequals(tag.aType, "spec") && tag.Index == 5000) {
        // Exactly one data element is needed, so a type 18 tag, which encodes two bytes, is
        // refused here.
        if (bytes.size() != 1) return std::nullopt;
        std::optional<std::int64_t> n = number;
        if (!n) n = rounded(asFloat ? static_cast<double>(*asFloat) : v);
        // Value 1 gives the six-byte frame and 2 the seven-byte one ending in 1; any other value,
        // or none, gives nothing.
        if (n == 1) return TeralBytes{a, 6, 0, 23, 0, 0};
        if (n == 2) return TeralBytes{a, 7, 0, 23, 0, 0, 1};
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace driver
