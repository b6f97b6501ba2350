#include "platform/serial_port_names.h"

#include <charconv>

#include "platform/settings_store.h"

namespace platform {

namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) noexcept {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

std::optional<int> comPortNumber(std::string_view name) noexcept {
    if (name.starts_with("\\\\.\\")) name.remove_prefix(4);
    if (!startsWithNoCase(name, "COM")) return std::nullopt;
    name.remove_prefix(3);
    int n = 0;
    const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec != std::errc{} || ptr != name.data() + name.size() || n < 1) return std::nullopt;
    return n;
}

std::string comPortDevicePath(const SettingsStore& store, int number) {
    for (const std::string& device : store.valueNames(kSerialCommKey)) {
        const auto com = store.readString(kSerialCommKey, device);
        if (com && comPortNumber(*com) == number && !device.empty()) return device;
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

std::string serialDevicePath(const SettingsStore& store, std::string_view name) {
    if (const auto n = comPortNumber(name)) return comPortDevicePath(store, *n);
    return std::string(name);
}

}  // namespace platform
