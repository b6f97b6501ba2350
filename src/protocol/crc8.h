#pragma once
// The two CRC-8 variants of the line.
//
// Both run crc = T[crc xor b] from crc = 0 over a table of the Dallas/Maxim
// CRC-8 (x^8 + x^5 + x^4 + 1, reflected 0x8C). Device frames use the table
// with one entry changed (T[0xF9] = 0xFC instead of 0xE8) because the device
// firmware carries that table; console markers use the standard table. The
// difference shows only when a run passes through index 0xF9.

#include <array>
#include <cstdint>
#include <span>

namespace protocol {

using Crc8Table = std::array<std::uint8_t, 256>;

namespace detail {

constexpr Crc8Table makeMaximCrc8Table() noexcept {
    Crc8Table t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0x8Cu : crc >> 1;
        t[i] = static_cast<std::uint8_t>(crc);
    }
    return t;
}

constexpr Crc8Table makeTeralCrc8Table() noexcept {
    Crc8Table t = makeMaximCrc8Table();
    t[0xF9] = 0xFC;
    return t;
}

}  // namespace detail

// Standard Dallas/Maxim table (console markers).
inline constexpr Crc8Table kConsoleCrc8Table = detail::makeMaximCrc8Table();
// The device firmware's table (device requests and answers).
inline constexpr Crc8Table kTeralCrc8Table = detail::makeTeralCrc8Table();

static_assert(kConsoleCrc8Table[0xF9] == 0xE8);
static_assert(kTeralCrc8Table[0xF9] == 0xFC);

constexpr std::uint8_t crc8(const Crc8Table& table, std::span<const std::uint8_t> bytes) noexcept {
    std::uint8_t crc = 0;
    for (std::uint8_t b : bytes) crc = table[crc ^ b];
    return crc;
}

// Checksum of a device frame (positions 1..N).
std::uint8_t teralCrc8(std::span<const std::uint8_t> bytes) noexcept;

// Checksum of a console marker (its first three bytes).
std::uint8_t consoleCrc8(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace protocol
