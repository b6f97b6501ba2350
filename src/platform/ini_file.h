#pragma once
// Windows-style INI files: "[Section]" headers and "key=value" lines.
//
// Reading:
//  - UTF-8 with or without a byte-order mark; bytes that are not valid UTF-8
//    are taken as Windows-1251 (files written by older Windows programs).
//  - CR LF or LF line ends; whitespace around section names, keys and values
//    is trimmed.
//  - Section names and keys compare ASCII-case-insensitively; the spelling
//    seen first is kept. A section that appears twice is one section; of
//    duplicate keys the first wins.
//  - Lines starting with ';' or '#', blank lines and lines without '=' are
//    not values; they are kept on rewrite where they stood.
//  - Files larger than kMaxFileSize are refused: nothing is loaded and
//    save() refuses to overwrite the file it could not read.
//  - The line number of each section header and key is kept, so that a
//    complaint about a value can say where the user wrote it.
//
// Changes stay in memory until save() (or its alias updateFile()), which
// writes UTF-8 without a BOM, CR LF line ends, atomically (temp + fsync +
// rename) and keeps the file's permissions. A value containing CR or LF is
// stored with them replaced by spaces: a value can never inject a line.
//
// Not thread-safe: one owner, or the owner's lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

class IniFile {
public:
    static constexpr std::uintmax_t kMaxFileSize = 16u * 1024u * 1024u;

    // Loads the file when it exists; a load failure is kept in loadError().
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& path() const noexcept { return path_; }

    // Replaces the content in memory with the file's. A missing file gives an
    // empty content and succeeds. On failure (unreadable, too large, not a
    // regular file) the content is empty and `ec` says why.
    bool load(std::error_code& ec);
    bool load();

    // The file existed at the last load() or has been saved since.
    bool exists() const noexcept { return exists_; }

    // The failure of the last load(), or no error.
    std::error_code loadError() const noexcept { return loadError_; }

    // Reads. A missing section or key gives the default.
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue = {}) const;
    // Decimal, or hexadecimal with "0x" or "$"; a hexadecimal value above
    // 0x7FFFFFFF wraps to a negative number as a 32-bit integer would. An
    // empty or unparsable value, or one out of range, gives the default.
    int readInteger(std::string_view section, std::string_view key, int defaultValue) const;
    // "true"/"false" in any case, otherwise an integer: non-zero is true
    // ("1" and "-1" both are). Anything else gives the default.
    bool readBool(std::string_view section, std::string_view key, bool defaultValue) const;

    bool sectionExists(std::string_view section) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    // In file order (sections added later come last), first spellings.
    std::vector<std::string> sections() const;
    // The keys of a section in file order, first spellings, no duplicates.
    std::vector<std::string> keys(std::string_view section) const;

    // Where the file had a section (its first header) or a key (the one
    // that is read) at the last load(): the 1-based line number. Nothing
    // when it is missing or was added in memory since; a value changed in
    // memory keeps the line it was read from.
    std::optional<int> sectionLine(std::string_view section) const;
    std::optional<int> valueLine(std::string_view section, std::string_view key) const;

    // Writes in memory. Return false, changing nothing, when a name cannot be
    // stored so that it reads back the same: an empty key, a key containing
    // '=' or starting with ';', '#' or '[', a section name containing ']'.
    // CR and LF in names and values become spaces; surrounding whitespace is
    // trimmed (a reload would trim it too).
    bool writeString(std::string_view section, std::string_view key, std::string_view value);
    bool writeInteger(std::string_view section, std::string_view key, int value);
    bool writeBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"

    void eraseSection(std::string_view section);
    void deleteKey(std::string_view section, std::string_view key);
    // Erases every section (comments before the first section stay).
    void clear();

    // Writes the content to the file atomically. Fails (false, `ec` set,
    // nothing thrown) when the file or its folder is not writable, when the
    // last load() failed for another reason than a missing file, or when the
    // content exceeds kMaxFileSize.
    bool save(std::error_code& ec);
    bool updateFile(std::error_code& ec) { return save(ec); }

    // True when save() could succeed as far as permissions tell: the file
    // exists and is writable, or it is missing and its folder is writable;
    // the folder must be writable in both cases because save() renames a
    // temporary file into place.
    static bool isWritable(const std::filesystem::path& path);

private:
    struct Line {
        bool isValue = false;
        std::string key;    // when isValue
        std::string value;  // when isValue
        std::string raw;    // the text as read; empty for a line made here
        int number = 0;     // 1-based line in the file as loaded; 0 for a line made here
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
        int number = 0;  // line of the first header as loaded; 0 for a section made here
    };

    Section* findSection(std::string_view name);
    const Section* findSection(std::string_view name) const;
    const Line* findValue(std::string_view section, std::string_view key) const;
    void parse(std::string_view text);
    std::string serialize() const;

    std::filesystem::path path_;
    std::vector<std::string> preamble_;  // lines before the first section
    std::vector<Section> sections_;
    bool exists_ = false;
    std::error_code loadError_;
};

}  // namespace platform
