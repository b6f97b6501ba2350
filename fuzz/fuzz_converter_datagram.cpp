// The converter's datagram and address readers over arbitrary bytes: an
// answer never takes more bytes than came after the header, and a parsed
// address always names four numbers 0..255 and a port 1..65535 that print
// back to an address the reader accepts again.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "ports/converter_address.h"
#include "ports/converter_datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto d = ports::parseConverterDatagram(bytes);
    if (d.kind == ports::ConverterDatagramKind::Short) {
        if (size >= ports::kConverterHeader) std::abort();
    } else {
        if (size < ports::kConverterHeader) std::abort();
        if (d.data.size() > size - ports::kConverterHeader) std::abort();
        if (!d.data.empty() && (d.data.data() < data + ports::kConverterHeader || d.data.data() + d.data.size() > data + size))
            std::abort();
    }
    if (size <= ports::kConverterMaxData) {
        const auto encoded = ports::encodeConverterDatagram(bytes, 0x1234);
        if (!encoded) std::abort();
        const auto back = ports::parseConverterDatagram(*encoded);
        if (back.kind != ports::ConverterDatagramKind::Answer || back.number != 0x1234 ||
            back.data.size() != size)
            std::abort();
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (const auto a = ports::parseConverterAddress(text, error)) {
        if (a->Port == 0) std::abort();
        in_addr addr{};
        if (::inet_pton(AF_INET, a->IP.c_str(), &addr) != 1) std::abort();
        if (addr.s_addr != a->valueIP) std::abort();
        std::string again;
        if (!ports::parseConverterAddress(a->IP + ":" + std::to_string(a->Port), again)) std::abort();
    }
    return 0;
}
