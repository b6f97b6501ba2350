/*
 * Reads a parsed line document into a TzLine, and builds a new document from the device tree a
 * configurator sends over XML-RPC. readLineContent chooses by line type: Teral devices must match
 * a template, and their tag elements overlay that template's tags by id. Modbus devices build
 * their tags directly from the elements, and transparent and Modbus lines take serial settings
 * from the dcb and timeouts elements. One DeviceRefusals per read logs each refused device with
 * its file and source line, and remembers taken addresses so the first element keeps an address.
 * Missing or malformed tag GUIDs are written into the document and reported through
 * guidsGenerated, while buildLineDocument writes device, slave and tag elements and skips structs
 * lacking a required member.
 */
#include "driver/core/line_file.h"

#include <cmath>
#include <initializer_list>
#include <map>
#include <sstream>

#include "common/guid.h"
#include "driver/core/driver_log.h"
#include "platform/ascii_text.h"
#include "xmlrpc/rpc_members.h"

namespace driver {
namespace {

// A configurator nests slaves a level or two; the limit only keeps a hostile
// tree from running the stack down.
constexpr int kMaxSlaveDepth = 16;

// The comparison ignores case. Reading uses it to pick the tag elements, and writing uses it to
// limit which element names a Direction may produce.
bool isTeralTagName(std::string_view name) {
    return platform::iequals(name, "input") || platform::iequals(name, "output") || platform::iequals(name, "tag");
}

// Where the device elements of one line document are, for the lines that
// say why a device was refused.
struct DeviceRefusals {
    // The references tie a DeviceRefusals to the document, line and log given to readLineContent,
    // so it must not outlive that call.
    const XmlDocument& doc;
    const TzLine& line;
    const DriverLog& log;
    // The map is shared by every device element of one document, so a duplicate address is caught
    // anywhere in the file.
    std::map<int, int> seen;  // address -> line of the element that took it

    // Logging a refusal does not stop the read; the caller only skips that element and goes on
    // with the next.
    void refuse(pugi::xml_node e, const std::string& reason) const {
        log.error("Устройство на COM" + std::to_string(line.Port()) + " не загружено: " +
                  fileAndLine(line.LineFile, lineOf(doc, e)) + ": " + reason);
    }

    // The element's attributes as written, for the log: addr="0" type="5".
    static std::string attrsOf(pugi::xml_node e, std::initializer_list<const char*> names) {
        std::string out;
        // Attributes the element lacks are left out, so the result holds only what was written,
        // each entry preceded by a space.
        for (const char* n : names)
            if (const auto v = attrText(e, n)) out += std::string(" ") + n + "=\"" + *v + "\"";
        return out;
    }

    // False (and logged) when a required attribute is missing or does not
    // convert; `names` in the order the element is described.
    bool required(pugi::xml_node e, std::initializer_list<std::pair<const char*, bool>> names) const {
        // The check stops at the first failure, so only one reason is logged per element. The flag
        // asks for an integer: {"addr", true} refuses addr="x", while {"name", false} only needs
        // the attribute present.
        for (const auto& [name, integer] : names) {
            const auto v = attrText(e, name);
            if (!v) {
                refuse(e, std::string("у элемента device нет обязательного атрибута ") + name);
                return false;
            }
            if (integer && !parseIntText(*v)) {
                refuse(e, std::string("атрибут ") + name + "=\"" + *v + "\" элемента device не является целым числом");
                return false;
            }
        }
        return true;
    }

