/*
 * Expands short key-code events into events that carry the full code. needsFullKey picks the
 * events to expand. expandKeyEvent then sends the fullKeyRequest frame through the session, copies
 * the answer, and passes the answer with the short event to rebuildWithFullKey. That function
 * splices the event head, the 8 code bytes, an optional timestamp and the 0xFF 0xFF mark into a
 * new checksummed event. Every failure along the way hands back the original event unchanged.
 */
#include "protocol/full_key.h"

#include <array>
#include <span>

#include "protocol/crc8.h"
#include "protocol/rs_session.h"

namespace protocol {

namespace {

constexpr std::uint8_t kShortEventLimit = 10;
constexpr std::uint8_t kExpandedMark = 0xFF;
// Positions of the event kept in front of the code.
constexpr std::uint8_t kKeptHead = 6;

std::uint8_t lowByte(int v) noexcept { return static_cast<std::uint8_t>(v & 0xFF); }

}  // namespace

bool needsFullKey(const common::TStringBytes& event) noexcept {
    const std::uint8_t n = event.length();
    // Only events of 6 to 9 bytes qualify.
    if (n < 6 || n >= kShortEventLimit) return false;
    if (event[3] != kAnswerEvent && event[3] != kAnswerEventAlt) return false;
    switch (event[4]) {
    case 26:
    case 84:
        return true;
    case 28:
    case 29:
    case 34:
        // For these codes, zone 0 means no expansion.
        return event[5] != 0;
    default:
        return false;
    }
}

common::TStringBytes fullKeyRequest(std::uint8_t address, std::uint8_t zone) noexcept {
    // The length byte 6 counts the request without its checksum, which Protected adds.
    return common::TStringBytes::of({static_cast<std::uint8_t>(address & 0x7F), 6, 0, kRequestFullKey, zone, 0});
}

std::optional<common::TStringBytes> rebuildWithFullKey(const common::TStringBytes& event,
                                                       const common::TStringBytes& answer, const ClockTime& now) {
    const std::uint8_t n = event.length();
    if (n < 6) return std::nullopt;
    // Sub-code and 8 code bytes before the checksum.
    if (answer.length() < 4 + kFullKeyLength + 1 || answer[3] != kAnswerFullKey) return std::nullopt;
    if (answer[4] != kFullKeySubCodeA && answer[4] != kFullKeySubCodeB) return std::nullopt;

    std::array<std::uint8_t, 32> b{};
    std::size_t len = 0;
    // The short event's data ends before its checksum.
    for (std::uint8_t i = 1; i <= kKeptHead; ++i) b[len++] = i < n ? event[i] : 0;
    for (std::uint8_t i = 0; i < kFullKeyLength; ++i) b[len++] = answer[static_cast<std::uint8_t>(5 + i)];
    if (event[3] == kAnswerEvent) {
        b[len++] = lowByte(now.hour);
        b[len++] = lowByte(now.minute);
        b[len++] = lowByte(now.second);
        b[len++] = lowByte(now.day);
        b[len++] = lowByte(now.month);
        b[len++] = lowByte(now.year - 2000);
    }
    // For answer code 4 this gives 6 + 8 + 6 + 2 = 22 bytes, so N is 22 and the checksum is byte
    // 23. Answer code 12 gives N = 16.
    b[len++] = kExpandedMark;
    b[len++] = kExpandedMark;
    b[1] = static_cast<std::uint8_t>(len);
    // The checksum covers every byte before it and is computed only after N is written.
    b[len] = teralCrc8(std::span<const std::uint8_t>(b.data(), len));
    ++len;
    return common::TStringBytes(std::span<const std::uint8_t>(b.data(), len));
}

common::TStringBytes expandKeyEvent(TRSSession& session, std::uint8_t address, const common::TStringBytes& event) {
    if (!session.FFullKey || !needsFullKey(event)) return event;
    // A failed exchange keeps the short event.
    if (!session.NewSessionSend(session.Protected(fullKeyRequest(address, event[5])), true)) return event;
    // The answer is taken at once: the next exchange overwrites it.
    const common::TStringBytes answer = session.AnswerString;
    auto rebuilt = rebuildWithFullKey(event, answer, localClockNow());
    return rebuilt ? *rebuilt : event;
}

}  // namespace protocol
