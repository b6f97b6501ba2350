/*
 * Turns XML-RPC request and response bodies into TRpcRequest and TRpcResult. DecodeXmlBody first
 * brings raw bytes to UTF-8 by their declared or guessed encoding. ReadRequest and ReadResponse
 * then pass the text to parseDocument, which checks size, control characters and UTF-8, can
 * rewrite legacy empty-string forms, counts elements and nesting on the raw text, and only then
 * lets pugixml build a tree. The Reader class walks that tree, checks that each element holds only
 * the children XML-RPC allows, resolves character references itself, and fills items through their
 * setters or LoadRawItem. Malformed input is reported by throwing EXmlRpcError.
 */
#include "xmlrpc/rpc_reader.h"

#include "platform/ascii_text.h"
#include "platform/cp1251.h"

#include <pugixml.hpp>

#include <array>
#include <cstdint>

namespace xmlrpc {

namespace {

// The UTF-8 byte order mark; it is skipped before the prolog is looked for, and stripped from text
// returned as UTF-8.
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

// Case-insensitive prefix test at pos. A pos past the end or a tail that is too short gives false,
// so callers can probe beyond the text without reading outside it.
bool startsWithNoCase(std::string_view text, std::size_t pos, std::string_view prefix) {
    return pos <= text.size() && text.size() - pos >= prefix.size() && platform::iequals(text.substr(pos, prefix.size()), prefix);
}

// Applied to the raw bytes in DecodeXmlBody and again in parseDocument to the text actually
// parsed, so the limit holds at both steps.
void checkSize(std::size_t size, const TRpcReaderOptions& options) {
    if (size > options.MaxBodyBytes)
        throw EXmlRpcError("XML text of " + std::to_string(size) + " bytes exceeds the limit of " +
                           std::to_string(options.MaxBodyBytes) + " bytes");
}

// The value of encoding="..." in the prolog, lower-cased; empty when there
// is no prolog or no declaration.
std::string declaredEncoding(std::string_view bytes) {
    // Only a prolog at the very start, after an optional BOM, is read, and "encoding" is looked
    // for up to the first "?>". For example, <?xml version="1.0" encoding='UTF-8'?> gives "utf-8".
    if (bytes.substr(0, Utf8Bom.size()) == Utf8Bom) bytes.remove_prefix(Utf8Bom.size());
    if (bytes.substr(0, 5) != "<?xml") return {};
    const std::size_t end = bytes.find("?>");
    if (end == std::string_view::npos) return {};
    const std::string_view prolog = bytes.substr(0, end);
    const std::size_t key = prolog.find("encoding");
    if (key == std::string_view::npos) return {};
    std::size_t pos = key + 8;
    // Any byte up to space counts as a blank, so tabs and line ends around '=' are allowed.
    auto skipBlanks = [&] {
        while (pos < prolog.size() && static_cast<unsigned char>(prolog[pos]) <= ' ') ++pos;
    };
    skipBlanks();
    if (pos >= prolog.size() || prolog[pos] != '=') return {};
    ++pos;
    skipBlanks();
    if (pos >= prolog.size() || (prolog[pos] != '"' && prolog[pos] != '\'')) return {};
    const char quote = prolog[pos++];
    // Without a closing quote the result is empty, and the text is treated as having no
    // declaration.
    const std::size_t close = prolog.find(quote, pos);
    if (close == std::string_view::npos) return {};
    return platform::toLowerAscii(prolog.substr(pos, close - pos));
}

// Converts one byte at a time through platform::cp1251::appendUtf8; the reserve covers all-ASCII
// input, and longer output grows the string.
std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) platform::cp1251::appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

// Old peers send an empty string as these forms; </nil> and </null> are not
// even well-formed. Each becomes <string>[NULL]</string> or
// <value>[NULL]</value> before parsing.
std::string fixEmptyStrings(std::string_view text) {
    // Tags and bodies match without regard to case. For example, <STRING></NIL></STRING> and
    // <value> </value> with a single space are both replaced.
    static constexpr std::array<std::string_view, 2> Tags{"string", "value"};
    static constexpr std::array<std::string_view, 4> Bodies{"", "</nil>", "</null>", " "};
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Text up to the next '<' is copied unchanged; from that '<' a replacement is tried.
        const std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) break;
        out.append(text, pos, lt - pos);
        pos = lt;
        bool replaced = false;
        for (std::string_view tag : Tags) {
            // The tag name must be followed directly by '>', so <string x="1"> and <stringx> are
            // left alone.
            if (!(startsWithNoCase(text, pos + 1, tag) && pos + 1 + tag.size() < text.size() &&
                  text[pos + 1 + tag.size()] == '>'))
                continue;
            // bodyAt is just past "<tag>", that is pos + 1 + tag.size() + 1.
            const std::size_t bodyAt = pos + tag.size() + 2;
            // The empty body is tried first. For "<value></value>" at pos 0, bodyAt and closeAt
            // are 7, and pos moves to 7 + 3 + 5 = 15, the end of the text.
            for (std::string_view body : Bodies) {
                const std::size_t closeAt = bodyAt + body.size();
                if (startsWithNoCase(text, bodyAt, body) && startsWithNoCase(text, closeAt, "</") &&
                    startsWithNoCase(text, closeAt + 2, tag) &&
                    closeAt + 2 + tag.size() < text.size() && text[closeAt + 2 + tag.size()] == '>') {
                    out += '<';
                    out += tag;
                    out += ">[NULL]</";
                    out += tag;
                    out += '>';
                    pos = closeAt + 3 + tag.size();
                    replaced = true;
                    break;
                }
            }
            if (replaced) break;
        }
        // An unreplaced '<' is copied on its own and scanning resumes just after it, so the tags
        // that follow are still examined.
        if (!replaced) {
            out += '<';
            ++pos;
        }
    }
    // Copies whatever follows the last '<' that was handled.
    if (pos < text.size()) out.append(text, pos, std::string_view::npos);
    return out;
}

