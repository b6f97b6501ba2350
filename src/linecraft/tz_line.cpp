/*
 * Builds the configurator's line objects. TzLine keeps the devices and sets their addresses, and
 * it passes the COM port down to every device and its slaves. Each family sets up its inspector
 * rows, writes itself to the wire and reads itself back. A Teral line sends its devices as a
 * nested array of structs, a Modbus line sends an XML line document in LineData, and a kept line
 * sends back the bytes it received. Loading creates each device through AddDevice(), so the device
 * has the line's port and back pointer before its own LoadFrom runs.
 */
#include "linecraft/tz_line.h"

#include <sstream>

#include "linecraft/conf_utils.h"
#include "platform/ascii_text.h"

namespace linecraft {
namespace {

// Decimal port after "COM": port 3 gives "COM3".
std::string comName(std::int32_t port) {
    std::string s = "COM";
    s += std::to_string(port);
    return s;
}

// Finds the first element child whose name matches without regard to case. The empty node it
// returns otherwise tests false, which is what LoadFrom checks for.
pugi::xml_node childNamed(pugi::xml_node parent, std::string_view name) {
    for (pugi::xml_node e = parent.first_child(); e; e = e.next_sibling())
        if (e.type() == pugi::node_element && platform::iequals(e.name(), name)) return e;
    return {};
}

// Writes the integer as decimal text in a newly appended attribute.
void setIntAttr(pugi::xml_node e, const char* name, std::int32_t v) {
    e.append_attribute(name).set_value(std::to_string(v).c_str());
}

}  // namespace

// Any mode other than 0 or 1 falls back to plain "Modbus".
std::string modbusModeText(int mode) {
    switch (mode) {
        case 0: return "Modbus RTU";
        case 1: return "Modbus ASCII";
        default: return "Modbus";
    }
}

// An unknown parity gives an empty text, so its inspector row shows blank.
std::string parityText(int parity) {
    switch (parity) {
        case 0: return "None (бит не используется)";
        case 1: return "Odd (нечет)";
        case 2: return "Even (чёт)";
        case 3: return "Mark (всегда 1)";
        case 4: return "Space (всегда 0)";
        default: return {};
    }
}

// Indexes 0, 1 and 2 stand for one, one and a half, and two stop bits; anything else gives an
// empty text.
std::string stopBitsText(int stopBits) {
    switch (stopBits) {
        case 0: return "1";
        case 1: return "1.5";
        case 2: return "2";
        default: return {};
    }
}

// --- TzLine ------------------------------------------------------------------

void TzLine::SetComPort(std::int32_t port) {
    // Devices and their slaves each keep their own copy of the port. Writing fComPort directly
    // would leave those copies out of step, so KeysToVars goes through here.
    fComPort = port;
    for (const auto& d : Devices) {
        d->Port = port;
        for (const auto& s : d->Slaves) s->Port = port;
    }
}

std::string TzLine::GenNodeName() const { return comName(fComPort); }

// newDevice() chooses the family's device type. It returns null for a kept line, so nothing is
// added. Address 0 is a placeholder that the callers below overwrite or that device loading sets.
// The returned pointer is owned by Devices and stays valid until RemoveDevice.
TzDevice* TzLine::AddDevice() {
    std::unique_ptr<TzDevice> d = newDevice();
    if (!d) return nullptr;
    d->Port = fComPort;
    d->DevAddr = 0;
    d->DevLine = this;
    // Refreshes the new device's inspector rows before it is stored.
    d->VarsToKeys();
    Devices.push_back(std::move(d));
    return Devices.back().get();
}

TzDevice* TzLine::AddDevice(std::int32_t addr) {
    // Only addresses 1..127 are used as given, whatever the family's DeviceRange says. An existing
    // device at that address is returned unchanged, so no duplicate is made. Any other value, 0 or
    // 200 alike, is replaced by what FindFreeAddr writes into addr.
    if (addr >= 1 && addr <= 127) {
        if (TzDevice* existing = FindDevice(addr)) return existing;
    } else if (!FindFreeAddr(addr)) {
        return nullptr;
    }
    TzDevice* d = AddDevice();
    if (d == nullptr) return nullptr;
    d->DevAddr = addr;
    // The rows were filled while the address was still 0, so they are refreshed now that the real
    // address is set.
    d->VarsToKeys();
    return d;
}

TzDevice* TzLine::FindDevice(std::int32_t addr) const {
    // Returns the first match. AddDevice() can leave several devices at address 0, and this
    // returns only the earliest of them.
    for (const auto& d : Devices)
        if (d->DevAddr == addr) return d.get();
    return nullptr;
}

bool TzLine::FindFreeAddr(std::int32_t& addr) const {
    std::bitset<256> used;
    // Only addresses 0..127 are marked as taken; lowestFreeAddress makes the choice and writes it
    // into addr.
    for (const auto& d : Devices)
        if (d->DevAddr >= 0 && d->DevAddr <= 127) used.set(static_cast<std::size_t>(d->DevAddr));
    return lowestFreeAddress(used, addr);
}

void TzLine::RemoveDevice(const TzDevice* aDevice) {
    // The unique_ptr is erased, so the device is destroyed and any pointer to it dangles. A
    // pointer that is not in the list changes nothing.
    std::erase_if(Devices, [aDevice](const auto& d) { return d.get() == aDevice; });
}

void TzLine::RemoveDevice(std::int32_t addr) {
    // An address with no device is ignored.
    if (TzDevice* d = FindDevice(addr)) RemoveDevice(d);
}

// --- Teral -------------------------------------------------------------------

TzLineTeral::TzLineTeral() {
    fLineType = kLineTeral;
    ProtoStr = "Teral";
    // A Teral line accepts device addresses 1..127. Inspector rows are numbered from 1 in the
    // order they are added, so the port is row 2.
    for (int a = 1; a <= 127; ++a) DeviceRange.set(static_cast<std::size_t>(a));
    AddInspParam("Тип", std::string("Teral"), true, true);
    AddInspParam("COM-порт", fComPort, true);
}

void TzLineTeral::VarsToKeys() { setRow(2, fComPort); }

void TzLineTeral::KeysToVars() {
    // Only the port is read back, and a missing row leaves it as it is.
    if (const TzValue* r = row(2)) SetComPort(r->asInt());
}

// Port 4 gives "COM4 (Teral)".
std::string TzLineTeral::GenNodeName() const { return joinText({comName(fComPort), " (Teral)"}); }

std::unique_ptr<TzDevice> TzLineTeral::newDevice() const { return std::make_unique<TzDeviceTeral>(); }

void TzLineTeral::SaveTo(xmlrpc::TRpcArray& list) {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItem("Line", fComPort);
    s->AddItem("LineType", static_cast<std::int32_t>(kLineTeral));
    s->AddItem("Ethernet", fEthernet);
    auto devices = std::make_shared<xmlrpc::TRpcArray>();
    // Each device appends its own entry, in list order.
    for (const auto& d : Devices) d->SaveTo(*devices);
    s->AddItem("devices", devices);
    list.AddItem(s);
}

bool TzLineTeral::LoadFrom(pugi::xml_node root, const TemplateList& templates) {
    // Adds to the devices the line already holds. Nodes that are not "device" elements are
    // skipped. The first device that fails ends the load with false, and the devices added before
    // it stay in the line.
    for (pugi::xml_node e = root.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element || !platform::iequals(e.name(), "device")) continue;
        TzDevice* d = AddDevice();
        if (d == nullptr || !d->LoadFrom(e, templates)) return false;
    }
    return true;
}

