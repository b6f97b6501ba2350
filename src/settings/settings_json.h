#pragma once
// The export file of the time-out records: one line of JSON text in
// Windows-1251,
//
//   {"Settings":[{"SettingName":"Общие RS","PortNum":"0",
//     "FCmdIntervalTimeout":"0", ... ,"FWorkType":"ObmenComPort",
//     "IPList":["192.168.0.5:40000"]}, ...]}
//
// members in a fixed order, every member a string (numbers in decimal, the
// SmartPI flag as "-1" or "0") but "IPList", an array of "a.b.c.d:port".

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/rs_setting.h"

namespace settings {

// The file's bytes (Windows-1251, no line break) for the records in order.
std::string exportSettingsJson(const std::vector<std::unique_ptr<TRSSetting>>& records);

// Largest file and record count an import accepts.
inline constexpr std::size_t kMaxImportBytes = 4u * 1024u * 1024u;
inline constexpr std::size_t kMaxImportRecords = 1024;
inline constexpr std::size_t kMaxImportAddresses = 256;
inline constexpr std::size_t kMaxImportText = 256;

// Parses a whole file, Windows-1251 or UTF-8 (with or without a BOM).
// Every record must have every member: "SettingName" "Общие RS" or PORT<n>
// (each name once), "PortNum" and the numbers decimal 0..2147483647 (as
// strings, plain JSON integers are taken too), the texts strings of at most
// 256 characters, the flag a string ("0" is off, anything else on), every
// "IPList" entry an IPv4 address and a port 1..65535. On success `out`
// holds the records, each marked changed with the defaults as its snapshot;
// on failure `out` is untouched and `error` names the record and member.
bool importSettingsJson(std::string_view fileBytes, std::vector<std::unique_ptr<TRSSetting>>& out,
                        std::string& error);

}  // namespace settings