    // False (and logged) when the address is outside the protocol's range
    // or an earlier element of the document has it already: the first
    // element keeps the address, a later one would silently replace it.
    bool addressUsable(pugi::xml_node e, int address, int maxAddress, const char* protocol) {
        // With Teral's limit of 127, addr="0" and addr="128" are refused; with Modbus's 247,
        // addr="248" is refused too.
        if (address < 1 || address > maxAddress) {
            refuse(e, "элемент device addr=\"" + std::to_string(address) + "\": адрес вне диапазона 1.." +
                          std::to_string(maxAddress) + " протокола " + protocol);
            return false;
        }
        const int here = lineOf(doc, e);
        // emplace never overwrites, so a second addr="5" finds fresh false and it->second still
        // holds the first element's line.
        const auto [it, fresh] = seen.emplace(address, here);
        if (!fresh) {
            std::string first = "адрес уже занят устройством выше в файле";
            // When lineOf gave no positive line for the first element, the message is worded
            // without a line number.
            if (it->second > 0) first = "адрес уже занят устройством в строке " + std::to_string(it->second);
            refuse(e, "элемент device addr=\"" + std::to_string(address) + "\": " + first);
            return false;
        }
        return true;
    }
};

// Gives the element a GUID when it has none (or a malformed one).
std::string completeGuid(pugi::xml_node e, bool& generated) {
    // A present guid is kept only when isGuid accepts it. Otherwise a new one replaces it in the
    // element, and `generated` is set but never cleared here, so one new GUID marks the whole
    // document for saving.
    const auto current = attrText(e, "guid");
    if (current && common::isGuid(*current)) return *current;
    const std::string g = common::newGuid();
    setAttr(e, "guid", g);
    generated = true;
    return g;
}

void readDcb(pugi::xml_node root, TzLine& line) {
    // Both are reset first, so a document without dcb or timeouts leaves default-constructed
    // settings instead of those of an earlier read.
    line.Dcb = {};
    line.Timeouts = {};
    // Only direct children of the root are scanned; when a dcb or timeouts element repeats, the
    // last one's values stand.
    for (pugi::xml_node e = root.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element) continue;
        if (platform::iequals(e.name(), "dcb")) {
            TzLineDcb& d = line.Dcb;
            d.baudrate = attrInt(e, "baudrate");
            d.bytesize = attrInt(e, "bytesize");
            d.parity = attrInt(e, "parity");
            d.stopbits = attrInt(e, "stopbits");
            d.flags = attrInt(e, "flags");
            d.xonlim = attrInt(e, "xonlim");
            d.xofflim = attrInt(e, "xofflim");
            d.xonchar = attrInt(e, "xonchar");
            d.xoffchar = attrInt(e, "xoffchar");
            d.errorchar = attrInt(e, "errorchar");
            d.eofchar = attrInt(e, "eofchar");
            d.evtchar = attrInt(e, "evtchar");
        } else if (platform::iequals(e.name(), "timeouts")) {
            TzLineTimeouts& t = line.Timeouts;
            t.rit = attrInt(e, "rit");
            t.rttm = attrInt(e, "rttm");
            t.rttc = attrInt(e, "rttc");
            t.wttm = attrInt(e, "wttm");
            t.wttc = attrInt(e, "wttc");
        }
    }
}

// A tag element lacking name, type, indx or id is skipped without a log line.
void readTeralTagElement(pugi::xml_node e, TzDevice& device, LineContentResult& r) {
    const auto name = attrText(e, "name");
    const auto type = attrText(e, "type");
    const auto indx = attrInt(e, "indx");
    const auto id = attrInt(e, "id");
    if (!name || !type || !indx || !id) return;
    // The GUID is completed before the id lookup, so an element whose id matches no template tag
    // still gets one written.
    const std::string guid = completeGuid(e, r.guidsGenerated);
    TzTag* tag = device.FindTagById(*id);
    if (tag == nullptr) return;
    tag->GUID = guid;
    // An empty name keeps the OPCName the template gave the tag.
    if (!name->empty()) tag->OPCName = *name;
    if (const auto v = attrBool(e, "canwrite")) tag->CanWrite = *v;
    if (const auto v = attrInt(e, "size")) tag->CmdIndex = *v;
    if (const auto v = attrBool(e, "enabled")) tag->Enabled = *v;
    if (const auto v = attrDouble(e, "min")) tag->MinValue = *v;
    if (const auto v = attrDouble(e, "max")) tag->MaxValue = *v;
    if (const auto v = attrDouble(e, "radius")) tag->Radius = *v;
    // A disabled tag stops here, so it sets no Need flag and IsNeed is left as it was.
    if (!tag->Enabled) return;
    // The test is a substring match on the lowered template type, and it raises the device's Need
    // flags by direction. A tag whose Direction is neither input nor output raises none.
    const std::string t = platform::toLowerAscii(tag->aType);
    const bool analog = t.find("analog") != std::string::npos;
    const bool discret = t.find("discret") != std::string::npos;
    if (tag->Direction == "input") {
        if (analog) device.NeedAI = true;
        if (discret) device.NeedDI = true;
    } else if (tag->Direction == "output") {
        if (analog) device.NeedAO = true;
        if (discret) device.NeedDO = true;
    }
    if (t == "spec") tag->SetQuality(kQualityGood);
    tag->IsNeed = true;
}

void readTeralDevices(pugi::xml_node root, TzLine& line,
                      const std::vector<std::unique_ptr<TzTemplate>>& templates,
                      ILineRuntime* runtime, LineContentResult& r, DeviceRefusals& refusals) {
    // All of the port's addresses are cleared before any device is read, so an address only counts
    // as configured when a device at it loads from this file.
    if (runtime) runtime->markAllAddressesNotConfigured(line.Port());
    int loaded = 0;
    for (pugi::xml_node e = root.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element || !platform::iequals(e.name(), "device")) continue;
        if (!refusals.required(e, {{"addr", true}, {"name", false}, {"type", true}, {"ver", true}})) continue;
        const auto addr = attrInt(e, "addr");
        const auto name = attrText(e, "name");
        const auto type = attrInt(e, "type");
        const auto ver = attrInt(e, "ver");
        // The count includes elements refused later for their address or for a missing template.
        ++r.devicesTried;
        // The session's device table has the protocol's addresses only.
        if (!refusals.addressUsable(e, *addr, kMaxTeralAddress, "Teral")) continue;
        // GUIDs are completed even for a device without a template, so
        // that the file settles after one load.
        for (pugi::xml_node t = e.first_child(); t; t = t.next_sibling())
            if (t.type() == pugi::node_element && isTeralTagName(t.name()) && attrText(t, "name") &&
                attrText(t, "type") && attrInt(t, "indx") && attrInt(t, "id"))
                completeGuid(t, r.guidsGenerated);

        const TzTemplate* tpl = findTemplate(templates, kLineTeral, *type, *ver);
        TzDevice* device = line.FindDevice(*addr);
        // Without a template, a device an earlier read left at that address is erased from
        // DeviceList, so it does not stay on the line with its old type.
        if (tpl == nullptr) {
            if (device != nullptr)
                std::erase_if(line.DeviceList, [&](const auto& d) { return d.get() == device; });
            refusals.refuse(e, "элемент device" + DeviceRefusals::attrsOf(e, {"addr", "type", "ver"}) +
                                   ": нет шаблона устройства этого типа и версии");
            continue;
        }
        // An existing device at the address is reused and its fields are overwritten.
        if (device == nullptr) device = &line.AddDevice(*addr);
        device->DevType = *type;
        device->DevVersion = *ver;
        // required() has already proven that ver and name are present; ver is kept both as text
        // and as an integer.
        device->DevVersionStr = *attrText(e, "ver");
        device->DevName = *name;
        // A missing or non-integer freq gives 2000 for Teral devices.
        device->Freq = attrInt(e, "freq").value_or(2000);
        // The template is assigned before the tag elements are read, so element values overlay the
        // template's defaults.
        tpl->AssignTo(*device);
        for (pugi::xml_node t = e.first_child(); t; t = t.next_sibling())
            if (t.type() == pugi::node_element && isTeralTagName(t.name()))
                readTeralTagElement(t, *device, r);
        if (runtime) runtime->markAddressConfigured(line.Port(), *addr);
        ++loaded;
    }
    r.contentLoaded = loaded > 0;
    // With no device loaded, the session is not rebuilt and every address stays marked not
    // configured.
    if (loaded > 0 && runtime) runtime->runRebuild(line.Port());
}

