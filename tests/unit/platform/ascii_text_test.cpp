/*
 * Tests the ASCII-only text helpers: folding the case of single characters and strings,
 * case-insensitive equality, prefix and substring search, and trimming by a chosen blank set or by
 * control characters. Each test runs a table of rows through every related function, so one row
 * checks all of them at once. The folding test also walks all 256 char values. Rows with UTF-8
 * Cyrillic, Windows-1251 bytes, no-break spaces and embedded NULs show that only ASCII letters and
 * the named blanks change and that NUL is an ordinary character.
 */
#include "platform/ascii_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(AsciiText, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string_view text;
        std::string_view lower;
        std::string_view upper;
    };
    // Rows with an embedded NUL use sv literals, because a plain literal converts to string_view
    // only up to its first NUL.
    const Case cases[] = {
        {"", "", ""},
        {"PORT12", "port12", "PORT12"},
        {"Content-MD5: x", "content-md5: x", "CONTENT-MD5: X"},
        {"@[`{", "@[`{", "@[`{"},  // the neighbours of A..Z and a..z stay
        {"Q5100-ПИ", "q5100-ПИ", "Q5100-ПИ"},  // UTF-8 Cyrillic is not folded
        {"Q5100-пи", "q5100-пи", "Q5100-пи"},
        {"\xC0\xE0\xA8\xB8\xFF", "\xC0\xE0\xA8\xB8\xFF", "\xC0\xE0\xA8\xB8\xFF"},  // Windows-1251 bytes
        {"a\0B"sv, "a\0b"sv, "A\0B"sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(platform::toLowerAscii(c.text), c.lower);
        EXPECT_EQ(platform::toUpperAscii(c.text), c.upper);
    }
    // Only 'A'..'Z' and 'a'..'z' move by 32 ('A' 65 becomes 'a' 97). Where char is signed, bytes
    // 128..255 turn negative and fall outside both ranges, so they stay unchanged.
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        EXPECT_EQ(platform::asciiLower(c), upper ? static_cast<char>(c + 32) : c) << i;
        EXPECT_EQ(platform::asciiUpper(c), lower ? static_cast<char>(c - 32) : c) << i;
    }
}

TEST(AsciiText, ComparesAndFindsWithoutCase) {
    struct Case {
        std::string_view text;
        std::string_view part;
        bool equal;
        bool startsWith;
        std::size_t found;  // ifind
    };
    constexpr std::size_t npos = std::string_view::npos;
    // iequals is checked in both argument orders, and icontains must agree with the found column
    // that ifind fills.
    const Case cases[] = {
        {"", "", true, true, 0},
        {"Models", "models", true, true, 0},
        {"MODELS", "Models", true, true, 0},
        {"Models", "Model", false, true, 0},
        {"Model", "Models", false, false, npos},
        {"port7", "PORT", false, true, 0},
        {"COM3", "com", false, true, 0},
        {"x-Keep-Alive", "keep-alive", false, false, 2},
        {"HTTP/1.0 200 OK", "http/1.0", false, true, 0},
        {"HTTP/1.1 100 Continue", "100 CONTINUE", false, false, 9},
        {"abcabc", "CA", false, false, 2},
        {"abc", "", false, true, 0},
        {"ПИ", "пи", false, false, npos},  // Cyrillic case is not ignored
        {"\xC0", "\xE0", false, false, npos},
        {"a\0b"sv, "A\0B"sv, true, true, 0},
        {"a\0b"sv, "A B", false, false, npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.part));
        EXPECT_EQ(platform::iequals(c.text, c.part), c.equal);
        EXPECT_EQ(platform::iequals(c.part, c.text), c.equal);
        EXPECT_EQ(platform::istartsWith(c.text, c.part), c.startsWith);
        EXPECT_EQ(platform::ifind(c.text, c.part), c.found);
        EXPECT_EQ(platform::icontains(c.text, c.part), c.found != npos);
    }
    // The third argument is the start position. From 1 the next "xml" match is at 3; from 4 there
    // is none. An empty needle is found at the size, 3, but not past it, as std::string_view::find
    // behaves.
    EXPECT_EQ(platform::ifind("xmlXML", "xml", 1), 3u);
    EXPECT_EQ(platform::ifind("xmlXML", "xml", 4), npos);
    EXPECT_EQ(platform::ifind("abc", "", 3), 3u);
    EXPECT_EQ(platform::ifind("abc", "", 4), npos);
    // This compiles only if iequals can run at compile time.
    static_assert(platform::iequals("Token", "TOKEN"));
}

TEST(AsciiText, TrimsTheNamedBlanks) {
    struct Case {
        std::string_view text;
        std::string_view blanks;
        std::string_view trimmed;
        std::string_view left;
        std::string_view right;
    };
    // kSpaceTab leaves CR and LF in place. Blanks between words stay whichever set is used.
    const Case cases[] = {
        {"", platform::kBlanks, "", "", ""},
        {" \t\r\n", platform::kBlanks, "", "", ""},
        {" \tkey = v \r\n", platform::kBlanks, "key = v", "key = v \r\n", " \tkey = v"},
        {"\r\nvalue\r\n", platform::kSpaceTab, "\r\nvalue\r\n", "\r\nvalue\r\n", "\r\nvalue\r\n"},
        {" \t value\t ", platform::kSpaceTab, "value", "value\t ", " \t value"},
        {"\v\f value \f", " \t\v\f", "value", "value \f", "\v\f value"},
        {" a b ", platform::kSpaceTab, "a b", "a b ", " a b"},
        {"\xA0x\xA0", platform::kBlanks, "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // no-break space is no blank
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(platform::trim(c.text, c.blanks), c.trimmed);
        EXPECT_EQ(platform::trimLeft(c.text, c.blanks), c.left);
        EXPECT_EQ(platform::trimRight(c.text, c.blanks), c.right);
    }
}

TEST(AsciiText, TrimsControlCharactersAndSpaces) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    // trimControls strips bytes up to 0x20 from both ends. 0x7F and higher bytes stay, so the
    // space before a trailing DEL is kept too.
    const Case cases[] = {
        {"", ""},
        {"  x  ", "x"},
        {"\x01\x1F\t\r\n\v\f 12 \x7F", "12 \x7F"},  // DEL is no control here
        {"\0\0abc\0"sv, "abc"},
        {" a \x02 b ", "a \x02 b"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // UTF-8 bytes stay
        {"\x1F\x20\x21", "\x21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(platform::trimControls(c.text), c.trimmed);
    }
}

}  // namespace
