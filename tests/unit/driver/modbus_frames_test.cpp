// Modbus RTU frames of a Modbus line: request bytes, the answer checks that
// keep exception replies and garbled answers out of tag values, and the
// value a checked answer gives a tag.

#include "driver/core/modbus_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace driver {
namespace {

// Appends the Modbus CRC, so expected frames can be written as bare bodies without hard-coded CRC
// bytes.
ModbusBytes withCrc(ModbusBytes f) {
    appendModbusCrc(f);
    return f;
}

// BitPos -1 means no bit is chosen. The order string is passed through SetOrder.
TzTag registerTag(int readCmd, int valType, std::string order, int bitPos = -1) {
    TzTag t;
    t.ReadCmd = readCmd;
    t.ValType = valType;
    t.SetOrder(std::move(order));
    t.BitPos = bitPos;
    return t;
}

TEST(ModbusCrc, KnownRequestAndReadRequestLayout) {
    // A well-known holding-register request and its CRC.
    const ModbusBytes body{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    // The CRC goes on the wire low byte first, so 0xCDC5 ends the frame as C5 CD, as the next
    // expectation shows.
    EXPECT_EQ(modbusCrc16(body), 0xCDC5);
    // Frame layout: address, function, start register high then low, register count high then low,
    // then the CRC.
    EXPECT_EQ(modbusReadRequest(1, 3, 0, 10), (ModbusBytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
    EXPECT_EQ(modbusReadRequest(17, 4, 0x1234, 2),
              withCrc({17, 4, 0x12, 0x34, 0x00, 0x02}));
    // Write functions, 0, and negative values give an empty result instead of a request frame.
    for (int badFunction : {0, 5, 6, 16, -1})
        EXPECT_FALSE(modbusReadRequest(1, badFunction, 0, 1)) << badFunction;
}

// good has seven bytes: address 5, function 3, byte count 2, two data bytes and two CRC bytes.
// Index 6 is therefore the last CRC byte.
TEST(ModbusAnswerCheck, RejectsWhatIsNotTheAnswerToTheRequest) {
    const ModbusBytes good = withCrc({5, 3, 2, 0x12, 0x34});
    ModbusBytes badCrc = good;
    badCrc[6] ^= 0xFF;  // the last CRC byte
    ModbusBytes trailing = good;
    trailing.push_back(0x55);
    // The cases show how the checks rank. A frame too short to hold a header and a CRC is
    // BadLength before anything else is looked at. The CRC covers the whole answer, so one extra
    // byte fails as BadCrc. An exception reply (function 0x83) counts as WrongFunction. The byte
    // count must equal the number of data bytes exactly.
    struct Case {
        const char* what;
        ModbusBytes answer;
        ModbusAnswerCheck expected;
    } cases[] = {
        {"good", good, ModbusAnswerCheck::Ok},
        {"empty", {}, ModbusAnswerCheck::BadLength},
        {"four bytes", {5, 3, 0, 0}, ModbusAnswerCheck::BadLength},
        {"bad crc", badCrc, ModbusAnswerCheck::BadCrc},
        {"byte after the crc", trailing, ModbusAnswerCheck::BadCrc},
        {"other address", withCrc({6, 3, 2, 0x12, 0x34}), ModbusAnswerCheck::WrongAddress},
        {"exception reply", withCrc({5, 0x83, 2}), ModbusAnswerCheck::WrongFunction},
        {"other function", withCrc({5, 4, 2, 0x12, 0x34}), ModbusAnswerCheck::WrongFunction},
        {"byte count too big", withCrc({5, 3, 4, 0x12, 0x34}), ModbusAnswerCheck::BadLength},
        {"byte count too small", withCrc({5, 3, 1, 0x12, 0x34}), ModbusAnswerCheck::BadLength},
    };
    // Every answer is checked against the request of device 5 with function 3.
    for (const auto& c : cases)
        EXPECT_EQ(checkModbusAnswer(c.answer, 5, 3), c.expected) << c.what;
}

// ValType, as these cases use it: 0 float, 1 double, 2 u16, 3 u32, 4 i16, 5 i32, 6 second data
// byte, 7 first data byte, 9 one bit. Each order digit names which byte of the value, counting 1
// as the least significant, sits at that place in the data. For example, "2143" over 00 00 41 20
// gives bytes 4..1 = 41 20 00 00, which is 10.0f. Coils and discrete inputs take bit 0 of the
// first data byte. A byte count that differs from the type's width, or a bad order string, gives
// fits false.
TEST(ModbusValueParse, RegisterTypesAndByteOrders) {
    struct Case {
        const char* what;
        TzTag tag;
        ModbusBytes answer;
        bool fits;
        std::optional<double> value;
    } cases[] = {
        {"float 4321", registerTag(3, 0, "4321"), withCrc({1, 3, 4, 0x41, 0x20, 0x00, 0x00}), true, 10.0},
        {"float 2143 swapped words", registerTag(3, 0, "2143"), withCrc({1, 3, 4, 0x00, 0x00, 0x41, 0x20}), true, 10.0},
        {"double 87654321", registerTag(4, 1, "87654321"),
         withCrc({1, 4, 8, 0x40, 0x24, 0, 0, 0, 0, 0, 0}), true, 10.0},
        {"u16 21", registerTag(3, 2, "21"), withCrc({1, 3, 2, 0xFF, 0xFE}), true, 65534.0},
        {"i16 21", registerTag(3, 4, "21"), withCrc({1, 3, 2, 0xFF, 0xFE}), true, -2.0},
        {"u32 4321", registerTag(3, 3, "4321"), withCrc({1, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}), true, 4294967295.0},
        {"i32 4321", registerTag(3, 5, "4321"), withCrc({1, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE}), true, -2.0},
        {"second byte", registerTag(3, 6, ""), withCrc({1, 3, 2, 0x11, 0x22}), true, 0x22},
        {"first byte", registerTag(3, 7, ""), withCrc({1, 3, 2, 0x11, 0x22}), true, 0x11},
        {"bit 9 of 02 00", registerTag(3, 9, "", 9), withCrc({1, 3, 2, 0x02, 0x00}), true, 0.0},
        {"bit 9 of 00 02", registerTag(3, 9, "", 9), withCrc({1, 3, 2, 0x00, 0x02}), true, 1.0},
        {"no bit: accepted without a value", registerTag(3, 9, "", -1), withCrc({1, 3, 2, 0, 2}), true, std::nullopt},
        {"coil", registerTag(1, 0, ""), withCrc({1, 1, 1, 0x03}), true, 1.0},
        {"discrete input off", registerTag(2, 0, ""), withCrc({1, 2, 1, 0x02}), true, 0.0},
        {"coil with byte count 2", registerTag(1, 0, ""), withCrc({1, 1, 2, 1, 0}), false, std::nullopt},
        {"u16 with byte count 4", registerTag(3, 2, "21"), withCrc({1, 3, 4, 0, 1, 0, 2}), false, std::nullopt},
        {"float with three digits", registerTag(3, 0, "432"), withCrc({1, 3, 4, 0x41, 0x20, 0, 0}), false, std::nullopt},
        {"float digit past the data", registerTag(3, 0, "4325"), withCrc({1, 3, 4, 0x41, 0x20, 0, 0}), false, std::nullopt},
        {"byte count 0", registerTag(3, 2, "21"), withCrc({1, 3, 0}), false, std::nullopt},
        {"byte count past the end", registerTag(3, 2, "21"), ModbusBytes{1, 3, 200, 1, 2}, false, std::nullopt},
        {"other read function", registerTag(7, 2, "21"), ModbusBytes{1, 7}, true, std::nullopt},
    };
    // fits says whether the answer has the shape the tag expects. value stays empty when nothing
    // can be taken from it, including for function 7, which fits but yields no value.
    for (const auto& c : cases) {
        const ModbusValue v = parseModbusValue(c.tag, c.answer);
        EXPECT_EQ(v.fits, c.fits) << c.what;
        EXPECT_EQ(v.value, c.value) << c.what;
    }
}

// Function 5 sends the register high byte first, then FF 00 for on or 00 00 for off.
TEST(ModbusWrite, CoilAndRegisterFrames) {
    TzTag coil;
    coil.WriteCmd = 5;
    coil.Reg = 0x0102;
    // In this frame, 0.0 is the only value that gives off.
    EXPECT_EQ(modbusWriteRequest(9, coil, 1.0), withCrc({9, 5, 1, 2, 0xFF, 0x00}));
    EXPECT_EQ(modbusWriteRequest(9, coil, 0.0), withCrc({9, 5, 1, 2, 0x00, 0x00}));

    // Function 16 names its register quantity and byte count before the
    // data, whatever the width of the value.
    struct Case {
        const char* what;
        int writeCmd, valType;
        std::string order;
        double value;
        ModbusBytes expected;
    } cases[] = {
        {"float 4321 by 16", 16, 0, "4321", 10.0, withCrc({2, 16, 0, 7, 0, 2, 4, 0x41, 0x20, 0, 0})},
        {"float 2143 by 16", 16, 0, "2143", 10.0, withCrc({2, 16, 0, 7, 0, 2, 4, 0, 0, 0x41, 0x20})},
        {"double by 16", 16, 1, "87654321", 10.0,
         withCrc({2, 16, 0, 7, 0, 4, 8, 0x40, 0x24, 0, 0, 0, 0, 0, 0})},
        {"i16 by 16", 16, 4, "21", -2.4, withCrc({2, 16, 0, 7, 0, 1, 2, 0xFF, 0xFE})},
        {"i16 by 6", 6, 4, "21", -2.4, withCrc({2, 6, 0, 7, 0xFF, 0xFE})},
        {"u16 by 6, little-endian order", 6, 2, "12", 258.0, withCrc({2, 6, 0, 7, 0x02, 0x01})},
        // Function 6 holds one register only: a wider value goes by 16.
        {"u32 by 6", 6, 3, "4321", 258.6, withCrc({2, 16, 0, 7, 0, 2, 4, 0, 0, 1, 3})},
        {"i32 by 6, -1", 6, 5, "4321", -1.0, withCrc({2, 16, 0, 7, 0, 2, 4, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    // Every case writes register 7 of device 2. The value is rounded to the nearest integer, so
    // -2.4 becomes FF FE (-2) and 258.6 becomes 00 00 01 03 (259).
    for (const auto& c : cases) {
        TzTag t = registerTag(3, c.valType, c.order);
        t.WriteCmd = c.writeCmd;
        t.Reg = 7;
        EXPECT_EQ(modbusWriteRequest(2, t, c.value), c.expected) << c.what;
    }
}

// An empty result means no frame is built. That happens for an order string that names a byte the
// type lacks, repeats or misses one, or has the wrong length; for the byte and bit types; for
// function 15; and for NaN.
TEST(ModbusWrite, NoFrameWhereNoneIsDefined) {
    struct Case {
        const char* what;
        int writeCmd, valType;
        std::string order;
        double value;
    } cases[] = {
        {"float, three digits", 16, 0, "432", 1.0},
        {"float, digit 5", 16, 0, "4325", 1.0},
        {"float, digit 0", 16, 0, "4320", 1.0},
        {"u16, four digits", 6, 2, "4321", 1.0},
        {"byte type", 6, 6, "21", 1.0},
        {"bit type", 6, 9, "21", 1.0},
        {"function 15", 15, 2, "21", 1.0},
        {"NaN", 6, 2, "21", std::nan("")},
    };
    for (const auto& c : cases) {
        TzTag t = registerTag(3, c.valType, c.order);
        t.WriteCmd = c.writeCmd;
        EXPECT_FALSE(modbusWriteRequest(1, t, c.value)) << c.what;
    }
}

}  // namespace
}  // namespace driver
