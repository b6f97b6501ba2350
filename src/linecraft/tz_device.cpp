/*
 * Builds and persists the device tree of a line. A device owns its tags, and its slaves, which
 * only the Teral family creates; each slave points back through Master. Tags come from the
 * family's AddTag, which gives each one a fresh GUID. assignKeepingIdentity then copies template
 * data into them while the GUID and the owning device survive. A Teral device loads from XML by
 * finding its template by name and version, letting it build the tags, and then overlaying child
 * elements by tag ID. It saves as a nested XML-RPC struct. A Modbus device reads and writes its
 * tags straight to XML, with no template.
 */
#include "linecraft/tz_device.h"

#include <algorithm>

#include "common/guid.h"
#include "linecraft/conf_utils.h"
#include "linecraft/tz_line.h"
#include "linecraft/tz_template.h"

namespace linecraft {
namespace {

// Values outside 0..127 stay unmarked, so they never block a free address.
void markUsed(std::bitset<256>& used, std::int32_t addr) {
    if (addr >= 0 && addr <= 127) used.set(static_cast<std::size_t>(addr));
}

// A tag built from a template tag keeps what makes it this device's own:
// its fresh GUID (the driver finds tags by it) and its device.
void assignKeepingIdentity(TzTag& tag, const TzTag& source) {
    // Both are copied out before Assign and written back after it, whatever Assign did to them.
    const std::string guid = tag.GUID;
    TzDevice* device = tag.Device;
    tag.Assign(source);
    tag.GUID = guid;
    tag.Device = device;
}

}  // namespace

// The scan starts at 1, so 0 is never handed out even when unmarked. With {1, 2, 4} used, the
// result is 3. When 1..127 are all taken, it returns false and leaves addr unchanged.
bool lowestFreeAddress(const std::bitset<256>& used, std::int32_t& addr) {
    for (std::int32_t a = 1; a <= 127; ++a)
        if (!used.test(static_cast<std::size_t>(a))) {
            addr = a;
            return true;
        }
    return false;
}

// --- TzDevice ----------------------------------------------------------------

std::string TzDevice::GenNodeName() const {
    std::string s = "[";
    s += std::to_string(DevAddr);
    s += "] ";
    s += DevName;
    s += " v";
    s += std::to_string(DevVer);
    return s;
}

// The base class has no format of its own and makes no slaves, so these do nothing and report
// failure or null. Modbus overrides neither AddSlave nor the RPC save, so it keeps these.
void TzDevice::SaveTo(xmlrpc::TRpcArray&) {}
bool TzDevice::SaveTo(pugi::xml_node) const { return false; }
bool TzDevice::LoadFrom(pugi::xml_node, const TemplateList&) { return false; }
TzDevice* TzDevice::AddSlave(std::int32_t) { return nullptr; }

void TzDevice::RemoveSlave(const TzDevice* aDevice) {
    // Matching is by identity. Erasing the unique_ptr destroys the slave and, through its own
    // Slaves vector, its whole subtree.
    std::erase_if(Slaves, [aDevice](const auto& d) { return d.get() == aDevice; });
}

void TzDevice::RemoveSlave(std::int32_t addr) {
    // Only the first slave with that address is removed.
    if (TzDevice* d = FindSlave(addr)) RemoveSlave(d);
}

TzDevice* TzDevice::FindSlave(std::int32_t addr) const {
    for (const auto& d : Slaves)
        if (d->DevAddr == addr) return d.get();
    return nullptr;
}

bool TzDevice::FindFreeSlaveAddr(std::int32_t& addr) const {
    // Only the slaves' addresses are marked, not this device's own DevAddr.
    std::bitset<256> used;
    for (const auto& d : Slaves) markUsed(used, d->DevAddr);
    return lowestFreeAddress(used, addr);
}

// A null template is rejected before anything changes. The old tags are dropped, then one tag is
// built per template tag in the template's order. If AddTag gives null (the base class does), it
// stops with false and keeps the tags made so far.
bool TzDevice::AssignTemplate(const std::shared_ptr<TzTemplate>& aTemp) {
    if (!aTemp) return false;
    Template = aTemp;
    DevVer = aTemp->aVer;
    ClearTags();
    for (const auto& source : aTemp->Tags) {
        TzTag* tag = AddTag();
        if (tag == nullptr) return false;
        assignKeepingIdentity(*tag, *source);
    }
    return true;
}

TzTag* TzDevice::GetTagByID(std::int32_t aID) const {
    for (const auto& t : Tags)
        if (t->ID == aID) return t.get();
    return nullptr;
}

// Only existing tags change. Template tags with no matching ID are skipped, and device tags
// unknown to the template keep their values. It returns false only when the template is gone.
bool TzDevice::ForceFromTemplate() {
    const auto tpl = Template.lock();
    if (!tpl) return false;
    for (const auto& source : tpl->Tags)
        if (TzTag* tag = GetTagByID(source->ID)) assignKeepingIdentity(*tag, *source);
    return true;
}

void TzDevice::RemoveTag(const TzTag* tag) {
    std::erase_if(Tags, [tag](const auto& t) { return t.get() == tag; });
}

// --- Teral -------------------------------------------------------------------

TzDeviceTeral::TzDeviceTeral() {
    AddInspParam("Протокол", std::string("Teral"), true, true);
    AddInspParam("Адрес", DevAddr, true);
    AddInspParam("Тип", DevType, true, true);
    AddInspParam("Версия", DevVer, true, true);
    AddInspParam("Период опроса, мсек", DevFreq, true);
}

void TzDeviceTeral::VarsToKeys() {
    // KeysToVars reads back only address and period, so the type and version rows never flow into
    // the device.
    setRow(2, DevAddr);
    setRow(3, DevType);
    setRow(4, DevVer);
    setRow(5, DevFreq);
}

void TzDeviceTeral::KeysToVars() {
    if (const TzValue* r = row(2)) DevAddr = r->asInt();
    if (const TzValue* r = row(5)) DevFreq = r->asInt();
}

TzTag* TzDeviceTeral::AddTag() {
    auto tag = std::make_unique<TzTagTeral>(this);
    tag->GUID = common::newGuid();
    Tags.push_back(std::move(tag));
    return Tags.back().get();
}

void TzDeviceTeral::SaveTo(xmlrpc::TRpcArray& list) {
    // Rebuilt on every save: DevName "A" at address 5 gives "A (Addr.5)".
    OpcName = DevName;
    OpcName += " (Addr.";
    OpcName += std::to_string(DevAddr);
    OpcName += ")";
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItem("Addr", DevAddr);
    s->AddItem("Name", DevName);
    s->AddItem("Type", DevType);
    s->AddItem("Ver", DevVer);
    s->AddItem("Freq", DevFreq);
    auto tags = std::make_shared<xmlrpc::TRpcArray>();
    for (const auto& t : Tags) t->SaveTo(*tags);
    s->AddItem("tags", tags);
    auto slaves = std::make_shared<xmlrpc::TRpcArray>();
    // Each slave runs this same method, so the whole subtree nests inside this struct.
    for (const auto& d : Slaves) d->SaveTo(*slaves);
    s->AddItem("slaves", slaves);
    list.AddItem(s);
}

bool TzDeviceTeral::LoadFrom(pugi::xml_node node, const TemplateList& templates) {
    // All five attributes are required. A missing one fails the load, and fields already read stay
    // overwritten.
    if (!ReadAttrInt(node, "addr", DevAddr) || !ReadAttrInt(node, "type", DevType) ||
        !ReadAttrStr(node, "name", DevName) || !ReadAttrInt(node, "ver", DevVer) ||
        !ReadAttrInt(node, "freq", DevFreq))
        return false;
    const auto tpl = templates.FindTemplate(DevName, DevVer);
    // The template found by name and version builds the tags. Without it, or when it refuses, the
    // load fails.
    if (!tpl || !tpl->AssignTo(this)) return false;
    for (pugi::xml_node e = node.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element) continue;
        std::int32_t id = 0;
        // Children without an id, or whose id matches no tag, are skipped. A matching tag that
        // fails to load fails the whole device.
        if (!ReadAttrInt(e, "id", id)) continue;
        TzTag* tag = GetTagByID(id);
        if (tag != nullptr && !tag->LoadFrom(e)) return false;
    }
    // Only a complete load refreshes the rows and marks the device good.
    VarsToKeys();
    IsGood = true;
    return true;
}

