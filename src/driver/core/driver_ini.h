#pragma once
// Driver.ini: the driver's own settings, line and template lists and user
// accounts. It holds password hashes, so it is kept readable by its owner
// only (mode 0600) and, like every file the driver writes, replaced
// atomically.

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/ini_file.h"

namespace driver {

inline constexpr const char* kDriverIniName = "Driver.ini";

// Writes `ini` to its file: the folder is created when missing, the file is
// made (or kept) mode 0600, then saved atomically. False with `ec` set on
// failure; the file is then unchanged.
bool saveDriverIni(platform::IniFile& ini, std::error_code& ec);

}  // namespace driver