void readModbusDevices(pugi::xml_node root, TzLine& line, LineContentResult& r,
                       DeviceRefusals& refusals) {
    int loaded = 0;
    for (pugi::xml_node e = root.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element || !platform::iequals(e.name(), "device")) continue;
        // Only addr must be an integer; ver and name only have to be present.
        if (!refusals.required(e, {{"addr", true}, {"ver", false}, {"name", false}})) continue;
        const auto addr = attrInt(e, "addr");
        const auto ver = attrText(e, "ver");
        const auto name = attrText(e, "name");
        ++r.devicesTried;
        // 0 is the broadcast address, 248..255 are reserved.
        if (!refusals.addressUsable(e, *addr, kMaxModbusAddress, "Modbus")) continue;
        TzDevice* device = line.FindDevice(*addr);
        if (device == nullptr) device = &line.AddDevice(*addr);
        device->DevVersionStr = *ver;
        // A ver that does not parse as an integer, such as ver="abc", gives DevVersion -1 while
        // DevVersionStr keeps the text.
        device->DevVersion = parseIntText(*ver).value_or(-1);
        device->DevName = *name;
        // Modbus devices default to a freq of 0, where Teral devices default to 2000.
        device->Freq = attrInt(e, "freq").value_or(0);
        // The tag list is rebuilt from the elements each time, so tags from an earlier read of
        // this device do not accumulate.
        device->ClearTags();
        for (pugi::xml_node t = e.first_child(); t; t = t.next_sibling()) {
            // Any child element counts as a tag whatever its name, and its lowered name becomes
            // the Direction.
            if (t.type() != pugi::node_element) continue;
            const auto enabled = attrBool(t, "enabled");
            const auto id = attrInt(t, "id");
            const auto reg = attrInt(t, "reg");
            const auto tname = attrText(t, "name");
            const auto regtype = attrInt(t, "regtype");
            const auto valtype = attrInt(t, "valtype");
            const auto order = attrText(t, "order");
            const auto segsize = attrInt(t, "segsize");
            const auto datasize = attrInt(t, "datasize");
            const auto datatype = attrInt(t, "datatype");
            // A tag missing any of these ten attributes, or with one that does not convert, is
            // dropped without a log line.
            if (!enabled || !id || !reg || !tname || !regtype || !valtype || !order || !segsize ||
                !datasize || !datatype)
                continue;
            TzTag& tag = device->AddTag();
            tag.Direction = platform::toLowerAscii(t.name());
            tag.Enabled = *enabled;
            tag.ID = *id;
            tag.Reg = *reg;
            tag.OPCName = *tname;
            tag.RegType = *regtype;
            tag.ValType = *valtype;
            tag.SetOrder(*order);
            tag.SegSize = *segsize;
            tag.DataSize = *datasize;
            tag.DataType = *datatype;
            tag.ReadCmd = attrInt(t, "read").value_or(0);
            tag.WriteCmd = attrInt(t, "write").value_or(0);
            tag.Offset = attrInt(t, "offset").value_or(0);
            tag.BitPos = attrInt(t, "bitpos").value_or(0);
            tag.GUID = completeGuid(t, r.guidsGenerated);
            // Modbus tags have no template: an enabled one is published.
            tag.IsNeed = tag.Enabled;
        }
        // Ready is set even when none of the device's tag elements was usable.
        device->Ready = true;
        ++loaded;
    }
    r.contentLoaded = loaded > 0;
}

