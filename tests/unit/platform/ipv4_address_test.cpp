/*
 * Checks the IPv4 address, port and address-with-port parsers against tables of accepted and
 * refused text, printing each parsed address with inet_ntop so results compare as strings. Where a
 * parser takes a LeadingZeros mode, each row runs under both modes, so the strict answer and the
 * zero-padded decimal answer sit side by side. A separate test confirms that the parsed in_addr
 * holds its bytes in network order.
 */
#include "platform/ipv4_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using platform::LeadingZeros;
using platform::parseIpv4;
using platform::parseIpv4AndPort;
using platform::parsePort;

// '?' stands for a failed inet_ntop, so a failure still prints something comparable.
std::string printed(const in_addr& a) {
    char buf[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "?";
}

// Maps a refused parse to nullopt, so the result compares directly with the expected column.
std::optional<std::string> printedOrNothing(const std::optional<in_addr>& a) {
    if (!a) return std::nullopt;
    return printed(*a);
}

// Strict mode refuses any part with a leading zero. Decimal mode reads up to three digits per part
// in base ten, so "010" is 10, never octal 8. Four digits or a value over 255 fail in both modes,
// as do short forms, hex, signs, spaces, a port, IPv6, and a NUL inside the text.
TEST(ParseIpv4, ReadsDottedQuadsWithAndWithoutZeroPadding) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        std::optional<std::string> strict;   // LeadingZeros::Refused
        std::optional<std::string> decimal;  // LeadingZeros::Decimal
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", "0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255", "255.255.255.255"},
        {"10.20.30.40", "10.20.30.40", "10.20.30.40"},
        // Zero padding: never octal; refused, or read in decimal.
        {"127.000.000.010", std::nullopt, "127.0.0.10"},
        {"010.0.0.1", std::nullopt, "10.0.0.1"},
        {"1.2.3.00", std::nullopt, "1.2.3.0"},
        {"001.002.003.004", std::nullopt, "1.2.3.4"},
        {"0001.0.0.1", std::nullopt, std::nullopt},  // at most three digits
        {"1.2.3.0004", std::nullopt, std::nullopt},
        {"127.0.0.256", std::nullopt, std::nullopt},
        {"256.0.0.1", std::nullopt, std::nullopt},
        {"300.0.0.1", std::nullopt, std::nullopt},
        {"1.2.3.999", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"localhost", std::nullopt, std::nullopt},
        {"127.0.0", std::nullopt, std::nullopt},
        {"127.0.0.1.5", std::nullopt, std::nullopt},
        {"127..0.1", std::nullopt, std::nullopt},
        {".127.0.0.1", std::nullopt, std::nullopt},
        {"127.0.0.1.", std::nullopt, std::nullopt},
        {" 127.0.0.1", std::nullopt, std::nullopt},
        {"127.0.0.1 ", std::nullopt, std::nullopt},
        {"127.0.0.1\n", std::nullopt, std::nullopt},
        {"127.0.0.1:4001", std::nullopt, std::nullopt},
        {"-1.0.0.1", std::nullopt, std::nullopt},
        {"+1.0.0.1", std::nullopt, std::nullopt},
        {"0x7f.0.0.1", std::nullopt, std::nullopt},
        {"127.1", std::nullopt, std::nullopt},  // inet_aton's short forms
        {"2130706433", std::nullopt, std::nullopt},
        {"127.0.0.1;reboot", std::nullopt, std::nullopt},
        {"127.0.0.1\0.5"sv, std::nullopt, std::nullopt},  // a NUL never ends the text early
        {"1.2.3.4\0"sv, std::nullopt, std::nullopt},
        {"::1", std::nullopt, std::nullopt},
        {"::ffff:127.0.0.1", std::nullopt, std::nullopt},
        {"000000000000127.0.0.1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(printedOrNothing(parseIpv4(c.text)), c.strict);
        EXPECT_EQ(printedOrNothing(parseIpv4(c.text, LeadingZeros::Decimal)), c.decimal);
    }
}

// s_addr must hold the bytes in written order, so its memory reads 1, 2, 3, 4 on any host, and
// ntohl turns it into 0x01020304.
TEST(ParseIpv4, GivesNetworkByteOrder) {
    const auto a = parseIpv4("1.2.3.4");
    ASSERT_TRUE(a);
    const auto* b = reinterpret_cast<const unsigned char*>(&a->s_addr);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(b[2], 3);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(ntohl(a->s_addr), 0x01020304u);
}

// Ports run from 1 to 65535. Zero and anything larger fail, including 18446744073709551617, which
// is 2^64 + 1. Only Decimal mode accepts leading zeros, however many, as the long padded 65535
// shows. Signs, spaces, hex and trailing text fail in both modes.
TEST(ParsePort, ReadsOneTo65535InDecimal) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> strict;   // LeadingZeros::Refused
        std::optional<std::uint16_t> decimal;  // LeadingZeros::Decimal
    };
    const Case cases[] = {
        {"1", 1, 1},
        {"4001", 4001, 4001},
        {"65535", 65535, 65535},
        {"0", std::nullopt, std::nullopt},
        {"00", std::nullopt, std::nullopt},
        {"65536", std::nullopt, std::nullopt},
        {"99999999999", std::nullopt, std::nullopt},
        {"18446744073709551617", std::nullopt, std::nullopt},  // wraps a 64-bit number to 1
        {"04001", std::nullopt, 4001},
        {"0000000000000000000065535", std::nullopt, 65535},
        {"", std::nullopt, std::nullopt},
        {"+1", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"40x1", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"4001:5", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsePort(c.text), c.strict);
        EXPECT_EQ(parsePort(c.text, LeadingZeros::Decimal), c.decimal);
    }
}

// The text must be one strict address, a single colon and one strict port in 1 to 65535: no zero
// padding on either side, no spaces around the colon, no host names and no IPv6.
TEST(ParseIpv4AndPort, ReadsAddressColonPort) {
    struct Case {
        const char* text;
        const char* address;  // nullptr: refused
        std::uint16_t port;
    };
    const Case cases[] = {
        {"192.168.0.5:40000", "192.168.0.5", 40000},
        {"0.0.0.0:1", "0.0.0.0", 1},
        {"255.255.255.255:65535", "255.255.255.255", 65535},
        {"192.168.0.5:0", nullptr, 0},
        {"192.168.0.5:65536", nullptr, 0},
        {"192.168.0.5:", nullptr, 0},
        {"192.168.0.5", nullptr, 0},
        {":4001", nullptr, 0},
        {"01.2.3.4:1", nullptr, 0},
        {"1.2.3.4:01", nullptr, 0},
        {"1.2.3.4:1:2", nullptr, 0},
        {"1.2.3.4 :1", nullptr, 0},
        {"1.2.3.4: 1", nullptr, 0},
        {"::1:1", nullptr, 0},
        {"host.example:4001", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto e = parseIpv4AndPort(c.text);
        // ASSERT ends the test on a mismatch, so e is only dereferenced when it was expected to be
        // present.
        ASSERT_EQ(e.has_value(), c.address != nullptr);
        if (e) {
            EXPECT_EQ(printed(e->address), c.address);
            EXPECT_EQ(e->port, c.port);
        }
    }
}

}  // namespace
