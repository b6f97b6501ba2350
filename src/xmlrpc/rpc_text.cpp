/*
 * Converts values to and from the text forms used in XML-RPC documents: entity escaping, Base64,
 * integers, doubles, booleans and dates. Dates are held as TDateTime; conversion goes through a
 * day number counted from 1970-01-01 plus the fixed UnixEpochDay offset, using integer calendar
 * arithmetic. The C library is used only to move between system-clock moments and local wall time.
 * Parsers first trim their text with platform::trimControls and throw EXmlRpcError quoting it, cut
 * to 100 characters.
 */
#include "xmlrpc/rpc_text.h"

#include "xmlrpc/rpc_error.h"
#include "platform/ascii_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace xmlrpc {

namespace {

// Days from 1899-12-30 (day 0 of TDateTime) to 1970-01-01.
constexpr int UnixEpochDay = 25569;
constexpr double MsPerDay = 86400000.0;

const char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Copies the text between non-overlapping matches into a second string and swaps it in; replaced
// text is not searched again. With no match pos stays 0 and the text is left untouched.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    if (pos == 0) return;
    out.append(text, pos, std::string::npos);
    text.swap(out);
}

std::string quoted(std::string_view text) {
    // Keep an error text readable when the document holds a huge value.
    constexpr std::size_t MaxShown = 100;
    std::string shown(text.substr(0, MaxShown));
    if (text.size() > MaxShown) shown += "...";
    return "'" + shown + "'";
}