// --- Modbus ------------------------------------------------------------------

TzLineModbus::TzLineModbus() {
    fLineType = kLineModbus;
    ProtoStr = "Modbus";
    // A Modbus line accepts device addresses 1..247.
    for (int a = 1; a <= 247; ++a) DeviceRange.set(static_cast<std::size_t>(a));
    AddInspParam("Тип", modbusModeText(static_cast<int>(ModbusMode)), true, true);
    AddInspParam("COM-порт", fComPort, true, true);
    AddInspParam("Скорость", BaudRate, true, true);
    AddInspParam("Размер байта", ByteSize, true, true);
    AddInspParam("Чётность", parityText(Parity), true, true);
    AddInspParam("Стоповых бит", stopBitsText(StopBits), true, true);
    AddInspParam("Таймаут между байтами", ReadIntervalTimeout, true, true);
    AddInspParam("Таймаут чтения байта", ReadTotalTimeoutMultiplier, true, true);
    AddInspParam("Таймаут записи байта", WriteTotalTimeoutMultiplier, true, true);
}

void TzLineModbus::VarsToKeys() {
    // The mode row follows the mode: an ASCII line must not read "RTU".
    setRow(1, modbusModeText(static_cast<int>(ModbusMode)));
    // The two constant timeouts have no row; they travel only in the line document.
    setRow(2, fComPort);
    setRow(3, BaudRate);
    setRow(4, ByteSize);
    setRow(5, parityText(Parity));
    setRow(6, stopBitsText(StopBits));
    setRow(7, ReadIntervalTimeout);
    setRow(8, ReadTotalTimeoutMultiplier);
    setRow(9, WriteTotalTimeoutMultiplier);
}

void TzLineModbus::KeysToVars() {
    // Like the Teral line, only the port comes back from the rows; the serial settings are not
    // read back here.
    if (const TzValue* r = row(2)) SetComPort(r->asInt());
}

std::string TzLineModbus::GenNodeName() const {
    // Port 2 in ASCII mode gives "COM2 (Modbus ASCII)".
    return joinText({comName(fComPort), " (", modbusModeText(static_cast<int>(ModbusMode)), ")"});
}

