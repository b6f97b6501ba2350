#pragma once
// Relaying device events to other devices of the same line.
//
// Access events (event codes 28 and 32) of readers and controllers tell the
// other devices who passed where: they are re-sent as a relay command
// (request code 43, sub-code 20 for code 28 and 19 for code 32) carrying
// the source address, the zone and the event's data, and, for an event of
// answer code 4, the master's time. Frames are without checksum, positions
// 1-based as everywhere in the engine.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/string_bytes.h"
#include "protocol/device_requests.h"
#include "protocol/device_table.h"

namespace protocol {

inline constexpr std::uint8_t kRequestRelay = 43;
inline constexpr std::uint8_t kRelayAccess = 20;   // sub-code for event code 28
inline constexpr std::uint8_t kRelayGuard = 19;    // sub-code for event code 32
inline constexpr std::uint8_t kEndOfReading = 5;   // sub-code: a reader stops waiting for a card
inline constexpr std::uint8_t kEventAccess = 28;
inline constexpr std::uint8_t kEventGuard = 32;
inline constexpr std::uint8_t kEventRelayRequest = 18;  // with answer code 14: the device asks for a request

// The relay frame for an event (answer bytes with checksum last), or
// nothing when the event is no relayed access event: at least 9 bytes,
// event code 28 (only from type 16 at version 1.04 or later) or 32. Bytes:
// 0, N, counter, 43, sub-code, source address, event bytes 5 and 6, event
// bytes 7 up to the last but one when byte 7 is not 0, then for answer code
// 4 the hour, minute, second, day, month and year - 2000 of `now` unless
// the two bytes before the checksum are 0xFF 0xFF (an expanded key code
// carries its own time). `counter` goes into position 3.
std::optional<common::TStringBytes> MakeTranslatedEvent(const common::TStringBytes& event,
                                                        std::uint16_t sourceType, int sourceVersion,
                                                        std::uint8_t counter, const ClockTime& now);

struct RelayRules {
    bool NoTranslateWalk = false;  // access events are not relayed at all
};

// What one event of a direct line is relayed as, to be queued in order:
// - not for event code 203, nor from devices of a type other than 4, 14, 15
//   and 16;
// - answer code 14 with event code 18: the request the device put in its
//   event data (positions 5 up to the last but one), when that is a whole
//   request (its length byte matches, at least 5 bytes);
// - event codes 28 and 32 of types 4 and 16, unless NoTranslateWalk: the
//   relay frame as a broadcast (address 0) to every device of the line;
// - of type 15: the relay frame (sub-code by event code, whatever the
//   version) addressed to each known, present device of type 14.
// `counter` (the public-message counter) is advanced once per frame built.
// `states`: the schedule states (128 not polled, 255 lost).
std::vector<common::TStringBytes> sameLineRelays(const common::TStringBytes& event, const DeviceTable& devices,
                                                 const std::array<std::uint8_t, 129>& states,
                                                 const RelayRules& rules, std::uint8_t& counter,
                                                 const ClockTime& now);

}  // namespace protocol
