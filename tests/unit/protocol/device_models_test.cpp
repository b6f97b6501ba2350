/*
 * Tests the text that describes a device. The address is right-aligned in three places, the name
 * comes from the DeviceModels table or reads "Неизвестный тип (code)", and the version is shown in
 * hundredths as whole.two-digit. The tests also check which type codes the built-in table holds,
 * that DeviceTable keeps type and version only for addresses 1 to 127, and how a type-and-version
 * answer is read in its short and long forms.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "protocol/device_models.h"
#include "protocol/device_table.h"

namespace protocol {
namespace {

using common::TStringBytes;

struct DescriptionCase {
    std::uint8_t address;
    std::uint16_t type;
    int version;
    const char* text;
};

// Keeps test names readable.
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << "address " << int(c.address) << " type " << c.type; }

class Descriptions : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(Descriptions, Format) {
    const DescriptionCase& c = GetParam();
    const TStringBytes d = GetDeviceDescription(DeviceModels::builtIn(), c.address, c.type, c.version);
    EXPECT_EQ(d.AsString(), c.text);
}

// Versions are shown in hundredths: 102 becomes 1.02, 1234 becomes 12.34 and 5 becomes 0.05. Codes
// 17 and 300 are not in the built-in table.
INSTANTIATE_TEST_SUITE_P(
    Devices, Descriptions,
    ::testing::Values(DescriptionCase{5, 4, 102, "Адрес:   5  Прибор 4 (версия  1.02)"},
                      DescriptionCase{127, 34, 1234, "Адрес: 127  Прибор 34 (версия  12.34)"},
                      DescriptionCase{12, 0, 0, "Адрес:  12  Прибор 0 (версия  0.00)"},
                      DescriptionCase{1, 17, 159, "Адрес:   1  Неизвестный тип (17) (версия  1.59)"},
                      DescriptionCase{1, 300, 5, "Адрес:   1  Неизвестный тип (300) (версия  0.05)"}),
    [](const auto& info) {
        // Address and type together make each generated test name unique.
        return "Address" + std::to_string(info.param.address) + "Type" + std::to_string(info.param.type);
    });

TEST(DeviceModels, BuiltInCoversTheKnownTypeCodes) {
    const DeviceModels m = DeviceModels::builtIn();
    // The two lists mark gaps in the code range. The total of 29 includes codes that neither list
    // checks.
    for (int code : {0, 1, 8, 16, 19, 20, 22, 24, 25, 26, 28, 29, 30, 31, 33, 34}) EXPECT_NE(m.name(code), nullptr) << code;
    for (int code : {17, 18, 21, 23, 27, 32, 35}) EXPECT_EQ(m.name(code), nullptr) << code;
    EXPECT_EQ(m.size(), 29u);
}

TEST(DeviceModels, DescriptionTravelsAsWindows1251) {
    const TStringBytes d = GetDeviceDescription(DeviceModels::builtIn(), 5, 4, 102);
    // The text is held as Windows-1251 bytes, where the capital 'А' is 0xC0, one byte per letter.
    EXPECT_EQ(d[1], 0xC0);  // 'А'
}

// Writes to an address outside 1 to 127 are dropped, and reads there give 0. Inside the range the
// full 16-bit type is kept, up to 0xFFFF.
TEST(DeviceTable, AddressesOutsideOneTo127) {
    DeviceTable t;
    for (int a : {0, 128, 200, 255}) {
        t.SetDeviceType(static_cast<std::uint8_t>(a), 14);
        t.SetDeviceVersion(static_cast<std::uint8_t>(a), 102);
        EXPECT_EQ(t.GetDeviceType(static_cast<std::uint8_t>(a)), 0) << a;
        EXPECT_EQ(t.GetDeviceVersion(static_cast<std::uint8_t>(a)), 0) << a;
    }
    t.SetDeviceType(1, 0xFFFF);
    t.SetDeviceType(127, 25);
    t.SetDeviceVersion(127, 105);
    EXPECT_EQ(t.GetDeviceType(1), 0xFFFF);
    EXPECT_EQ(t.GetDeviceType(127), 25);
    EXPECT_EQ(t.GetDeviceDescription(DeviceModels::builtIn(), 127).AsString(),
              "Адрес: 127  Прибор 25 (версия  1.05)");
}

TEST(TypeAndVersionAnswer, ShortAnswerHasAOneByteVersion) {
    // 6 bytes: address, 5, code 0, type, version, checksum.
    const DeviceIdentity a = parseTypeAndVersionAnswer(TStringBytes::of({3, 5, 0, 14, 102, 0xAB}));
    EXPECT_EQ(a.typeCode, 14);
    EXPECT_EQ(a.version, 102);
    // 7 bytes and more: low, high.
    const DeviceIdentity b = parseTypeAndVersionAnswer(TStringBytes::of({3, 6, 0, 2, 0x9F, 0x01, 0xAB}));
    EXPECT_EQ(b.typeCode, 2);
    EXPECT_EQ(b.version, 0x019F);
}

}  // namespace
}  // namespace protocol
