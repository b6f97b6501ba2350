#pragma once
// ASCII-only text helpers: case folding for names that compare
// case-insensitively (INI sections and keys, settings-store keys and values,
// XML and XML-RPC names, HTTP headers), and trimming of blanks.
//
// Only the letters A..Z and a..z fold. Every other byte compares exactly,
// so UTF-8 (or Windows-1251) names never fold differently on different
// locales; Russian text that must fold goes through its own code.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr char asciiLower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char asciiUpper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A copy with the ASCII letters in lower (upper) case.
inline std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

inline std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

constexpr bool iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

constexpr bool istartsWith(std::string_view s, std::string_view prefix) noexcept {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Where `part` first stands in `text` at or after `from`, without regard to
// case; npos when it does not. An empty part stands at `from`.
constexpr std::size_t ifind(std::string_view text, std::string_view part, std::size_t from = 0) noexcept {
    if (from > text.size() || part.size() > text.size() - from) return std::string_view::npos;
    for (std::size_t i = from; i + part.size() <= text.size(); ++i)
        if (iequals(text.substr(i, part.size()), part)) return i;
    return std::string_view::npos;
}

constexpr bool icontains(std::string_view text, std::string_view part) noexcept {
    return ifind(text, part) != std::string_view::npos;
}

// Which bytes count as blanks differs by format, so every trim names its set.
inline constexpr std::string_view kSpaceTab = " \t";
inline constexpr std::string_view kBlanks = " \t\r\n";

constexpr std::string_view trimLeft(std::string_view s, std::string_view blanks) noexcept {
    while (!s.empty() && blanks.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    return s;
}

constexpr std::string_view trimRight(std::string_view s, std::string_view blanks) noexcept {
    while (!s.empty() && blanks.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

// `s` without the blanks at either end.
constexpr std::string_view trim(std::string_view s, std::string_view blanks) noexcept {
    return trimRight(trimLeft(s, blanks), blanks);
}

// `s` without the bytes up to the space (every control character, NUL
// included, and the space) at either end.
constexpr std::string_view trimControls(std::string_view s) noexcept {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

}  // namespace platform
