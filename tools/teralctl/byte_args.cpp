/*
 * Parses command-line byte lists into a 1 to 255 byte frame and prints bytes as upper-case hex
 * separated by spaces.
 */
#include "byte_args.h"

#include <charconv>
#include <cstdio>

namespace teralctl {

bool parseBytes(const std::vector<std::string>& args, bool hexInput, std::vector<std::uint8_t>& out,
                std::string& error) {
    for (const auto& arg : args) {
        std::size_t start = 0;
        // Splits on commas and spaces. Empty pieces are skipped, so "1,,6" and "1, 6" both give 1
        // and 6.
        while (start <= arg.size()) {
            std::size_t end = arg.find_first_of(", ", start);
            if (end == std::string::npos) end = arg.size();
            std::string item = arg.substr(start, end - start);
            start = end + 1;
            if (item.empty()) continue;
            int base = hexInput ? 16 : 10;
            // A "0x" prefix forces hex even without the hex flag. A bare "0x" is not stripped and
            // fails on the "x".
            if (item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) {
                item = item.substr(2);
                base = 16;
            }
            unsigned value = 0;
            const auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), value, base);
            if (ec != std::errc{} || ptr != item.data() + item.size() || value > 255) {
                error = "неверный байт: \"" + arg + "\"";
                return false;
            }
            out.push_back(static_cast<std::uint8_t>(value));
            // Stops splitting once 256 bytes are held, which is already enough to fail the size
            // check below.
            if (out.size() > 255) break;
        }
    }
    if (out.empty() || out.size() > 255) {
        error = "кадр должен содержать от 1 до 255 байт";
        return false;
    }
    return true;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A 4-byte buffer fits " XX" plus its terminating NUL.
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

}  // namespace teralctl
