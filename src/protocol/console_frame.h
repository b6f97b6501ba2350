#pragma once
// Console link frames before masking and stuffing.
//
// Marker (4 bytes): Addr (console address, bit 7 = protected), Data (nonce,
// or the sequence byte of a data answer), mType (message type in the low
// nibble), CRC (console CRC-8 of the first three bytes).
//
// Command frame: marker, lData, then lData bytes beginning with tpData and
// nums, then the CRC-16 of lData and those lData bytes, low byte first:
// lData + 7 bytes in all. It is held in a TStringBytes, so lData is at most
// 248; a longer command is refused, never cut.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "common/string_bytes.h"

namespace protocol {

// Marker types (low nibble of mType).
inline constexpr std::uint8_t kConsolePoll = 1;
inline constexpr std::uint8_t kConsoleAnswerNoBody = 2;
inline constexpr std::uint8_t kConsoleDataFollows = 4;
inline constexpr std::uint8_t kConsoleAcknowledge = 5;
inline constexpr std::uint8_t kConsoleAnswerNoBodyAlt = 6;

// Data types (first body byte).
inline constexpr std::uint8_t kConsoleNewEvent = 2;
inline constexpr std::uint8_t kConsoleOldEvent = 4;
inline constexpr std::uint8_t kConsoleInitiativeEvent = 6;
inline constexpr std::uint8_t kConsoleCommandAnswer = 8;
inline constexpr std::uint8_t kConsoleCommandAnswerAlt = 10;
inline constexpr std::uint8_t kConsoleCommandAnswerTwoResults = 12;

inline constexpr std::size_t kConsoleMarkerSize = 4;
inline constexpr std::size_t kConsoleCommandCapacity = 256;
// Marker, lData and the CRC-16 around the lData bytes.
inline constexpr std::size_t kConsoleCommandOverhead = 7;
inline constexpr std::size_t kMaxConsoleLData = common::TStringBytes::Capacity - kConsoleCommandOverhead;

struct TPackMarker {
    std::uint8_t Addr = 0;
    std::uint8_t Data = 0;
    std::uint8_t mType = 0;
    std::uint8_t CRC = 0;

    std::uint8_t type() const noexcept { return mType & 0x0Fu; }
    std::array<std::uint8_t, kConsoleMarkerSize> toBytes() const noexcept { return {Addr, Data, mType, CRC}; }
    // `bytes` must hold at least 4 bytes.
    static TPackMarker fromBytes(std::span<const std::uint8_t> bytes) noexcept {
        return {bytes[0], bytes[1], bytes[2], bytes[3]};
    }
    // The console CRC-8 of Addr, Data, mType.
    std::uint8_t computeCrc() const noexcept;
    void setCrc() noexcept { CRC = computeCrc(); }
};

// A command for a console, before framing: its marker, then lData, the
// data type, the count and the command bytes, laid out as on the wire.
// makeConsoleCommand fills one; buildConsoleCommandFrame and
// encodeConsoleCommand turn it into the frame that goes out.
struct TPackPKUCommand {
    TPackMarker Marker;
    std::uint8_t lData = 0;  // bytes after it up to the checksum: tpData, nums, command bytes
    std::uint8_t tpData = 0;
    std::uint8_t nums = 0;
    std::array<std::uint8_t, kConsoleCommandCapacity> Command{};
};

struct ConsoleCommandResult {
    std::error_code error;  // FrameErrc::FrameTooLong when refused
    std::string errorText;  // for the log, set only on failure
    TPackPKUCommand command;
};

// A command record for `command` bytes (lData = 2 + their count). Refused
// when the bytes exceed Command or the frame would exceed 255 bytes.
ConsoleCommandResult makeConsoleCommand(const TPackMarker& marker, std::uint8_t tpData, std::uint8_t nums,
                                        std::span<const std::uint8_t> command);

struct ConsoleFrameResult {
    std::error_code error;  // FrameErrc::FrameTooLong when refused
    std::string errorText;  // for the log, set only on failure
    common::TStringBytes frame = common::TStringBytes::of({});
};

// The command frame, unmasked and unstuffed: the record's first lData + 7
// bytes with the marker CRC-8 recomputed and the CRC-16 (over lData and the
// lData bytes after it) in the last two positions, low byte first.
// Refused when lData > kMaxConsoleLData.
ConsoleFrameResult buildConsoleCommandFrame(const TPackPKUCommand& command);

// The 4-byte marker frame with its CRC-8 recomputed.
common::TStringBytes buildConsoleMarkerFrame(TPackMarker marker) noexcept;

}  // namespace protocol
