/*
 * Small helpers for the configurator. They read XML attributes through the common readers and read
 * typed members of XML-RPC structs. They also decode offset wire values, format limit columns, and
 * format and parse hexadecimal access masks. The last two join message parts and flatten text to
 * one line. Every reader reports failure by returning false and writes its target only on success.
 */
#include "linecraft/conf_utils.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/xml_doc.h"
#include "linecraft/insp_object.h"
#include "platform/ascii_text.h"
#include "platform/cp1251.h"

namespace linecraft {

bool ReadAttrInt(pugi::xml_node node, std::string_view name, std::int32_t& out) {
    const auto v = common::attrInt(node, name);
    if (!v) return false;
    out = *v;
    return true;
}

bool ReadAttrStr(pugi::xml_node node, std::string_view name, std::string& out) {
    const auto v = common::attrText(node, name);
    if (!v) return false;
    out = *v;
    return true;
}

bool ReadAttrBool(pugi::xml_node node, std::string_view name, bool& out) {
    const auto v = common::attrBool(node, name);
    if (!v) return false;
    out = *v;
    return true;
}

bool ReadAttrFloat(pugi::xml_node node, std::string_view name, double& out) {
    const auto v = common::attrDouble(node, name);
    // Infinity and NaN are refused, so a document can never put them into a limit.
    if (!v || !std::isfinite(*v)) return false;
    out = *v;
    return true;
}

namespace {

const xmlrpc::TRpcStructItem* member(const xmlrpc::IRpcStruct& s, std::string_view key,
                                     xmlrpc::TDataType kind) {
    // An empty struct handle, a missing key and a member of another kind all give nullptr.
    if (!s) return nullptr;
    const int i = s->IndexOf(key);
    if (i < 0) return nullptr;
    const auto& item = s->Items(i);
    return item.DataType() == kind ? &item : nullptr;
}

}  // namespace

bool GetRpcMember(const xmlrpc::IRpcStruct& aStruct, std::string_view aKey, xmlrpc::TDataType aKind,
                  std::int32_t& out) {
    // Each numeric overload accepts only its own kind. Asking for an int32 with dtFloat fails
    // without looking the key up.
    if (aKind != xmlrpc::TDataType::dtInteger) return false;
    const auto* m = member(aStruct, aKey, aKind);
    if (m == nullptr) return false;
    out = m->AsInteger();
    return true;
}

bool GetRpcMember(const xmlrpc::IRpcStruct& aStruct, std::string_view aKey, xmlrpc::TDataType aKind,
                  double& out) {
    if (aKind != xmlrpc::TDataType::dtFloat) return false;
    const auto* m = member(aStruct, aKey, aKind);
    if (m == nullptr) return false;
    out = m->AsFloat();
    return true;
}

bool GetRpcMember(const xmlrpc::IRpcStruct& aStruct, std::string_view aKey, xmlrpc::TDataType aKind,
                  bool& out) {
    if (aKind != xmlrpc::TDataType::dtBoolean) return false;
    const auto* m = member(aStruct, aKey, aKind);
    if (m == nullptr) return false;
    out = m->AsBoolean();
    return true;
}

bool GetRpcMember(const xmlrpc::IRpcStruct& aStruct, std::string_view aKey, xmlrpc::TDataType aKind,
                  std::string& out) {
    // The member must have the requested kind. Only dtString and dtBase64 then give text; any
    // other kind falls through to false.
    const auto* m = member(aStruct, aKey, aKind);
    if (m == nullptr) return false;
    try {
        if (aKind == xmlrpc::TDataType::dtString) {
            out = m->AsString();
            return true;
        }
        if (aKind == xmlrpc::TDataType::dtBase64) {
            // The Base64 bytes are Windows-1251 text, turned into UTF-8 here.
            out = platform::cp1251::decode(m->AsBase64Str());
            return true;
        }
    } catch (const std::exception&) {
        return false;  // Base64 that does not decode
    }
    return false;
}

double DecodeOffsetValue(double x) {
    // Rounds half away from zero at 4 decimals. For example, x = kWireOffset + 1.23456 gives v =
    // 12345.6, r = 12346 and 1.2346. x = kWireOffset - 0.00005 gives v = -0.5, r = -1 and -0.0001.
    const double v = (x - kWireOffset) * 10000.0;
    const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    const double out = r / 10000.0;
    // -0.0 compares equal to 0, so a negative result that rounds to zero comes back as +0.0.
    return out == 0 ? 0.0 : out;
}

std::string FormatLimit(double value, double columnEmpty) {
    // The tolerance the tag lists have always compared with.
    auto near = [value](double x) { return std::fabs(value - x) <= std::fabs(x) * 1e-12; };
    if (!std::isfinite(value) || near(kNotSetMax) || near(kNotSetMin) || near(columnEmpty)) return {};
    // "0.0#": at least one and at most two decimals.
    char buf[64];
    // Two decimals, then one trailing zero dropped: 3.50 becomes "3.5", 3.00 becomes "3.0", and
    // 3.25 stays.
    std::snprintf(buf, sizeof buf, "%.2f", value);
    std::string s(buf);
    if (s.size() > 1 && s.back() == '0') s.pop_back();
    // -0.001 prints "-0.00", is trimmed to "-0.0" and becomes "0.0".
    if (s == "-0.0") s = "0.0";
    return s;
}

std::string formatAccessMask(std::uint32_t mask) {
    char buf[16];
    // Upper-case with no padding: 512 gives "200".
    std::snprintf(buf, sizeof buf, "%X", mask);
    return buf;
}

std::optional<std::uint32_t> parseAccessMask(std::string_view text) {
    text = platform::trim(text, platform::kBlanks);
    // More than 8 digits cannot fit 32 bits. This also refuses padded text such as "000000001".
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    // from_chars must consume everything: "1FG", "+1" and "0x1F" all fail, and so do values too
    // large for 32 bits.
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string joinText(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view p : parts) out += p;
    return out;
}

std::string oneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
    return out;
}

}  // namespace linecraft
