/*
 * Specifies TStringBytes, a fixed 257-byte value holding up to 255 bytes behind a length byte at
 * position 0, and its conversions from byte vectors, text, AnsiString and ShortString. Every
 * constructor and concatenation keeps the 255-byte cap. The tests also pin an "assigned" state. A
 * default or zero-filled value is unassigned, converts to empty and compares neither equal nor
 * unequal to anything. Writes, Delete, Size and getChar make it assigned, but operator[] does not.
 */
#include "common/string_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

using common::AnsiString;
using common::ERangeError;
using common::ShortString;
using common::TStringBytes;

// Builds the bytes 0, 1, …, n-1; past 255 the uint8_t cast wraps, but every use cuts to 255 first.
std::vector<std::uint8_t> range(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
    return v;
}

TEST(TStringBytes, ConversionsInCutTo255) {
    // A 300-byte source keeps only its first 255 bytes, so the result equals range(255).
    const TStringBytes fromArray = range(300);
    EXPECT_EQ(fromArray.length(), 255);
    EXPECT_EQ(fromArray.AsBytes(), range(255));

    const TStringBytes fromText = std::string(300, 'x');
    EXPECT_EQ(fromText.length(), 255);

    // text goes out as Windows-1251: one byte per Cyrillic letter
    const TStringBytes cyr = "Адрес";
    EXPECT_EQ(cyr.AsRaw(), "\xC0\xE4\xF0\xE5\xF1");
    EXPECT_EQ(cyr.AsString(), "Адрес");

    // AnsiString bytes are taken as they stand, without re-encoding.
    const TStringBytes ansi = AnsiString("\xC0\x01");
    EXPECT_EQ(ansi.AsBytes(), (std::vector<std::uint8_t>{0xC0, 0x01}));

    const ShortString ss = ShortString::fromBytes(range(4));
    EXPECT_EQ(TStringBytes(ss).AsBytes(), range(4));
    // The ShortString length field carries the byte count, 4, back out.
    EXPECT_EQ(TStringBytes(ss).AsShortstring().length, 4);
}

TEST(TStringBytes, CharacterTakesLowByte) {
    const TStringBytes none;
    // A char16_t contributes only its low byte, so 0x0441 becomes 0x41 on either side of the
    // operator.
    EXPECT_EQ((none + char16_t{0x41}).AsBytes(), std::vector<std::uint8_t>{0x41});
    EXPECT_EQ((none + char16_t{0x0441}).AsBytes(), std::vector<std::uint8_t>{0x41});
    EXPECT_EQ((char16_t{0x0441} + none).AsBytes(), std::vector<std::uint8_t>{0x41});
    EXPECT_TRUE((none + char16_t{0x41}).assigned());
}

TEST(TStringBytes, ConcatenationKeepsAtMost255) {
    const TStringBytes full = range(255);
    // Appending to a full 255-byte value drops the new byte. Prepending keeps the new first byte
    // and drops the last one, so the length stays at 255.
    const TStringBytes more = full + std::uint8_t{7};
    EXPECT_EQ(more.AsBytes(), range(255));
    EXPECT_EQ((std::uint8_t{7} + TStringBytes(range(255))).AsBytes()[0], 7);
    EXPECT_EQ((std::uint8_t{7} + TStringBytes(range(255))).length(), 255);

    const TStringBytes a = TStringBytes::of({1, 6, 0});
    const TStringBytes b = TStringBytes::of({1, 0, 1});
    EXPECT_EQ((a + b).AsBytes(), (std::vector<std::uint8_t>{1, 6, 0, 1, 0, 1}));
    // Text operands are encoded before joining, so the Cyrillic letter costs one byte.
    EXPECT_EQ((a + "AБ").AsBytes(), (std::vector<std::uint8_t>{1, 6, 0, 'A', 0xC1}));
    EXPECT_EQ(("AБ" + a).AsBytes(), (std::vector<std::uint8_t>{'A', 0xC1, 1, 6, 0}));
    EXPECT_EQ((a + AnsiString("\xC1")).AsBytes(), (std::vector<std::uint8_t>{1, 6, 0, 0xC1}));
    EXPECT_EQ((a + 'z').AsBytes(), (std::vector<std::uint8_t>{1, 6, 0, 'z'}));
}

TEST(TStringBytes, UnassignedOperandContributesNothing) {
    const TStringBytes none;
    const TStringBytes a = TStringBytes::of({5});
    // An unassigned side adds no bytes, yet the sum of two unassigned values is itself assigned
    // and empty.
    EXPECT_TRUE((none + a).sameAs(a));
    EXPECT_TRUE((a + none).sameAs(a));
    EXPECT_TRUE((none + none).assigned());
    EXPECT_EQ((none + none).length(), 0);
}

TEST(TStringBytes, UnassignedComparesNeitherEqualNorUnequal) {
    TStringBytes none;
    const TStringBytes empty = TStringBytes::of({});
    const TStringBytes a = "abc";
    // Every pairing with the unassigned value must make both == and != false. This includes the
    // value itself and an assigned empty value.
    for (const TStringBytes* other : std::initializer_list<const TStringBytes*>{&none, &empty, &a}) {
        EXPECT_FALSE(none == *other);
        EXPECT_FALSE(none != *other);
        EXPECT_FALSE(*other == none);
        EXPECT_FALSE(*other != none);
    }
    EXPECT_FALSE(none == "");
    EXPECT_FALSE(none != "");
    EXPECT_FALSE("" == none);
    EXPECT_FALSE(none == ShortString{});
    EXPECT_FALSE(none != AnsiString(""));

    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE("abd" != a);
    EXPECT_TRUE(a != "ABC");  // case-sensitive
    // An assigned empty value does equal the empty text, unlike the unassigned one.
    EXPECT_TRUE(empty == "");
    // Comparison with text uses the same one-byte encoding, so the text and its AnsiString bytes
    // compare equal.
    EXPECT_TRUE(TStringBytes("Ёж") == AnsiString("\xA8\xE6"));
    EXPECT_TRUE(a == TStringBytes::of({'a', 'b', 'c'}));
    EXPECT_TRUE(a != TStringBytes::of({'a', 'b'}));
}

