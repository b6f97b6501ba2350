#pragma once
// Text forms shared by the value model, the writer and the reader: entity
// escaping, Base64, numbers and dates as they travel in XML-RPC documents.
// Every function is pure and locale-independent.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace xmlrpc {

// Date-time as days since 1899-12-30, the fraction being the time of day.
// Before that day the whole part counts back and the fraction still counts
// forward (-1.25 is 1899-12-29 06:00). A TDateTime carries local wall-clock
// time; it has no zone.
using TDateTime = double;

// Escaping in the stored form of a string item: NUL characters are removed,
// then & < > " ' become &amp; &lt; &gt; &quot; &apos;.
std::string EscapeText(std::string_view text);
// The reverse, replacing &lt; &gt; &quot; &apos; and last &amp;.
std::string UnescapeText(std::string_view text);

// Base64 of bytes with the standard alphabet and '=' padding; with
// `lineBreaks` a CR LF follows every 76 output characters (not at the end).
std::string Base64Encode(std::string_view bytes, bool lineBreaks);
// Decodes Base64 text, skipping blanks and line ends; throws EXmlRpcError
// "Invalid base64 text" on any other character outside the alphabet.
std::string Base64Decode(std::string_view text);

// The shortest general form with at most 15 significant digits and "."
// (0.1 -> "0.1", 1e20 -> "1e+20", 3 -> "3").
std::string FormatDouble(double value);
// FormatDouble written to `out`, which has room for MaxFormattedDouble
// characters; returns how many were written.
inline constexpr std::size_t MaxFormattedDouble = 32;
std::size_t FormatDoubleTo(char* out, double value);

// Readers of trimmed document text; each throws EXmlRpcError with the
// text quoted ("'abc' is not a valid integer value").
std::int32_t ParseInteger(std::string_view text);
// Accepts "." or "," as the decimal separator.
double ParseDouble(std::string_view text);
// 0, 1, true, false in any case; any other integer is true when not 0.
bool ParseBoolean(std::string_view text);

struct TDateTimeParts {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};
// Throws EXmlRpcError when a field is out of range.
TDateTime EncodeDateTime(const TDateTimeParts& parts);
// Rounded to the nearest millisecond.
TDateTimeParts DecodeDateTime(TDateTime value);

// yyyymmddThh:mm:ss, 24-hour, no zone: 20240131T07:05:09.
std::string FormatIso8601(TDateTime value);
// Fields by position: year 1-4, month 5-6, day 7-8, hour 10-11, minute
// 13-14, second 16-17 (separators not checked). The dashed form
// 2024-01-31T07:05:09 is read as well.
TDateTime ParseIso8601(std::string_view text);

// Local wall-clock time of a moment, and back (through the C library's
// local time zone).
TDateTime DateTimeFromSystemClock(std::chrono::system_clock::time_point moment);
std::chrono::system_clock::time_point DateTimeToSystemClock(TDateTime value);

}  // namespace xmlrpc
