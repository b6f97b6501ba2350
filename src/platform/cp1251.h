#pragma once
// Windows-1251 codec. Inside the system every text is UTF-8; the devices,
// the XML-RPC wire and older files speak Windows-1251.
//
// The table is a bijection over all 256 byte values: the one byte the code
// page leaves undefined (0x98) maps to U+0098, so any byte string survives
// decode() followed by encode() unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::cp1251 {

// The character a byte stands for.
char32_t toUnicode(std::uint8_t byte) noexcept;

// The byte of a character, or nothing when the code page lacks it.
std::optional<std::uint8_t> fromUnicode(char32_t ch) noexcept;

// Windows-1251 bytes -> UTF-8 text. Never fails.
std::string decode(std::string_view cp1251Bytes);

// UTF-8 text -> Windows-1251 bytes. A character the code page lacks, and
// every byte of a malformed UTF-8 sequence, becomes '?', as the Windows
// conversion does with its default character.
std::string encode(std::string_view utf8);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool isValidUtf8(std::string_view bytes) noexcept;

// Decodes one UTF-8 sequence at `pos`; on success advances `pos` and returns
// the code point, on a malformed sequence advances by one byte and returns
// nothing.
std::optional<char32_t> nextCodePoint(std::string_view utf8, std::size_t& pos) noexcept;

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t ch);

}  // namespace platform::cp1251
