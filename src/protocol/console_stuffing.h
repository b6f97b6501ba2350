#pragma once
// Byte stuffing of console link frames.
//
// A stuffed frame starts with one 0xFF; after it 0xFF travels as FE 01 and
// 0xFE as FE 02, every other byte as it is. So a raw 0xFF only ever marks
// the start of a frame.
//
// Reception is incremental: the exchange reads as many raw bytes as it still
// needs unstuffed bytes, and every escape pair makes it read one more.
// ConsoleUnstuffer is fed those raw bytes one at a time (or as a range) and
// keeps its state between reads, so the marker, the length byte and the
// body of one answer go through one instance.

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

#include "protocol/fixed_bytes.h"
#include "protocol/frame_error.h"

namespace protocol {

inline constexpr std::uint8_t kConsoleFrameStart = 0xFF;
inline constexpr std::uint8_t kConsoleEscape = 0xFE;

// Largest console frame before stuffing: it is held in a TStringBytes.
inline constexpr std::size_t kMaxConsoleFrame = 255;
// Largest stuffed frame: the start byte plus every byte escaped.
inline constexpr std::size_t kMaxStuffedConsoleFrame = 1 + 2 * kMaxConsoleFrame;

using StuffedConsoleFrame = FixedBytes<kMaxStuffedConsoleFrame>;

// Stuffs `frame` into `out` (replacing its content).
// FrameErrc::FrameTooLong (out left empty) when frame exceeds kMaxConsoleFrame.
std::error_code stuffConsoleFrame(std::span<const std::uint8_t> frame, StuffedConsoleFrame& out) noexcept;

class ConsoleUnstuffer {
public:
    enum class Status {
        NeedMore,  // the raw byte was taken, nothing decoded yet (start byte or first half of an escape)
        Byte,      // one decoded byte is in Step::byte
        Error,     // framing error (FrameErrc::Framing); stays so until reset()
    };
    struct Step {
        Status status;
        std::uint8_t byte;
    };

    enum class Progress {
        Complete,  // the output range is full
        NeedMore,  // the raw range ran out first
        Error,     // framing error
    };
    struct DecodeResult {
        Progress progress;
        std::size_t consumed;  // raw bytes taken
        std::size_t produced;  // bytes written to the output range
    };

    // One raw byte. 0xFF is the frame start mark and is skipped; 0xFE
    // followed by anything but 0x01 or 0x02 is a framing error.
    Step feed(std::uint8_t raw) noexcept;

    // Feeds raw bytes until `out` is full, `raw` runs out or an error occurs.
    // Stops right after the byte that fills `out`, so the rest of `raw` can
    // go to the next read.
    DecodeResult decode(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out) noexcept;

    // True when the last raw byte was 0xFE: one more raw byte is needed
    // before the next decoded byte.
    bool escapePending() const noexcept { return escape_; }
    bool failed() const noexcept { return failed_; }
    void reset() noexcept { *this = ConsoleUnstuffer{}; }

private:
    bool escape_ = false;
    bool failed_ = false;
};

// Unstuffs a whole frame. Ok when every raw byte decoded; FrameErrc::Framing
// on a bad escape or a frame that ends inside an escape pair;
// FrameErrc::FrameTooLong when more bytes decode than `out` holds.
template <std::size_t Cap>
std::error_code unstuffConsoleFrame(std::span<const std::uint8_t> raw, FixedBytes<Cap>& out) noexcept {
    out.clear();
    ConsoleUnstuffer unstuffer;
    for (std::uint8_t b : raw) {
        const auto step = unstuffer.feed(b);
        if (step.status == ConsoleUnstuffer::Status::Error) return FrameErrc::Framing;
        if (step.status == ConsoleUnstuffer::Status::Byte && !out.push_back(step.byte))
            return FrameErrc::FrameTooLong;
    }
    if (unstuffer.escapePending()) return FrameErrc::Framing;
    return {};
}

}  // namespace protocol
