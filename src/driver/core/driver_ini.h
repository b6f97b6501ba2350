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

// [Limits] ClientCommandsPerLine: how many commands and raw requests of API
// clients ("RSCommand", "FreeCmd") may wait on one line; more are refused.
inline constexpr const char* kLimitsSection = "Limits";
inline constexpr const char* kClientCommandsPerLineKey = "ClientCommandsPerLine";
inline constexpr int kDefaultClientCommandsPerLine = 32;

// The setting, or the default when it is missing; a value that is not a
// positive number also gives the default, and `complaint` then says so
// (empty otherwise).
int readClientCommandsPerLine(const platform::IniFile& ini, std::string& complaint);

// Writes `ini` to its file: the folder is created when missing, the file is
// made (or kept) mode 0600, then saved atomically. False with `ec` set on
// failure; the file is then unchanged.
bool saveDriverIni(platform::IniFile& ini, std::error_code& ec);

}  // namespace driver