// --- writing a device tree -------------------------------------------------

bool hasLimit(double v) { return std::isfinite(v) && v > -kEmptyNumber && v < kEmptyNumber; }

// All ten members are required or nothing is written. Name is read as base64-decoded text.
void writeTag(pugi::xml_node device, const xmlrpc::TRpcStruct& t) {
    const auto enabled = memberBool(t, "Enabled");
    const auto direction = memberString(t, "Direction");
    const auto type = memberString(t, "Type");
    const auto index = memberInt(t, "Index");
    const auto id = memberInt(t, "ID");
    const auto name = memberBase64Text(t, "Name");
    const auto mn = memberDouble(t, "Min");
    const auto mx = memberDouble(t, "Max");
    const auto radius = memberDouble(t, "Radius");
    const auto guid = memberString(t, "GUID");
    if (!enabled || !direction || !type || !index || !id || !name || !mn || !mx || !radius || !guid)
        return;
    // The element name comes from the client: only the three tag names are
    // ever written, so a crafted Direction cannot shape the document.
    const std::string elementName = platform::toLowerAscii(*direction);
    if (!isTeralTagName(elementName)) return;
    pugi::xml_node e = device.append_child(elementName.c_str());
    e.append_attribute("enabled").set_value(*enabled ? "1" : "0");
    e.append_attribute("type").set_value(type->c_str());
    e.append_attribute("indx").set_value(std::to_string(*index).c_str());
    e.append_attribute("id").set_value(std::to_string(*id).c_str());
    e.append_attribute("name").set_value(name->c_str());
    // Min, Max and Radius arrive offset by kEmptyNumber, and hasLimit keeps only finite results
    // strictly inside ±kEmptyNumber. A client value of 0 gives -kEmptyNumber, which is not inside,
    // so that attribute is left out.
    const double minValue = *mn - kEmptyNumber;
    const double maxValue = *mx - kEmptyNumber;
    const double radiusValue = *radius - kEmptyNumber;
    if (hasLimit(minValue)) e.append_attribute("min").set_value(formatDecimal4(minValue).c_str());
    if (hasLimit(maxValue)) e.append_attribute("max").set_value(formatDecimal4(maxValue).c_str());
    if (hasLimit(radiusValue))
        e.append_attribute("radius").set_value(formatDecimal4(radiusValue).c_str());
    // The GUID is written as sent; if isGuid rejects it, the next readLineContent replaces it.
    e.append_attribute("guid").set_value(guid->c_str());
}

