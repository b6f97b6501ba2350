/*
 * Builds and checks Modbus RTU frames for tags. Read and write requests get their CRC from
 * appendModbusCrc; answers pass checkModbusAnswer, and then parseModbusValue turns their data
 * bytes into a double. Values pass between encodeValue/decodeValue and the wire as 8-byte
 * little-endian arrays, and the tag's OrderMas maps each of those bytes to its data position in
 * both directions. ValType 0..5 are float, double, uint16, uint32, int16 and int32; 6 and 7 pick
 * one byte of a register, and other types read a bit by BitPos.
 */
#include "driver/core/modbus_frames.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace driver {
namespace {

// Bytes of the value of a register type; 0 for the byte and bit types.
std::size_t valueBytes(int valType) noexcept {
    // A 0 makes the write request refuse the tag and sends the read parser to its register-byte
    // branch.
    switch (valType) {
    case 0: case 3: case 5: return 4;
    case 1: return 8;
    case 2: case 4: return 2;
    default: return 0;
    }
}

// The value's bytes, least significant first.
std::optional<std::array<std::uint8_t, 8>> encodeValue(int valType, double value) {
    std::array<std::uint8_t, 8> out{};
    // NaN and infinities get no bytes, so no write frame is built for them.
    if (!std::isfinite(value)) return std::nullopt;
    std::uint64_t bits = 0;
    if (valType == 0) {
        bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    } else if (valType == 1) {
        bits = std::bit_cast<std::uint64_t>(value);
    } else {
        // The integer types take the rounded value, cut to their width.
        if (std::fabs(value) > 9.0e18) return std::nullopt;
        // Casting the signed result to unsigned keeps its two's complement bits, so -1 becomes all
        // FF bytes and a 2-byte type sends FF FF.
        bits = static_cast<std::uint64_t>(std::llround(value));
    }
    // Byte i holds bits 8i..8i+7, so out[0] is the least significant byte; narrower types use only
    // their first n bytes.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return out;
}

double decodeValue(int valType, const std::array<std::uint8_t, 8>& b) {
    std::uint64_t bits = 0;
    // Bytes past the type's width stay zero, because parseModbusValue fills only n of them.
    for (std::size_t i = 0; i < b.size(); ++i) bits |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    switch (valType) {
    case 0: return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    case 1: return std::bit_cast<double>(bits);
    case 2: return static_cast<std::uint16_t>(bits);
    case 3: return static_cast<std::uint32_t>(bits);
    // Going through uint16 to int16 takes the sign from bit 15: bytes FE FF give -2.
    case 4: return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits));
    default: return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    }
}

// Every digit names a position 1..n, one digit per value byte.
bool orderFits(const std::vector<std::uint8_t>& order, std::size_t n) {
    // n is 2, 4 or 8 here, as valueBytes gives it.
    if (order.size() != n) return false;
    for (const std::uint8_t d : order)
        if (d < 1 || d > n) return false;
    return true;
}

}  // namespace

