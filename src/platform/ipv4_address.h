#pragma once
// IPv4 address literals and port numbers read from text: the one reader
// every program uses for a converter list, a ping target, a host that must
// not go to the name resolver.
//
// The address form is inet_pton's: four decimal numbers 0..255 joined by
// dots, nothing before or after. A number with a leading zero ("010") is
// refused by default: other readers (inet_aton, the resolver, the ping
// program) take it as octal, so the same text would name another host
// there. Where people type addresses with zero padding and the address is
// re-printed before anything else sees it, LeadingZeros::Decimal reads
// "127.000.000.010" as 127.0.0.10.

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

enum class LeadingZeros {
    Refused,  // "010" is no number
    Decimal,  // "010" is ten: up to three digits per address part, any number for a port
};

// The address in network byte order (the first number in the lowest byte in
// memory), or nothing when `text` is not exactly the form above.
std::optional<in_addr> parseIpv4(std::string_view text, LeadingZeros zeros = LeadingZeros::Refused) noexcept;

// A port 1..65535 in decimal digits (no sign, no blanks, nothing after).
std::optional<std::uint16_t> parsePort(std::string_view text,
                                       LeadingZeros zeros = LeadingZeros::Refused) noexcept;

struct Ipv4Endpoint {
    in_addr address{};  // network byte order
    std::uint16_t port = 0;
};

// "a.b.c.d:port": the address before the first ':', the port after it, each
// as parseIpv4 and parsePort read them (leading zeros refused in both).
std::optional<Ipv4Endpoint> parseIpv4AndPort(std::string_view text) noexcept;

}  // namespace platform