TEST(TStringBytes, UnassignedConvertsToEmpty) {
    TStringBytes none;
    EXPECT_EQ(none.AsString(), "");
    EXPECT_TRUE(none.AsBytes().empty());
    EXPECT_EQ(none.AsShortstring().length, 0);
    EXPECT_FALSE(none.assigned());
    // Size() on an unassigned value returns 0 and leaves it assigned, as the next check expects.
    EXPECT_EQ(none.Size(), 0);
    EXPECT_TRUE(none.assigned());
    EXPECT_EQ(none.length(), 0);
}

TEST(TStringBytes, ZeroFilledMemoryIsUnassigned) {
    // A field of a freshly zeroed object must read as "not assigned".
    alignas(TStringBytes) unsigned char raw[sizeof(TStringBytes)];
    std::memset(raw, 0, sizeof raw);
    // Zero bytes viewed as a TStringBytes stand for a field of a zeroed object; even comparing it
    // with itself must be false.
    auto* v = std::launder(reinterpret_cast<TStringBytes*>(raw));
    EXPECT_FALSE(v->assigned());
    EXPECT_FALSE(*v == *v);
}

TEST(TStringBytes, GetCharAndIndexedAccess) {
    TStringBytes v = TStringBytes::of({10, 20, 30});
    // Three stored bytes give a length byte of 3.
    EXPECT_EQ(v.getChar(0), 3);          // position 0 is the length byte
    v.getChar(2) = 21;
    EXPECT_EQ(v[2], 21);
    // Any position past the length, here 4 with length 3, throws ERangeError; the call is repeated
    // to check the message text.
    EXPECT_THROW(v.getChar(4), ERangeError);
    try {
        v.getChar(4);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "range check error");
    }
    EXPECT_EQ(v.length(), 3);            // nothing changed by the failed call

    EXPECT_THROW(v.setByte(4, 1), ERangeError);
    // Position 0 is writable, so 2 shortens the value to {10, 21} while byte 3 stays in storage.
    v.setByte(0, 2);                     // writing position 0 sets the length
    EXPECT_EQ(v.AsBytes(), (std::vector<std::uint8_t>{10, 21}));
    EXPECT_EQ(v[3], 30);                 // reading past the length: what it holds

    TStringBytes none;
    EXPECT_EQ(none[0], 0);
    EXPECT_FALSE(none.assigned());       // reading does not assign
    // Unlike operator[], getChar on an unassigned value makes it assigned.
    EXPECT_EQ(none.getChar(0), 0);
    EXPECT_TRUE(none.assigned());
}

TEST(TStringBytes, SetSizeZeroFills) {
    TStringBytes v = TStringBytes::of({1, 2, 3, 4, 5, 6});
    // setSize zero-fills the whole new size rather than keeping old bytes, both when shrinking and
    // when growing.
    v.setSize(3);
    EXPECT_EQ(v.AsBytes(), (std::vector<std::uint8_t>{0, 0, 0}));
    v.setSize(5);
    EXPECT_EQ(v.AsBytes(), (std::vector<std::uint8_t>(5, 0)));
}

TEST(TStringBytes, DeleteFollowsTextRules) {
    struct Case {
        std::uint8_t pos;
        std::int32_t size;
        const char* expected;
    };
    // Positions are 1-based. Position 0, a position past the end, or a zero or negative count
    // changes nothing. A count past the end deletes to the end, so (3, 100) leaves "AB".
    const Case cases[] = {
        {2, 2, "AD"}, {0, 2, "ABCD"}, {5, 1, "ABCD"}, {1, 0, "ABCD"},
        {1, -3, "ABCD"}, {3, 100, "AB"}, {1, 4, ""}, {4, 1, "ABC"},
    };
    for (const auto& c : cases) {
        TStringBytes v = "ABCD";
        v.Delete(c.pos, c.size);
        EXPECT_EQ(v.AsString(), c.expected) << int(c.pos) << "," << c.size;
    }
    TStringBytes none;
    // Delete on an unassigned value assigns it even though there is nothing to delete.
    none.Delete(1, 1);
    EXPECT_TRUE(none.assigned());
}

TEST(TStringBytes, IsAValueWithoutHeap) {
    // Trivially copyable at 257 bytes (length plus 255 data), so a copy carries its own bytes and
    // changing b leaves a untouched.
    static_assert(std::is_trivially_copyable_v<TStringBytes>);
    static_assert(sizeof(TStringBytes) == 257);
    TStringBytes a = TStringBytes::of({1, 2});
    TStringBytes b = a;
    b.setByte(1, 9);
    EXPECT_EQ(a[1], 1);
    // toHex writes the stored bytes as two-digit hex separated by spaces.
    EXPECT_EQ(b.toHex(), "09 02");
}

}  // namespace