std::uint16_t modbusCrc16(std::span<const std::uint8_t> bytes) noexcept {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

void appendModbusCrc(ModbusBytes& frame) {
    const std::uint16_t crc = modbusCrc16(frame);
    // Low byte first, the order in which checkModbusAnswer reads it back.
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

std::optional<ModbusBytes> modbusReadRequest(int address, int function, int reg, int quantity) {
    if (function < 1 || function > 4) return std::nullopt;
    // Register and quantity go big-endian; the masks drop anything above 16 bits.
    ModbusBytes f{static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(function),
                  static_cast<std::uint8_t>((reg >> 8) & 0xFF), static_cast<std::uint8_t>(reg & 0xFF),
                  static_cast<std::uint8_t>((quantity >> 8) & 0xFF), static_cast<std::uint8_t>(quantity & 0xFF)};
    appendModbusCrc(f);
    return f;
}

std::optional<ModbusBytes> modbusWriteRequest(int address, const TzTag& tag, double value) {
    ModbusBytes f{static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(tag.WriteCmd),
                  static_cast<std::uint8_t>((tag.Reg >> 8) & 0xFF), static_cast<std::uint8_t>(tag.Reg & 0xFF)};
    if (tag.WriteCmd == 5) {
        if (!std::isfinite(value)) return std::nullopt;
        // A rounded value of 0 is OFF and anything else is ON: 0.4 sends 00 00, and -2 sends FF
        // 00.
        f.push_back(std::llround(value) != 0 ? 0xFF : 0x00);
        f.push_back(0x00);
    } else if (tag.WriteCmd == 6 || tag.WriteCmd == 16) {
        const std::size_t n = valueBytes(tag.ValType);
        if (n == 0 || !orderFits(tag.OrderMas, n)) return std::nullopt;
        const auto bytes = encodeValue(tag.ValType, value);
        if (!bytes) return std::nullopt;
        // Function 6 carries exactly one register. A wider value, or a tag
        // written by function 16, goes out as function 16 with its register
        // quantity and byte count: a slave takes no other frame for it (a
        // function-6 frame with four data bytes fails its CRC check).
        if (tag.WriteCmd == 16 || n > 2) {
            // Example: a float (ValType 0, n = 4) tagged WriteCmd 6 goes out as function 16 with
            // quantity 00 02 and byte count 04, 13 bytes in all with the CRC.
            f[1] = 16;
            const std::size_t registers = n / 2;
            f.push_back(static_cast<std::uint8_t>(registers >> 8));
            f.push_back(static_cast<std::uint8_t>(registers & 0xFF));
            f.push_back(static_cast<std::uint8_t>(n));
        }
        const std::size_t data = f.size();
        f.resize(data + n);
        // Value byte i (i = 0 least significant) goes to data position OrderMas[i]: with order
        // 4,3,2,1 the least significant byte lands last, which gives big-endian data.
        for (std::size_t i = 0; i < n; ++i) f[data + tag.OrderMas[i] - 1] = (*bytes)[i];
    } else {
        return std::nullopt;
    }
    appendModbusCrc(f);
    return f;
}

const char* modbusAnswerCheckText(ModbusAnswerCheck check) noexcept {
    switch (check) {
    case ModbusAnswerCheck::Ok: return "ok";
    case ModbusAnswerCheck::BadLength: return "bad length";
    case ModbusAnswerCheck::BadCrc: return "bad CRC";
    case ModbusAnswerCheck::WrongAddress: return "wrong address";
    case ModbusAnswerCheck::WrongFunction: return "wrong function or exception";
    }
    return "?";
}

ModbusAnswerCheck checkModbusAnswer(std::span<const std::uint8_t> answer, int address,
                                    int function) noexcept {
    // Five bytes is the shortest answer: address, function, byte count and two CRC bytes.
    if (answer.size() < 5) return ModbusAnswerCheck::BadLength;
    const std::size_t body = answer.size() - 2;
    const std::uint16_t crc = static_cast<std::uint16_t>(answer[body] | (answer[body + 1] << 8));
    // The CRC is checked before address and function, so a garbled frame reports BadCrc instead of
    // a mismatch.
    if (modbusCrc16(answer.first(body)) != crc) return ModbusAnswerCheck::BadCrc;
    if (answer[0] != static_cast<std::uint8_t>(address)) return ModbusAnswerCheck::WrongAddress;
    // An exception reply carries function | 0x80, so it is rejected here.
    if (answer[1] != static_cast<std::uint8_t>(function)) return ModbusAnswerCheck::WrongFunction;
    // Reached only after the CRC check has passed; a one-register read with byte count 2 must be 7
    // bytes long.
    if (answer.size() != 5u + answer[2]) return ModbusAnswerCheck::BadLength;
    return ModbusAnswerCheck::Ok;
}

ModbusValue parseModbusValue(const TzTag& tag, std::span<const std::uint8_t> answer) {
    if (tag.ReadCmd == 1 || tag.ReadCmd == 2) {
        // A bit read answers with one data byte, six bytes in all; only bit 0 of that byte is the
        // tag's value.
        if (answer.size() != 6 || answer[2] != 1) return {};
        return {true, static_cast<double>(answer[3] & 1)};
    }
    // Other read functions are accepted with nothing to store.
    if (tag.ReadCmd != 3 && tag.ReadCmd != 4) return {true, std::nullopt};
    if (answer.size() <= 4 || answer[2] == 0) return {};
    const std::size_t count = answer[2];
    // The data must lie inside the answer whatever the byte count claims.
    if (3 + count > answer.size()) return {};
    const std::span<const std::uint8_t> data = answer.subspan(3, count);
    const std::size_t n = valueBytes(tag.ValType);
    if (n != 0) {
        // The byte count must equal the value's width: a float tag that gets 2 bytes is refused,
        // not padded.
        if (count != n || tag.OrderMas.size() != n) return {};
        std::array<std::uint8_t, 8> bytes{};
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t pos = tag.OrderMas[i];
            if (pos < 1 || pos > count) return {};
            // The inverse of the write mapping: value byte i is taken from data position
            // OrderMas[i].
            bytes[i] = data[pos - 1];
        }
        return {true, decodeValue(tag.ValType, bytes)};
    }
    // Byte and bit tags need exactly one register; a wider answer fits only a tag that stores
    // nothing (not ValType 6 or 7, and BitPos below 0).
    if (count != 2) return tag.ValType == 6 || tag.ValType == 7 || tag.BitPos >= 0
                               ? ModbusValue{}
                               : ModbusValue{true, std::nullopt};
    // ValType 6 takes the second data byte, and 7 takes the first.
    if (tag.ValType == 6) return {true, static_cast<double>(data[1])};
    if (tag.ValType == 7) return {true, static_cast<double>(data[0])};
    if (tag.BitPos < 0) return {true, std::nullopt};
    if (tag.BitPos > 15) return {};
    // The word takes data[0] as its low byte, so BitPos 0..7 pick bits of the first data byte;
    // data 00 01 with BitPos 8 gives 1.
    const unsigned word = static_cast<unsigned>(data[0]) | (static_cast<unsigned>(data[1]) << 8);
    return {true, static_cast<double>((word >> tag.BitPos) & 1u)};
}

}  // namespace driver
