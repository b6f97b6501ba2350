#pragma once
// Driver.ini: the driver's own settings, line and template lists and user
// accounts. It holds password hashes, so it is kept readable by its owner
// only (mode 0600) and, like every file the driver writes, replaced
// atomically.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/ini_file.h"

namespace driver {

inline constexpr const char* kDriverIniName = "Driver.ini";

// [Limits] ClientCommandsPerLine: how many commands and raw requests of API
// clients ("RSCommand", "FreeCmd") may wait on one line; more are refused.
inline constexpr const char* kLimitsSection = "Limits";
inline constexpr const char* kClientCommandsPerLineKey = "ClientCommandsPerLine";
inline constexpr int kDefaultClientCommandsPerLine = 32;

// Where a complaint about a Driver.ini key points the user: "в файле
// <path>, строка <n>" when the key is there. When it is missing and its
// default applies, the line of its section's header: "в файле <path>,
// строка <n> (раздел [<section>], ключа <key> в нём нет)", or "в файле
// <path> (нет раздела [<section>])". The start's log and `teral-driver
// --check` say it the same way.
std::string iniPlace(const platform::IniFile& ini, std::string_view section, std::string_view key);

// The setting, or the default when it is missing; a value that is not a
// positive number also gives the default, and `complaint` then says so
// (empty otherwise).
int readClientCommandsPerLine(const platform::IniFile& ini, std::string& complaint);

// Writes `ini` to its file: the folder is created when missing, the file is
// made (or kept) mode 0600, then saved atomically. False with `ec` set on
// failure; the file is then unchanged.
bool saveDriverIni(platform::IniFile& ini, std::error_code& ec);

}  // namespace driver
