#include "driver/core/model_structs.h"

#include "driver/core/rpc_members.h"
#include "xmlrpc/rpc_text.h"

namespace driver {

xmlrpc::IRpcStruct tagStruct(TzTag& tag) {
    // A value never read is not a value: clients must not show it as good.
    if (tag.Value() == kEmptyNumber) tag.SetQuality(kQualityBad);
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    const std::string_view name = xmlrpc::TrimText(tag.OPCName);
    addBase64Text(*s, "OpcName", name.empty() ? "id" + std::to_string(tag.ID) : tag.OPCName);
    s->AddItem("OpcType", std::int32_t{1});
    s->AddItem("OpcAddr", tag.OPCAddr);
    s->AddItem("GUID", tag.GUID);
    s->AddItem("UID", tag.UID);
    s->AddItem("IsWrite", true);
    s->AddItem("TypeElm", std::int32_t{0});
    s->AddItem("Quality", static_cast<std::int32_t>(tag.Quality()));
    s->AddItem("Value", tag.Value() + kEmptyNumber);
    s->AddItem("Min", tag.MinValue + kEmptyNumber);
    s->AddItem("Max", tag.MaxValue + kEmptyNumber);
    s->AddItem("Radius", tag.Radius + kEmptyNumber);
    s->AddItem("Direction", tag.Direction);
    s->AddItem("Type", tag.aType);
    s->AddItem("Index", static_cast<std::int32_t>(tag.Index));
    s->AddItem("CmdIndex", static_cast<std::int32_t>(tag.CmdIndex));
    s->AddItem("DataSize", static_cast<std::int32_t>(tag.DataSize));
    s->AddItem("DataType", static_cast<std::int32_t>(tag.DataType));
    s->AddItem("CanWrite", tag.CanWrite);
    s->AddItem("ID", static_cast<std::int32_t>(tag.ID));
    s->AddItem("Enabled", tag.Enabled);
    if (!tag.Data.empty()) {
        auto data = std::make_shared<xmlrpc::TRpcArray>();
        for (const std::uint8_t b : tag.Data) data->AddItem(static_cast<std::int32_t>(b));
        s->AddItem("Data", data);
    }
    tag.IsChanged = false;
    return s;
}

xmlrpc::IRpcStruct deviceStruct(TzDevice& device) {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItem("DevAddr", static_cast<std::int32_t>(device.Address));
    s->AddItem("DevType", static_cast<std::int32_t>(device.DevType));
    s->AddItem("DevVer", static_cast<std::int32_t>(device.DevVersion));
    s->AddItem("DevName", device.DevName);
    s->AddItem("OpcName", device.OPCName());
    s->AddItem("OpcType", std::int32_t{0});
    s->AddItem("Status", static_cast<std::int32_t>(device.Status));
    auto items = std::make_shared<xmlrpc::TRpcArray>();
    for (auto& tag : device.Tags)
        if (tag->IsNeed) items->AddItem(tagStruct(*tag));
    s->AddItem("items", items);
    return s;
}

xmlrpc::IRpcStruct lineStruct(TzLine& line) {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItem("Line", static_cast<std::int32_t>(line.Port()));
    s->AddItem("LineType", static_cast<std::int32_t>(line.LineType()));
    s->AddItem("OpcName", "COM" + std::to_string(line.Port()));
    s->AddItem("OpcType", std::int32_t{0});
    auto items = std::make_shared<xmlrpc::TRpcArray>();
    for (auto& device : line.DeviceList) items->AddItem(deviceStruct(*device));
    s->AddItem("items", items);
    return s;
}

}  // namespace driver
