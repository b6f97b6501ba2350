#pragma once
// The device requests the engine builds itself, and the rules that rewrite
// or follow an exchange: set-time rewrite, strong commands, receipts, the
// clock request of a device and the answer repair for old type-14 devices.
//
// Frames here are without checksum; positions are 1-based (TStringBytes).

#include <cstdint>
#include <optional>

#include "common/string_bytes.h"

namespace protocol {

// Request codes.
inline constexpr std::uint8_t kRequestPoll = 1;
inline constexpr std::uint8_t kRequestReceipt = 3;
inline constexpr std::uint8_t kRequestTypeAndVersion = 13;
inline constexpr std::uint8_t kRequestAnalogue = 27;
inline constexpr std::uint8_t kRequestSetTime = 41;

// Answer codes.
inline constexpr std::uint8_t kAnswerTypeAndVersion = 0;
inline constexpr std::uint8_t kAnswerNoEvent = 2;
inline constexpr std::uint8_t kAnswerEvent = 4;
inline constexpr std::uint8_t kAnswerEventAlt = 12;
inline constexpr std::uint8_t kAnswerEventInitiative = 14;
inline constexpr std::uint8_t kAnswerAnalogue = 28;

// The event by which a device asks for the time.
inline constexpr std::uint8_t kEventClockRequest = 203;

// Local time as the set-time request carries it.
struct ClockTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int day = 1;
    int month = 1;
    int year = 2000;
};

// The local wall clock now.
ClockTime localClockNow();

// a, 6, 0, 1, 0, 1
common::TStringBytes pollFrame(std::uint8_t address) noexcept;
// a, 6, 0, 3, 0, 1
common::TStringBytes receiptFrame(std::uint8_t address) noexcept;
// a, 6, 0, 13, 0, 0
common::TStringBytes typeAndVersionFrame(std::uint8_t address) noexcept;
// a, 6, 0, 27, zone, 0
common::TStringBytes analogueFrame(std::uint8_t address, std::uint8_t zone) noexcept;
// a, 10, 0x0A, 41, hour, minute, second, day, month, year - 2000
// (the year byte is the low byte of year - 2000). The length byte is the
// frame's real length, 10.
common::TStringBytes setTimeFrame(std::uint8_t address, const ClockTime& now) noexcept;

// Request code 41 with at least 6 bytes is rebuilt from `now` just before
// it is sent, keeping position 1 (address and protected flag). Returns true
// when rewritten.
bool rewriteSetTimeFrame(common::TStringBytes& request, const ClockTime& now) noexcept;

// Request codes 41 and 17 go out as strong commands (not shortened for a
// lost device).
bool isStrongCommand(const common::TStringBytes& request) noexcept;

// Answer codes 4, 12 and 14 are receipted unless the caller asked for no
// confirmation or the session has FNoAcknowledge.
bool needsReceipt(std::uint8_t answerCode, bool NoSendConfirmation, bool FNoAcknowledge) noexcept;

// The receipt for an accepted answer (to its address), or nothing.
std::optional<common::TStringBytes> receiptFor(const common::TStringBytes& answer, bool NoSendConfirmation,
                                               bool FNoAcknowledge) noexcept;

// An accepted answer with answer code 4 or 12, at least 5 bytes, and event
// code 203 at position 4 asks for the time: returns the set-time frame for
// its address (bit 7 cleared).
std::optional<common::TStringBytes> clockRequestFrame(const common::TStringBytes& answer,
                                                      const ClockTime& now) noexcept;

// Type-14 devices up to version 1.02 put a wrong byte at position 4 of
// their answer code 26: when the request is longer than 5 bytes and the
// answer longer than 4, answer position 4 is replaced by request position 5.
// `deviceType`/`deviceVersion` are those of the answering address (version
// times 100). Returns true when repaired.
bool repairType14Answer(const common::TStringBytes& request, common::TStringBytes& answer,
                        std::uint16_t deviceType, int deviceVersion) noexcept;

}  // namespace protocol
