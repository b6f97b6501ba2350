#pragma once
// CRC-16/ARC of console frame bodies: initial value 0, reflected polynomial
// 0xA001, no final xor; sent low byte first. The table is the bitwise
// algorithm (least significant bit first) precomputed per byte value.

#include <array>
#include <cstdint>
#include <span>

namespace protocol {

namespace detail {

constexpr std::array<std::uint16_t, 256> makeCrc16ArcTable() noexcept {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        t[i] = static_cast<std::uint16_t>(crc);
    }
    return t;
}

}  // namespace detail

inline constexpr std::array<std::uint16_t, 256> kCrc16ArcTable = detail::makeCrc16ArcTable();

constexpr std::uint16_t crc16Arc(std::span<const std::uint8_t> bytes) noexcept {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrc16ArcTable[(crc ^ b) & 0xFFu]);
    return crc;
}

}  // namespace protocol
