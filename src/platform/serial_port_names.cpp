/*
 * Turns a port name into a device path. comPortNumber accepts an optional "\\.\" prefix, then
 * "COM" in any case, then a decimal number from 1 up. comPortDevicePath uses the first SERIALCOMM
 * value whose data names that number, and otherwise falls back to /dev/ttyS<n-1>. serialDevicePath
 * passes any other name through unchanged.
 */
#include "platform/serial_port_names.h"

#include <charconv>

#include "platform/ascii_text.h"
#include "platform/settings_store.h"

namespace platform {

std::optional<int> comPortNumber(std::string_view name) noexcept {
    if (name.starts_with("\\\\.\\")) name.remove_prefix(4);
    if (!istartsWith(name, "COM")) return std::nullopt;
    name.remove_prefix(3);
    int n = 0;
    const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    // The number must fill the rest of the name, so "COM3x" and "COM" fail, and "COM0" and "COM-2"
    // fail the n < 1 test. "\\.\COM10" gives 10.
    if (ec != std::errc{} || ptr != name.data() + name.size() || n < 1) return std::nullopt;
    return n;
}

std::string comPortDevicePath(const SettingsStore& store, int number) {
    for (const std::string& device : store.valueNames(kSerialCommKey)) {
        const auto com = store.readString(kSerialCommKey, device);
        if (com && comPortNumber(*com) == number && !device.empty()) return device;
    }
    // COM1 gives /dev/ttyS0, and COM10 gives /dev/ttyS9.
    return "/dev/ttyS" + std::to_string(number - 1);
}

std::string serialDevicePath(const SettingsStore& store, std::string_view name) {
    if (const auto n = comPortNumber(name)) return comPortDevicePath(store, *n);
    return std::string(name);
}

}  // namespace platform