// 2024 and 2000 are leap years, 1900 is not.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// Day number of a civil date counted from 1970-01-01 (proleptic Gregorian).
long long daysFromCivil(int y, int m, int d) {
    // Counts the year from March so the leap day is its last day: January and February belong to
    // the previous year, and in doy March is month 0 and February month 11.
    y -= m <= 2;
    // An era is a 400-year cycle of 146097 days; subtracting 399 makes the division round down for
    // negative years.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // (153*mp+2)/5 is the first day of month mp in the March-based year: mp 0 gives 0, mp 1
    // (April) gives 155/5 = 31.
    const long long doy = (153LL * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 = 719468,
    // so the subtraction makes that day 0.
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil on the same March-based year; z 0 gives era 4, doe 135080, yoe 369,
// doy 306, mp 10, hence 1970-01-01.
void civilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // The three divisions take out the leap days inside the era, so yoe stays within 0..399 even
    // on the last day of a cycle.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Reads exactly count digits from pos; false when the text is too short or any of them is not 0-9,
// leaving out unchanged.
bool readDigits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

}  // namespace

std::string EscapeText(std::string_view text) {
    // Most texts (names, GUIDs, numbers) hold nothing to escape: copied whole.
    if (text.find_first_of(std::string_view("\0&<>\"'", 6)) == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
            case '\0': break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string UnescapeText(std::string_view text) {
    std::string out(text);
    if (out.find('&') == std::string::npos) return out;
    replaceAll(out, "&lt;", "<");
    replaceAll(out, "&gt;", ">");
    replaceAll(out, "&quot;", "\"");
    replaceAll(out, "&apos;", "'");
    // Replacing &amp; last keeps an escaped entity literal: "&amp;lt;" becomes "&lt;", not "<".
    replaceAll(out, "&amp;", "&");
    return out;
}

std::string Base64Encode(std::string_view bytes, bool lineBreaks) {
    // Written into a string of the exact length: four characters per three
    // bytes, and CR LF after every 76 characters that are followed by more.
    const std::size_t chars = (bytes.size() + 2) / 3 * 4;
    const std::size_t breaks = lineBreaks && chars > 0 ? (chars - 1) / 76 : 0;
    std::string out(chars + breaks * 2, '\0');
    char* at = out.data();
    std::size_t lineLength = 0;
    auto put = [&](char c) {
        // A break goes before a character only when the line is already full, so none follows the
        // last character.
        if (lineBreaks && lineLength == 76) {
            *at++ = '\r';
            *at++ = '\n';
            lineLength = 0;
        }
        *at++ = c;
        ++lineLength;
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                                std::uint8_t(bytes[i + 2]);
        put(Base64Alphabet[(n >> 18) & 63]);
        put(Base64Alphabet[(n >> 12) & 63]);
        put(Base64Alphabet[(n >> 6) & 63]);
        put(Base64Alphabet[n & 63]);
    }
    // One or two leftover bytes are padded with zero bits and written as two or three characters,
    // then '=' up to four.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        put(Base64Alphabet[(n >> 18) & 63]);
        put(Base64Alphabet[(n >> 12) & 63]);
        put(rest == 2 ? Base64Alphabet[(n >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

std::string Base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int count = 0;
    // Set by the first '='; after it only blanks and further '=' may follow, and any alphabet
    // character throws.
    bool padding = false;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') { padding = true; continue; }
        else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        else throw EXmlRpcError("Invalid base64 text");
        if (padding) throw EXmlRpcError("Invalid base64 text");  // data after '='
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // A lone leftover character holds 6 bits, less than a byte. Two hold 12 bits whose top 8 are
    // one byte: "QQ==" gives bits 1040 and 1040>>4 = 65, 'A'. Three hold 18 bits and give two
    // bytes.
    if (count == 1) throw EXmlRpcError("Invalid base64 text");
    if (count == 2) out += static_cast<char>((bits >> 4) & 0xFF);
    if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xFF);
        out += static_cast<char>((bits >> 2) & 0xFF);
    }
    return out;
}

std::size_t FormatDoubleTo(char* out, double value) {
    // A whole number below 1e15 comes out of the general form as its plain
    // digits; written as an integer it costs a fraction of the general
    // conversion (offset tag values are mostly such numbers). -0 keeps its
    // sign through the general form.
    if (std::fabs(value) < 1e15 && value == std::trunc(value) && !(value == 0 && std::signbit(value))) {
        const auto result = std::to_chars(out, out + MaxFormattedDouble, static_cast<long long>(value));
        return static_cast<std::size_t>(result.ptr - out);
    }
    const auto result = std::to_chars(out, out + MaxFormattedDouble, value, std::chars_format::general, 15);
    return static_cast<std::size_t>(result.ptr - out);
}

std::string FormatDouble(double value) {
    std::array<char, MaxFormattedDouble> buffer{};
    return std::string(buffer.data(), FormatDoubleTo(buffer.data(), value));
}

std::int32_t ParseInteger(std::string_view text) {
    const std::string_view t = platform::trimControls(text);
    std::string_view digits = t;
    // std::from_chars accepts a leading '-' but not '+', so a '+' is removed first. Out-of-range
    // text such as 2147483648 fails through result.ec, and trailing characters through result.ptr.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int32_t value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size())
        throw EXmlRpcError(quoted(t) + " is not a valid integer value");
    return value;
}

double ParseDouble(std::string_view text) {
    std::string t(platform::trimControls(text));
    // Writers in a locale with a decimal comma send "1,5".
    if (t.find('.') == std::string::npos) {
        // Only when there is no '.', and only the first comma: "1,5" reads as 1.5, while "1,000.5"
        // keeps its comma, parsing stops there and the text is rejected.
        const std::size_t comma = t.find(',');
        if (comma != std::string::npos) t[comma] = '.';
    }
    std::string_view digits = t;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size())
        throw EXmlRpcError(quoted(platform::trimControls(text)) + " is not a valid floating point value");
    return value;
}

bool ParseBoolean(std::string_view text) {
    const std::string_view t = platform::trimControls(text);
    if (platform::iequals(t, "true")) return true;
    if (platform::iequals(t, "false")) return false;
    try {
        // Any other integer text decides by zero: "2" and "-1" are true; the integer error is
        // replaced so the message names a boolean.
        return ParseInteger(t) != 0;
    } catch (const EXmlRpcError&) {
        throw EXmlRpcError(quoted(t) + " is not a valid boolean value");
    }
}

TDateTime EncodeDateTime(const TDateTimeParts& p) {
    // The month checks come before daysInMonth in this condition, so it is reached only with a
    // month of 1..12 and its array index stays in range.
    if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
        p.Day > daysInMonth(p.Year, p.Month) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 ||
        p.Minute > 59 || p.Second < 0 || p.Second > 59 || p.Millisecond < 0 || p.Millisecond > 999)
        throw EXmlRpcError("Invalid argument to date encode");
    const long long days = daysFromCivil(p.Year, p.Month, p.Day) + UnixEpochDay;
    const double time =
        ((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.Millisecond;
    const double fraction = time / MsPerDay;
    // Before day 0 the whole part counts back while the time counts forward, so the fraction is
    // subtracted: 1899-12-29 06:00 gives days -1 and fraction 0.25, hence -1.25; 1899-12-30 06:00
    // gives 0.25.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
    TDateTimeParts p;
    // Non-finite and out-of-range values return the default parts, 1899-12-30 00:00:00.000.
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return p;  // outside years 1..9999
    double whole = std::trunc(value);
    long long ms = std::llround(std::fabs(value - whole) * MsPerDay);
    // Example: 0.99999999999 days is 86399999.999 ms, which rounds to a full day, so the time
    // becomes 0 and the date 1899-12-31.
    if (ms >= static_cast<long long>(MsPerDay)) {  // rounded up into the next day
        ms -= static_cast<long long>(MsPerDay);
        whole += value >= 0 ? 1 : -1;
    }
    // The TDateTime day is moved by UnixEpochDay onto the 1970-based count that civilFromDays
    // takes.
    civilFromDays(static_cast<long long>(whole) - UnixEpochDay, p.Year, p.Month, p.Day);
    p.Millisecond = static_cast<int>(ms % 1000);
    p.Second = static_cast<int>(ms / 1000 % 60);
    p.Minute = static_cast<int>(ms / 60000 % 60);
    p.Hour = static_cast<int>(ms / 3600000);
    return p;
}

std::string FormatIso8601(TDateTime value) {
    const TDateTimeParts p = DecodeDateTime(value);
    std::array<char, 32> buffer{};
    // Milliseconds are left out, not rounded into the seconds.
    std::snprintf(buffer.data(), buffer.size(), "%04d%02d%02dT%02d:%02d:%02d", p.Year, p.Month,
                  p.Day, p.Hour, p.Minute, p.Second);
    return buffer.data();
}

TDateTime ParseIso8601(std::string_view text) {
    const std::string_view t = platform::trimControls(text);
    // 2024-01-31T07:05:09 moves the date fields by one and two places.
    const bool dashed = t.size() >= 10 && t[4] == '-' && t[7] == '-';
    const std::size_t shift = dashed ? 2 : 0;
    TDateTimeParts p;
    if (!readDigits(t, 0, 4, p.Year) || !readDigits(t, dashed ? 5 : 4, 2, p.Month) ||
        !readDigits(t, dashed ? 8 : 6, 2, p.Day) || !readDigits(t, 9 + shift, 2, p.Hour) ||
        !readDigits(t, 12 + shift, 2, p.Minute) || !readDigits(t, 15 + shift, 2, p.Second))
        throw EXmlRpcError(quoted(t) + " is not a valid date and time");
    // Digits that read well can still name an impossible date, such as 20240230T00:00:00; the
    // encoder's error is replaced by one quoting the text. Milliseconds stay 0.
    try {
        return EncodeDateTime(p);
    } catch (const EXmlRpcError&) {
        throw EXmlRpcError(quoted(t) + " is not a valid date and time");
    }
}

TDateTime DateTimeFromSystemClock(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    // Division truncates toward zero, so a moment before 1970 leaves a negative rest: one
    // millisecond before gives secs 0 and rest -1, corrected to secs -1 and rest 999.
    const auto ms = duration_cast<milliseconds>(moment.time_since_epoch()).count();
    long long secs = ms / 1000;
    long long rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm local{};
    // Converted to local wall-clock time because TDateTime carries no zone; tm_sec can be 60
    // during a leap second, hence the clamp below.
    localtime_r(&t, &local);
    TDateTimeParts p;
    p.Year = local.tm_year + 1900;
    p.Month = local.tm_mon + 1;
    p.Day = local.tm_mday;
    p.Hour = local.tm_hour;
    p.Minute = local.tm_min;
    p.Second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
    p.Millisecond = static_cast<int>(rest);
    // Throws EXmlRpcError when the local year falls outside 1..9999.
    return EncodeDateTime(p);
}

std::chrono::system_clock::time_point DateTimeToSystemClock(TDateTime value) {
    const TDateTimeParts p = DecodeDateTime(value);
    std::tm local{};
    local.tm_year = p.Year - 1900;
    local.tm_mon = p.Month - 1;
    local.tm_mday = p.Day;
    local.tm_hour = p.Hour;
    local.tm_min = p.Minute;
    local.tm_sec = p.Second;
    // -1 lets mktime decide whether daylight saving time applies to that wall-clock time.
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    // Milliseconds are added after mktime, which works in whole seconds.
    return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(p.Millisecond);
}

}  // namespace xmlrpc