// Counts elements and their nesting on the raw text, so that a document too
// deep or too large is refused before the parser builds a tree of it.
void checkShape(std::string_view text, const TRpcReaderOptions& options) {
    std::size_t depth = 0;
    std::size_t elements = 0;
    std::size_t pos = 0;
    auto skipPast = [&](std::string_view terminator) {
        const std::size_t end = text.find(terminator, pos);
        pos = end == std::string_view::npos ? text.size() : end + terminator.size();
    };
    while (true) {
        // Only markup is scanned; the character data between tags is passed over by find.
        pos = text.find('<', pos);
        if (pos == std::string_view::npos) return;
        const std::string_view rest = text.substr(pos);
        // Comments, CDATA sections and processing instructions are skipped whole, so a '<' inside
        // them counts no element.
        if (rest.starts_with("<!--")) {
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
        } else if (rest.starts_with("<?")) {
            skipPast("?>");
        } else if (rest.starts_with("<!")) {
            // Any other <! form is refused, a DOCTYPE among them, which keeps entity declarations
            // away from the parser.
            throw EXmlRpcError("A document type declaration is not allowed in XML-RPC");
        } else if (rest.starts_with("</")) {
            // Depth never goes below zero on a stray end tag; such tags are left for the parser to
            // reject.
            if (depth > 0) --depth;
            skipPast(">");
        } else {
            // Both counters are raised before the check, so a limit of N allows exactly N elements
            // or N levels.
            if (++elements > options.MaxElements)
                throw EXmlRpcError("XML text has more than " + std::to_string(options.MaxElements) +
                                   " elements");
            if (++depth > options.MaxDepth)
                throw EXmlRpcError("XML elements are nested deeper than " +
                                   std::to_string(options.MaxDepth) + " levels");
            // Find the end of the start tag; '>' may stand inside a quoted
            // attribute value.
            char quote = 0;
            // Quote tracking: a '>' inside "..." or '...' does not end the tag.
            ++pos;
            while (pos < text.size()) {
                const char c = text[pos];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
                ++pos;
            }
            // A self-closing tag opens and closes at once, so its level is taken back; text[pos -
            // 1] is the character before '>'. A tag that never ends keeps its level.
            if (pos < text.size() && text[pos - 1] == '/') --depth;  // <empty/>
            ++pos;
        }
    }
}

// Names compare without regard to case after control characters are trimmed, so <Value> matches
// "value"; nodes that are not elements never match.
bool is(const pugi::xml_node& node, std::string_view name) {
    return node.type() == pugi::node_element && platform::iequals(platform::trimControls(node.name()), name);
}

std::string nameOf(const pugi::xml_node& node) { return std::string(node.name()); }

