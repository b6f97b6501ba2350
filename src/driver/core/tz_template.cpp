/*
 * Builds a device template from an XML document and applies it to devices. parse checks the root
 * and its attributes, keeps the document text, and reads tags according to the proto attribute.
 * Protos 1 and 2 take the root's direct input, output and tag elements with Teral fields, and
 * proto 3 takes Modbus tags, also inside nested groups. AssignTo copies the prototype tags into a
 * device and sizes its value arrays by the counts readTeralTag kept; findTemplate picks the
 * template for a device by protocol, type and version.
 */
#include "driver/core/tz_template.h"

#include "driver/core/tz_device.h"
#include "driver/core/xml_doc.h"
#include "platform/ascii_text.h"
#include "platform/atomic_file.h"
#include "platform/cp1251.h"

namespace driver {
namespace {

// Modbus templates nest groups; deeper than this is not a template.
constexpr int kMaxGroupDepth = 16;

// A tag that lacks any of six required attributes, or has a non-integer one where an integer is
// needed, is skipped; parse does not check the false return.
bool readTeralTag(pugi::xml_node e, TzTemplate& t) {
    const auto type = attrText(e, "type");
    const auto id = attrInt(e, "id");
    const auto name = attrText(e, "name");
    const auto indx = attrInt(e, "indx");
    const auto datasize = attrInt(e, "datasize");
    const auto datatype = attrInt(e, "datatype");
    if (!type || !id || !name || !indx || !datasize || !datatype) return false;
    auto tag = std::make_unique<TzTag>();
    tag->Direction = platform::toLowerAscii(e.name());
    tag->aType = *type;
    tag->ID = *id;
    tag->OPCName = *name;
    tag->Index = *indx;
    // Index and CmdIndex both take indx.
    tag->CmdIndex = *indx;
    tag->DataSize = *datasize;
    tag->DataType = *datatype;
    if (const auto cw = attrBool(e, "canwrite")) tag->CanWrite = *cw;
    if (const auto mem = attrInt(e, "mem")) tag->MemMode = *mem;
    const std::string lt = platform::toLowerAscii(*type);
    // These are substring tests on the lower-cased type, so "Analog" counts too, and a type naming
    // both "analog" and "discret" counts under both.
    const bool analog = lt.find("analog") != std::string::npos;
    const bool discret = lt.find("discret") != std::string::npos;
    // Only input and output tags count; "tag" elements add to none of the arrays.
    if (tag->Direction == "input") {
        if (analog) ++t.AICount;
        if (discret) ++t.DICount;
    } else if (tag->Direction == "output") {
        if (analog) ++t.AOCount;
        if (discret) ++t.DOCount;
    }
    t.Tags.push_back(std::move(tag));
    return true;
}

void readModbusTag(pugi::xml_node e, TzTemplate& t) {
    const auto id = attrInt(e, "id");
    const auto reg = attrInt(e, "reg");
    const auto name = attrText(e, "name");
    const auto regtype = attrInt(e, "regtype");
    const auto valtype = attrInt(e, "valtype");
    const auto order = attrText(e, "order");
    const auto segsize = attrInt(e, "segsize");
    const auto datasize = attrInt(e, "datasize");
    const auto datatype = attrInt(e, "datatype");
    // Nine attributes are required; read, write and offset default to 0.
    if (!id || !reg || !name || !regtype || !valtype || !order || !segsize || !datasize || !datatype)
        return;
    auto tag = std::make_unique<TzTag>();
    tag->Direction = platform::toLowerAscii(e.name());
    tag->ID = *id;
    tag->Reg = *reg;
    tag->OPCName = *name;
    tag->RegType = *regtype;
    tag->ValType = *valtype;
    tag->SetOrder(*order);
    tag->SegSize = *segsize;
    tag->DataSize = *datasize;
    tag->DataType = *datatype;
    tag->ReadCmd = attrInt(e, "read").value_or(0);
    tag->WriteCmd = attrInt(e, "write").value_or(0);
    tag->Offset = attrInt(e, "offset").value_or(0);
    t.Tags.push_back(std::move(tag));
}

void readModbusChildren(pugi::xml_node parent, TzTemplate& t, int depth) {
    for (pugi::xml_node e = parent.first_child(); e; e = e.next_sibling()) {
        if (e.type() != pugi::node_element) continue;
        if (platform::iequals(e.name(), "group")) {
            // The root's children are at depth 0, so up to 16 nested groups are read; a group met
            // at depth 16 is skipped with everything it holds.
            if (depth < kMaxGroupDepth) readModbusChildren(e, t, depth + 1);
        } else {
            readModbusTag(e, t);
        }
    }
}

}  // namespace

std::unique_ptr<TzTemplate> TzTemplate::parse(std::string_view bytes, XmlProblem* problem) {
    XmlDocument doc;
    if (!parseXmlBytes(bytes, doc, problem)) return nullptr;
    const pugi::xml_node root = rootElement(doc.doc);
    // Reports the root's line with the reason and returns null, so each refusal is a single
    // return.
    auto refuse = [&](std::string reason) -> std::unique_ptr<TzTemplate> {
        if (problem) *problem = XmlProblem{lineOf(doc, root), std::move(reason)};
        return nullptr;
    };
    if (!platform::iequals(root.name(), "template"))
        return refuse(std::string("корневой элемент <") + root.name() + ">, ожидался <template>");
    // A required root attribute that is missing or not of its kind.
    auto lacks = [&](const char* name, const char* kind) {
        // Tells a missing attribute apart from one that is present but not of its kind, quoting
        // the given text.
        const auto given = attrText(root, name);
        if (!given) return refuse(std::string("у элемента template нет атрибута ") + name);
        return refuse(std::string("атрибут ") + name + "=\"" + *given + "\" элемента template " + kind);
    };
    auto t = std::make_unique<TzTemplate>();
    const auto proto = attrInt(root, "proto");
    const auto ver = attrText(root, "ver");
    if (!proto) return lacks("proto", "не является целым числом");
    if (!ver) return refuse("у элемента template нет атрибута ver");
    t->aProtokol = *proto;
    t->aVersion = *ver;
    t->aName = attrText(root, "name").value_or("");
    // type is required only when proto is 1; other protocols default it to 0.
    if (*proto == 1) {
        const auto type = attrInt(root, "type");
        if (!type) return lacks("type", "не является целым числом");
        t->aType = *type;
    } else {
        t->aType = attrInt(root, "type").value_or(0);
    }
    // The text is kept as UTF-8: a document read as cp1251 is decoded first.
    t->aXML = doc.cp1251 ? platform::cp1251::decode(bytes) : std::string(bytes);
    // Any other proto still yields a template, but one with no tags.
    if (*proto == 1 || *proto == 2) {
        for (pugi::xml_node e = root.first_child(); e; e = e.next_sibling()) {
            if (e.type() != pugi::node_element) continue;
            if (platform::iequals(e.name(), "input") || platform::iequals(e.name(), "output") || platform::iequals(e.name(), "tag"))
                readTeralTag(e, *t);
        }
    } else if (*proto == 3) {
        readModbusChildren(root, *t, 0);
    }
    return t;
}

std::unique_ptr<TzTemplate> TzTemplate::load(const std::filesystem::path& file, XmlProblem* problem) {
    std::string bytes;
    std::error_code ec;
    if (!platform::readWholeFile(file, kMaxDocumentSize, bytes, ec)) {
        if (problem) *problem = XmlProblem{0, "не удалось прочитать: " + ec.message()};
        return nullptr;
    }
    auto t = parse(bytes, problem);
    // Filename is set only on success.
    if (t) t->Filename = file;
    return t;
}

std::optional<long long> TzTemplate::versionNumber() const {
    long long n = 0;
    int digits = 0;
    for (const char c : aVersion) {
        // Non-digits are skipped: "1.2.3" gives 123, "v10b" gives 10 and "*" gives nothing.
        if (c < '0' || c > '9') continue;
        // At most 15 digits, so n stays below 10^15 and cannot overflow.
        if (++digits > 15) return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (digits == 0) return std::nullopt;
    return n;
}

void TzTemplate::AssignTo(TzDevice& device) const {
    device.ClearTags();
    // The arrays are filled with kEmptyNumber, which the discrete ones also hold exactly as an
    // int32.
    device.AIs.assign(static_cast<std::size_t>(AICount), kEmptyNumber);
    device.AOs.assign(static_cast<std::size_t>(AOCount), kEmptyNumber);
    device.DIs.assign(static_cast<std::size_t>(DICount), static_cast<std::int32_t>(kEmptyNumber));
    device.DOs.assign(static_cast<std::size_t>(DOCount), static_cast<std::int32_t>(kEmptyNumber));
    for (const auto& proto : Tags) {
        TzTag& tag = device.AddTag();
        tag.AssignFrom(*proto);
        // Tags of type "any", compared without case, get no OPCAddr.
        if (!platform::iequals(tag.aType, "any")) tag.OPCAddr = std::to_string(tag.Index);
    }
    // Ready lets the line's device timer start reading the device.
    device.Ready = true;
}

const TzTemplate* findTemplate(const std::vector<std::unique_ptr<TzTemplate>>& templates,
                               int lineType, int devType, int version) {
    // An exact version match in any template wins over a wildcard, whatever the order: with
    // templates "*" then "2.0", version 20 finds "2.0", while version 5 falls back to "*".
    for (const auto& t : templates) {
        if (t->aProtokol != lineType || t->aType != devType) continue;
        const auto n = t->versionNumber();
        if (n && *n == version) return t.get();
    }
    for (const auto& t : templates)
        if (t->aProtokol == lineType && t->aType == devType && t->aVersion == "*") return t.get();
    return nullptr;
}

}  // namespace driver