// Addr, Name, Type, Ver and both arrays are required; Freq is optional and written as 2000 when
// absent.
void writeDevice(pugi::xml_node parent, const xmlrpc::TRpcStruct& d, int depth) {
    const auto addr = memberInt(d, "Addr");
    const auto name = memberString(d, "Name");
    const auto type = memberInt(d, "Type");
    const auto ver = memberInt(d, "Ver");
    const auto freq = memberInt(d, "Freq");
    const auto tags = memberArray(d, "tags");
    const auto slaves = memberArray(d, "slaves");
    if (!addr || !name || !type || !ver || !tags || !slaves) return;
    pugi::xml_node e = parent.append_child("device");
    e.append_attribute("addr").set_value(std::to_string(*addr).c_str());
    e.append_attribute("name").set_value(name->c_str());
    e.append_attribute("type").set_value(std::to_string(*type).c_str());
    e.append_attribute("ver").set_value(std::to_string(*ver).c_str());
    e.append_attribute("freq").set_value(std::to_string(freq.value_or(2000)).c_str());
    // Items of the tags array that are not structs are skipped.
    for (int i = 0; i < tags->Count(); ++i) {
        const auto& item = tags->Items(i);
        if (item.IsStruct()) writeTag(e, *item.AsStruct());
    }
    // A device at depth 16 still gets its tags but no slaves. Roots are depth 0, so at most 17
    // device levels are written.
    if (depth >= kMaxSlaveDepth) return;
    for (int i = 0; i < slaves->Count(); ++i) {
        const auto& item = slaves->Items(i);
        if (item.IsStruct()) writeDevice(e, *item.AsStruct(), depth + 1);
    }
}

}  // namespace

std::optional<int> lineDocumentType(const XmlDocument& doc) {
    const pugi::xml_node root = rootElement(doc.doc);
    if (!root || !platform::iequals(root.name(), "line")) return std::nullopt;
    // This is nothing when `type` is absent or not an integer.
    return attrInt(root, "type");
}

// Bytes that do not parse as XML give false.
bool isLineDocument(std::string_view bytes) {
    XmlDocument doc;
    if (!parseXmlBytes(bytes, doc)) return false;
    return lineDocumentType(doc).has_value();
}

LineContentResult readLineContent(XmlDocument& doc, TzLine& line,
                                  const std::vector<std::unique_ptr<TzTemplate>>& templates,
                                  ILineRuntime* runtime, const DriverLog& log) {
    LineContentResult r;
    const pugi::xml_node root = rootElement(doc.doc);
    // A fresh DeviceRefusals per call starts the address map empty for each document.
    DeviceRefusals refusals{doc, line, log, {}};
    // Unknown line types return the default result: ok true, contentLoaded false, nothing read.
    switch (line.LineType()) {
        case kLineTeral:
            readTeralDevices(root, line, templates, runtime, r, refusals);
            break;
        case kLineTransparent:
            readDcb(root, line);
            // A transparent line counts as loaded even when its document has neither dcb nor
            // timeouts.
            r.contentLoaded = true;
            break;
        case kLineModbus: {
            const auto mode = attrInt(root, "mode");
            // Without an integer mode nothing is read, not even the serial settings, and ok is
            // false.
            if (!mode) {
                r.ok = false;
                return r;
            }
            // Only mode 1 selects ASCII; any other integer, such as 0 or 2, selects RTU.
            line.ModbusMode = (*mode == 1) ? TzModbusMode::mmASCII : TzModbusMode::mmRTU;
            readDcb(root, line);
            readModbusDevices(root, line, r, refusals);
            break;
        }
        default:
            break;
    }
    return r;
}

std::string buildLineDocument(int lineType, const xmlrpc::TRpcArray& devices) {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node root = doc.append_child("line");
    root.append_attribute("enabled").set_value("1");
    root.append_attribute("type").set_value(std::to_string(lineType).c_str());
    for (int i = 0; i < devices.Count(); ++i) {
        const auto& item = devices.Items(i);
        if (item.IsStruct()) writeDevice(root, *item.AsStruct(), 0);
    }
    std::ostringstream os;
    // The output is indented two spaces per level and encoded as UTF-8.
    doc.save(os, "  ", pugi::format_default, pugi::encoding_utf8);
    return std::move(os).str();
}

}  // namespace driver
