/*
 * Turns dotted-quad text into an in_addr and decimal text into a port, both built on one digit
 * test. parseIpv4AndPort splits at the first colon and hands each side to the other two, with
 * leading zeros refused. In Decimal mode the address is rebuilt without leading zeros before
 * inet_pton sees it, so inet_pton decides the final value in both modes.
 */
#include "platform/ipv4_address.h"

#include <arpa/inet.h>

#include <cstddef>

namespace platform {

namespace {

constexpr bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<in_addr> parseIpv4(std::string_view text, LeadingZeros zeros) noexcept {
    // inet_pton reads a terminated string; the longest address has 15
    // characters.
    char buffer[INET_ADDRSTRLEN] = {};
    if (zeros == LeadingZeros::Refused) {
        // A NUL inside would end the copy early and let what follows it in.
        if (text.size() >= sizeof buffer || text.find('\0') != std::string_view::npos) return std::nullopt;
        text.copy(buffer, text.size());
    } else {
        // Each part (one to three digits) is copied without its leading
        // zeros, so inet_pton reads the same number in decimal.
        std::size_t length = 0;
        std::size_t pos = 0;
        for (int part = 0; part < 4; ++part) {
            if (part > 0) {
                if (pos >= text.size() || text[pos] != '.') return std::nullopt;
                // At most twelve digits and three dots are written, 15 characters, so the
                // terminator always fits.
                buffer[length++] = '.';
                ++pos;
            }
            const std::size_t start = pos;
            while (pos < text.size() && pos - start < 4 && isDigit(text[pos])) ++pos;
            if (pos == start || pos - start > 3) return std::nullopt;
            std::size_t first = start;
            while (first + 1 < pos && text[first] == '0') ++first;
            for (std::size_t i = first; i < pos; ++i) buffer[length++] = text[i];
        }
        // Anything after the fourth part, such as ":80", makes the whole text invalid.
        if (pos != text.size()) return std::nullopt;
    }
    in_addr address{};
    if (::inet_pton(AF_INET, buffer, &address) != 1) return std::nullopt;
    return address;
}

std::optional<std::uint16_t> parsePort(std::string_view text, LeadingZeros zeros) noexcept {
    if (text.empty()) return std::nullopt;
    // Under Refused a lone "0" passes here and is refused by the zero test below.
    if (zeros == LeadingZeros::Refused && text.size() > 1 && text.front() == '0') return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps value at most 655359, well inside 32 bits, however long
        // the text is.
        if (value > 65535) return std::nullopt;
    }
    // Also catches "000" in Decimal mode, which passes the digit loop.
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<Ipv4Endpoint> parseIpv4AndPort(std::string_view text) noexcept {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto address = parseIpv4(text.substr(0, colon));
    if (!address) return std::nullopt;
    const auto port = parsePort(text.substr(colon + 1));
    if (!port) return std::nullopt;
    return Ipv4Endpoint{*address, *port};
}

}  // namespace platform
