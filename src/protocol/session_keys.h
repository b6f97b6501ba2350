#pragma once
// The per-address protection keys of a device line.
//
// Keys[address] for addresses 1..127 (slot 0 is never used); 0 means the
// device has no key and is addressed in plain frames. Keys are 16-bit for
// the sake of the settings and API that carry them, but only the low byte
// masks a frame.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace protocol {

struct SessionKeys {
    std::array<std::uint16_t, 128> Keys{};

    // Bit 7 of the address byte (the protected flag) is ignored.
    std::uint16_t key(std::uint8_t address) const noexcept { return Keys[address & 0x7Fu]; }
    std::uint8_t keyByte(std::uint8_t address) const noexcept {
        return static_cast<std::uint8_t>(key(address) & 0xFFu);
    }
};

// The lowest and highest key a session proposes.
inline constexpr std::uint8_t kMinSessionKey = 1;
inline constexpr std::uint8_t kMaxSessionKey = 250;

// A fresh key in kMinSessionKey..kMaxSessionKey from the operating system's
// random source (getrandom), evenly spread. Keys guard the line against
// forged frames, so they never come from a seeded generator. Thread-safe.
std::uint8_t DrawSessionKey();

// The key in kMinSessionKey..kMaxSessionKey that random `bytes` give, taking
// the first byte below 250 (rejection keeps the keys evenly spread); nothing
// when every byte was rejected.
std::optional<std::uint8_t> sessionKeyFromRandomBytes(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace protocol
