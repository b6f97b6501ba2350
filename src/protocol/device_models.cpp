/*
 * Keeps a map from device type code to model name and formats a device's one-line description from
 * it. builtIn seeds the map with a generic name for each listed code. GetDeviceDescription looks
 * the code up and uses an unknown-type text when name returns nullptr.
 */
#include "protocol/device_models.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace protocol {
namespace {

constexpr std::uint16_t kKnownTypeCodes[] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    16, 19, 20, 22, 24, 25, 26, 28, 29, 30, 31, 33, 34};

// "%3.2f" without the C locale's say on the decimal point.
std::string formatVersion(int DeviceVersion) {
    std::array<char, 64> buf{};
    // to_chars ignores the locale, so version 102 always gives "1.02" with a point.
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), DeviceVersion / 100.0,
                                 std::chars_format::fixed, 2);
    std::string s(buf.data(), r.ptr);
    if (s.size() < 3) s.insert(0, 3 - s.size(), ' ');
    return s;
}

std::string padded3(int v) {
    std::array<char, 16> buf{};
    // The number is padded to width 3, so address 5 gives "  5".
    std::snprintf(buf.data(), buf.size(), "%3d", v);
    return buf.data();
}

}  // namespace

DeviceModels DeviceModels::builtIn() {
    DeviceModels m;
    for (std::uint16_t code : kKnownTypeCodes) m.setName(code, "Прибор " + std::to_string(code));
    return m;
}

const std::string* DeviceModels::name(std::uint16_t typeCode) const noexcept {
    const auto it = names_.find(typeCode);
    return it == names_.end() ? nullptr : &it->second;
}

void DeviceModels::setName(std::uint16_t typeCode, std::string name) {
    // Replaces any earlier name for the same code.
    names_[typeCode] = std::move(name);
}

common::TStringBytes GetDeviceDescription(const DeviceModels& models, std::uint8_t Address,
                                          std::uint16_t typeCode, int DeviceVersion) {
    const std::string* model = models.name(typeCode);
    const std::string name = model ? *model : "Неизвестный тип (" + std::to_string(typeCode) + ")";
    return common::TStringBytes("Адрес: " + padded3(Address) + "  " + name + " (версия  " +
                                formatVersion(DeviceVersion) + ")");
}

}  // namespace protocol
