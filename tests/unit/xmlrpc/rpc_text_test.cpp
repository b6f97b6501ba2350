/*
 * Unit tests fix the text helpers the XML-RPC code builds on: entity escaping, Base64 with line
 * breaks, double formatting, trimmed parsing of integers, doubles and booleans, day-count date
 * values with their ISO 8601 text, and conversion to and from the system clock. Each parse failure
 * is expected to surface as EXmlRpcError, and several cases compare the exact message or output
 * string. Each TEST stands alone and shares no state, except the last, which changes the process
 * time zone.
 */
#include "xmlrpc/rpc_error.h"
#include "xmlrpc/rpc_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

using namespace xmlrpc;

TEST(RpcText, EscapeRemovesNulAndEscapesTheFiveCharacters) {
    // The string_view with explicit length 8 keeps the embedded NUL, which EscapeText drops; each
    // of < > & " ' becomes its named entity.
    EXPECT_EQ(EscapeText(std::string_view("a\0<b>&\"'", 8)), "a&lt;b&gt;&amp;&quot;&apos;");
    EXPECT_EQ(UnescapeText("a&lt;b&gt;&amp;&quot;&apos;"), "a<b>&\"'");
    // Text that itself holds an entity survives: &lt; is stored as &amp;lt;.
    EXPECT_EQ(EscapeText("&lt;"), "&amp;lt;");
    // Escaping then unescaping gives back the original text, even when that text spells out
    // entities itself.
    EXPECT_EQ(UnescapeText(EscapeText("&lt;&amp;")), "&lt;&amp;");
    // Non-ASCII UTF-8 bytes pass through unescaping unchanged.
    EXPECT_EQ(UnescapeText("Привет"), "Привет");
}

TEST(RpcText, Base64BreaksLinesEvery76AndDecodesAcrossThem) {
    const std::string bytes(100, '\xAB');
    const std::string encoded = Base64Encode(bytes, true);
    // 100 bytes make ceil(100 / 3) * 4 = 136 characters; one CR LF follows character 76, giving
    // 138.
    ASSERT_EQ(encoded.size(), 136u + 2u);  // 136 characters and one CR LF
    EXPECT_EQ(encoded.substr(76, 2), "\r\n");
    // The remaining 60 characters fit on one line, so there is no second break and no trailing
    // one.
    EXPECT_EQ(encoded.find("\r\n", 78), std::string::npos);
    EXPECT_EQ(Base64Decode(encoded), bytes);
    // 57 bytes encode to exactly 76 characters, so a full last line gets no break after it.
    EXPECT_EQ(Base64Encode(std::string(57, 'x'), true).size(), 76u);  // exactly one line: no break
    struct Case {
        const char* bytes;
        const char* base64;
    };
    // Padding: one leftover byte gives two '=', two leftover bytes give one, a full group of three
    // gives none.
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foob", "Zm9vYg=="}}) {
        EXPECT_EQ(Base64Encode(c.bytes, false), c.base64);
        EXPECT_EQ(Base64Decode(c.base64), c.bytes);
    }
    // Decoding skips whitespace anywhere, including a leading newline and a space inside the data.
    EXPECT_EQ(Base64Decode("\nZm9v\n Yg==\n"), "foob");
    // Refused: a character outside the alphabet, a lone character that cannot form a group, and
    // data after padding.
    for (const char* bad : {"Zm9v*", "Z", "Zg==Zg=="}) {
        EXPECT_THROW(Base64Decode(bad), EXmlRpcError) << bad;
    }
}