std::unique_ptr<TzDevice> TzLineModbus::newDevice() const { return std::make_unique<TzDeviceModbus>(); }

void TzLineModbus::SaveTo(pugi::xml_node line) const {
    // These attribute and child names are exactly what LoadFrom reads back. Renaming one on either
    // side breaks the round trip through the driver.
    setIntAttr(line, "enabled", 1);
    setIntAttr(line, "type", kLineModbus);
    setIntAttr(line, "mode", static_cast<std::int32_t>(ModbusMode));
    pugi::xml_node dcb = line.append_child("dcb");
    setIntAttr(dcb, "baudrate", BaudRate);
    setIntAttr(dcb, "bytesize", ByteSize);
    setIntAttr(dcb, "parity", Parity);
    setIntAttr(dcb, "stopbits", StopBits);
    pugi::xml_node t = line.append_child("timeouts");
    setIntAttr(t, "rit", ReadIntervalTimeout);
    setIntAttr(t, "rttm", ReadTotalTimeoutMultiplier);
    setIntAttr(t, "rttc", ReadTotalTimeoutConstant);
    setIntAttr(t, "wttm", WriteTotalTimeoutMultiplier);
    setIntAttr(t, "wttc", WriteTotalTimeoutConstant);
    // Devices write their own elements into the same line element, after the dcb and timeouts
    // children.
    for (const auto& d : Devices) d->SaveTo(line);
}

std::string TzLineModbus::lineDocument() const {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    SaveTo(doc.append_child("line"));
    std::ostringstream os;
    // Writing UTF-8 keeps Cyrillic names as UTF-8 bytes, and it matches the declaration added
    // above.
    doc.save(os, "  ", pugi::format_default, pugi::encoding_utf8);
    return std::move(os).str();
}

void TzLineModbus::SaveTo(xmlrpc::TRpcArray& list) {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItem("Line", fComPort);
    s->AddItem("LineType", static_cast<std::int32_t>(kLineModbus));
    s->AddItemBase64Str("LineData", lineDocument());
    list.AddItem(s);
}

bool TzLineModbus::LoadFrom(pugi::xml_node root, const TemplateList& templates) {
    std::int32_t mode = 0;
    // A missing mode fails before anything else is touched. Any value other than 1, 2 for example,
    // is taken as RTU.
    if (!ReadAttrInt(root, "mode", mode)) return false;
    ModbusMode = mode == 1 ? TzModbusMode::mmASCII : TzModbusMode::mmRTU;
    const pugi::xml_node dcb = childNamed(root, "dcb");
    const pugi::xml_node t = childNamed(root, "timeouts");
    if (!dcb || !t) return false;
    // All nine attributes are required. Reading stops at the first missing one, and the fields
    // read before it stay overwritten.
    if (!ReadAttrInt(dcb, "baudrate", BaudRate) || !ReadAttrInt(dcb, "bytesize", ByteSize) ||
        !ReadAttrInt(dcb, "parity", Parity) || !ReadAttrInt(dcb, "stopbits", StopBits) ||
        !ReadAttrInt(t, "rit", ReadIntervalTimeout) || !ReadAttrInt(t, "rttm", ReadTotalTimeoutMultiplier) ||
        !ReadAttrInt(t, "rttc", ReadTotalTimeoutConstant) ||
        !ReadAttrInt(t, "wttm", WriteTotalTimeoutMultiplier) ||
        !ReadAttrInt(t, "wttc", WriteTotalTimeoutConstant))
        return false;
    for (pugi::xml_node e = root.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element || !platform::iequals(e.name(), "device")) continue;
        TzDevice* d = AddDevice();
        if (d == nullptr || !d->LoadFrom(e, templates)) return false;
    }
    return true;
}

// --- kept as received --------------------------------------------------------

TzLineKept::TzLineKept(std::int32_t port, std::int32_t lineType, std::string document) {
    fComPort = port;
    fLineType = lineType;
    XML = std::move(document);
    // A transparent line or an unknown type gets an empty protocol text. Only the port row is
    // shown.
    ProtoStr = lineType == kLineTeral ? "Teral" : lineType == kLineModbus ? "Modbus" : "";
    AddInspParam("COM-порт", fComPort, true, true);
}

std::string TzLineKept::GenNodeName() const {
    std::string s = comName(fComPort);
    // Port 5 gives "COM5 (не загружена)".
    s += " (не загружена)";
    return s;
}

void TzLineKept::SaveTo(xmlrpc::TRpcArray& list) {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItem("Line", fComPort);
    s->AddItem("LineType", fLineType);
    // The LineType and the document bytes are both sent back exactly as the driver gave them.
    s->AddItemBase64Str("LineData", XML);
    list.AddItem(s);
}

}  // namespace linecraft
