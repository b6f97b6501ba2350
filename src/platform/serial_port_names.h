#pragma once
// Which device a COM port number means.
//
// The store key HARDWARE\DEVICEMAP\SERIALCOMM maps devices to COM names as
// Windows does: the value name is the device path, its string data the COM
// name ("COM3"). Without a mapping COM n is /dev/ttyS<n-1>. Names compare
// ASCII-case-insensitively; the first value naming the port wins.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class SettingsStore;

inline constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

// "COM9", "\\.\COM10", "com3" -> the number; anything else -> nothing.
std::optional<int> comPortNumber(std::string_view name) noexcept;

// The device path of COM `number` (1 and above).
std::string comPortDevicePath(const SettingsStore& store, int number);

// The device path for a port name as the session passes it: a COM name is
// mapped as above; any other name is taken as a path.
std::string serialDevicePath(const SettingsStore& store, std::string_view name);

}  // namespace platform