TEST(RpcText, DoublesAreWrittenWithAPointAndAtMost15Digits) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole values drop the fraction, 1/3 is cut to 15 significant digits, and very large or small
    // values switch to exponent form with at least two exponent digits, the shape %.15g gives.
    const Case cases[] = {
        {1.5, "1.5"},       {3.0, "3"},          {-0.25, "-0.25"},
        {0.1, "0.1"},       {1.0 / 3, "0.333333333333333"},
        {1e20, "1e+20"},    {123456789012345678.0, "1.23456789012346e+17"},
        {2.5e-7, "2.5e-07"}, {0.0, "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDouble(c.value), c.text) << c.text;
}

TEST(RpcText, NumbersAreReadTrimmedWithEitherSeparator) {
    EXPECT_EQ(ParseInteger(" 42 "), 42);
    // INT32_MIN is accepted, so the range is 32-bit signed; one past INT32_MAX is refused below.
    EXPECT_EQ(ParseInteger("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(ParseInteger("+7"), 7);
    // Empty text, letters, a fraction, overflow, trailing junk and a sign separated from its
    // digits all throw.
    for (const char* bad : {"", "abc", "1.5", "2147483648", "12x", "- 1"}) {
        EXPECT_THROW(ParseInteger(bad), EXmlRpcError) << bad;
    }
    try {
        ParseInteger("abc");
        FAIL();
    } catch (const EXmlRpcError& e) {
        // The message quotes the rejected input in single quotes.
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
    EXPECT_EQ(ParseDouble("1.5"), 1.5);
    // A comma is accepted as the decimal separator as well as a point; surrounding whitespace, CR
    // LF included, is trimmed.
    EXPECT_EQ(ParseDouble("1,5"), 1.5);
    EXPECT_EQ(ParseDouble(" -1,5\r\n"), -1.5);
    EXPECT_EQ(ParseDouble("1e+20"), 1e20);
    EXPECT_EQ(ParseDouble("3"), 3.0);
    // A second separator, or a comma used for thousands next to a point, is refused.
    for (const char* bad : {"", "x", "1.5.5", "1,000.5"}) {
        EXPECT_THROW(ParseDouble(bad), EXmlRpcError) << bad;
    }
    struct Case {
        const char* text;
        bool value;
    };
    // Boolean text is true/false in any case, or an integer where any nonzero value (5, -1) is
    // true, after trimming.
    for (const Case& c : {Case{"1", true}, Case{"0", false}, Case{"TRUE", true}, Case{"False", false},
                          Case{" 5 ", true}, Case{"-1", true}}) {
        EXPECT_EQ(ParseBoolean(c.text), c.value) << c.text;
    }
    // Words other than true and false are refused.
    EXPECT_THROW(ParseBoolean("yes"), EXmlRpcError);
}

TEST(RpcText, DatesCountDaysFrom1899AndReadByPosition) {
    // Day 0 is midnight of 1899-12-30 and the fraction is the time of day, so noon two days later
    // is 2.5.
    EXPECT_EQ(EncodeDateTime({1899, 12, 30, 0, 0, 0, 0}), 0.0);
    EXPECT_EQ(EncodeDateTime({1900, 1, 1, 12, 0, 0, 0}), 2.5);
    // Before day 0 the time fraction extends away from zero: day -1 at 06:00 gives -1 - 0.25 =
    // -1.25, not -0.75.
    EXPECT_EQ(EncodeDateTime({1899, 12, 29, 6, 0, 0, 0}), -1.25);
    EXPECT_EQ(EncodeDateTime({2024, 1, 31, 0, 0, 0, 0}), 45322.0);

    const TDateTime t = EncodeDateTime({2024, 1, 31, 7, 5, 9, 0});
    EXPECT_EQ(FormatIso8601(t), "20240131T07:05:09");
    EXPECT_EQ(ParseIso8601("20240131T07:05:09"), t);
    // Fields are read by position, so whatever stands at a separator position is not compared.
    EXPECT_EQ(ParseIso8601("20240131x07-05/09"), t);  // separators are not checked
    // The dashed date form is accepted as well, after surrounding spaces are trimmed.
    EXPECT_EQ(ParseIso8601(" 2024-01-31T07:05:09 "), t);
    EXPECT_EQ(FormatIso8601(EncodeDateTime({1899, 12, 29, 6, 30, 0, 0})), "18991229T06:30:00");
    // 59.9996 s rounds to the next minute, not to second 60.
    EXPECT_EQ(FormatIso8601(EncodeDateTime({2024, 2, 29, 23, 59, 59, 999}) + 0.4 / 86400000.0),
              "20240229T23:59:59");
    // Refused: empty text, a date without a time, month 13, February 30, hour 24 and a non-digit
    // inside the date.
    for (const char* bad : {"", "2024", "20241331T00:00:00", "20240230T00:00:00",
                            "20240131T24:00:00", "2024013xT07:05:09"}) {
        EXPECT_THROW(ParseIso8601(bad), EXmlRpcError) << bad;
    }
}

TEST(RpcText, SystemClockConversionUsesLocalTime) {
    // A fixed offset needs no zone database. The test process is its own
    // (ctest runs every case alone), so changing TZ touches nobody else.
    ::setenv("TZ", "MSK-3", 1);
    ::tzset();
    // 04:05:09 UTC is 07:05:09 in the zone set above; in POSIX TZ text the offset sign is
    // inverted, so "MSK-3" is three hours ahead of UTC.
    const auto moment = std::chrono::sys_days{std::chrono::year{2024} / 1 / 31} +
                        std::chrono::hours(4) + std::chrono::minutes(5) + std::chrono::seconds(9);
    const TDateTime local = DateTimeFromSystemClock(moment);
    EXPECT_EQ(FormatIso8601(local), "20240131T07:05:09");
    // Converting back must give the exact same instant, so the round trip loses nothing at whole
    // seconds.
    EXPECT_EQ(DateTimeToSystemClock(local), moment);
}

}  // namespace
