#pragma once
// Model names of the device type codes, and the one-line description of a
// device ("Адрес: %3d  %s (версия  %3.2f)").
//
// The names are configuration data (data/device_models.ini); the built-in
// set only says "Прибор <code>" for each known type code.

#include <cstdint>
#include <map>
#include <string>

#include "common/string_bytes.h"

namespace protocol {

class DeviceModels {
public:
    // The known type codes named "Прибор <code>".
    static DeviceModels builtIn();

    // UTF-8 name, or nullptr for a code outside the table.
    const std::string* name(std::uint16_t typeCode) const noexcept;
    void setName(std::uint16_t typeCode, std::string name);
    std::size_t size() const noexcept { return names_.size(); }

private:
    std::map<std::uint16_t, std::string> names_;
};

// "Адрес: %3d  %s (версия  %3.2f)" with the model name, or with
// "Неизвестный тип (%d)" in its place for a code outside the table.
// `DeviceVersion` is the version times 100.
common::TStringBytes GetDeviceDescription(const DeviceModels& models, std::uint8_t Address,
                                          std::uint16_t typeCode, int DeviceVersion);

}  // namespace protocol
