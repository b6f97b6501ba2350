/*
 * Loads, queries and saves XML documents held in pugixml, reporting problems as Russian messages
 * with line numbers. parseXmlBytes picks the encoding (UTF-16 by byte-order mark, otherwise UTF-8
 * or Windows-1251 from the declaration or from whether the bytes are valid UTF-8). It keeps the
 * decoded text so that parser offsets can be turned into lines, and accepts only one root element.
 * serializeXml writes the document back in the 8-bit encoding it was read in, adjusting the
 * declaration to match, and the attribute helpers find names case-insensitively and parse values
 * strictly.
 */
#include "common/xml_doc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "platform/ascii_text.h"
#include "platform/atomic_file.h"
#include "platform/cp1251.h"

namespace common {
namespace {

// The encoding named by the XML declaration of 8-bit bytes, lower-cased,
// or empty.
std::string declaredEncoding(std::string_view bytes) {
    // Only a declaration at the very start counts, and the search stops at the first "?>". For
    // example, <?xml version="1.0" encoding='Windows-1251'?> gives "windows-1251", each quote kind
    // being closed by its own kind.
    if (bytes.substr(0, 5) != "<?xml") return {};
    const auto end = bytes.find("?>");
    if (end == std::string_view::npos) return {};
    const std::string decl = platform::toLowerAscii(bytes.substr(0, end));
    const auto at = decl.find("encoding");
    if (at == std::string::npos) return {};
    auto q = decl.find_first_of("\"'", at);
    if (q == std::string::npos) return {};
    const auto close = decl.find(decl[q], q + 1);
    if (close == std::string::npos) return {};
    return decl.substr(q + 1, close - q - 1);
}

bool isUtf16Marked(std::string_view b) noexcept {
    return b.size() >= 2 && ((static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE) ||
                             (static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF));
}

// The parser's verdict in Russian, with its own words after it so that
// nothing it said is lost.
std::string parseStatusText(const pugi::xml_parse_result& r) {
    const char* ru = "ошибка разбора XML";
    switch (r.status) {
        case pugi::status_out_of_memory: ru = "недостаточно памяти"; break;
        case pugi::status_unrecognized_tag: ru = "нераспознанная разметка"; break;
        case pugi::status_bad_pi: ru = "ошибка в объявлении XML или инструкции обработки"; break;
        case pugi::status_bad_comment: ru = "ошибка в комментарии"; break;
        case pugi::status_bad_cdata: ru = "ошибка в секции CDATA"; break;
        case pugi::status_bad_doctype: ru = "ошибка в объявлении типа документа"; break;
        case pugi::status_bad_pcdata: ru = "ошибка в тексте элемента"; break;
        case pugi::status_bad_start_element: ru = "ошибка в открывающем теге элемента"; break;
        case pugi::status_bad_attribute: ru = "ошибка в атрибуте"; break;
        case pugi::status_bad_end_element: ru = "ошибка в закрывающем теге элемента"; break;
        case pugi::status_end_element_mismatch: ru = "закрывающий тег не соответствует открывающему"; break;
        case pugi::status_no_document_element: ru = "нет корневого элемента"; break;
        default: break;
    }
    return std::string(ru) + " (" + r.description() + ")";
}

}  // namespace


std::string XmlProblem::text() const {
    // A line of 0 or less means no position, so only the reason is shown.
    if (line <= 0) return reason;
    return "строка " + std::to_string(line) + ": " + reason;
}

int lineAtOffset(std::string_view text, std::ptrdiff_t offset) {
    if (offset < 0 || text.empty()) return 0;
    const std::size_t end = std::min(static_cast<std::size_t>(offset), text.size());
    int line = 1;
    for (std::size_t i = 0; i < end; ++i)
        if (text[i] == '\n') ++line;
    return line;
}

int lineOf(const XmlDocument& doc, pugi::xml_node node) {
    if (!node) return 0;
    return lineAtOffset(doc.text, node.offset_debug());
}

std::string fileAndLine(const std::filesystem::path& file, int line) {
    std::string out = "файл " + file.string();
    if (line > 0) out += ", строка " + std::to_string(line);
    return out;
}

bool parseXmlBytes(std::string_view bytes, XmlDocument& out, XmlProblem* problem) {
    out.doc.reset();
    out.cp1251 = false;
    out.text.clear();
    auto refuse = [&](int line, std::string reason) {
        if (problem) *problem = XmlProblem{line, std::move(reason)};
        out.doc.reset();
        return false;
    };
    if (bytes.size() > kMaxDocumentSize)
        return refuse(0, "документ больше " + std::to_string(kMaxDocumentSize / (1024 * 1024)) + " МБ");
    pugi::xml_parse_result r;
    const unsigned options = pugi::parse_default | pugi::parse_declaration;
    if (isUtf16Marked(bytes)) {
        r = out.doc.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_auto);
    } else {
        std::string_view body = bytes;
        // A UTF-8 byte-order mark is dropped before the declaration check, which needs "<?xml" at
        // offset 0.
        if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
        const std::string declared = declaredEncoding(body);
        // A declaration naming 1251 wins; otherwise bytes that are not valid UTF-8, such as a lone
        // byte above 0x7F, mark the file as Windows-1251. Either way pugixml is given UTF-8 text.
        const bool is1251 = declared.find("1251") != std::string::npos ||
                            (!platform::cp1251::isValidUtf8(body));
        out.text = is1251 ? platform::cp1251::decode(body) : std::string(body);
        out.cp1251 = is1251;
        r = out.doc.load_buffer(out.text.data(), out.text.size(), options, pugi::encoding_utf8);
    }
    if (!r) return refuse(lineAtOffset(out.text, r.offset), parseStatusText(r));
    // A document has exactly one root element; the DOM would take a
    // fragment of several.
    pugi::xml_node second;
    int roots = 0;
    // second records the element at which the count reaches 2, so the message names the first
    // extra root: <a/><b/><c/> reports <b>.
    for (pugi::xml_node n = out.doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && ++roots == 2) second = n;
    if (roots == 0) return refuse(0, "нет корневого элемента");
    if (roots > 1)
        return refuse(lineOf(out, second), std::string("второй корневой элемент <") + second.name() +
                                               ">: у документа может быть только один");
    return true;
}

