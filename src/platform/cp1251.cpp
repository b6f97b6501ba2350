/*
 * Converts between Windows-1251 bytes and UTF-8. toUnicode passes bytes below 0x80 through and
 * looks the rest up in a 128-entry table. fromUnicode binary-searches a copy of that table, sorted
 * by code point at compile time. decode expands each byte through appendUtf8. encode walks the
 * text with nextCodePoint and writes '?' for malformed bytes and for characters with no byte.
 * isValidUtf8 uses the same strict decoder, so it and encode agree on what is malformed.
 */
#include "platform/cp1251.h"

#include <array>

namespace platform::cp1251 {
namespace {

// Upper half of the code page, 0x80..0xFF.
constexpr std::array<char16_t, 128> kUpper = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Reverse lookup built once at compile time: sorted (code point, byte) pairs.
struct ReverseEntry {
    char16_t ch;
    std::uint8_t byte;
};

// Pairs each table entry with its byte (entry i gets 0x80 + i), then sorts the pairs by code point
// so fromUnicode can binary-search them.
constexpr std::array<ReverseEntry, 128> makeReverse() {
    std::array<ReverseEntry, 128> r{};
    for (std::size_t i = 0; i < 128; ++i) {
        r[i] = ReverseEntry{kUpper[i], static_cast<std::uint8_t>(0x80 + i)};
    }
    // insertion sort: constexpr-friendly and only 128 entries
    for (std::size_t i = 1; i < r.size(); ++i) {
        ReverseEntry v = r[i];
        std::size_t j = i;
        // The strict comparison keeps entries with equal code points in table order, so the sort
        // is stable.
        while (j > 0 && r[j - 1].ch > v.ch) {
            r[j] = r[j - 1];
            --j;
        }
        r[j] = v;
    }
    return r;
}

// Built during constant evaluation, so lookups never wait on runtime initialisation.
constexpr std::array<ReverseEntry, 128> kReverse = makeReverse();

}  // namespace

char32_t toUnicode(std::uint8_t byte) noexcept {
    // For example, 0x41 returns U+0041, while 0xC0 returns kUpper[0x40].
    return byte < 0x80 ? char32_t(byte) : char32_t(kUpper[byte - 0x80]);
}

std::optional<std::uint8_t> fromUnicode(char32_t ch) noexcept {
    if (ch < 0x80) return static_cast<std::uint8_t>(ch);
    // Nothing above the table's 16-bit range can match, so the search is skipped.
    if (ch > 0xFFFF) return std::nullopt;
    // Lower-bound search: lo ends at the first entry whose code point is not less than ch, or at
    // size() when every entry is smaller.
    std::size_t lo = 0, hi = kReverse.size();
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (kReverse[mid].ch < ch) lo = mid + 1;
        else hi = mid;
    }
    if (lo < kReverse.size() && kReverse[lo].ch == ch) return kReverse[lo].byte;
    return std::nullopt;
}

void appendUtf8(std::string& out, char32_t ch) {
    // Picks 1 to 4 bytes by magnitude. For example, U+0410 is below 0x800, so it becomes 0xD0
    // (0xC0 | 0x410>>6), then 0x90 (0x80 | 0x410&0x3F).
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

// Precondition: pos < s.size(), because the lead byte is read unchecked. Every failure advances
// pos by exactly one byte, so callers always make progress.
std::optional<char32_t> nextCodePoint(std::string_view s, std::size_t& pos) noexcept {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = at(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    // A sequence cut off by the end of the text fails at its lead byte. Its remaining bytes are
    // then read one by one as new starts.
    if (pos + len > s.size()) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const std::uint8_t b = at(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: C0 80 yields cp 0, which is below 0x80. The other tests reject
    // surrogates and values past U+10FFFF, such as F4 90 80 80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += len;
    return cp;
}

std::string decode(std::string_view bytes) {
    std::string out;
    // Only a hint: bytes of 0x80 and up take 2 or 3 UTF-8 bytes each.
    out.reserve(bytes.size() * 2);
    for (char c : bytes) appendUtf8(out, toUnicode(static_cast<std::uint8_t>(c)));
    return out;
}

std::string encode(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const auto cp = nextCodePoint(utf8, pos);
        // A truncated E2 82 at the end yields two '?': E2 fails the length test, then 82 fails as
        // a lead byte.
        const auto byte = cp ? fromUnicode(*cp) : std::nullopt;
        out.push_back(byte ? static_cast<char>(*byte) : '?');
    }
    return out;
}

bool isValidUtf8(std::string_view bytes) noexcept {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (!nextCodePoint(bytes, pos)) return false;
    }
    return true;
}

}  // namespace platform::cp1251
