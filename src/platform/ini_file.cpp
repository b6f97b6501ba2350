/*
 * Loads an INI file into memory, edits it there and writes it back. load() reads the bytes, turns
 * them into UTF-8 and hands them to parse(), which splits them into a preamble and Sections of
 * Lines. The read and write methods all go through findSection() and findValue(), which match
 * names ASCII-case-insensitively after trimming. serialize() rebuilds the text from the same
 * structures: lines read from the file come back verbatim, while lines created or changed in
 * memory are written as key=value. save() writes that text only when the last load() did not fail.
 */
#include "platform/ini_file.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/ascii_text.h"
#include "platform/atomic_file.h"
#include "platform/cp1251.h"

namespace platform {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Blanks around names and values; CR and LF are not among them (a value's
// line breaks become spaces first, see normalize()).
constexpr std::string_view kIniBlanks = " \t\v\f";

// CR and LF become spaces, then surrounding whitespace goes: exactly what a
// reload of the written line would give.
std::string normalize(std::string_view s) {
    // The first trim cannot remove CR or LF because they are not in kIniBlanks. For example, "
    // a\r\n" trims to "a\r\n", the replacement gives "a  ", and the second trim leaves "a".
    std::string out(trim(s, kIniBlanks));
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return std::string(trim(out, kIniBlanks));
}

// These are the keys parse() would not read back as the same key: an empty key, a key that would
// start a comment or header line, or a key whose '=' would split it in a different place.
bool validKey(std::string_view key) {
    if (key.empty()) return false;
    if (key.front() == ';' || key.front() == '#' || key.front() == '[') return false;
    return key.find('=') == std::string_view::npos;
}

bool validSection(std::string_view name) { return name.find(']') == std::string_view::npos; }

// A sign is taken off here because std::from_chars for an unsigned type accepts none. So "--1" and
// "-+1" fail, as does a sign after "0x".
std::optional<int> parseInteger(std::string_view s) {
    s = trim(s, kIniBlanks);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;

    int base = 10;
    // The prefix counts only when digits follow it. A bare "0x" parses as decimal and fails on the
    // 'x', and a bare "$" fails in from_chars.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (err != std::errc() || end != s.data() + s.size()) return std::nullopt;

    // Examples: "$FFFFFFFF" is the pattern 0xFFFFFFFF and gives -1. "-0x1" is negated in 32-bit
    // unsigned arithmetic to 0xFFFFFFFF and also gives -1. "0x100000000" is refused.
    if (base == 16) {
        // Hexadecimal is a 32-bit pattern: 0xFFFFFFFF is -1.
        if (magnitude > 0xFFFFFFFFull) return std::nullopt;
        auto bits = static_cast<std::uint32_t>(magnitude);
        if (negative) bits = 0u - bits;
        return static_cast<int>(static_cast<std::int32_t>(bits));
    }
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    // The magnitude may be one more than INT_MAX here, so "-2147483648" parses. The negation is
    // done in 64 bits, where the value fits before it is narrowed to int.
    if (negative) {
        if (magnitude > maxPositive + 1) return std::nullopt;
        return static_cast<int>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<int>(magnitude);
}

// The BOM is removed before the check, so the Windows-1251 fallback decodes only the bytes after
// it. Any byte sequence that is not valid UTF-8 sends the whole file through cp1251::decode().
std::string toUtf8(std::string_view bytes) {
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
    if (cp1251::isValidUtf8(bytes)) return std::string(bytes);
    return cp1251::decode(bytes);
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) { load(); }

bool IniFile::load() {
    std::error_code ec;
    return load(ec);
}

// All state is reset first, so a failed load leaves empty content rather than stale content.
bool IniFile::load(std::error_code& ec) {
    preamble_.clear();
    sections_.clear();
    exists_ = false;
    loadError_.clear();

    std::string bytes;
    if (!readWholeFile(path_, kMaxFileSize, bytes, ec)) {
        // A missing file counts as success, with exists_ left false. Any other failure marks the
        // file as present, so that save() later refuses to overwrite what it could not read.
        if (ec == std::errc::no_such_file_or_directory) {
            ec.clear();
            return true;
        }
        exists_ = true;
        loadError_ = ec;
        return false;
    }
    exists_ = true;
    parse(toUtf8(bytes));
    return true;
}

void IniFile::parse(std::string_view text) {
    Section* current = nullptr;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t eol = text.find('\n');
        std::string line(text.substr(0, eol));
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A lone CR inside a line would be a line break to some readers.
        for (char& c : line)
            if (c == '\r') c = ' ';

        const std::string_view t = trim(line, kIniBlanks);
        if (!t.empty() && t.front() == '[') {
            // Text after the closing ']' is ignored. A '[' line without any ']' falls through and
            // is handled as an ordinary line.
            const std::size_t close = t.find(']');
            if (close != std::string_view::npos) {
                const std::string_view name = trim(t.substr(1, close - 1), kIniBlanks);
                // A repeated header reopens the earlier section. Its lines join that section, and
                // the section keeps the name and line number of its first header.
                current = findSection(name);
                if (current == nullptr) {
                    sections_.push_back(Section{std::string(name), {}, number});
                    current = &sections_.back();
                }
                continue;
            }
        }

        Line entry;
        entry.raw = line;
        entry.number = number;
        // Before the first header nothing is a value. Such lines are kept only as raw text in
        // preamble_, even when they contain '='.
        if (current != nullptr && !t.empty() && t.front() != ';' && t.front() != '#') {
            const std::size_t eq = t.find('=');
            if (eq != std::string_view::npos) {
                const std::string_view key = trim(t.substr(0, eq), kIniBlanks);
                if (!key.empty()) {
                    entry.isValue = true;
                    entry.key = std::string(key);
                    entry.value = std::string(trim(t.substr(eq + 1), kIniBlanks));
                }
            }
        }
        if (current != nullptr)
            current->lines.push_back(std::move(entry));
        else
            preamble_.push_back(std::move(entry.raw));
    }
}

std::string IniFile::serialize() const {
    std::string out;
    for (const auto& line : preamble_) {
        out += line;
        out += "\r\n";
    }
    for (const auto& section : sections_) {
        out += '[';
        out += section.name;
        out += "]\r\n";
        for (const auto& line : section.lines) {
            // Loaded lines, including blank lines and comments, are written back byte for byte.
            // Only a value line whose raw text was cleared by writeString(), or one created there,
            // is rebuilt as key=value.
            if (!line.raw.empty() || !line.isValue) {
                out += line.raw;
            } else {
                out += line.key;
                out += '=';
                out += line.value;
            }
            out += "\r\n";
        }
    }
    return out;
}

IniFile::Section* IniFile::findSection(std::string_view name) {
    name = trim(name, kIniBlanks);
    for (auto& section : sections_)
        if (iequals(section.name, name)) return &section;
    return nullptr;
}

const IniFile::Section* IniFile::findSection(std::string_view name) const {
    // The non-const overload does not modify anything, so calling it from the const one is sound.
    return const_cast<IniFile*>(this)->findSection(name);
}

const IniFile::Line* IniFile::findValue(std::string_view section, std::string_view key) const {
    const Section* s = findSection(section);
    if (s == nullptr) return nullptr;
    key = trim(key, kIniBlanks);
    // The first matching line wins, which is why duplicate keys later in a section are never read.
    for (const auto& line : s->lines)
        if (line.isValue && iequals(line.key, key)) return &line;
    return nullptr;
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    const Line* line = findValue(section, key);
    return line != nullptr ? line->value : std::string(defaultValue);
}

int IniFile::readInteger(std::string_view section, std::string_view key, int defaultValue) const {
    const Line* line = findValue(section, key);
    if (line == nullptr) return defaultValue;
    return parseInteger(line->value).value_or(defaultValue);
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool defaultValue) const {
    const Line* line = findValue(section, key);
    if (line == nullptr) return defaultValue;
    if (iequals(line->value, "true")) return true;
    if (iequals(line->value, "false")) return false;
    const auto number = parseInteger(line->value);
    return number ? *number != 0 : defaultValue;
}

bool IniFile::sectionExists(std::string_view section) const {
    return findSection(section) != nullptr;
}

bool IniFile::valueExists(std::string_view section, std::string_view key) const {
    return findValue(section, key) != nullptr;
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const auto& section : sections_) names.push_back(section.name);
    return names;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
    std::vector<std::string> names;
    const Section* s = findSection(section);
    if (s == nullptr) return names;
    for (const auto& line : s->lines) {
        if (!line.isValue) continue;
        // This is a linear search over the names collected so far. It keeps the first spelling of
        // each key, so "Key" and "KEY" are listed once, as "Key".
        bool seen = false;
        for (const auto& name : names)
            if (iequals(name, line.key)) {
                seen = true;
                break;
            }
        if (!seen) names.push_back(line.key);
    }
    return names;
}

std::optional<int> IniFile::sectionLine(std::string_view section) const {
    const Section* s = findSection(section);
    // A number of 0 marks a section that was created in memory, which has no line in the file.
    if (s == nullptr || s->number == 0) return std::nullopt;
    return s->number;
}

std::optional<int> IniFile::valueLine(std::string_view section, std::string_view key) const {
    const Line* line = findValue(section, key);
    if (line == nullptr || line->number == 0) return std::nullopt;
    return line->number;
}

bool IniFile::writeString(std::string_view section, std::string_view key,
                          std::string_view value) {
    const std::string sectionName = normalize(section);
    const std::string keyName = normalize(key);
    // Validation runs on the normalized names, so a key made only of blanks becomes empty and is
    // refused.
    if (!validSection(sectionName) || !validKey(keyName)) return false;

    Section* s = findSection(sectionName);
    if (s == nullptr) {
        // A blank line between sections, as a person would write it.
        if (!sections_.empty()) {
            auto& previous = sections_.back().lines;
            // A separator is added unless the previous section already ends with a blank line. A
            // blank Line{} has an empty raw text and serializes as an empty line.
            if (previous.empty() || previous.back().isValue || !trim(previous.back().raw, kIniBlanks).empty())
                previous.push_back(Line{});
        }
        sections_.push_back(Section{sectionName, {}, 0});
        s = &sections_.back();
    }

    for (auto& line : s->lines) {
        if (line.isValue && iequals(line.key, keyName)) {
            line.value = normalize(value);
            // Clearing raw makes serialize() write the new value instead of the old text. The line
            // number is kept.
            line.raw.clear();
            return true;
        }
    }
    // A new key goes after the last non-blank line, so trailing blank lines
    // keep separating this section from the next.
    std::size_t at = s->lines.size();
    while (at > 0 && !s->lines[at - 1].isValue && trim(s->lines[at - 1].raw, kIniBlanks).empty()) --at;
    // For example, with lines [a=1, blank, blank] the index stops at 1, so the new key lands right
    // after a=1.
    Line line;
    line.isValue = true;
    line.key = keyName;
    line.value = normalize(value);
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    return true;
}

bool IniFile::writeInteger(std::string_view section, std::string_view key, int value) {
    return writeString(section, key, std::to_string(value));
}

bool IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    return writeString(section, key, value ? "1" : "0");
}