// XML 1.0 allows of the C0 controls only TAB, LF and CR, whether written
// as they are or as character references: a string holding another one
// would make every document that echoes it invalid, and peers refuse such
// documents.
bool isForbiddenControl(std::uint32_t code) {
    // TAB (0x09), LF (0x0A) and CR (0x0D) pass. NUL is forbidden here as well, and callers treat
    // it on their own.
    return code < 0x20 && code != '\t' && code != '\n' && code != '\r';
}

// Two hex digits are enough because only codes below 0x20 arrive here: 0x1B gives "U+001B".
std::string controlCharacterError(std::uint32_t code) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string text = "XML text contains the control character U+00";
    text += Hex[(code >> 4) & 0xF];
    text += Hex[code & 0xF];
    return text;
}

// UTF-8 encoding of a code point up to 0x10FFFF, in 1 to 4 bytes: 0xE9 gives C3 A9.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The number of a character reference's name ("#65", "#x41"); false when
// the name is no number, so the text stays as it was written.
bool referenceNumber(std::string_view name, std::uint32_t& code) {
    // The digits are decimal after '#' and hexadecimal after "#x" with a lower-case x only, so
    // "#X41" counts as no number here.
    if (name.size() < 2 || name[0] != '#') return false;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    std::uint32_t value = 0;
    for (char c : digits) {
        std::uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
        else return false;
        value = value * (hex ? 16u : 10u) + d;
        // Checked after each digit, so the largest value computed is 0x10FFFF * 16 + 15 and never
        // overflows 32 bits.
        if (value > 0x10FFFF) throw EXmlRpcError("XML text refers to a character beyond Unicode");
    }
    code = value;
    return true;
}

// Character data with the five predefined and the numeric references
// resolved. The parser leaves this to us because it would cut the text at
// &#0; (its strings end at NUL), while a NUL is removed from a string, as
// storing it does; a reference to a forbidden control character refuses
// the document. An unknown entity stays text.
void appendResolved(std::string& out, std::string_view raw) {
    // The ';' is looked for within this many characters after '&'. "&#x0010FFFF;" has a
    // 10-character name and still resolves; longer names leave the '&' as text.
    constexpr std::size_t LongestReference = 10;  // "#x10FFFF" and a few zeros
    std::size_t pos = 0;
    while (pos < raw.size()) {
        const std::size_t amp = raw.find('&', pos);
        if (amp == std::string_view::npos) break;
        out.append(raw, pos, amp - pos);
        pos = amp + 1;
        const std::size_t semi = raw.substr(pos, LongestReference + 1).find(';');
        // With no ';' close enough, the '&' is kept as text and the search goes on right after it.
        if (semi == std::string_view::npos) {
            out += '&';
            continue;
        }
        const std::string_view name = raw.substr(pos, semi);
        std::uint32_t code = 0;
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (referenceNumber(name, code)) {
            // "&#0;" is dropped without a trace; a reference to any other C0 control besides TAB,
            // LF and CR refuses the document.
            if (isForbiddenControl(code) && code != 0) throw EXmlRpcError(controlCharacterError(code));
            // Surrogate halves and U+FFFE and U+FFFF are not characters, so references to them are
            // refused.
            if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
                throw EXmlRpcError("XML text refers to a code point that is not a character");
            if (code != 0) appendUtf8(out, code);
        } else {
            // An unknown name like "&nbsp;" keeps its '&', and the name is then copied as plain
            // text.
            out += '&';
            continue;
        }
        // Moves past the ';' of the resolved reference.
        pos += semi + 1;
    }
    if (pos < raw.size()) out.append(raw, pos, std::string_view::npos);
}

// The text of a text or CDATA child as the document means it.
void appendText(std::string& out, const pugi::xml_node& child) {
    // CDATA content is literal, so references inside it are not resolved.
    if (child.type() == pugi::node_cdata) out += child.value();
    else appendResolved(out, child.value());
}

// The character data of an element: its text and CDATA pieces joined.
std::string contentOf(const pugi::xml_node& node) {
    std::string text;
    for (pugi::xml_node child : node.children()) {
        // Text and CDATA pieces are joined in order, other non-element nodes are skipped, and an
        // element child is an error.
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            appendText(text, child);
        } else if (child.type() == pugi::node_element) {
            throw EXmlRpcError("Unexpected element <" + nameOf(child) + "> in <" + nameOf(node) + ">");
        }
    }
    return text;
}

