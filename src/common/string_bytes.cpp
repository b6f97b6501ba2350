/*
 * Implements TStringBytes, a length-prefixed byte string: mvalue[0] holds the length and the bytes
 * follow it, up to Capacity, with IsInitialize marking whether it was ever assigned. Every
 * constructor and operator+ funnels into append, which cuts silently at Capacity. Text is
 * converted through platform::cp1251, encoded on the way in and decoded on the way out.
 * Comparisons with text decode the bytes and compare case-sensitively, and == and != require the
 * string to be assigned.
 */
#include "common/string_bytes.h"

#include <algorithm>
#include <cstring>

#include "platform/cp1251.h"

namespace common {

ShortString ShortString::fromBytes(std::span<const std::uint8_t> bytes) noexcept {
    ShortString s;
    // Longer input is cut to 255 bytes, the most a one-byte length can count.
    s.length = static_cast<std::uint8_t>(std::min<std::size_t>(bytes.size(), 255));
    std::copy_n(bytes.begin(), s.length, s.data.begin());
    return s;
}

namespace {

std::span<const std::uint8_t> asBytes(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TStringBytes::TStringBytes(const ShortString& s) noexcept {
    append(s.bytes());
}

TStringBytes::TStringBytes(std::string_view text) {
    // The text is encoded to the single-byte code page before appending, so the stored length
    // counts encoded bytes.
    const std::string encoded = platform::cp1251::encode(text);
    append(asBytes(encoded));
}

TStringBytes::TStringBytes(char16_t ch) noexcept {
    // Only the low byte is kept, with no encoding applied: 0x0441 becomes 0x41.
    append(static_cast<std::uint8_t>(ch & 0xFF));
}

TStringBytes::TStringBytes(std::span<const std::uint8_t> bytes) noexcept {
    append(bytes);
}

TStringBytes::TStringBytes(const AnsiString& s) noexcept {
    append(asBytes(s.bytes));
}

TStringBytes TStringBytes::of(std::initializer_list<std::uint8_t> bytes) noexcept {
    TStringBytes r;
    r.append(std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
    return r;
}

TStringBytes TStringBytes::fromRaw(std::string_view bytes) noexcept {
    TStringBytes r;
    r.append(asBytes(bytes));
    return r;
}

void TStringBytes::makeAssigned() noexcept {
    // An unassigned value becomes an empty assigned one, so reads such as Size() and getChar()
    // also assign it.
    if (!IsInitialize) {
        IsInitialize = true;
        mvalue[0] = 0;
    }
}

void TStringBytes::append(std::span<const std::uint8_t> bytes) noexcept {
    makeAssigned();
    // When the input overflows, the extra bytes are dropped without notice and the length ends at
    // Capacity.
    const std::size_t room = Capacity - mvalue[0];
    const std::size_t n = std::min(room, bytes.size());
    std::copy_n(bytes.begin(), n, mvalue.begin() + 1 + mvalue[0]);
    mvalue[0] = static_cast<std::uint8_t>(mvalue[0] + n);
}

void TStringBytes::append(std::uint8_t byte) noexcept {
    append(std::span<const std::uint8_t>(&byte, 1));
}

ShortString TStringBytes::AsShortstring() const noexcept {
    return ShortString::fromBytes(bytes());
}

std::vector<std::uint8_t> TStringBytes::AsBytes() const {
    const auto b = bytes();
    return {b.begin(), b.end()};
}

std::string TStringBytes::AsRaw() const {
    const auto b = bytes();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string TStringBytes::AsString() const {
    return platform::cp1251::decode(AsRaw());
}

std::uint8_t& TStringBytes::getChar(std::uint8_t Index) {
    makeAssigned();
    // Indices are 1-based, and an index past the length throws ERangeError.
    if (Index > mvalue[0]) throw ERangeError();
    return mvalue[Index];
}

void TStringBytes::setByte(std::uint8_t Index, std::uint8_t value) {
    makeAssigned();
    if (Index > mvalue[0]) throw ERangeError();
    mvalue[Index] = value;
}

std::uint8_t TStringBytes::Size() noexcept {
    makeAssigned();
    return mvalue[0];
}

void TStringBytes::setSize(std::uint8_t sSize) noexcept {
    makeAssigned();
    mvalue[0] = sSize;
    // Sets the length and zeroes that many bytes, so growing a string yields zero bytes rather
    // than leftovers.
    std::fill_n(mvalue.begin() + 1, sSize, std::uint8_t{0});
}

void TStringBytes::Delete(std::uint8_t pos, std::int32_t size) noexcept {
    makeAssigned();
    // The code page is single-byte and bijective, so deleting characters of
    // the decoded text is deleting bytes.
    const std::uint8_t len = mvalue[0];
    // pos is 1-based and a count past the end is cut. Example: length 5, pos 2, size 2 moves bytes
    // 4..5 to 2..3 and leaves length 3; size 10 gives count 4 and length 1.
    if (pos == 0 || pos > len || size <= 0) return;
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(size), len - pos + 1u);
    std::copy(mvalue.begin() + pos + count, mvalue.begin() + 1 + len, mvalue.begin() + pos);
    mvalue[0] = static_cast<std::uint8_t>(len - count);
}

std::string TStringBytes::toHex(char separator) const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    const auto b = bytes();
    out.reserve(b.size() * 3);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Example: bytes 0A FF with ' ' give "0A FF"; with '\0' no separator is put, giving
        // "0AFF".
        if (i != 0 && separator != '\0') out.push_back(separator);
        out.push_back(kDigits[b[i] >> 4]);
        out.push_back(kDigits[b[i] & 0x0F]);
    }
    return out;
}

bool TStringBytes::sameAs(const TStringBytes& other) const noexcept {
    // Unlike operator==, two unassigned strings are the same here, and an unassigned one differs
    // from an assigned empty one.
    if (IsInitialize != other.IsInitialize) return false;
    return std::ranges::equal(bytes(), other.bytes());
}

TStringBytes TStringBytes::join(const TStringBytes& a, const TStringBytes& b) noexcept {
    TStringBytes r;
    // The result is assigned even when neither operand is, and its length is cut at Capacity like
    // any append.
    r.makeAssigned();
    r.append(a.bytes());
    r.append(b.bytes());
    return r;
}

TStringBytes operator+(const TStringBytes& a, const TStringBytes& b) noexcept {
    return TStringBytes::join(a, b);
}
TStringBytes operator+(char16_t a, const TStringBytes& b) noexcept {
    return TStringBytes::join(TStringBytes(a), b);
}
TStringBytes operator+(const TStringBytes& a, char16_t b) noexcept {
    return TStringBytes::join(a, TStringBytes(b));
}
TStringBytes operator+(char a, const TStringBytes& b) noexcept {
    // A char is taken as one raw byte with no encoding, unlike a const char* or string_view, which
    // is encoded.
    return TStringBytes::join(TStringBytes::of({static_cast<std::uint8_t>(a)}), b);
}
TStringBytes operator+(const TStringBytes& a, char b) noexcept {
    return TStringBytes::join(a, TStringBytes::of({static_cast<std::uint8_t>(b)}));
}
TStringBytes operator+(std::uint8_t a, const TStringBytes& b) noexcept {
    return TStringBytes::join(TStringBytes::of({a}), b);
}
TStringBytes operator+(const TStringBytes& a, std::uint8_t b) noexcept {
    return TStringBytes::join(a, TStringBytes::of({b}));
}
TStringBytes operator+(const ShortString& a, const TStringBytes& b) noexcept {
    return TStringBytes::join(TStringBytes(a), b);
}
TStringBytes operator+(const TStringBytes& a, const ShortString& b) noexcept {
    return TStringBytes::join(a, TStringBytes(b));
}
TStringBytes operator+(std::string_view a, const TStringBytes& b) {
    return TStringBytes::join(TStringBytes(a), b);
}
TStringBytes operator+(const TStringBytes& a, std::string_view b) {
    return TStringBytes::join(a, TStringBytes(b));
}
TStringBytes operator+(const char* a, const TStringBytes& b) {
    return TStringBytes::join(TStringBytes(a), b);
}
TStringBytes operator+(const TStringBytes& a, const char* b) {
    return TStringBytes::join(a, TStringBytes(b));
}
// A single-byte string goes through text: decoded, then encoded and cut.
TStringBytes operator+(const AnsiString& a, const TStringBytes& b) {
    return TStringBytes::join(TStringBytes(platform::cp1251::decode(a.bytes)), b);
}
TStringBytes operator+(const TStringBytes& a, const AnsiString& b) {
    return TStringBytes::join(a, TStringBytes(platform::cp1251::decode(b.bytes)));
}

bool operator==(const TStringBytes& a, const TStringBytes& b) noexcept {
    // Both sides must be assigned: if either is not, == and != both give false.
    return a.IsInitialize && b.IsInitialize && std::ranges::equal(a.bytes(), b.bytes());
}
bool operator!=(const TStringBytes& a, const TStringBytes& b) noexcept {
    return a.IsInitialize && b.IsInitialize && !std::ranges::equal(a.bytes(), b.bytes());
}
namespace {

// Plain string comparison; spelled out so no implicit TStringBytes
// conversion can take part in overload resolution. Case matters here: this
// is not the ASCII case-insensitive platform::iequals.
bool sameText(const std::string& a, std::string_view b) {
    return std::string_view(a).compare(b) == 0;
}

}  // namespace

bool operator==(const TStringBytes& a, std::string_view text) {
    // The stored bytes are decoded with platform::cp1251 and compared whole with the text, so an
    // unassigned string never equals any text.
    return a.IsInitialize && sameText(a.AsString(), text);
}
bool operator!=(const TStringBytes& a, std::string_view text) {
    return a.IsInitialize && !sameText(a.AsString(), text);
}
bool operator==(const TStringBytes& a, const ShortString& s) {
    // The ShortString goes in as raw bytes and is decoded the same way, so both sides compare as
    // text.
    return a.IsInitialize && sameText(a.AsString(), TStringBytes(s).AsString());
}
bool operator!=(const TStringBytes& a, const ShortString& s) {
    return a.IsInitialize && !sameText(a.AsString(), TStringBytes(s).AsString());
}
bool operator==(const TStringBytes& a, const AnsiString& s) {
    return a.IsInitialize && sameText(a.AsString(), platform::cp1251::decode(s.bytes));
}
bool operator!=(const TStringBytes& a, const AnsiString& s) {
    return a.IsInitialize && !sameText(a.AsString(), platform::cp1251::decode(s.bytes));
}

}  // namespace common
