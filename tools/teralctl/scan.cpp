/*
 * Probes each address from first to last with a type-and-version request and records each device
 * that answers in the line's device table. Each device found is also returned in address order and
 * passed to onFound as soon as it is found. A failed exchange, or an answer that is too short or
 * has another answer code, skips that address. scanTableRow formats one found device as a table
 * line under scanTableHeader.
 */
#include "scan.h"

#include <cstdio>

#include "protocol/device_requests.h"
#include "protocol/device_table.h"

namespace teralctl {

std::vector<FoundDevice> scanLine(protocol::SessionLine& line, std::uint8_t first, std::uint8_t last, int timeoutMs,
                                  const std::function<void(const FoundDevice&)>& onFound) {
    std::vector<FoundDevice> found;
    // The counter is unsigned rather than uint8_t, so last = 255 ends the loop instead of wrapping
    // to 0 forever.
    for (unsigned a = first; a <= last; ++a) {
        const auto address = static_cast<std::uint8_t>(a);
        if (!protocol::NewSessionSend(line, protocol::typeAndVersionFrame(address), true, true, timeoutMs, false))
            continue;
        const common::TStringBytes& answer = line.AnswerString;
        // Position 3 is the answer code; 10 ("cannot do that") is accepted
        // after any request but identifies nothing.
        if (answer.length() < 6 || answer[3] != protocol::kAnswerTypeAndVersion) continue;
        const auto id = protocol::parseTypeAndVersionAnswer(answer);
        FoundDevice d{address, id.typeCode, id.version};
        line.devices.SetDeviceType(address, id.typeCode);
        line.devices.SetDeviceVersion(address, id.version);
        found.push_back(d);
        if (onFound) onFound(d);
    }
    return found;
}

std::string scanTableHeader() { return "Адрес  Тип  Версия  Устройство"; }

std::string scanTableRow(const FoundDevice& d, const protocol::DeviceModels& models) {
    char buf[64];
    // The version is stored times 100, so 159 prints as "1.59". The fixed widths line the numbers
    // up under the header's columns.
    std::snprintf(buf, sizeof buf, "%5d  %3d  %6.2f  ", d.address, d.type, d.version / 100.0);
    const std::string* name = models.name(d.type);
    return std::string(buf) + (name ? *name : "Неизвестный тип (" + std::to_string(d.type) + ")");
}

}  // namespace teralctl
