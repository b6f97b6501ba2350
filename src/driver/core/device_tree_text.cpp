/*
 * Loads the names of Teral device type codes from an INI file's [Models] section into a
 * code-to-name table, and builds a device tree node's text from a device's address, model name or
 * type code, and version text; the text builder reads the table only for non-Modbus lines.
 */
#include "driver/core/device_tree_text.h"

#include <charconv>

#include "driver/core/tz_device.h"
#include "driver/core/tz_line.h"
#include "platform/ini_file.h"

namespace driver {

DeviceModelNames DeviceModelNames::load(const std::filesystem::path& file, std::string& error) {
    DeviceModelNames out;
    error.clear();
    platform::IniFile ini(file);
    std::error_code ec;
    // A read failure or a missing file both return an empty table, with the message naming the
    // file.
    if (!ini.load(ec) || !ini.exists()) {
        error = file.string() + ": " + (ec ? ec.message() : std::string("файл не найден"));
        return out;
    }
    for (const std::string& key : ini.keys("Models")) {
        int code = 0;
        const auto r = std::from_chars(key.data(), key.data() + key.size(), code);
        // The whole key must parse, so "12a" is rejected; only the first bad key is named, later
        // ones are skipped silently.
        if (r.ec != std::errc() || r.ptr != key.data() + key.size()) {
            if (error.empty()) error = file.string() + ": [Models] \"" + key + "\" не является кодом типа";
            continue;
        }
        out.names_[code] = ini.readString("Models", key);
    }
    return out;
}

std::optional<std::string> DeviceModelNames::name(int typeCode) const {
    const auto it = names_.find(typeCode);
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

std::string deviceNodeText(const TzDevice& device, int lineType, const DeviceModelNames& names) {
    std::string model;
    // A Modbus device with an empty name falls back to its type code, as does a Teral code missing
    // from the table.
    if (lineType == kLineModbus)
        model = device.DevName;
    else if (const auto n = names.name(device.DevType))
        model = *n;
    std::string text = "Адрес[";
    text += std::to_string(device.Address);
    text += "]";
    if (!model.empty()) {
        text += "  ";
        text += model;
        // With model "X", address 3 and version "1.0", the text is "Адрес[3]  X  v1.0"; this space
        // plus " v" gives two spaces.
        text += " ";
    } else {
        text += "  Тип: ";
        text += std::to_string(device.DevType);
    }
    text += " v";
    text += device.DevVersionStr;
    return text;
}

}  // namespace driver
