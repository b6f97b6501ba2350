/*
 * Binds the device and console CRC-8 tables to the shared crc8 loop in out-of-line functions.
 */
#include "protocol/crc8.h"

namespace protocol {

std::uint8_t teralCrc8(std::span<const std::uint8_t> bytes) noexcept {
    return crc8(kTeralCrc8Table, bytes);
}

std::uint8_t consoleCrc8(std::span<const std::uint8_t> bytes) noexcept {
    return crc8(kConsoleCrc8Table, bytes);
}

}  // namespace protocol
