/*
 * Builds console frames in their unmasked, unstuffed form. makeConsoleCommand fills a command
 * record, buildConsoleCommandFrame lays that record out with a trailing CRC-16, and
 * buildConsoleMarkerFrame emits the bare 4-byte marker. Both builders recompute the marker CRC-8
 * on a copy, so the caller's marker is left unchanged and any CRC it already holds is ignored.
 */
#include "protocol/console_frame.h"

#include <algorithm>

#include "protocol/crc16.h"
#include "protocol/crc8.h"
#include "protocol/frame_error.h"

namespace protocol {

std::uint8_t TPackMarker::computeCrc() const noexcept {
    const std::array<std::uint8_t, 3> head{Addr, Data, mType};
    return consoleCrc8(head);
}

ConsoleCommandResult makeConsoleCommand(const TPackMarker& marker, std::uint8_t tpData, std::uint8_t nums,
                                        std::span<const std::uint8_t> command) {
    ConsoleCommandResult r;
    // lData counts tpData and nums as well as the command bytes; for example, 10 command bytes
    // give lData 12 and a frame of 19 bytes.
    const std::size_t lData = command.size() + 2;
    // The lData limit is the one that binds: it allows at most kMaxConsoleLData - 2 command bytes.
    // The capacity test also keeps the copy below within Command.
    if (command.size() > kConsoleCommandCapacity || lData > kMaxConsoleLData) {
        r.error = FrameErrc::FrameTooLong;
        r.errorText = "console command of " + std::to_string(command.size()) +
                      " bytes refused: a console frame holds at most " +
                      std::to_string(kMaxConsoleLData - 2) + " command bytes";
        return r;
    }
    r.command.Marker = marker;
    r.command.lData = static_cast<std::uint8_t>(lData);
    r.command.tpData = tpData;
    r.command.nums = nums;
    // Bytes of Command past command.size() stay zero from the value-initialised record.
    std::copy(command.begin(), command.end(), r.command.Command.begin());
    return r;
}

ConsoleFrameResult buildConsoleCommandFrame(const TPackPKUCommand& command) {
    ConsoleFrameResult r;
    // This is checked again because a record can be filled without makeConsoleCommand, and lData +
    // 7 bytes must fit in one TStringBytes.
    if (command.lData > kMaxConsoleLData) {
        r.error = FrameErrc::FrameTooLong;
        r.errorText = "console command frame refused: lData " + std::to_string(command.lData) +
                      " makes " + std::to_string(command.lData + kConsoleCommandOverhead) +
                      " bytes, a frame holds " + std::to_string(common::TStringBytes::Capacity);
        return r;
    }
    // The record laid out as it goes on the wire; lData + 5 of its bytes
    // are sent, followed by the CRC-16.
    std::array<std::uint8_t, kConsoleMarkerSize + 3 + kConsoleCommandCapacity> record{};
    TPackMarker marker = command.Marker;
    marker.setCrc();
    const auto m = marker.toBytes();
    std::copy(m.begin(), m.end(), record.begin());
    record[4] = command.lData;
    record[5] = command.tpData;
    record[6] = command.nums;
    std::copy(command.Command.begin(), command.Command.end(), record.begin() + 7);

    const std::size_t crcStart = kConsoleMarkerSize;  // lData
    // The CRC covers lData itself plus the lData bytes after it; for example, lData 12 sums 13
    // bytes starting at index 4.
    const std::size_t crcCount = std::size_t{command.lData} + 1;
    const std::uint16_t crc = crc16Arc(std::span<const std::uint8_t>(record.data() + crcStart, crcCount));

    r.frame = common::TStringBytes(std::span<const std::uint8_t>(record.data(), crcStart + crcCount));
    r.frame.append(static_cast<std::uint8_t>(crc & 0xFFu));
    r.frame.append(static_cast<std::uint8_t>(crc >> 8));
    return r;
}

common::TStringBytes buildConsoleMarkerFrame(TPackMarker marker) noexcept {
    marker.setCrc();
    const auto m = marker.toBytes();
    return common::TStringBytes(std::span<const std::uint8_t>(m));
}

}  // namespace protocol
