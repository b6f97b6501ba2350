#pragma once
// TStringBytes: the byte string of every frame, answer and raw request.
//
// A value type of fixed capacity: 255 bytes held inline (no heap), copied
// whole. Positions count from 1; position 0 is the length byte. Anything that
// would grow past 255 bytes is cut to the first 255 without an error.
//
// A value in zero-filled memory is "not assigned" (IsInitialize false). An
// unassigned operand contributes nothing to a concatenation, converts to an
// empty result, and makes both == and != false.
//
// Text here is UTF-8; it travels as Windows-1251 bytes (platform::cp1251).
// A single-byte string (AnsiString) already holds Windows-1251 bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Length-prefixed byte string: one length byte and 255 byte positions.
struct ShortString {
    std::uint8_t length = 0;
    std::array<std::uint8_t, 255> data{};

    ShortString() = default;
    // Raw bytes, cut to 255.
    static ShortString fromBytes(std::span<const std::uint8_t> bytes) noexcept;
    std::span<const std::uint8_t> bytes() const noexcept { return {data.data(), length}; }
};

// A string of Windows-1251 bytes (an 8-bit text that is already encoded).
struct AnsiString {
    std::string bytes;
    AnsiString() = default;
    explicit AnsiString(std::string b) : bytes(std::move(b)) {}
};

// The failure of getChar and of writing through the indexed access.
class ERangeError : public std::out_of_range {
public:
    ERangeError() : std::out_of_range("range check error") {}
};

class TStringBytes {
public:
    static constexpr std::size_t Capacity = 255;

    // Not assigned.
    constexpr TStringBytes() noexcept = default;

    // Conversions in; the result is always assigned.
    TStringBytes(const ShortString& s) noexcept;                  // NOLINT(implicit)
    TStringBytes(std::string_view text);                          // NOLINT: UTF-8 text
    TStringBytes(const char* text) : TStringBytes(std::string_view(text)) {}  // NOLINT
    TStringBytes(const std::string& text) : TStringBytes(std::string_view(text)) {}  // NOLINT
    TStringBytes(char16_t ch) noexcept;                           // NOLINT: low 8 bits
    TStringBytes(std::span<const std::uint8_t> bytes) noexcept;   // NOLINT: first 255
    TStringBytes(const std::vector<std::uint8_t>& bytes) noexcept  // NOLINT
        : TStringBytes(std::span<const std::uint8_t>(bytes)) {}
    TStringBytes(const AnsiString& s) noexcept;                   // NOLINT

    // A frame written as a list of bytes: TStringBytes::of({a, 6, 0, 1, 0, 1}).
    static TStringBytes of(std::initializer_list<std::uint8_t> bytes) noexcept;
    // Raw bytes held in a std::string (no code-page conversion), cut to 255.
    static TStringBytes fromRaw(std::string_view bytes) noexcept;

    // Conversions out; empty when not assigned.
    ShortString AsShortstring() const noexcept;
    std::vector<std::uint8_t> AsBytes() const;
    std::string AsString() const;       // decoded from Windows-1251 to UTF-8
    std::string AsRaw() const;          // the bytes as they are

    explicit operator ShortString() const noexcept { return AsShortstring(); }
    explicit operator std::vector<std::uint8_t>() const { return AsBytes(); }
    explicit operator std::string() const { return AsString(); }

    // The byte at Index (0 = the length byte), for reading or changing in
    // place. Makes the value assigned; Index past the length -> ERangeError.
    std::uint8_t& getChar(std::uint8_t Index);

    // Reads position Index with no check and without assigning: position 0
    // is the length, a position past the length returns what it holds.
    std::uint8_t operator[](std::uint8_t Index) const noexcept { return mvalue[Index]; }
    // Writes position Index: makes assigned; Index past the length ->
    // ERangeError; position 0 sets the length.
    void setByte(std::uint8_t Index, std::uint8_t value);

    // Makes assigned, returns the length.
    std::uint8_t Size() noexcept;
    // Length without assigning (0 when not assigned).
    std::uint8_t length() const noexcept { return IsInitialize ? mvalue[0] : 0; }
    bool empty() const noexcept { return length() == 0; }
    bool assigned() const noexcept { return IsInitialize; }

