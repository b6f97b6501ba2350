/*
 * Makes and checks braced GUID strings. newGuid fills 16 random bytes, sets the version and
 * variant bits, and prints them as upper-case hex with dashes. isGuid checks only the shape, not
 * those bits.
 */
#include "common/guid.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <random>

namespace common {

std::string newGuid() {
    std::array<std::uint8_t, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        // The generator is seeded from the kernel; should it ever fail, a
        // random_device draw still gives a unique (if weaker) identifier.
        std::random_device rd;
        for (auto& x : b) x = static_cast<std::uint8_t>(rd());
    }
    // Version 4 goes in the high nibble of byte 6, and the two-bit variant 10 goes in the top of
    // byte 8.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "{";
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups: 32 digits, 4 dashes and 2
        // braces make 38 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    out += '}';
    return out;
}

bool isGuid(std::string_view t) noexcept {
    if (t.size() != 38 || t.front() != '{' || t.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const char c = t[i];
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace common
