#pragma once
// The datagram an Ethernet-to-RS-485 converter exchanges: a 5-byte header
// and the line bytes.
//
//   0  Version   high nibble: format version (1); we send 0x10
//   1  Length    number of line bytes
//   2  Number    packet number, high byte first
//   4  PackType  we send 0x10; a low nibble of 2 marks a packet that is no
//                answer (the converter's own notices)
//   5  Data      Length bytes
//
// Pure functions over byte ranges: no socket here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ports {

inline constexpr std::size_t kConverterHeader = 5;
inline constexpr std::size_t kConverterMaxData = 255;
// The receive buffer: the header and 256 data bytes; longer datagrams are
// cut to it.
inline constexpr std::size_t kConverterMaxDatagram = 261;
inline constexpr std::uint8_t kConverterVersion = 0x10;
inline constexpr std::uint8_t kConverterPackType = 0x10;
inline constexpr std::uint8_t kConverterNoticeType = 2;

// The datagram carrying `data` with packet number `number`; nothing when
// the data do not fit the one-byte length.
std::optional<std::vector<std::uint8_t>> encodeConverterDatagram(std::span<const std::uint8_t> data,
                                                                 std::uint16_t number);

enum class ConverterDatagramKind {
    Answer,   // version 1, not a notice: Data is the line's answer
    Notice,   // version 1, type 2: not an answer
    Foreign,  // another version
    Short,    // fewer than 5 bytes: no header at all
};

struct ConverterDatagram {
    ConverterDatagramKind kind = ConverterDatagramKind::Short;
    std::uint16_t number = 0;
    // The data bytes that really came: min(Length, received - 5). A header
    // that claims more than the datagram holds never turns the zeros behind
    // it into answer bytes.
    std::span<const std::uint8_t> data;
};

// Reads a received datagram (`bytes` as received, at most the receive
// buffer). The data span points into `bytes`.
ConverterDatagram parseConverterDatagram(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace ports
