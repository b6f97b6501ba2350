#pragma once
// Modbus RTU frames of the driver's Modbus lines: the read request of a tag,
// the write request of a tag, the checks an answer must pass and the value a
// checked answer carries. Pure functions over bytes: no port, no model state.
//
// Register data on the wire is placed by the tag's byte order (OrderMas):
// digit i (i = 1 for the least significant byte of the value) is the 1-based
// position of that byte among the register data bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "driver/core/tz_tag.h"

namespace driver {

using ModbusBytes = std::vector<std::uint8_t>;

// CRC-16 of Modbus RTU (initial FFFF, reflected polynomial A001).
std::uint16_t modbusCrc16(std::span<const std::uint8_t> bytes) noexcept;
// Appends the CRC, low byte first.
void appendModbusCrc(ModbusBytes& frame);

// The 8-byte read request of functions 1..4: address, function, register
// (high, low), quantity (high, low), CRC. Nothing for another function.
std::optional<ModbusBytes> modbusReadRequest(int address, int function, int reg, int quantity);

// The write request of a tag, with the value bytes of ValType 0..5 at the
// positions OrderMas gives:
//   WriteCmd 5    address, 5, register, FF 00 for a rounded value other
//                 than 0 (else 00 00), CRC
//   WriteCmd 6    a 16-bit value: address, 6, register, 2 value bytes, CRC
//   WriteCmd 16,  address, 16, register, register quantity (n / 2), byte
//   or a wider    count n, n value bytes, CRC
//   value by 6
// Nothing when no frame is defined: another WriteCmd or ValType, an order
// that does not have exactly one digit per value byte or names a position
// past them.
std::optional<ModbusBytes> modbusWriteRequest(int address, const TzTag& tag, double value);

// Why an answer was rejected before its value was looked at.
enum class ModbusAnswerCheck {
    Ok,
    BadLength,      // not 5 + byte count bytes (or under 5)
    BadCrc,
    WrongAddress,
    WrongFunction,  // an exception reply (function | 80) or another function
};
const char* modbusAnswerCheckText(ModbusAnswerCheck check) noexcept;

// Integrity, then sender, then content: the CRC over the whole answer, the
// same address and function as the request, and a length of 5 + byte count.
ModbusAnswerCheck checkModbusAnswer(std::span<const std::uint8_t> answer, int address,
                                    int function) noexcept;

// The value of a checked answer for the tag (ReadCmd, ValType, OrderMas,
// BitPos). `fits` false: the answer does not fit the tag (quality 16).
// `fits` true without a value: accepted, nothing to store.
struct ModbusValue {
    bool fits = false;
    std::optional<double> value;
};
ModbusValue parseModbusValue(const TzTag& tag, std::span<const std::uint8_t> answer);

}  // namespace driver
