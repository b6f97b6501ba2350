#pragma once
// Request bytes from the command line, and bytes back as text.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace teralctl {

// "1", "0x1F", "1F" (with hex) -> byte; also splits "1,6,0" lists. Between
// 1 and 255 bytes; false and `error` (Russian) otherwise.
bool parseBytes(const std::vector<std::string>& args, bool hex, std::vector<std::uint8_t>& out, std::string& error);

// "01 06 00 01" (upper case).
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace teralctl