// The one element child with this name; empty when there is none, an error
// when there are several.
pugi::xml_node onlyChild(const pugi::xml_node& parent, std::string_view name) {
    // A default pugi::xml_node is empty and tests false, which is what callers get when no child
    // matches.
    pugi::xml_node found;
    for (pugi::xml_node child : parent.children()) {
        if (!is(child, name)) continue;
        if (found)
            throw EXmlRpcError("More than one <" + std::string(name) + "> in <" + nameOf(parent) + ">");
        found = child;
    }
    return found;
}

// Only element children are checked; text beside them is allowed here.
void requireOnly(const pugi::xml_node& parent, std::string_view allowed) {
    for (pugi::xml_node child : parent.children())
        if (child.type() == pugi::node_element && !is(child, allowed))
            throw EXmlRpcError("Unexpected element <" + nameOf(child) + "> in <" + nameOf(parent) + ">");
}

class Reader {
public:
    // Keeps a reference to options, so they must outlive the Reader, as they do in ReadRequest and
    // ReadResponse.
    explicit Reader(const TRpcReaderOptions& options) : options_(options) {}

    // Fills `item` from a <value> element.
    void value(const pugi::xml_node& node, TRpcCustomItem& item, std::size_t depth) {
        // depth counts value levels. Params start at 1, and each struct or array adds two levels
        // (one for the container and one for its values), so a struct inside a param puts its
        // member values at depth 3.
        if (depth > options_.MaxDepth) throw EXmlRpcError("XML-RPC values are nested too deep");
        pugi::xml_node typed;
        bool hasText = false;
        for (pugi::xml_node child : node.children()) {
            if (child.type() == pugi::node_element) {
                if (typed)
                    throw EXmlRpcError("More than one type element in <" + nameOf(node) + ">");
                typed = child;
            } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                std::string text;
                appendText(text, child);
                // Whitespace-only text beside a type element is allowed; any other text there is
                // an error.
                if (!platform::trimControls(text).empty()) hasText = true;
            }
        }
        // A <value> without a type element holds a string.
        if (!typed) {
            item.SetAsString(stringContent(node));
            return;
        }
        if (hasText)
            throw EXmlRpcError("Text beside <" + nameOf(typed) + "> in <" + nameOf(node) + ">");

        if (is(typed, "string")) {
            item.SetAsString(stringContent(typed));
        } else if (is(typed, "int") || is(typed, "i4") || is(typed, "int4")) {
            // The scalar kinds hand the element's text to LoadRawItem, which does the conversion
            // for its kind.
            LoadRawItem(item, TDataType::dtInteger, contentOf(typed));
        } else if (is(typed, "double")) {
            LoadRawItem(item, TDataType::dtFloat, contentOf(typed));
        } else if (is(typed, "boolean")) {
            LoadRawItem(item, TDataType::dtBoolean, contentOf(typed));
        } else if (is(typed, "dateTime.iso8601")) {
            LoadRawItem(item, TDataType::dtDateTime, contentOf(typed));
        } else if (is(typed, "base64")) {
            LoadRawItem(item, TDataType::dtBase64, contentOf(typed));
        } else if (is(typed, "struct")) {
            item.SetAsStruct(structValue(typed, depth + 1));
        } else if (is(typed, "array")) {
            item.SetAsArray(arrayValue(typed, depth + 1));
        } else if (is(typed, "nil")) {
            if (!platform::trimControls(contentOf(typed)).empty()) throw EXmlRpcError("<nil> is not empty");
            item.SetAsString("");
        } else {
            throw EXmlRpcError("Unknown value type <" + nameOf(typed) + ">");
        }
    }

    IRpcStruct structValue(const pugi::xml_node& node, std::size_t depth) {
        requireOnly(node, "member");
        auto result = std::make_shared<TRpcStruct>();
        for (pugi::xml_node member : node.children()) {
            if (member.type() != pugi::node_element) continue;
            // onlyChild throws on a duplicate <name> or <value> before the missing-child checks
            // run.
            const pugi::xml_node name = onlyChild(member, "name");
            const pugi::xml_node valueNode = onlyChild(member, "value");
            if (!name) throw EXmlRpcError("A struct member without <name>");
            if (!valueNode) throw EXmlRpcError("A struct member without <value>");
            // Any element in a member besides its one <name> and one <value> is refused.
            for (pugi::xml_node child : member.children())
                if (child.type() == pugi::node_element && child != name && child != valueNode)
                    throw EXmlRpcError("Unexpected element <" + nameOf(child) + "> in <member>");
            TRpcCustomItem item;
            value(valueNode, item, depth + 1);
            // The member name is its resolved text as written, without trimming.
            result->Add(contentOf(name), item);
        }
        return result;
    }

    IRpcArray arrayValue(const pugi::xml_node& node, std::size_t depth) {
        auto result = std::make_shared<TRpcArray>();
        for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            // Each <data> adds its values in order; several <data> elements are accepted, and
            // their values are joined.
            if (is(child, "data")) {
                requireOnly(child, "value");
                for (pugi::xml_node v : child.children()) {
                    if (v.type() != pugi::node_element) continue;
                    TRpcCustomItem item;
                    value(v, item, depth + 1);
                    result->Add(item);
                }
            } else if (is(child, "value")) {  // <data> left out
                TRpcCustomItem item;
                value(child, item, depth + 1);
                result->Add(item);
            } else {
                throw EXmlRpcError("Unexpected element <" + nameOf(child) + "> in <array>");
            }
        }
        return result;
    }

    // The values of a <params> element, one per <param>.
    template <typename Sink>
    void params(const pugi::xml_node& node, Sink&& sink) {
        // Only <param> elements are allowed, each with exactly one <value> and nothing else.
        requireOnly(node, "param");
        for (pugi::xml_node param : node.children()) {
            if (param.type() != pugi::node_element) continue;
            requireOnly(param, "value");
            const pugi::xml_node valueNode = onlyChild(param, "value");
            if (!valueNode) throw EXmlRpcError("A <param> without <value>");
            TRpcCustomItem item;
            // Parameter values start at depth 1, the same as the fault value in ReadResponse.
            value(valueNode, item, 1);
            sink(item);
        }
    }

