/*
 * Builds and reads the converter's datagram. Encoding writes the fixed version and type around the
 * caller's data and packet number. Parsing sorts a received buffer into short, foreign, notice or
 * answer, and gives the answer data as a view into the caller's bytes.
 */
#include "ports/converter_datagram.h"

#include <algorithm>

namespace ports {

std::optional<std::vector<std::uint8_t>> encodeConverterDatagram(std::span<const std::uint8_t> data,
                                                                 std::uint16_t number) {
    if (data.size() > kConverterMaxData) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(kConverterHeader + data.size());
    out.push_back(kConverterVersion);
    out.push_back(static_cast<std::uint8_t>(data.size()));
    out.push_back(static_cast<std::uint8_t>(number >> 8));
    out.push_back(static_cast<std::uint8_t>(number & 0xFF));
    out.push_back(kConverterPackType);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

ConverterDatagram parseConverterDatagram(std::span<const std::uint8_t> bytes) noexcept {
    ConverterDatagram d;
    if (bytes.size() < kConverterHeader) return d;
    d.number = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
    // Only the high nibble is compared, so 0x1F also counts as version 1.
    if ((bytes[0] >> 4) != (kConverterVersion >> 4)) {
        d.kind = ConverterDatagramKind::Foreign;
        return d;
    }
    if ((bytes[4] & 0x0F) == kConverterNoticeType) {
        d.kind = ConverterDatagramKind::Notice;
        return d;
    }
    d.kind = ConverterDatagramKind::Answer;
    // Length 4 followed by only 2 bytes gives 2 data bytes.
    const std::size_t n = std::min<std::size_t>(bytes[1], bytes.size() - kConverterHeader);
    d.data = bytes.subspan(kConverterHeader, n);
    return d;
}

}  // namespace ports
