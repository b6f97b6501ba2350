#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <string_view>

#include "frame_test_util.h"
#include "protocol/crc16.h"
#include "protocol/crc8.h"
#include "protocol/device_protection.h"

namespace protocol {
namespace {

using test::Bytes;

// The table indices a CRC-8 run visits.
Bytes crcRunIndices(const Crc8Table& table, const Bytes& frame) {
    Bytes indices;
    std::uint8_t crc = 0;
    for (std::uint8_t b : frame) {
        indices.push_back(crc ^ b);
        crc = table[crc ^ b];
    }
    return indices;
}

struct Crc8Case {
    const char* name;
    Bytes frame;
    std::uint8_t device;
    std::uint8_t console;
};

// Keeps test names readable.
void PrintTo(const Crc8Case& c, std::ostream* os) { *os << c.name; }

class Crc8Vectors : public ::testing::TestWithParam<Crc8Case> {};

TEST_P(Crc8Vectors, DeviceAndConsoleTables) {
    const Crc8Case& c = GetParam();
    EXPECT_EQ(teralCrc8(c.frame), c.device);
    EXPECT_EQ(consoleCrc8(c.frame), c.console);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Crc8Vectors,
    ::testing::Values(
        Crc8Case{"PollAddress1", {1, 6, 0, 1, 0, 1}, 0x5E, 0x5E},
        // Its run ends on index 0xF9: the one entry where the tables differ.
        Crc8Case{"PollAddress33", {33, 6, 0, 1, 0, 1}, 0xFC, 0xE8},
        // The published check value of the standard Dallas/Maxim CRC-8;
        // its run avoids 0xF9, so both tables agree.
        Crc8Case{"AsciiCheck", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xA1, 0xA1},
        Crc8Case{"Empty", {}, 0x00, 0x00}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Crc8, PollToAddress33PassesThroughTheChangedEntry) {
    const Bytes frame{33, 6, 0, 1, 0, 1};
    const Bytes indices = crcRunIndices(kTeralCrc8Table, frame);
    EXPECT_NE(std::find(indices.begin(), indices.end(), 0xF9), indices.end());
    // ...and the ASCII check run does not, which is why it agrees above.
    const Bytes ascii{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const Bytes asciiIndices = crcRunIndices(kTeralCrc8Table, ascii);
    EXPECT_EQ(std::find(asciiIndices.begin(), asciiIndices.end(), 0xF9), asciiIndices.end());
}

TEST(Crc8, TablesDifferOnlyAtF9) {
    for (unsigned i = 0; i < 256; ++i) {
        if (i == 0xF9) continue;
        EXPECT_EQ(kTeralCrc8Table[i], kConsoleCrc8Table[i]) << "index " << i;
    }
}

TEST(Crc8, PollGoesOnTheWireWithItsChecksum) {
    const PreparedRequest p = prepareDeviceRequest(common::TStringBytes::of({1, 6, 0, 1, 0, 1}), SessionKeys{});
    EXPECT_EQ(test::bytesOf(p.wire.bytes()), (Bytes{1, 6, 0, 1, 0, 1, 0x5E}));
}

TEST(Crc16Arc, CheckValueAndByteOrder) {
    constexpr std::string_view text = "123456789";
    const Bytes ascii(text.begin(), text.end());
    EXPECT_EQ(crc16Arc(ascii), 0xBB3D);
    EXPECT_EQ(crc16Arc(Bytes{}), 0x0000);
    // A single byte exercises the reflected polynomial directly: 0x01 -> 0xC0C1.
    EXPECT_EQ(crc16Arc(Bytes{0x01}), 0xC0C1);
}

}  // namespace
}  // namespace protocol
