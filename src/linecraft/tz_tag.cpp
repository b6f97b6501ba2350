/*
 * Models the tags of devices and templates, and gives the display texts of the Modbus register
 * fields. A Teral tag writes itself as an XML-RPC struct, and a Modbus tag writes itself as a
 * "tag" XML element. Loading reads the attributes and makes sure the tag has a GUID. It then
 * rebuilds the display texts with DoKeyNames and the inspector rows with VarsToKeys, in that
 * order, because the Modbus rows show the precomputed *AZ texts. Each family's Assign copies its
 * own fields first and then calls the base Assign, whose closing VarsToKeys shows them.
 */
#include "linecraft/tz_tag.h"

#include "common/guid.h"
#include "common/xml_doc.h"
#include "linecraft/conf_utils.h"
#include "linecraft/tz_device.h"
#include "linecraft/tz_template.h"
#include "platform/ascii_text.h"
#include "xmlrpc/rpc_members.h"

namespace linecraft {
namespace {

// Gives the element a GUID when it has none or a malformed one, and keeps it
// in the element too, so the document says what the tag now is.
std::string guidOf(pugi::xml_node node) {
    std::string g;
    // An attribute that is missing and one that isGuid rejects both lead to a new GUID.
    if (ReadAttrStr(node, "guid", g) && common::isGuid(g)) return g;
    g = common::newGuid();
    common::setAttr(node, "guid", g);
    return g;
}

void setIntAttr(pugi::xml_node e, const char* name, std::int32_t v) {
    e.append_attribute(name).set_value(std::to_string(v).c_str());
}

}  // namespace

// --- display texts -----------------------------------------------------------

std::string orderText(std::int32_t order) {
    // Each decimal digit 1..8 becomes a letter A..H, and 0 or 9 becomes '-': 4321 gives "DCBA",
    // 1290 gives "AB--". A negative order gives an empty text.
    if (order < 0) return {};
    std::string out;
    for (const char c : std::to_string(order)) {
        if (c >= '1' && c <= '8') out += static_cast<char>('A' + (c - '1'));
        else out += '-';
    }
    return out;
}

std::string regTypeText(std::int32_t regType) {
    switch (regType) {
        case 0: return "Входное состояние";
        case 1: return "Выходное состояние";
        case 2: return "Входной регистр";
        case 3: return "Выходной регистр";
        default: return {};
    }
}

std::string valTypeText(std::int32_t valType) {
    switch (valType) {
        case 0: return "Вещественное 32 бита";
        case 1: return "Вещественное 64 бита";
        case 2: return "Целое 16 бит";
        case 3: return "Целое 32 бита";
        case 4: return "Целое 16 бит (со знаком)";
        case 5: return "Целое 32 бита (со знаком)";
        case 6: return "Младший байт";
        case 7: return "Старший байт";
        default: break;
    }
    // Value types 8..23 name a single bit: 8 gives "Бит0", 10 gives "Бит2", 23 gives "Бит15".
    if (valType >= 8 && valType <= 23) {
        std::string s = "Бит";
        s += std::to_string(valType - 8);
        return s;
    }
    return {};
}

std::string valTypeShortText(std::int32_t valType) {
    switch (valType) {
        case 0: return "Вещ32";
        case 1: return "Вещ64";
        case 2: return "Цел16";
        case 3: return "Цел32";
        case 4: return "Цел16(знак)";
        case 5: return "Цел32(знак)";
        case 6: return "Мл.байт";
        case 7: return "Ст.байт";
        // The bit types have no short form here; registerListRow adds the bit from BitPos instead.
        default: return "-";
    }
}

std::string cmdText(std::int32_t cmd) {
    // Zero or a negative command means none. Command 3 gives "Да (команда 3)".
    if (cmd <= 0) return "Нет";
    std::string s = "Да (команда ";
    s += std::to_string(cmd);
    s += ")";
    return s;
}

// --- TzTag -------------------------------------------------------------------

TzTag::TzTag(TzDevice* device) : Device(device) {}

// The base writes nothing and cannot load; each family overrides these.
void TzTag::SaveTo(xmlrpc::TRpcArray&) const {}
void TzTag::SaveTo(pugi::xml_node) const {}
bool TzTag::LoadFrom(pugi::xml_node) { return false; }

// Also copies Device and GUID, so the copy reports the same GUID and refers to the source's
// device. The closing virtual VarsToKeys refreshes the rows of the derived type, after the derived
// Assign has already copied its own fields.
void TzTag::Assign(const TzTag& s) {
    Index = s.Index;
    CmdIndex = s.CmdIndex;
    aType = s.aType;
    Direction = s.Direction;
    DataSize = s.DataSize;
    DataType = s.DataType;
    CanRead = s.CanRead;
    CanWrite = s.CanWrite;
    Radius = s.Radius;
    MinValue = s.MinValue;
    MaxValue = s.MaxValue;
    OPCName = s.OPCName;
    OPCAddr = s.OPCAddr;
    ID = s.ID;
    Count = s.Count;
    Enabled = s.Enabled;
    Value = s.Value;
    GUID = s.GUID;
    IsGood = s.IsGood;
    Device = s.Device;
    Data = s.Data;
    VarsToKeys();
}

TagListRow TzTag::UpdateTagListItem() {
    TagListRow r;
    // Columns are the name, the value, the minimum, the maximum and the radius. The radius uses
    // the same unset marker as the maximum.
    r.columns = {OPCName, formatDouble(Value), FormatLimit(MinValue, kNotSetMin),
                 FormatLimit(MaxValue, kNotSetMax), FormatLimit(Radius, kNotSetMax)};
    // Enabled tags get icon 6; -1 is passed for disabled ones.
    r.icon = Enabled ? 6 : -1;
    VarsToKeys();
    return r;
}

void TzTag::SelfDestruct() {
    // A template tag belongs to its template, a device tag to its device;
    // either frees it, so nothing may touch this afterwards.
    TzTemplate* owner = nullptr;
    if (auto* t = dynamic_cast<TzTagTempTeral*>(this)) owner = t->Template;
    if (auto* t = dynamic_cast<TzTagTempModbus*>(this)) owner = t->Template;
    // A template owner is checked first. A tag of neither template type with a null Device is left
    // alone.
    if (owner != nullptr) owner->RemoveTag(this);
    else if (Device != nullptr) Device->RemoveTag(this);
}

// --- Teral -------------------------------------------------------------------

TzTagTeral::TzTagTeral(TzDevice* device) : TzTag(device) {
    // Rows 1..3 are the minimum, maximum and radius, in the order VarsToKeys and KeysToVars use.
    AddInspParam("Минимум", MinValue, false);
    AddInspParam("Максимум", MaxValue, false);
    AddInspParam("Радиус", Radius, false);
}

void TzTagTeral::VarsToKeys() {
    setRow(1, MinValue);
    setRow(2, MaxValue);
    setRow(3, Radius);
}

void TzTagTeral::KeysToVars() {
    // A missing row leaves its field as it is.
    if (const TzValue* r = row(1)) MinValue = r->asDouble();
    if (const TzValue* r = row(2)) MaxValue = r->asDouble();
    if (const TzValue* r = row(3)) Radius = r->asDouble();
}

void TzTagTeral::SaveTo(xmlrpc::TRpcArray& list) const {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItem("Direction", Direction);
    s->AddItem("Type", aType);
    s->AddItem("Index", Index);
    s->AddItem("ID", ID);
    // A name that is empty or only blanks is sent as "id" plus the ID: ID 17 gives "id17".
    if (platform::trim(OPCName, platform::kBlanks).empty()) {
        std::string name = "id";
        name += std::to_string(ID);
        xmlrpc::addBase64Text(*s, "Name", name);
    } else {
        xmlrpc::addBase64Text(*s, "Name", OPCName);
    }
    // All three limits are sent shifted by kWireOffset.
    s->AddItem("Min", MinValue + kWireOffset);
    s->AddItem("Max", MaxValue + kWireOffset);
    s->AddItem("Radius", Radius + kWireOffset);
    s->AddItem("GUID", GUID);
    s->AddItem("Enabled", Enabled);
    list.AddItem(s);
}

bool TzTagTeral::LoadFrom(pugi::xml_node node) {
    // Enabled is false unless the attribute says otherwise. The direction is the element's
    // lowercased name. Other missing attributes keep their current values, and an empty name keeps
    // the current OPCName. The load always succeeds.
    Enabled = false;
    Direction = platform::toLowerAscii(node.name());
    ReadAttrBool(node, "enabled", Enabled);
    ReadAttrStr(node, "type", aType);
    std::string name;
    if (ReadAttrStr(node, "name", name) && !name.empty()) OPCName = name;
    ReadAttrInt(node, "indx", Index);
    ReadAttrInt(node, "id", ID);
    ReadAttrFloat(node, "min", MinValue);
    ReadAttrFloat(node, "max", MaxValue);
    ReadAttrFloat(node, "radius", Radius);
    GUID = guidOf(node);
    VarsToKeys();
    IsGood = true;
    return true;
}

void TzTagTeral::Assign(const TzTag& aSource) {
    // MemMode is copied only from another Teral tag; the shared fields are copied for any source.
    if (const auto* t = dynamic_cast<const TzTagTeral*>(&aSource)) MemMode = t->MemMode;
    TzTag::Assign(aSource);
}

// --- Modbus ------------------------------------------------------------------

TzTagModbus::TzTagModbus(TzDevice* device) : TzTag(device) {
    // Six rows start empty; DoKeyNames and VarsToKeys then fill them.
    for (const char* key : {"Адрес", "Тип", "Формат", "Порядок байт", "Чтение", "Запись"})
        AddInspParam(key, std::string(), false, true);
    DoKeyNames();
    VarsToKeys();
}

void TzTagModbus::DoKeyNames() {
    OrderAZ = orderText(Order);
    RegTypeAZ = regTypeText(RegType);
    ValTypeAZ = valTypeText(ValType);
    ReadCmdAZ = cmdText(ReadCmd);
    WriteCmdAZ = cmdText(WriteCmd);
}

void TzTagModbus::VarsToKeys() {
    setRow(1, std::to_string(Reg));
    setRow(2, RegTypeAZ);
    setRow(3, ValTypeAZ);
    setRow(4, OrderAZ);
    setRow(5, ReadCmdAZ);
    setRow(6, WriteCmdAZ);
}

bool TzTagModbus::LoadFrom(pugi::xml_node node) {
    // Enabled is optional and keeps its current value when absent. The nine attributes after it
    // are required, and a failure returns before a GUID is assigned, with the earlier fields
    // already overwritten.
    ReadAttrBool(node, "enabled", Enabled);
    if (!ReadAttrInt(node, "id", ID) || !ReadAttrInt(node, "reg", Reg) ||
        !ReadAttrStr(node, "name", OPCName) || !ReadAttrInt(node, "regtype", RegType) ||
        !ReadAttrInt(node, "valtype", ValType) || !ReadAttrInt(node, "order", Order) ||
        !ReadAttrInt(node, "segsize", SegSize) || !ReadAttrInt(node, "datasize", DataSize) ||
        !ReadAttrInt(node, "datatype", DataType))
        return false;
    GUID = guidOf(node);
    // Offset, bit position and the commands are optional and keep their current values when
    // absent.
    ReadAttrInt(node, "offset", Offset);
    ReadAttrInt(node, "bitpos", BitPos);
    ReadAttrInt(node, "read", ReadCmd);
    ReadAttrInt(node, "write", WriteCmd);
    DoKeyNames();
    // A command above zero is what makes a tag readable or writable.
    CanRead = ReadCmd > 0;
    CanWrite = WriteCmd > 0;
    VarsToKeys();
    return true;
}

void TzTagModbus::SaveTo(pugi::xml_node parent) const {
    pugi::xml_node e = parent.append_child("tag");
    e.append_attribute("enabled").set_value(Enabled ? "True" : "False");
    setIntAttr(e, "id", ID);
    setIntAttr(e, "reg", Reg);
    e.append_attribute("name").set_value(OPCName.c_str());
    setIntAttr(e, "regtype", RegType);
    setIntAttr(e, "valtype", ValType);
    setIntAttr(e, "order", Order);
    setIntAttr(e, "segsize", SegSize);
    setIntAttr(e, "offset", Offset);
    setIntAttr(e, "datasize", DataSize);
    setIntAttr(e, "datatype", DataType);
    // A "Бит" value type names its bit itself; a driver reading no bitpos
    // would take bit 0.
    if (BitPos >= 0) setIntAttr(e, "bitpos", BitPos);
    else if (ValType >= 8 && ValType <= 23) setIntAttr(e, "bitpos", ValType - 8);
    // A command is written only while its flag is set, so a command left in place with CanRead or
    // CanWrite false is not written to the document.
    if (CanRead) setIntAttr(e, "read", ReadCmd);
    if (CanWrite) setIntAttr(e, "write", WriteCmd);
    e.append_attribute("guid").set_value(GUID.c_str());
}

void TzTagModbus::Assign(const TzTag& aSource) {
    // The register fields come only from another Modbus tag. Their texts are rebuilt before the
    // base Assign, so its VarsToKeys shows the new values.
    if (const auto* m = dynamic_cast<const TzTagModbus*>(&aSource)) {
        Reg = m->Reg;
        RegType = m->RegType;
        ValType = m->ValType;
        Order = m->Order;
        SegSize = m->SegSize;
        Offset = m->Offset;
        BitPos = m->BitPos;
        ReadCmd = m->ReadCmd;
        WriteCmd = m->WriteCmd;
        DoKeyNames();
    }
    TzTag::Assign(aSource);
}

TagListRow TzTagModbus::registerListRow() const {
    TagListRow r;
    std::string type = valTypeShortText(ValType);
    // A bit position is added to the short type: ValType 2 with BitPos 3 gives "Цел16Бит3".
    if (BitPos >= 0) {
        type += "Бит";
        type += std::to_string(BitPos);
    }
    r.columns = {std::to_string(Reg),
                 OPCName,
                 regTypeText(RegType),
                 type,
                 Order < 0 ? "-" : orderText(Order),
                 ReadCmd > 0 ? std::to_string(ReadCmd) : "-",
                 WriteCmd > 0 ? std::to_string(WriteCmd) : "-"};
    return r;
}

// Template is the owning template, which SelfDestruct asks to remove this tag.
TzTagTempModbus::TzTagTempModbus(TzTemplate* owner) : Template(owner) { ClearKeyValues(); }

}  // namespace linecraft
