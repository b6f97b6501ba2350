#pragma once
// Converter addresses as the port settings write them: "a.b.c.d:port",
// several joined by ";".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ports {

struct ConverterAddress {
    std::string IP;            // dotted text as given
    std::uint16_t Port = 0;
    std::uint32_t valueIP = 0;  // network byte order (first number in the lowest byte in memory)
};

// An IPv4 dotted address (platform::parseIpv4: four numbers 0..255 without
// leading zeros, nothing else) and a decimal port 1..65535 (leading zeros
// allowed). Nothing, and why in `error`, otherwise: a part above 255 never
// aliases another host, a bad port never throws.
std::optional<ConverterAddress> parseConverterAddress(std::string_view ip, std::string_view port,
                                                      std::string& error);
// "address:port": the address is the text before the first ":", the port
// the rest.
std::optional<ConverterAddress> parseConverterAddress(std::string_view text, std::string& error);

}  // namespace ports
