/*
 * Finds the folder of the protocol's two data files, reads each file and parses it into its table,
 * and falls back to the built-in table whenever a file is missing, too large or malformed.
 * readSmallFile loads a whole file into memory. forEachLine then hands it line by line to a parser
 * lambda, which stops at the first bad line and leaves its message in the result's error text.
 * loadProtocolData runs both loaders independently, so one bad file never discards the other, and
 * it collects their error texts. protocolDataPaths decides where each file is, and the settings
 * file may override the folder that defaultDataDir gives.
 */
#include "protocol/data_files.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "common/path_utils.h"
#include "platform/ascii_text.h"
#include "platform/cp1251.h"
#include "platform/host_info.h"

#ifndef TERAL_DATA_DIR
#error "TERAL_DATA_DIR must name the data folder"
#endif

namespace protocol {
namespace {

// Data files are a few kilobytes; anything far larger is not one of them.
constexpr std::uintmax_t kMaxDataFileSize = 1 << 20;

// The whole file, or an error text.
bool readSmallFile(const std::filesystem::path& file, std::string& content, std::string& error) {
    std::error_code ec;
    // The size is checked before the file is opened. The error_code overload means a missing file
    // yields an error text instead of an exception.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) {
        error = file.string() + ": cannot read: " + ec.message();
        return false;
    }
    if (size > kMaxDataFileSize) {
        error = file.string() + ": " + std::to_string(size) + " bytes, more than the " +
                std::to_string(kMaxDataFileSize) + " a data file may have";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = file.string() + ": cannot open";
        return false;
    }
    std::ostringstream s;
    // The whole stream is copied in binary mode, so bytes such as carriage returns reach the
    // parsers unchanged.
    s << in.rdbuf();
    if (in.bad()) {
        error = file.string() + ": read error";
        return false;
    }
    content = s.str();
    return true;
}

// Calls `onLine(lineNumber, text)` for each line; stops when it returns false.
template <class F>
void forEachLine(std::string_view content, F&& onLine) {
    // Line numbers start at 1. A final newline adds no empty line: for "a\nb\n" the callback sees
    // only 1 "a" and 2 "b". Text after the last newline, if any, becomes the last line.
    int number = 0;
    while (!content.empty()) {
        const auto end = content.find('\n');
        const std::string_view line = content.substr(0, end);
        if (!onLine(++number, line)) return;
        if (end == std::string_view::npos) break;
        content.remove_prefix(end + 1);
    }
}

// Prefix of every per-line error text, for example "models.ini:7: ".
std::string at(const std::filesystem::path& file, int line) {
    return file.string() + ":" + std::to_string(line) + ": ";
}

}  // namespace

std::filesystem::path defaultDataDir() {
    const char* env = std::getenv("TERAL_DATA_DIR");
    // An empty variable counts as unset, so the search goes on to the installed layout.
    if (env != nullptr && *env != '\0') return env;
    // Installed: <prefix>/bin/<program> beside <prefix>/share/teral, under
    // whatever prefix the package or `cmake --install` chose.
    if (const std::string exe = platform::executableFolder(); !exe.empty()) {
        const std::filesystem::path installed =
            (std::filesystem::path(exe) / ".." / "share" / "teral").lexically_normal();
        std::error_code ec;
        // The installed folder is chosen only when the models file is there; the substitution file
        // is not looked for.
        if (std::filesystem::is_regular_file(installed / kDeviceModelsFile, ec)) return installed;
    }
    return TERAL_DATA_DIR;
}

DeviceModelsLoad loadDeviceModels(const std::filesystem::path& file) {
    DeviceModelsLoad r;
    std::string content;
    // An unreadable file still yields a usable built-in table, and the caller learns why from
    // r.error.
    if (!readSmallFile(file, content, r.error)) {
        r.models = DeviceModels::builtIn();
        return r;
    }
    std::string_view text = content;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    DeviceModels models;
    std::set<unsigned> seen;
    bool inModels = false;
    bool sawModels = false;
    forEachLine(text, [&](int n, std::string_view raw) {
        const std::string_view line = platform::trim(raw, platform::kBlanks);
        // Comment markers count only as the first character after trimming, so a '#' or ';' inside
        // a model name stays part of the name.
        if (line.empty() || line.front() == ';' || line.front() == '#') return true;
        if (line.front() == '[') {
            if (line.back() != ']') {
                r.error = at(file, n) + "section header without ']'";
                return false;
            }
            // Every section header switches the state. Only a header named Models (in any case,
            // blanks trimmed) turns collection on, and a later [Models] header turns it on again.
            inModels = platform::iequals(platform::trim(line.substr(1, line.size() - 2), platform::kBlanks), "Models");
            sawModels = sawModels || inModels;
            return true;
        }
        const auto eq = line.find('=');
        // The syntax is checked before the section is, so a line without '=' is an error in every
        // section, not only in [Models].
        if (eq == std::string_view::npos) {
            r.error = at(file, n) + "expected <key> = <value>";
            return false;
        }
        if (!inModels) return true;
        const std::string_view key = platform::trim(line.substr(0, eq), platform::kBlanks);
        const std::string_view value = platform::trim(line.substr(eq + 1), platform::kBlanks);
        unsigned code = 0;
        // from_chars refuses a sign and stops at the first non-digit. So "12a" leaves p short of
        // the end, and "70000" parses but then fails the range test.
        const auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), code);
        if (key.empty() || ec != std::errc{} || p != key.data() + key.size() || code > 65535) {
            r.error = at(file, n) + "type code '" + std::string(key) + "' is not a number 0..65535";
            return false;
        }
        // `seen` spans the whole file, so a code repeated in a second [Models] section is also
        // refused.
        if (!seen.insert(code).second) {
            r.error = at(file, n) + "type code " + std::to_string(code) + " given twice";
            return false;
        }
        if (value.empty()) {
            r.error = at(file, n) + "type code " + std::to_string(code) + " has no model name";
            return false;
        }
        if (!platform::cp1251::isValidUtf8(value)) {
            r.error = at(file, n) + "model name is not valid UTF-8";
            return false;
        }
        models.setName(static_cast<std::uint16_t>(code), std::string(value));
        return true;
    });
    // A [Models] header with no entries is accepted and gives an empty table. Only a file with no
    // such header at all is refused.
    if (r.error.empty() && !sawModels) r.error = file.string() + ": no [Models] section";
    // One bad line discards everything parsed so far. The result is either the whole file or the
    // built-in table, never a mix of the two.
    r.models = r.error.empty() ? std::move(models) : DeviceModels::builtIn();
    return r;
}

