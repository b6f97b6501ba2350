#pragma once
// The per-address protection keys of a device line.
//
// Keys[address] for addresses 1..127 (slot 0 is never used); 0 means the
// device has no key and is addressed in plain frames. Keys are 16-bit for
// the sake of the settings and API that carry them, but only the low byte
// masks a frame.

#include <array>
#include <cstdint>

namespace protocol {

struct SessionKeys {
    std::array<std::uint16_t, 128> Keys{};

    // Bit 7 of the address byte (the protected flag) is ignored.
    std::uint16_t key(std::uint8_t address) const noexcept { return Keys[address & 0x7Fu]; }
    std::uint8_t keyByte(std::uint8_t address) const noexcept {
        return static_cast<std::uint8_t>(key(address) & 0xFFu);
    }
};

}  // namespace protocol