bool loadXmlFile(const std::filesystem::path& path, XmlDocument& out, XmlProblem* problem) {
    std::string bytes;
    std::error_code ec;
    if (!platform::readWholeFile(path, kMaxDocumentSize, bytes, ec)) {
        if (problem) *problem = XmlProblem{0, "не удалось прочитать: " + ec.message()};
        return false;
    }
    return parseXmlBytes(bytes, out, problem);
}

// Takes a non-const document because it may add or change the declaration before saving.
std::string serializeXml(XmlDocument& d) {
    pugi::xml_node decl;
    for (pugi::xml_node n = d.doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_declaration) {
            decl = n;
            break;
        }
    if (!decl && d.cp1251) {
        // Windows-1251 bytes must say so, or the next reader takes them for
        // UTF-8.
        decl = d.doc.prepend_child(pugi::node_declaration);
        decl.append_attribute("version").set_value("1.0");
    }
    if (decl) {
        pugi::xml_attribute enc = findAttr(decl, "encoding");
        // An existing encoding attribute is left as written for Windows-1251 documents but forced
        // to UTF-8 otherwise, since UTF-16 input is saved as UTF-8 too.
        if (d.cp1251 && !enc) decl.append_attribute("encoding").set_value("windows-1251");
        if (enc && !d.cp1251) enc.set_value("UTF-8");
    }
    std::ostringstream os;
    d.doc.save(os, "  ", pugi::format_default, pugi::encoding_utf8);
    std::string text = std::move(os).str();
    if (d.cp1251) return platform::cp1251::encode(text);
    return text;
}

pugi::xml_node rootElement(const pugi::xml_document& doc) { return doc.document_element(); }

pugi::xml_attribute findAttr(pugi::xml_node node, std::string_view name) {
    // Names match case-insensitively and the first match wins, so looking up "ID" finds id="1".
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (platform::iequals(a.name(), name)) return a;
    return {};
}

std::optional<std::string> attrText(pugi::xml_node node, std::string_view name) {
    const pugi::xml_attribute a = findAttr(node, name);
    if (!a) return std::nullopt;
    return std::string(a.value());
}

std::optional<int> parseIntText(std::string_view text) {
    text = platform::trim(text, platform::kBlanks);
    // Surrounding blanks are trimmed and one "+" is dropped; the whole rest must be a number, so "
    // +42 " gives 42 while "4x", "++1", an empty text or a value outside int range give nullopt.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

std::optional<double> parseDoubleText(std::string_view text) {
    text = platform::trim(text, platform::kBlanks);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

std::optional<bool> parseBoolText(std::string_view text) {
    text = platform::trim(text, platform::kBlanks);
    if (platform::iequals(text, "true")) return true;
    if (platform::iequals(text, "false")) return false;
    // Any number counts, non-zero meaning true: "TRUE" and "2" give true, "0.0" gives false, and
    // "yes" gives nullopt.
    if (const auto n = parseDoubleText(text)) return *n != 0;
    return std::nullopt;
}

std::optional<int> attrInt(pugi::xml_node node, std::string_view name) {
    const pugi::xml_attribute a = findAttr(node, name);
    if (!a) return std::nullopt;
    return parseIntText(a.value());
}

std::optional<bool> attrBool(pugi::xml_node node, std::string_view name) {
    const pugi::xml_attribute a = findAttr(node, name);
    if (!a) return std::nullopt;
    return parseBoolText(a.value());
}

std::optional<double> attrDouble(pugi::xml_node node, std::string_view name) {
    const pugi::xml_attribute a = findAttr(node, name);
    if (!a) return std::nullopt;
    return parseDoubleText(a.value());
}

void setAttr(pugi::xml_node node, std::string_view name, std::string_view value) {
    pugi::xml_attribute a = findAttr(node, name);
    // A new attribute takes the name as given; an existing one keeps its own spelling of the name.
    if (!a) a = node.append_attribute(std::string(name).c_str());
    a.set_value(std::string(value).c_str());
}

std::string formatDecimal4(double value) {
    // e.g. 2.50004 rounds to 2.5, prints as "2.5000" and is cut to "2.5"; 3 becomes "3"; -0.00004
    // rounds to -0, which is turned into 0, so the result is "0".
    double r = std::round(value * 10000.0) / 10000.0;
    if (r == 0) r = 0;  // no "-0"
    char buf[64];
    const auto [p, ec] = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 4);
    if (ec != std::errc()) return "0";
    std::string s(buf, p);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace common