    // Makes assigned; the length becomes sSize and positions 1..sSize zero.
    void setSize(std::uint8_t sSize) noexcept;
    // Makes assigned; removes `size` bytes from position `pos` on (nothing
    // when pos is 0 or past the end or size is not positive).
    void Delete(std::uint8_t pos, std::int32_t size) noexcept;

    // Appends in place (cut to 255); makes assigned.
    void append(std::span<const std::uint8_t> bytes) noexcept;
    void append(std::uint8_t byte) noexcept;

    // The content, positions 1..length.
    std::span<const std::uint8_t> bytes() const noexcept {
        return {mvalue.data() + 1, length()};
    }
    const std::uint8_t* data() const noexcept { return mvalue.data() + 1; }

    // "01 06 00 01" form for logs.
    std::string toHex(char separator = ' ') const;

    // Exact equality of assignment state and content (for containers and
    // tests; the protocol's own == has the unassigned rule).
    bool sameAs(const TStringBytes& other) const noexcept;

    // Concatenation (always assigned, at most 255 bytes).
    friend TStringBytes operator+(const TStringBytes& a, const TStringBytes& b) noexcept;
    friend TStringBytes operator+(char16_t a, const TStringBytes& b) noexcept;
    friend TStringBytes operator+(const TStringBytes& a, char16_t b) noexcept;
    friend TStringBytes operator+(char a, const TStringBytes& b) noexcept;
    friend TStringBytes operator+(const TStringBytes& a, char b) noexcept;
    friend TStringBytes operator+(std::uint8_t a, const TStringBytes& b) noexcept;
    friend TStringBytes operator+(const TStringBytes& a, std::uint8_t b) noexcept;
    friend TStringBytes operator+(const ShortString& a, const TStringBytes& b) noexcept;
    friend TStringBytes operator+(const TStringBytes& a, const ShortString& b) noexcept;
    friend TStringBytes operator+(std::string_view a, const TStringBytes& b);
    friend TStringBytes operator+(const TStringBytes& a, std::string_view b);
    friend TStringBytes operator+(const char* a, const TStringBytes& b);
    friend TStringBytes operator+(const TStringBytes& a, const char* b);
    friend TStringBytes operator+(const AnsiString& a, const TStringBytes& b);
    friend TStringBytes operator+(const TStringBytes& a, const AnsiString& b);

    // Comparison: false both ways when an operand is not assigned.
    friend bool operator==(const TStringBytes& a, const TStringBytes& b) noexcept;
    friend bool operator!=(const TStringBytes& a, const TStringBytes& b) noexcept;
    friend bool operator==(const TStringBytes& a, std::string_view text);
    friend bool operator!=(const TStringBytes& a, std::string_view text);
    friend bool operator==(std::string_view text, const TStringBytes& b) { return b == text; }
    friend bool operator!=(std::string_view text, const TStringBytes& b) { return b != text; }
    friend bool operator==(const TStringBytes& a, const char* text) { return a == std::string_view(text); }
    friend bool operator!=(const TStringBytes& a, const char* text) { return a != std::string_view(text); }
    friend bool operator==(const char* text, const TStringBytes& b) { return b == std::string_view(text); }
    friend bool operator!=(const char* text, const TStringBytes& b) { return b != std::string_view(text); }
    friend bool operator==(const TStringBytes& a, const ShortString& s);
    friend bool operator!=(const TStringBytes& a, const ShortString& s);
    friend bool operator==(const ShortString& s, const TStringBytes& b) { return b == s; }
    friend bool operator!=(const ShortString& s, const TStringBytes& b) { return b != s; }
    friend bool operator==(const TStringBytes& a, const AnsiString& s);
    friend bool operator!=(const TStringBytes& a, const AnsiString& s);
    friend bool operator==(const AnsiString& s, const TStringBytes& b) { return b == s; }
    friend bool operator!=(const AnsiString& s, const TStringBytes& b) { return b != s; }

private:
    void makeAssigned() noexcept;
    static TStringBytes join(const TStringBytes& a, const TStringBytes& b) noexcept;

    // The record's two fields, in this order.
    bool IsInitialize = false;
    std::array<std::uint8_t, 256> mvalue{};
};

}  // namespace common
