/*
 * Turns text into a ConverterAddress in two stages. The pair form checks the IPv4 text, then the
 * port, and keeps both the text and the numeric address. The single-string form splits at the
 * first colon and passes the halves to the pair form.
 */
#include "ports/converter_address.h"

#include "platform/ipv4_address.h"

namespace ports {

std::optional<ConverterAddress> parseConverterAddress(std::string_view ip, std::string_view port,
                                                      std::string& error) {
    const std::string ipText(ip);
    const auto address = platform::parseIpv4(ipText);
    if (!address) {
        error = "неверный адрес конвертера \"" + ipText + "\"";
        return std::nullopt;
    }
    // Zero-padded ports ("04001") have always been taken as written.
    const auto number = platform::parsePort(port, platform::LeadingZeros::Decimal);
    if (!number) {
        error = "неверный порт конвертера \"" + std::string(port) + "\"";
        return std::nullopt;
    }
    ConverterAddress out;
    out.IP = ipText;
    out.Port = *number;
    out.valueIP = address->s_addr;
    return out;
}

std::optional<ConverterAddress> parseConverterAddress(std::string_view text, std::string& error) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        error = "нет порта в адресе конвертера \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    // Only the first colon splits, so any later colon stays in the port text.
    return parseConverterAddress(text.substr(0, colon), text.substr(colon + 1), error);
}

}  // namespace ports
