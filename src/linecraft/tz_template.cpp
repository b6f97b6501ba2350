/*
 * Reads device templates from XML files, keeps them in a TemplateList and builds a device's tags
 * from one of them. TemplateList::loadFile checks the root and its proto, name and ver, then
 * creates a Teral (proto 1) or Modbus (proto 3) template. That template's LoadFromXml fills Tags
 * through LoadTag, one tag per child element. AssignTo clears the device's tags, copies the
 * template's fields and tags into it and points the device's weak Template link back, keeping
 * Ready false while it works. Only a Modbus template is written back: document() flattens its tags
 * into one XML text and SaveToFile replaces the file with it.
 */
#include "linecraft/tz_template.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "common/xml_doc.h"
#include "linecraft/conf_utils.h"
#include "linecraft/tz_device.h"
#include "platform/ascii_text.h"
#include "platform/atomic_file.h"

namespace linecraft {
namespace {

// Modbus templates nest groups a level or two; deeper is not a template.
constexpr int kMaxGroupDepth = 16;
// A count sizes the device's value arrays.
constexpr std::int64_t kMaxTemplateCount = 65535;

// Prints the element and its children with a two-space indent as UTF-8 text; LoadFromXml keeps
// this text in aXML.
std::string elementText(pugi::xml_node node) {
    std::ostringstream os;
    node.print(os, "  ", pugi::format_default, pugi::encoding_utf8);
    return std::move(os).str();
}

void setIntAttr(pugi::xml_node e, const char* name, std::int32_t v) {
    e.append_attribute(name).set_value(std::to_string(v).c_str());
}

// Declared here because TzTemplateModbus::LoadTag calls it, while its definition sits in the
// second anonymous namespace further down.
bool loadModbusTag(TzTemplateModbus& t, pugi::xml_node node, int depth);

}  // namespace

// --- TzTemplate --------------------------------------------------------------

void TzTemplate::RemoveTag(const TzTag* aTag) {
    // Matches by address only. Erasing the owning unique_ptr frees the tag, and a tag this
    // template does not hold leaves Tags as it is.
    std::erase_if(Tags, [aTag](const auto& t) { return t.get() == aTag; });
}

// The base writes nothing and reports failure; only TzTemplateModbus overrides this.
bool TzTemplate::SaveToFile(const std::filesystem::path&) { return false; }

// Collects every tag ID into a set, then steps up from aStartID to the first free one. With IDs 1,
// 2 and 4, GenID(1) returns 3 and GenID(4) returns 5. The step stops at the largest int32 value
// even when that value is taken.
std::int32_t TzTemplate::GenID(std::int32_t aStartID) const {
    std::set<std::int32_t> used;
    for (const auto& t : Tags) used.insert(t->ID);
    std::int32_t id = aStartID;
    while (used.count(id) != 0 && id < 2147483647) ++id;
    return id;
}

// --- Teral -------------------------------------------------------------------

TzTemplateTeral::TzTemplateTeral() {
    // Protocol 1 is the value loadFile maps to this class.
    aProtokol = 1;
    aName = "Unknown";
    AddInspParam("Название", aName, true);
    AddInspParam("Тип", aType, true);
    AddInspParam("Версия", aVer, true);
    // The four count rows are limited to 0..kMaxTemplateCount because AssignTo sizes the device's
    // value arrays from these counts.
    for (const char* key : {"Аналог. вх.", "Аналог. вых.", "Дискр. вх.", "Дискр. вых."}) {
        TzValue& v = AddInspParam(key, std::int32_t{0}, true);
        v.MinInt = 0;
        v.MaxInt = kMaxTemplateCount;
    }
}

// The row numbers here must match the ones KeysToVars reads back.
void TzTemplateTeral::VarsToKeys() {
    setRow(1, aName);
    setRow(2, aType);
    setRow(3, aVer);
    setRow(4, AICount);
    setRow(5, AOCount);
    setRow(6, DICount);
    setRow(7, DOCount);
}

void TzTemplateTeral::KeysToVars() {
    // A missing row leaves its field as it was.
    if (const TzValue* r = row(1)) aName = r->asText();
    if (const TzValue* r = row(2)) aType = r->asInt();
    if (const TzValue* r = row(3)) aVer = r->asInt();
    if (const TzValue* r = row(4)) AICount = r->asInt();
    if (const TzValue* r = row(5)) AOCount = r->asInt();
    if (const TzValue* r = row(6)) DICount = r->asInt();
    if (const TzValue* r = row(7)) DOCount = r->asInt();
}

TzTag* TzTemplateTeral::AddTag() {
    Tags.push_back(std::make_unique<TzTagTempTeral>(this));
    return Tags.back().get();
}

bool TzTemplateTeral::LoadFromXml(pugi::xml_node root) {
    // Without an integer type attribute, the template is left untouched and loadFile refuses the
    // file; this check runs before Tags is cleared.
    if (!ReadAttrInt(root, "type", aType)) return false;
    Tags.clear();
    // The counts restart from zero because each LoadTag adds to them.
    AICount = AOCount = DICount = DOCount = 0;
    for (pugi::xml_node e = root.first_child(); e; e = e.next_sibling())
        if (e.type() == pugi::node_element) LoadTag(e);
    aXML = elementText(root);
    VarsToKeys();
    return true;
}

bool TzTemplateTeral::LoadTag(pugi::xml_node node) {
    std::string type, name;
    std::int32_t id = 0, indx = 0, datasize = 0, datatype = 0;
    // All six attributes are required; a refused node adds no tag and changes no count.
    if (!ReadAttrStr(node, "type", type) || !ReadAttrInt(node, "id", id) ||
        !ReadAttrStr(node, "name", name) || !ReadAttrInt(node, "indx", indx) ||
        !ReadAttrInt(node, "datasize", datasize) || !ReadAttrInt(node, "datatype", datatype))
        return false;
    // Element names compare in ASCII lower case, so Input and INPUT both count as input.
    const std::string element = platform::toLowerAscii(node.name());
    // This is a substring test. On an input element, a type of "analog_x" adds to AICount, and a
    // type holding both words adds to AICount and DICount.
    const bool analog = type.find("analog") != std::string::npos;
    const bool discret = type.find("discret") != std::string::npos;
    if (element == "input") {
        if (analog) ++AICount;
        if (discret) ++DICount;
    } else if (element == "output") {
        if (analog) ++AOCount;
        if (discret) ++DOCount;
    } else if (element != "tag") {
        return false;
    }
    // The cast relies on this class's AddTag always creating a TzTagTempTeral.
    auto* tag = static_cast<TzTagTempTeral*>(AddTag());
    tag->Direction = element;
    tag->aType = type;
    tag->ID = id;
    tag->OPCName = name;
    tag->Index = indx;
    tag->CmdIndex = indx;
    tag->DataSize = datasize;
    tag->DataType = datatype;
    // These two results are not checked, so canwrite and mem are optional attributes.
    ReadAttrBool(node, "canwrite", tag->CanWrite);
    ReadAttrInt(node, "mem", tag->MemMode);
    tag->VarsToKeys();
    return true;
}

std::int32_t TzTemplateTeral::GetImgIndex() const {
    // Maps aType to an image index: 2 gives 4, 3 gives 3, 8 and 34 give 2, 32 gives 0, and every
    // other type gives 8.
    switch (aType) {
        case 2: return 4;
        case 3: return 3;
        case 8:
        case 34: return 2;
        case 32: return 0;
        default: return 8;
    }
}

bool TzTemplateTeral::AssignTo(TzDevice* aDevice) {
    if (aDevice == nullptr) return false;
    // weak_from_this yields an empty link unless a shared_ptr holds the template, as TemplateList
    // does.
    aDevice->Template = weak_from_this();
    // Ready stays false until every tag is copied. The early false returns below leave it false,
    // with the tags added so far still on the device.
    aDevice->Ready = false;
    aDevice->ClearTags();
    aDevice->DevName = aName;
    aDevice->DevVer = aVer;
    aDevice->DevType = aType;
    // Only a Teral device gets value arrays, one zeroed slot per count, and a negative count gives
    // an empty array. For example, AICount 3 makes AIs {0, 0, 0}.
    if (auto* d = dynamic_cast<TzDeviceTeral*>(aDevice)) {
        d->AIs.assign(static_cast<std::size_t>(std::max(AICount, 0)), 0.0);
        d->AOs.assign(static_cast<std::size_t>(std::max(AOCount, 0)), 0.0);
        d->DIs.assign(static_cast<std::size_t>(std::max(DICount, 0)), 0);
        d->DOs.assign(static_cast<std::size_t>(std::max(DOCount, 0)), 0);
        d->AICount = AICount;
        d->AOCount = AOCount;
        d->DICount = DICount;
        d->DOCount = DOCount;
    }
    for (const auto& source : Tags) {
        const auto* s = dynamic_cast<const TzTagTempTeral*>(source.get());
        // A tag of another class in a Teral template stops the copy and returns false.
        if (s == nullptr) return false;
        TzTag* tag = aDevice->AddTag();
        if (tag == nullptr) return false;
        tag->OPCName = s->OPCName;
        tag->aType = s->aType;
        tag->Direction = s->Direction;
        tag->ID = s->ID;
        tag->Index = s->Index;
        tag->Radius = s->Radius;
        tag->MinValue = s->MinValue;
        tag->MaxValue = s->MaxValue;
        tag->Enabled = s->Enabled;
        tag->CmdIndex = s->CmdIndex;
        tag->DataSize = s->DataSize;
        tag->DataType = s->DataType;
        tag->CanWrite = s->CanWrite;
        if (auto* t = dynamic_cast<TzTagTeral*>(tag)) t->MemMode = s->MemMode;
        // Every type except "any" gets Index appended to the address AddTag gave the new tag, so
        // an address "X" with Index 5 becomes "X5".
        if (s->aType != "any") tag->OPCAddr += std::to_string(s->Index);
        tag->VarsToKeys();
    }
    // The device's rows are refreshed once all tags exist, and only then is Ready set.
    aDevice->VarsToKeys();
    aDevice->Ready = true;
    return true;
}

// --- Modbus ------------------------------------------------------------------

TzTemplateModbus::TzTemplateModbus() {
    aProtokol = 3;
    AddInspParam("Название", aName, true, true);
    AddInspParam("Версия", aVer, true, true);
}

void TzTemplateModbus::VarsToKeys() {
    setRow(1, aName);
    setRow(2, aVer);
}

TzTag* TzTemplateModbus::AddTag() {
    Tags.push_back(std::make_unique<TzTagTempModbus>(this));
    return Tags.back().get();
}

void TzTemplateModbus::Sort() {
    // A tag that is not a TzTagModbus sorts as register 0. stable_sort keeps file order among
    // equal registers, so registers 5a, 2, 5b become 2, 5a, 5b.
    std::stable_sort(Tags.begin(), Tags.end(), [](const auto& a, const auto& b) {
        const auto* ma = dynamic_cast<const TzTagModbus*>(a.get());
        const auto* mb = dynamic_cast<const TzTagModbus*>(b.get());
        const std::int32_t ra = ma != nullptr ? ma->Reg : 0;
        const std::int32_t rb = mb != nullptr ? mb->Reg : 0;
        return ra < rb;
    });
}

namespace {

bool loadModbusTag(TzTemplateModbus& t, pugi::xml_node node, int depth) {
    // A group element, in any letter case, adds no tag of its own. Its element children load one
    // level deeper, and the first child that fails stops the group and returns false. Any other
    // element becomes a tag, whatever its name.
    if (platform::iequals(node.name(), "group")) {
        // Top-level children have depth 0, so groups nested kMaxGroupDepth levels deep are
        // refused.
        if (depth >= kMaxGroupDepth) return false;
        for (pugi::xml_node e = node.first_child(); e; e = e.next_sibling())
            if (e.type() == pugi::node_element && !loadModbusTag(t, e, depth + 1)) return false;
        return true;
    }
    // A tag that does not load stays with what was read.
    return t.AddTag()->LoadFrom(node);
}

}  // namespace

bool TzTemplateModbus::LoadTag(pugi::xml_node node) { return loadModbusTag(*this, node, 0); }

bool TzTemplateModbus::LoadFromXml(pugi::xml_node root) {
    // No attribute is required here, so this always returns true; tags that fail are skipped just
    // as in the Teral loader.
    Tags.clear();
    for (pugi::xml_node e = root.first_child(); e; e = e.next_sibling())
        if (e.type() == pugi::node_element) LoadTag(e);
    aXML = elementText(root);
    VarsToKeys();
    return true;
}

// A negative ImgIndx, such as the default -1, falls back to image 8.
std::int32_t TzTemplateModbus::GetImgIndex() const { return ImgIndx < 0 ? 8 : ImgIndx; }

bool TzTemplateModbus::AssignTo(TzDevice* aDevice) {
    if (aDevice == nullptr) return false;
    aDevice->Template = weak_from_this();
    aDevice->Ready = false;
    aDevice->ClearTags();
    aDevice->DevName = aName;
    aDevice->DevVer = aVer;
    for (const auto& source : Tags) {
        auto* s = dynamic_cast<TzTagModbus*>(source.get());
        // Tags of another class are skipped here, whereas the Teral copy stops on them.
        if (s == nullptr) continue;
        // Runs on the template's own tag so that the five display texts copied below are current;
        // this changes the template as well as the device.
        s->DoKeyNames();
        TzTag* tag = aDevice->AddTag();
        if (tag == nullptr) return false;
        tag->OPCName = s->OPCName;
        // Register fields are copied only when the device created a Modbus tag; the common fields
        // below are copied either way.
        if (auto* m = dynamic_cast<TzTagModbus*>(tag)) {
            m->Reg = s->Reg;
            m->RegType = s->RegType;
            m->ValType = s->ValType;
            m->ReadCmd = s->ReadCmd;
            m->WriteCmd = s->WriteCmd;
            m->Order = s->Order;
            m->BitPos = s->BitPos;
            m->SegSize = s->SegSize;
            m->Offset = s->Offset;
            m->RegTypeAZ = s->RegTypeAZ;
            m->ValTypeAZ = s->ValTypeAZ;
            m->OrderAZ = s->OrderAZ;
            m->ReadCmdAZ = s->ReadCmdAZ;
            m->WriteCmdAZ = s->WriteCmdAZ;
        }
        tag->CanRead = s->CanRead;
        tag->CanWrite = s->CanWrite;
        tag->DataType = s->DataType;
        tag->DataSize = s->DataSize;
        tag->ID = s->ID;
        tag->Index = s->Index;
        tag->Radius = s->Radius;
        tag->MinValue = s->MinValue;
        tag->MaxValue = s->MaxValue;
        tag->Enabled = s->Enabled;
        tag->CmdIndex = s->CmdIndex;
        tag->VarsToKeys();
    }
    aDevice->VarsToKeys();
    aDevice->Ready = true;
    return true;
}

// Builds a fresh document: a declaration, a template root carrying proto, name and ver, and one
// tag element per Modbus tag in Tags order. Groups read from a file therefore come back flat.
std::string TzTemplateModbus::document() const {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node root = doc.append_child("template");
    setIntAttr(root, "proto", aProtokol);
    root.append_attribute("name").set_value(aName.c_str());
    setIntAttr(root, "ver", aVer);
    for (const auto& t : Tags) {
        const auto* m = dynamic_cast<const TzTagModbus*>(t.get());
        if (m == nullptr) continue;
        pugi::xml_node e = root.append_child("tag");
        setIntAttr(e, "id", m->ID);
        setIntAttr(e, "reg", m->Reg);
        e.append_attribute("name").set_value(m->OPCName.c_str());
        setIntAttr(e, "regtype", m->RegType);
        setIntAttr(e, "valtype", m->ValType);
        setIntAttr(e, "order", m->Order);
        setIntAttr(e, "segsize", m->SegSize);
        setIntAttr(e, "offset", m->Offset);
        setIntAttr(e, "datasize", m->DataSize);
        setIntAttr(e, "datatype", m->DataType);
        // The read and write attributes carry command numbers and appear only when the tag can
        // read or write.
        if (m->CanRead) setIntAttr(e, "read", m->ReadCmd);
        if (m->CanWrite) setIntAttr(e, "write", m->WriteCmd);
        e.append_attribute("min").set_value(formatDouble(m->MinValue).c_str());
        e.append_attribute("max").set_value(formatDouble(m->MaxValue).c_str());
        e.append_attribute("def").set_value(formatDouble(m->DefValue).c_str());
        // The hint is written untrimmed, but only when it holds more than blanks.
        const std::string_view hint = platform::trim(m->Hint, platform::kBlanks);
        if (!hint.empty()) e.append_attribute("hint").set_value(m->Hint.c_str());
    }
    std::ostringstream os;
    doc.save(os, "  ", pugi::format_default, pugi::encoding_utf8);
    return std::move(os).str();
}

bool TzTemplateModbus::SaveToFile(const std::filesystem::path& aFilename) {
    // A blank argument keeps the stored Filename; a non-blank one replaces it for this save and
    // later ones.
    if (!platform::trim(aFilename.string(), platform::kBlanks).empty()) Filename = aFilename;
    // With no name from either source, nothing is written.
    if (platform::trim(Filename.string(), platform::kBlanks).empty()) return false;
    std::error_code ec;
    platform::writeFileAtomically(Filename, document(), ec);
    // The result depends only on whether Filename exists afterwards.
    return std::filesystem::exists(Filename, ec);
}

// --- TemplateList ------------------------------------------------------------

std::shared_ptr<TzTemplate> TemplateList::FindTemplate(const std::string& aName, std::int32_t aVer) const {
    // Linear search; the first match in load order wins.
    for (const auto& t : items_)
        if (t->aName == aName && t->aVer == aVer) return t;
    return nullptr;
}

void TemplateList::remove(const TzTemplate* t) {
    // Dropping the list's shared_ptr lets the devices' weak Template links expire once no other
    // owner remains.
    std::erase_if(items_, [t](const auto& p) { return p.get() == t; });
}

std::shared_ptr<TzTemplate> TemplateList::loadFile(const std::filesystem::path& file, std::string* why) {
    // Sets why only when the caller passed it, and always yields null.
    auto refuse = [why](std::string reason) -> std::shared_ptr<TzTemplate> {
        if (why != nullptr) *why = std::move(reason);
        return nullptr;
    };
    std::error_code ec;
    // The checks run in this order, and a refusal at any of them leaves the list unchanged.
    if (!std::filesystem::is_regular_file(file, ec)) return refuse("файл не найден");
    common::XmlDocument doc;
    common::XmlProblem problem;
    if (!common::loadXmlFile(file, doc, &problem)) return refuse(problem.text());
    const pugi::xml_node root = common::rootElement(doc.doc);
    if (platform::toLowerAscii(root.name()) != "template") return refuse("корневой элемент не template");
    std::int32_t proto = 0, ver = 0;
    std::string name;
    if (!ReadAttrInt(root, "proto", proto) || !ReadAttrStr(root, "name", name) ||
        !ReadAttrInt(root, "ver", ver))
        return refuse("у элемента template нет целых proto и ver или нет name");
    // A duplicate, with exact name and version, is refused before the protocol is looked at.
    if (FindTemplate(name, ver)) return refuse("такой шаблон уже загружен");
    std::shared_ptr<TzTemplate> t;
    if (proto == 1) t = std::make_shared<TzTemplateTeral>();
    else if (proto == 3) t = std::make_shared<TzTemplateModbus>();
    else {
        std::string reason = "неизвестный протокол ";
        reason += std::to_string(proto);
        return refuse(reason);
    }
    t->Filename = file;
    t->aProtokol = proto;
    t->aName = name;
    t->aVer = ver;
    // The rows are filled before loading; LoadFromXml refreshes them again on success.
    t->VarsToKeys();
    // Only a Teral template can fail here, when its root lacks an integer type.
    if (!t->LoadFromXml(root)) return refuse("нет целого type у шаблона Teral");
    // The template joins the list only after it has loaded.
    items_.push_back(t);
    return t;
}

}  // namespace linecraft
