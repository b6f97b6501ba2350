#pragma once
// teralctl scan: which addresses of a line hold devices, and of what type
// and version.
//
// Each address is asked for its type and version (request 13) once, with
// `timeoutMs` to answer; an accepted answer with answer code 0 identifies
// the device. Nothing is receipted or protected.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/device_models.h"
#include "protocol/session_send.h"

namespace teralctl {

struct FoundDevice {
    std::uint8_t address = 0;
    std::uint16_t type = 0;
    int version = 0;  // x 100
};

std::vector<FoundDevice> scanLine(protocol::SessionLine& line, std::uint8_t first, std::uint8_t last, int timeoutMs,
                                  const std::function<void(const FoundDevice&)>& onFound);

// The table header and one row per device:
//   "Адрес  Тип  Версия  Устройство"
//   "    5    4    1.59  Прибор 4"
std::string scanTableHeader();
std::string scanTableRow(const FoundDevice& device, const protocol::DeviceModels& models);

}  // namespace teralctl