private:
    // The text of a string: [NULL] (what the fix-up leaves of an empty
    // string) is the empty string, anything else is kept as it is.
    static std::string stringContent(const pugi::xml_node& node) {
        // Any string whose text is exactly [NULL] reads as empty, whether or not the fix-up
        // produced it.
        std::string text = contentOf(node);
        if (text == "[NULL]") text.clear();
        return text;
    }

    // A reference to the caller's options; the Reader copies nothing.
    const TRpcReaderOptions& options_;
};

// Parses `text` and returns its root element, named `rootName`.
pugi::xml_node parseDocument(pugi::xml_document& doc, std::string_view text,
                             const TRpcReaderOptions& options, std::string_view rootName,
                             bool fixEmpty) {
    // The order of checks is size, NUL, control characters, UTF-8, fix-up, shape and parse. NUL
    // gets its own message, though the loop below would also catch it.
    checkSize(text.size(), options);
    if (text.find('\0') != std::string_view::npos)
        throw EXmlRpcError("XML text contains a NUL character");
    for (char c : text)
        if (isForbiddenControl(static_cast<unsigned char>(c)))
            throw EXmlRpcError(controlCharacterError(static_cast<unsigned char>(c)));
    if (!platform::cp1251::isValidUtf8(text)) throw EXmlRpcError("XML text is not valid UTF-8");
    std::string fixed;
    if (fixEmpty) {
        fixed = fixEmptyStrings(text);
        // text now views fixed; load_buffer copies the buffer, so fixed only needs to live until
        // that call.
        text = fixed;
    }
    // The shape is checked on the fixed text, which is the text actually parsed.
    checkShape(text, options);
    // Line ends and whitespace-only strings are kept as they stand; the
    // references in character data are resolved by contentOf.
    const unsigned parseOptions = pugi::parse_cdata | pugi::parse_ws_pcdata_single;
    // parse_escapes is absent from the flags, so the parser leaves references as they are for
    // appendResolved. Forcing encoding_utf8 means any encoding named in the prolog is not acted on
    // here.
    const pugi::xml_parse_result parsed =
        doc.load_buffer(text.data(), text.size(), parseOptions, pugi::encoding_utf8);
    if (!parsed)
        throw EXmlRpcError(std::string("XML parse error: ") + parsed.description() + " at offset " +
                           std::to_string(parsed.offset));
    const pugi::xml_node root = doc.document_element();
    // The root element must carry the expected name, compared without regard to case.
    if (!is(root, rootName))
        throw EXmlRpcError("Expected <" + std::string(rootName) + "> but the document holds <" +
                           nameOf(root) + ">");
    return root;
}

}  // namespace

