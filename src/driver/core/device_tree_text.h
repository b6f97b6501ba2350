#pragma once
// What the driver window's device tree says of a device: its node text and
// the model names of the Teral device type codes (configuration data,
// data/device_tree_models.ini). No Qt: the texts are tested without a
// window.
//
// Node text: "Адрес[" + address + "]", then "  " + model name + " " when
// the device has one, else "  Тип: " + type code, then " v" + version text.
// The model name of a Modbus device is its own name; a Teral device's comes
// from the table by its type code.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace driver {

class TzDevice;

inline constexpr char kDeviceTreeModelsFile[] = "device_tree_models.ini";

class DeviceModelNames {
public:
    // The [Models] section of `file` (key: type code, value: name). A key
    // that is not an integer is skipped and named in `error`, as is a file
    // that cannot be read; what could be read is kept.
    static DeviceModelNames load(const std::filesystem::path& file, std::string& error);

    // The name of a type code; nothing for a code without one.
    std::optional<std::string> name(int typeCode) const;
    void setName(int typeCode, std::string name) { names_[typeCode] = std::move(name); }
    std::size_t size() const noexcept { return names_.size(); }

private:
    std::map<int, std::string> names_;
};

// `lineType` is the device's line type (driver/core/tz_line.h).
std::string deviceNodeText(const TzDevice& device, int lineType, const DeviceModelNames& names);

}  // namespace driver
