#pragma once
// The line, device and tag structs of the API, built from the model. Only
// published tags (IsNeed) are sent, and sending a tag clears its IsChanged.
//
// Each struct's members are described once, in the order they are sent
// (visitTag, visitDevice, visitLine), for any writer `out` that takes
//   out.integer(name, std::int32_t)   out.boolean(name, bool)
//   out.number(name, double)          out.text(name, std::string_view)
//   out.base64Text(name, UTF-8 text)  out.bytes(name, bytes: an array of integers)
//   out.list(name, fill)              fill(items) calls items.element(f) per
//                                     element, and f(out) writes its struct
// The value tree is one such writer; the key by which a ready device list
// is known to be still current (device_list_cache.h) is another, so
// whatever is sent is also in the key.

#include "driver/core/tz_line.h"
#include "xmlrpc/rpc_values.h"
#include "platform/ascii_text.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace driver {

template <class Out>
void visitTag(TzTag& tag, Out& out) {
    // A value never read is not a value: clients must not show it as good.
    if (tag.Value() == kEmptyNumber) tag.SetQuality(kQualityBad);
    const std::string_view name = platform::trimControls(tag.OPCName);
    if (name.empty()) out.base64Text("OpcName", "id" + std::to_string(tag.ID));
    else out.base64Text("OpcName", tag.OPCName);
    out.integer("OpcType", 1);
    out.text("OpcAddr", tag.OPCAddr);
    out.text("GUID", tag.GUID);
    out.text("UID", tag.UID);
    out.boolean("IsWrite", true);
    out.integer("TypeElm", 0);
    out.integer("Quality", static_cast<std::int32_t>(tag.Quality()));
    out.number("Value", tag.Value() + kEmptyNumber);
    out.number("Min", tag.MinValue + kEmptyNumber);
    out.number("Max", tag.MaxValue + kEmptyNumber);
    out.number("Radius", tag.Radius + kEmptyNumber);
    out.text("Direction", tag.Direction);
    out.text("Type", tag.aType);
    out.integer("Index", static_cast<std::int32_t>(tag.Index));
    out.integer("CmdIndex", static_cast<std::int32_t>(tag.CmdIndex));
    out.integer("DataSize", static_cast<std::int32_t>(tag.DataSize));
    out.integer("DataType", static_cast<std::int32_t>(tag.DataType));
    out.boolean("CanWrite", tag.CanWrite);
    out.integer("ID", static_cast<std::int32_t>(tag.ID));
    out.boolean("Enabled", tag.Enabled);
    if (!tag.Data.empty()) out.bytes("Data", tag.Data);
    tag.IsChanged = false;
}

template <class Out>
void visitDevice(TzDevice& device, Out& out) {
    out.integer("DevAddr", static_cast<std::int32_t>(device.Address));
    out.integer("DevType", static_cast<std::int32_t>(device.DevType));
    out.integer("DevVer", static_cast<std::int32_t>(device.DevVersion));
    out.text("DevName", device.DevName);
    out.text("OpcName", device.OPCName());
    out.integer("OpcType", 0);
    out.integer("Status", static_cast<std::int32_t>(device.Status));
    out.list("items", [&device](auto& items) {
        for (auto& tag : device.Tags)
            if (tag->IsNeed) items.element([&tag](auto& s) { visitTag(*tag, s); });
    });
}

template <class Out>
void visitLine(TzLine& line, Out& out) {
    out.integer("Line", static_cast<std::int32_t>(line.Port()));
    out.integer("LineType", static_cast<std::int32_t>(line.LineType()));
    out.text("OpcName", "COM" + std::to_string(line.Port()));
    out.integer("OpcType", 0);
    out.list("items", [&line](auto& items) {
        for (auto& device : line.DeviceList) items.element([&device](auto& s) { visitDevice(*device, s); });
    });
}

xmlrpc::IRpcStruct tagStruct(TzTag& tag);
xmlrpc::IRpcStruct deviceStruct(TzDevice& device);
xmlrpc::IRpcStruct lineStruct(TzLine& line);

}  // namespace driver