TzDevice* TzDeviceTeral::AddSlave(std::int32_t addr) {
    // A taken address is replaced by the lowest free one: with slaves at 1 and 2, asking for 2
    // gives 3. The result is null only when the address is taken and 1..127 are full. An unused
    // address is kept as asked.
    if (FindSlave(addr) != nullptr && !FindFreeSlaveAddr(addr)) return nullptr;
    auto d = std::make_unique<TzDeviceTeral>();
    d->DevAddr = addr;
    // The slave takes this device's port and line, and Master makes IsSlave true.
    d->Port = Port;
    d->DevLine = DevLine;
    d->Master = this;
    d->VarsToKeys();
    Slaves.push_back(std::move(d));
    return Slaves.back().get();
}

// --- Modbus ------------------------------------------------------------------

TzDeviceModbus::TzDeviceModbus() {
    AddInspParam("Протокол", std::string("Modbus"), true, true);
    AddInspParam("Адрес", DevAddr, true);
    AddInspParam("Версия", DevVer, true, true);
    AddInspParam("Период опроса, мсек", DevFreq, true);
}

void TzDeviceModbus::VarsToKeys() {
    // With no type row here, version sits at row 3 and period at row 4.
    setRow(2, DevAddr);
    setRow(3, DevVer);
    setRow(4, DevFreq);
}

void TzDeviceModbus::KeysToVars() {
    if (const TzValue* r = row(2)) DevAddr = r->asInt();
    if (const TzValue* r = row(4)) DevFreq = r->asInt();
}

TzTag* TzDeviceModbus::AddTag() {
    auto tag = std::make_unique<TzTagModbus>(this);
    tag->GUID = common::newGuid();
    Tags.push_back(std::move(tag));
    return Tags.back().get();
}

bool TzDeviceModbus::SaveTo(pugi::xml_node parent) const {
    // Writes no type attribute and no slaves; LoadFrom reads back the same four attributes.
    pugi::xml_node e = parent.append_child("device");
    e.append_attribute("addr").set_value(std::to_string(DevAddr).c_str());
    e.append_attribute("name").set_value(DevName.c_str());
    e.append_attribute("ver").set_value(std::to_string(DevVer).c_str());
    e.append_attribute("freq").set_value(std::to_string(DevFreq).c_str());
    for (const auto& t : Tags) t->SaveTo(e);
    return true;
}

bool TzDeviceModbus::LoadFrom(pugi::xml_node node, const TemplateList&) {
    if (!ReadAttrInt(node, "addr", DevAddr) || !ReadAttrStr(node, "name", DevName) ||
        !ReadAttrInt(node, "ver", DevVer) || !ReadAttrInt(node, "freq", DevFreq))
        return false;
    for (pugi::xml_node e = node.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element) continue;
        // Each element child becomes a new tag appended after any existing ones, and the template
        // list is not used.
        TzTag* tag = AddTag();
        if (!tag->LoadFrom(e)) return false;
    }
    VarsToKeys();
    IsGood = true;
    return true;
}

}  // namespace linecraft
