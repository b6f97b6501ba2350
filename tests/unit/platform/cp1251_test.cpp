/*
 * Tests the Windows-1251 converter. All 256 bytes must decode to valid UTF-8 and encode back
 * unchanged, and each byte must map to a code point and back. Listed bytes must match the
 * characters beside them, and UTF-8 that cannot be encoded must turn into question marks.
 */
#include "platform/cp1251.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(Cp1251, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const std::string utf8 = cp1251::decode(all);
    EXPECT_TRUE(cp1251::isValidUtf8(utf8));
    EXPECT_EQ(cp1251::encode(utf8), all);
    for (int b = 0; b < 256; ++b) {
        const auto back = cp1251::fromUnicode(cp1251::toUnicode(static_cast<std::uint8_t>(b)));
        ASSERT_TRUE(back.has_value()) << b;
        EXPECT_EQ(*back, b);
    }
}

TEST(Cp1251, KnownCharacters) {
    struct Case {
        std::uint8_t byte;
        const char* utf8;
    };
    const Case cases[] = {
        {0xC0, "А"}, {0xFF, "я"}, {0xA8, "Ё"}, {0xB8, "ё"}, {0xB9, "№"},
        {0x88, "€"}, {0x96, "–"}, {0xAB, "«"}, {0xBB, "»"}, {0x41, "A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp1251::decode(std::string(1, static_cast<char>(c.byte))), c.utf8)
            << int(c.byte);
        EXPECT_EQ(cp1251::encode(c.utf8), std::string(1, static_cast<char>(c.byte)));
    }
    EXPECT_EQ(cp1251::encode("Адрес: 5"), "\xC0\xE4\xF0\xE5\xF1: 5");
}

TEST(Cp1251, UnmappableAndMalformedBecomeQuestionMarks) {
    // A well-formed character outside the code page becomes a single '?', whatever its length.
    // Malformed input gives one '?' per bad byte: one for the truncated byte, two for the overlong
    // pair and three for the surrogate.
    EXPECT_EQ(cp1251::encode("a\xE4\xB8\xAD" "b"), "a?b");         // a CJK character
    EXPECT_EQ(cp1251::encode("\xF0\x9F\x98\x80"), "?");              // outside the BMP
    EXPECT_EQ(cp1251::encode("x\xC3"), "x?");                        // truncated sequence
    EXPECT_EQ(cp1251::encode("\xC0\x80"), "??");                     // overlong NUL
    EXPECT_EQ(cp1251::encode("\xED\xA0\x80"), "???");                // surrogate
    EXPECT_FALSE(cp1251::isValidUtf8("\xFF"));
    EXPECT_TRUE(cp1251::isValidUtf8("Привет"));
}

}  // namespace