void IniFile::eraseSection(std::string_view section) {
    section = trim(section, kIniBlanks);
    // parse() merges repeated headers, so at most one section matches. The preamble is left alone.
    std::erase_if(sections_, [&](const Section& s) { return iequals(s.name, section); });
}

void IniFile::deleteKey(std::string_view section, std::string_view key) {
    Section* s = findSection(section);
    if (s == nullptr) return;
    key = trim(key, kIniBlanks);
    // Every duplicate goes: the next one would otherwise come back to life.
    std::erase_if(s->lines, [&](const Line& line) { return line.isValue && iequals(line.key, key); });
}

// Only sections go. preamble_ stays, so the comments at the top survive.
void IniFile::clear() { sections_.clear(); }

bool IniFile::save(std::error_code& ec) {
    ec.clear();
    if (loadError_) {
        // The file exists but could not be read: writing would destroy it.
        ec = loadError_;
        return false;
    }
    const std::string text = serialize();
    // The limit is the same one load() enforces, so anything saved can be loaded again.
    if (text.size() > kMaxFileSize) {
        ec = std::make_error_code(std::errc::file_too_large);
        return false;
    }
    if (!writeFileAtomically(path_, text, ec)) return false;
    exists_ = true;
    return true;
}

bool IniFile::isWritable(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    const bool folderWritable =
        ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) && folderWritable &&
               ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    // errno still holds the stat() result here. Any failure other than a missing file, such as a
    // denied path, makes the path count as not writable.
    return errno == ENOENT && folderWritable;
}

}  // namespace platform
