#include "protocol/console_stuffing.h"

#include "protocol/frame_error.h"

namespace protocol {

std::error_code stuffConsoleFrame(std::span<const std::uint8_t> frame, StuffedConsoleFrame& out) noexcept {
    out.clear();
    if (frame.size() > kMaxConsoleFrame) return FrameErrc::FrameTooLong;
    out.push_back(kConsoleFrameStart);
    // The capacity covers the worst case (every byte escaped), so no push
    // below can fail.
    for (std::uint8_t b : frame) {
        if (b == 0xFF) {
            out.push_back(kConsoleEscape);
            out.push_back(0x01);
        } else if (b == kConsoleEscape) {
            out.push_back(kConsoleEscape);
            out.push_back(0x02);
        } else {
            out.push_back(b);
        }
    }
    return {};
}

ConsoleUnstuffer::Step ConsoleUnstuffer::feed(std::uint8_t raw) noexcept {
    if (failed_) return {Status::Error, 0};
    if (escape_) {
        escape_ = false;
        if (raw == 0x01) return {Status::Byte, 0xFF};
        if (raw == 0x02) return {Status::Byte, kConsoleEscape};
        failed_ = true;
        return {Status::Error, 0};
    }
    // Stuffing never produces 0xFF inside a frame, so a raw 0xFF is only a
    // start mark. One that shows up mid-frame (a console that marks the
    // body separately, or a corrupted byte) is skipped: a corrupted frame
    // then fails on its count or checksum instead.
    if (raw == kConsoleFrameStart) return {Status::NeedMore, 0};
    if (raw == kConsoleEscape) {
        escape_ = true;
        return {Status::NeedMore, 0};
    }
    return {Status::Byte, raw};
}

ConsoleUnstuffer::DecodeResult ConsoleUnstuffer::decode(std::span<const std::uint8_t> raw,
                                                        std::span<std::uint8_t> out) noexcept {
    DecodeResult r{Progress::NeedMore, 0, 0};
    if (failed_) {
        r.progress = Progress::Error;
        return r;
    }
    if (out.empty()) {
        r.progress = Progress::Complete;
        return r;
    }
    while (r.consumed < raw.size()) {
        const Step step = feed(raw[r.consumed++]);
        if (step.status == Status::Error) {
            r.progress = Progress::Error;
            return r;
        }
        if (step.status == Status::Byte) {
            out[r.produced++] = step.byte;
            if (r.produced == out.size()) {
                r.progress = Progress::Complete;
                return r;
            }
        }
    }
    return r;
}

}  // namespace protocol
