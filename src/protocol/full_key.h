#pragma once
// Full key codes of short key-code events.
//
// Readers of some devices report a key or card with a short event that
// carries only part of the code. The session then asks the device for the
// whole code and hands on an event rebuilt from both, so that the waiting
// list, the relay and the owner all see the full code.
//
// Positions are 1-based (TStringBytes); answers carry their checksum last.

#include <cstdint>
#include <optional>

#include "common/string_bytes.h"
#include "protocol/device_requests.h"

namespace protocol {

class TRSSession;

inline constexpr std::uint8_t kRequestFullKey = 29;
inline constexpr std::uint8_t kAnswerFullKey = 30;
// Sub-codes of a full-code answer that carry a code.
inline constexpr std::uint8_t kFullKeySubCodeA = 10;
inline constexpr std::uint8_t kFullKeySubCodeB = 12;
// Bytes of a full key code.
inline constexpr std::uint8_t kFullKeyLength = 8;

// An event answer (answer code 4 or 12) shorter than 10 bytes with event
// code 26 or 84, or 28, 29 or 34 with a zone number (position 5) not 0.
bool needsFullKey(const common::TStringBytes& event) noexcept;

// a, 6, 0, 29, zone, 0 (bit 7 of the address cleared).
common::TStringBytes fullKeyRequest(std::uint8_t address, std::uint8_t zone) noexcept;

// The event rebuilt from the device's full-code answer, or nothing when the
// answer does not carry a code (another answer code, another sub-code, or
// fewer than 8 code bytes).
//
// Full-code answer: a, N, 30, sub-code (10 or 12), code bytes 1..8, ...,
// checksum.
// Rebuilt event:
//   1..6   the event's positions 1..6 (address, N, answer code, event code,
//          zone, byte 6; 0 where the short event had none)
//   7..14  the 8 code bytes in the order the answer gives them
//   15..20 answer code 4 only: hour, minute, second, day, month,
//          year - 2000 of `now` (the short event carries no time)
//   then   0xFF, 0xFF: the mark of an expanded event (it carries its own
//          time; a relay adds none)
//   last   the checksum; position 2 is the new N.
std::optional<common::TStringBytes> rebuildWithFullKey(const common::TStringBytes& event,
                                                       const common::TStringBytes& answer, const ClockTime& now);

// Loop thread: with FFullKey, a short key-code event of `address` is
// expanded by one exchange of request 29; otherwise, or when the device
// gives no usable code, the event comes back as it was. Codes are never
// logged here.
common::TStringBytes expandKeyEvent(TRSSession& session, std::uint8_t address, const common::TStringBytes& event);

}  // namespace protocol
