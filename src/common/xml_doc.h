#pragma once
// Line and template documents: reading them in whatever encoding the
// configurator or an older installation wrote (UTF-8, UTF-16 with a mark,
// Windows-1251), writing them back in the encoding they came in, and the
// attribute conversions both formats share. The driver and the configurator
// read the same files with it.
//
// A document type declaration is skipped, never read: no external entity
// is fetched and no entity of its own expands, so a hostile document costs
// no more than its bytes (at most kMaxDocumentSize).
//
// Element and attribute names compare ASCII-case-insensitively. An attribute
// that is missing or does not convert counts as missing.

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace common {

// Line and template files are small; anything larger is not one of them.
inline constexpr std::uintmax_t kMaxDocumentSize = 4u * 1024u * 1024u;

struct XmlDocument {
    pugi::xml_document doc;
    // The bytes were Windows-1251 (declared so, or not valid UTF-8): they
    // were decoded for parsing and are encoded back when saved.
    bool cp1251 = false;
    // The UTF-8 text the parser read (empty for UTF-16 input, which the
    // parser converts itself): node offsets count in it, so it turns them
    // into the line numbers a person sees in an editor.
    std::string text;
};

// Why a document was refused, for a person who must mend the file: the
// line (1-based; 0 when unknown) and the reason in Russian, with the XML
// parser's own words where it gave them.
struct XmlProblem {
    int line = 0;
    std::string reason;
    // "строка N: reason", or the reason alone when the line is unknown.
    std::string text() const;
};

// Parses document bytes. False (with the problem) when the bytes are not a
// well-formed document or exceed kMaxDocumentSize.
bool parseXmlBytes(std::string_view bytes, XmlDocument& out, XmlProblem* problem = nullptr);

// Reads and parses a file (at most kMaxDocumentSize bytes).
bool loadXmlFile(const std::filesystem::path& path, XmlDocument& out, XmlProblem* problem = nullptr);

// The 1-based line of an offset into `text`; 0 when the offset is unknown
// (negative) or there is no text.
int lineAtOffset(std::string_view text, std::ptrdiff_t offset);
// The line of a node of `doc` in its source text; 0 when unknown.
int lineOf(const XmlDocument& doc, pugi::xml_node node);

// "файл F, строка N" (or "файл F" without a line): the place a log line
// names so that the file can be found and mended.
std::string fileAndLine(const std::filesystem::path& file, int line);

// The document as bytes in its own encoding: Windows-1251 when it came so
// (with a declaration saying so), otherwise UTF-8 (a declaration naming
// another encoding is corrected).
std::string serializeXml(XmlDocument& doc);

// The first element of `doc` (the root), or an empty node.
pugi::xml_node rootElement(const pugi::xml_document& doc);

// Attribute reads by case-insensitive name.
pugi::xml_attribute findAttr(pugi::xml_node node, std::string_view name);
std::optional<std::string> attrText(pugi::xml_node node, std::string_view name);
// Decimal integer (surrounding blanks allowed), within int range.
std::optional<int> attrInt(pugi::xml_node node, std::string_view name);
// The words true/false in any case, or a number (0 false, other true).
std::optional<bool> attrBool(pugi::xml_node node, std::string_view name);
// A 64-bit double with "." as the separator whatever the locale.
std::optional<double> attrDouble(pugi::xml_node node, std::string_view name);

// Sets an attribute, reusing an existing one of any case.
void setAttr(pugi::xml_node node, std::string_view name, std::string_view value);

std::optional<int> parseIntText(std::string_view text);
std::optional<double> parseDoubleText(std::string_view text);
std::optional<bool> parseBoolText(std::string_view text);

// A decimal rounded to 4 places without trailing zeros ("5", "0.1235").
std::string formatDecimal4(double value);

}  // namespace common
