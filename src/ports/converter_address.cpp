#include "ports/converter_address.h"

#include <arpa/inet.h>

#include <charconv>

namespace ports {

std::optional<ConverterAddress> parseConverterAddress(std::string_view ip, std::string_view port,
                                                      std::string& error) {
    const std::string ipText(ip);
    in_addr a{};
    if (ipText.empty() || ::inet_pton(AF_INET, ipText.c_str(), &a) != 1) {
        error = "неверный адрес конвертера \"" + ipText + "\"";
        return std::nullopt;
    }
    unsigned value = 0;
    const char* end = port.data() + port.size();
    const auto [ptr, ec] = std::from_chars(port.data(), end, value);
    if (port.empty() || ec != std::errc{} || ptr != end || value == 0 || value > 65535) {
        error = "неверный порт конвертера \"" + std::string(port) + "\"";
        return std::nullopt;
    }
    ConverterAddress out;
    out.IP = ipText;
    out.Port = static_cast<std::uint16_t>(value);
    out.valueIP = a.s_addr;
    return out;
}

std::optional<ConverterAddress> parseConverterAddress(std::string_view text, std::string& error) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        error = "нет порта в адресе конвертера \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    return parseConverterAddress(text.substr(0, colon), text.substr(colon + 1), error);
}

}  // namespace ports