// A declared encoding decides the path. Windows-1251 names are decoded; UTF-8 and ASCII names need
// only be valid UTF-8 and lose a BOM; Latin-1 names are widened byte by byte; any other declared
// name is refused. Without a declaration, valid UTF-8 is kept without its BOM, and anything else
// is read as Windows-1251.
std::string DecodeXmlBody(std::string_view bytes, const TRpcReaderOptions& options) {
    checkSize(bytes.size(), options);
    const std::string encoding = declaredEncoding(bytes);
    if (encoding == "windows-1251" || encoding == "cp1251" || encoding == "cp-1251" ||
        encoding == "win-1251")
        return platform::cp1251::decode(bytes);
    if (encoding == "utf-8" || encoding == "utf8" || encoding == "us-ascii" || encoding == "ascii") {
        if (!platform::cp1251::isValidUtf8(bytes))
            throw EXmlRpcError("XML text declared as " + encoding + " is not valid UTF-8");
        if (bytes.substr(0, Utf8Bom.size()) == Utf8Bom) bytes.remove_prefix(Utf8Bom.size());
        return std::string(bytes);
    }
    if (encoding == "iso-8859-1" || encoding == "latin1" || encoding == "latin-1")
        return latin1ToUtf8(bytes);
    if (!encoding.empty()) throw EXmlRpcError("Unsupported XML encoding \"" + encoding + "\"");
    if (platform::cp1251::isValidUtf8(bytes)) {
        if (bytes.substr(0, Utf8Bom.size()) == Utf8Bom) bytes.remove_prefix(Utf8Bom.size());
        return std::string(bytes);
    }
    return platform::cp1251::decode(bytes);
}

TRpcRequest ReadRequest(std::string_view text, const TRpcReaderOptions& options) {
    pugi::xml_document doc;
    // The fix-up is part of every request: old clients rely on it.
    const pugi::xml_node root = parseDocument(doc, text, options, "methodCall", true);
    TRpcRequest request;
    // Only <methodName> and <params> may stand in <methodCall>; either may be missing, which
    // leaves an empty name or no parameters.
    for (pugi::xml_node child : root.children()) {
        if (child.type() != pugi::node_element) continue;
        if (!is(child, "methodName") && !is(child, "params"))
            throw EXmlRpcError("Unexpected element <" + nameOf(child) + "> in <methodCall>");
    }
    if (const pugi::xml_node name = onlyChild(root, "methodName"))
        request.MethodName = std::string(platform::trimControls(contentOf(name)));
    if (const pugi::xml_node params = onlyChild(root, "params")) {
        Reader reader(options);
        reader.params(params, [&](const TRpcCustomItem& item) {
            // Sliced into the result on purpose: a parameter struct that has
            // a faultCode member is still a struct.
            static_cast<TRpcCustomItem&>(request.Params.emplace_back()) = item;
        });
    }
    return request;
}

TRpcResult ReadResponse(std::string_view text, const TRpcReaderOptions& options) {
    pugi::xml_document doc;
    const pugi::xml_node root =
        parseDocument(doc, text, options, "methodResponse", options.FixEmptyStrings);
    for (pugi::xml_node child : root.children()) {
        if (child.type() != pugi::node_element) continue;
        if (!is(child, "fault") && !is(child, "params"))
            throw EXmlRpcError("Unexpected element <" + nameOf(child) + "> in <methodResponse>");
    }
    // Each of these may appear at most once, and a response may not have both.
    const pugi::xml_node fault = onlyChild(root, "fault");
    const pugi::xml_node params = onlyChild(root, "params");
    if (fault && params) throw EXmlRpcError("A response with both <fault> and <params>");

    TRpcResult result;
    Reader reader(options);
    if (fault) {
        requireOnly(fault, "value");
        const pugi::xml_node valueNode = onlyChild(fault, "value");
        if (!valueNode) throw EXmlRpcError("A <fault> without <value>");
        // The fault value is read straight into the result, and a value that does not make IsError
        // true is refused.
        reader.value(valueNode, result, 1);
        if (!result.IsError()) throw EXmlRpcError("A <fault> without faultCode");
        return result;
    }
    if (params) {
        // Only the first param is kept; later ones are still parsed and checked, then dropped.
        bool first = true;
        reader.params(params, [&](const TRpcCustomItem& item) {
            if (!first) return;
            first = false;
            // Through SetAsStruct, so that a struct with faultCode becomes a
            // fault.
            if (item.IsStruct()) {
                result.SetAsStruct(item.AsStruct());
            } else {
                static_cast<TRpcCustomItem&>(result) = item;
            }
        });
    }
    // A response with neither <fault> nor <params> gives a default-constructed result.
    return result;
}

}  // namespace xmlrpc
