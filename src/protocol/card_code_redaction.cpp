/*
 * Finds where a card or key code sits in a request or answer frame and renders a frame as hex with
 * those bytes starred. hiddenCardCodeBytes picks the code's start from the answer code and event
 * code, or from the relay request and its sub-code. codeFrom turns that start into a range, and
 * hexWithHidden applies the range.
 */
#include "protocol/card_code_redaction.h"

#include <algorithm>

#include "protocol/event_relay.h"

namespace protocol {

namespace {

constexpr std::size_t kCodeBytes = 8;
constexpr std::size_t kShownBytes = 2;

constexpr std::uint8_t kAnswerFullCode = 30;

bool keyCodeEvent(std::uint8_t answerCode, std::uint8_t eventCode) noexcept {
    if (answerCode == kAnswerEventInitiative) return eventCode == 4 || eventCode == 14;
    if (answerCode != kAnswerEvent && answerCode != kAnswerEventAlt) return false;
    return eventCode == 26 || eventCode == 28 || eventCode == 29 || eventCode == 32 || eventCode == 34 ||
           eventCode == 84;
}

// A code of up to 8 bytes from `start`, ending before `end`: all of it
// hidden but its last two bytes.
HiddenBytes codeFrom(std::size_t start, std::size_t end) noexcept {
    // A 13-byte full-code answer gives codeFrom(4, 12): stop is 12, bytes [4, 10) are hidden and
    // bytes 10 and 11 are shown. An event cut to 9 bytes gives codeFrom(6, 8): only two bytes, so
    // nothing is hidden.
    if (end <= start) return {};
    const std::size_t stop = std::min(start + kCodeBytes, end);
    if (stop - start <= kShownBytes) return {};
    return {start, stop - kShownBytes};
}

}  // namespace

HiddenBytes hiddenCardCodeBytes(std::span<const std::uint8_t> frame, bool isAnswer) noexcept {
    const std::size_t n = frame.size();
    if (isAnswer) {
        // Five bytes keep the reads of positions 2 and 3 in range.
        if (n < 5) return {};
        const std::size_t beforeChecksum = n - 1;
        if (frame[2] == kAnswerFullCode) return codeFrom(4, beforeChecksum);
        if (keyCodeEvent(frame[2], frame[3])) return codeFrom(6, beforeChecksum);
        return {};
    }
    if (n < 9 || frame[3] != kRequestRelay) return {};
    if (frame[4] != kRelayGuard && frame[4] != kRelayAccess) return {};
    return codeFrom(8, n);
}

std::string hexWithHidden(std::span<const std::uint8_t> frame, HiddenBytes hidden, char separator) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(frame.size() * 3);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (i) out += separator;
        if (hidden.contains(i)) {
            out += "**";
        } else {
            out += kDigits[frame[i] >> 4];
            out += kDigits[frame[i] & 0x0F];
        }
    }
    return out;
}

}  // namespace protocol