ConsoleSubstLoad loadConsoleSubstTable(const std::filesystem::path& file) {
    ConsoleSubstLoad r;
    std::string content;
    if (!readSmallFile(file, content, r.error)) {
        r.table = builtInConsoleSubstTable();
        return r;
    }
    ConsoleSubstTable table;
    std::size_t count = 0;
    // This parser has no headers or sections: the file is one stream of byte tokens, and the line
    // number serves only the error text.
    forEachLine(content, [&](int n, std::string_view line) {
        // '#' cuts the line at any position, not only at its start. When there is no '#', npos
        // keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::size_t i = 0;
        while (i < line.size()) {
            if (std::isspace(static_cast<unsigned char>(line[i]))) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
            const std::string_view token = line.substr(i, j - i);
            i = j;
            std::string_view digits = token;
            // Accepted forms are "7", "0A", "0x0a" and "0XFF". "0x" alone leaves digits empty and
            // "100" has three digits, so both are refused.
            if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
            unsigned v = 0;
            const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
            if (digits.empty() || digits.size() > 2 || ec != std::errc{} || p != digits.data() + digits.size()) {
                r.error = at(file, n) + "'" + std::string(token) + "' is not a hexadecimal byte 00..FF";
                return false;
            }
            // This check comes before the write, so a token beyond the table's size is reported
            // instead of being stored.
            if (count == table.Subst.size()) {
                r.error = at(file, n) + "more than 256 values";
                return false;
            }
            table.Subst[count++] = static_cast<std::uint8_t>(v);
        }
        return true;
    });
    // Fewer tokens than the table holds is also an error, so the table is never partly filled from
    // the file.
    if (r.error.empty() && count != table.Subst.size())
        r.error = file.string() + ": " + std::to_string(count) + " values, exactly 256 needed";
    r.table = r.error.empty() ? table : builtInConsoleSubstTable();
    return r;
}

ProtocolDataLoad loadProtocolData(const std::filesystem::path& dir) {
    return loadProtocolData(ProtocolDataPaths{dir / kDeviceModelsFile, dir / kConsoleSubstFile});
}

ProtocolDataPaths protocolDataPaths(const common::CConfigFile* settings) {
    const std::filesystem::path dir = defaultDataDir();
    ProtocolDataPaths paths{dir / kDeviceModelsFile, dir / kConsoleSubstFile};
    if (settings == nullptr) return paths;
    // Relative paths in the settings are taken from the settings file's own folder, not from the
    // working directory.
    const std::filesystem::path base = settings->fileName().parent_path();
    // Overwrites `out` only for a non-empty value, so an empty or missing key keeps the default
    // path. For settings at /opt/app/app.ini and the value "data/m.ini", the result is
    // /opt/app/data/m.ini.
    const auto pick = [&](const char* key, std::filesystem::path& out) {
        const std::string value = common::toSlashes(settings->ReadString(kProtocolDataSection, key, ""));
        if (value.empty()) return;
        const std::filesystem::path p(value);
        out = p.is_absolute() ? p : base / p;
    };
    pick(kDeviceModelsKey, paths.models);
    pick(kConsoleSubstKey, paths.subst);
    return paths;
}

ProtocolDataLoad loadProtocolData(const ProtocolDataPaths& paths) {
    ProtocolDataLoad r;
    // Models are loaded first, so when both files fail, the models error comes first in `errors`.
    DeviceModelsLoad models = loadDeviceModels(paths.models);
    r.data.models = std::move(models.models);
    if (!models.error.empty()) r.errors.push_back(std::move(models.error));
    ConsoleSubstLoad subst = loadConsoleSubstTable(paths.subst);
    r.data.subst = subst.table;
    if (!subst.error.empty()) r.errors.push_back(std::move(subst.error));
    return r;
}

}  // namespace protocol
