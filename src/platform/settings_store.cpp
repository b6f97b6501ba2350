/*
 * Keeps a tree of keys holding dword and string values in one line-based text file that several
 * processes share. Readers go through refreshState: it compares the file's identity (device,
 * inode, size, times) with the cached one and reparses only when they differ. Writes are collected
 * in a Batch, and apply() replays them under an exclusive lock file onto a fresh read of the file,
 * then renames a new file into place. Key components and value names compare
 * ASCII-case-insensitively, and the first stored spelling is kept. A per-object mutex guards the
 * cache and lastError_, and bad_alloc becomes not_enough_memory.
 */
#include "platform/settings_store.h"


#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <new>

#include "platform/ascii_text.h"
#include "platform/atomic_file.h"
#include "platform/cp1251.h"
#include "platform/file_lock.h"

namespace platform {

namespace {

// Read-write for owner and group, read for others; passed to the lock file and to the atomic
// write.
constexpr mode_t kFileMode = 0664;
constexpr mode_t kFolderMode = 0775;

// ---- key paths -------------------------------------------------------------

using KeyPath = std::vector<std::string>;

// Both backslash and slash split a key path, so "A/B" and "A\B" name the same key.
bool isSeparator(char c) { return c == '\\' || c == '/'; }

// serialize writes key components without escaping, so a component must not hold control
// characters or DEL and must be valid UTF-8. Otherwise the section line could break.
bool validComponent(std::string_view component) {
    for (const char ch : component) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return cp1251::isValidUtf8(component);
}

// Components of a key path; nothing when a component is unusable. The root
// is the empty list.
std::optional<KeyPath> splitKeyPath(std::string_view path) {
    KeyPath components;
    std::size_t i = 0;
    // Runs of separators collapse, and leading or trailing ones are dropped. "\A//B\" gives
    // {"A","B"}, while "" or "\" gives the empty list, which is the root.
    while (i < path.size()) {
        while (i < path.size() && isSeparator(path[i])) ++i;
        std::size_t end = i;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        if (end > i) {
            const std::string_view component = path.substr(i, end - i);
            if (!validComponent(component)) return std::nullopt;
            components.emplace_back(component);
        }
        i = end;
    }
    return components;
}

// How many leading components two paths share.
std::size_t commonPrefix(const KeyPath& a, const KeyPath& b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && iequals(a[n], b[n])) ++n;
    return n;
}

bool samePath(const KeyPath& a, const KeyPath& b) {
    return a.size() == b.size() && commonPrefix(a, b) == a.size();
}

// `path` is `key` or lies below it.
bool isWithin(const KeyPath& path, const KeyPath& key) {
    // Components match case-insensitively as whole parts. A\B\C and A\B both lie within A\B, AB
    // does not lie within A, and every path lies within the root, because a prefix of 0 equals a
    // size of 0.
    return path.size() >= key.size() && commonPrefix(path, key) == key.size();
}

// ---- escapes ---------------------------------------------------------------

void appendHex(std::string& out, unsigned char c) {
    // Always two uppercase digits: byte 0x1F becomes "\x1F".
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
}

// Escapes text so that it stays on its line and survives the parser's
// trimming; a name also escapes what the parser reads as structure.
std::string escape(std::string_view s, bool isName) {
    // Tab is escaped because parse trims spaces and tabs. A trailing space is escaped for the same
    // reason. A leading space of a text value needs no escape because the "sz:" prefix sits before
    // it. A name also escapes '=', '[' and ']', plus a leading ';' or '#', because parse splits at
    // the first '=' and treats those first characters as section or comment lines. For example,
    // the name " a=b" is written as "\x20a\x3Db".
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool first = i == 0;
        const bool last = i + 1 == s.size();
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            appendHex(out, c);
        } else if (isName && (c == '=' || c == '[' || c == ']')) {
            appendHex(out, c);
        } else if (isName && first && (c == ';' || c == '#')) {
            appendHex(out, c);
        } else if (c == ' ' && (last || (isName && first))) {
            appendHex(out, c);
        } else if (c >= 0x80) {
            // nextCodePoint moves `next` past one well-formed UTF-8 sequence, which is copied
            // unchanged. A stray byte such as a lone 0xC0 becomes "\xC0", and unescape turns it
            // back into the same raw byte.
            std::size_t next = i;
            if (cp1251::nextCodePoint(s, next)) {
                out.append(s.substr(i, next - i));
                i = next;
                continue;
            }
            appendHex(out, c);  // not UTF-8: the file stays UTF-8 text
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Returns nothing for a trailing lone backslash, an unknown escape letter or a \x without two hex
// digits; parse then drops the whole line. Hex digits may be in either case.
std::optional<std::string> unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i == s.size()) return std::nullopt;
        switch (s[i]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x': {
                // Counts the 'x' and two more characters, so "\x4" at the end of the text fails.
                if (s.size() - i < 3) return std::nullopt;
                const int high = hexDigit(s[i + 1]);
                const int low = hexDigit(s[i + 2]);
                if (high < 0 || low < 0) return std::nullopt;
                out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

// ---- content ---------------------------------------------------------------

struct StoredValue {
    std::string name;
    SettingsStore::ValueKind kind = SettingsStore::ValueKind::String;
    std::uint32_t dword = 0;
    std::string text;
    // 1-based line number. It is 0 for a value applyOp has just added, until the written text is
    // parsed again; valueLine reports 0 as nothing.
    int line = 0;  // in the file as last read or written
};

struct StoredKey {
    KeyPath path;
    std::vector<StoredValue> values;
};

struct Content {
    // The order here is the order of sections in the file; lookups scan it linearly.
    std::vector<StoredKey> keys;  // stored order

    StoredKey* find(const KeyPath& path) {
        for (auto& key : keys)
            if (samePath(key.path, path)) return &key;
        return nullptr;
    }
    const StoredKey* find(const KeyPath& path) const {
        return const_cast<Content*>(this)->find(path);
    }

    // The spelling the store already uses for each leading component.
    KeyPath respell(const KeyPath& path) const {
        // For each position n, the first stored key sharing at least n components supplies
        // component n-1. With [Software\Teral] stored, {"SOFTWARE","teral","New"} becomes
        // {"Software","Teral","New"}.
        KeyPath spelled = path;
        for (std::size_t n = 1; n <= spelled.size(); ++n) {
            for (const auto& key : keys) {
                if (commonPrefix(key.path, spelled) >= n) {
                    spelled[n - 1] = key.path[n - 1];
                    break;
                }
            }
        }
        return spelled;
    }

    // The key's section, created when missing. A new section goes after the
    // last section sharing the most leading components with it, so related
    // keys stay together in the file; siblings keep their creation order.
    StoredKey& obtain(const KeyPath& path) {
        // Example: with keys [A], [A\B], [C], obtaining A\D finds a shared count of 1 with both A
        // and A\B. Because of ">=", the later one wins, so A\D is inserted after A\B and before C.
        // A path sharing nothing with any key is appended at the end.
        if (StoredKey* existing = find(path)) return *existing;
        std::size_t best = 0;
        std::size_t insertAt = keys.size();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::size_t shared = commonPrefix(keys[i].path, path);
            if (shared > 0 && shared >= best) {
                best = shared;
                insertAt = i + 1;
            }
        }
        auto it = keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(insertAt),
                              StoredKey{respell(path), {}});
        return *it;
    }
};

// The first value whose name matches ignoring case; parse and applyOp never store two such names
// in one key.
StoredValue* findValue(StoredKey& key, std::string_view name) {
    for (auto& value : key.values)
        if (iequals(value.name, name)) return &value;
    return nullptr;
}

const StoredValue* findValue(const Content& content, const KeyPath& path,
                             std::string_view name) {
    const StoredKey* key = content.find(path);
    return key != nullptr ? findValue(const_cast<StoredKey&>(*key), name) : nullptr;
}

// Decimal only, with surrounding spaces or tabs allowed. The text is parsed into 64 bits, so
// "4294967296" is rejected instead of wrapping, and a '-' sign or an empty text fails from_chars
// or the empty check.
std::optional<std::uint32_t> parseDword(std::string_view s) {
    s = trim(s, kSpaceTab);
    std::uint64_t v = 0;
    const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (s.empty() || err != std::errc() || end != s.data() + s.size() || v > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// Lines that do not parse are skipped; the rest of the file still counts.
Content parse(std::string_view text) {
    Content content;
    StoredKey* current = nullptr;
    int lineNumber = 0;
    while (!text.empty()) {
        // Counts every line, skipped ones included, so value lines match the line numbers of the
        // file.
        ++lineNumber;
        const std::size_t eol = text.find('\n');
        const std::string_view line = trim(text.substr(0, eol), kSpaceTab);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        // Drops a CR so CRLF files parse, then trims again, because spaces may come before the CR.
        const std::string_view t = trim(line.substr(0, line.size() - (line.ends_with('\r') ? 1 : 0)), kSpaceTab);
        if (t.empty() || t.front() == ';' || t.front() == '#') continue;

        if (t.front() == '[') {
            // A malformed header such as "[abc" still ends the previous section, so the values
            // below it are dropped instead of joining that section.
            current = nullptr;
            if (t.back() != ']') continue;
            const auto path = splitKeyPath(t.substr(1, t.size() - 2));
            // "[]" or a header with an unusable component is skipped. The root never holds values.
            if (!path || path->empty()) continue;
            // Sections repeated in the file, in any case, merge into the first one, which keeps
            // its spelling.
            current = content.find(*path);
            if (current == nullptr) {
                content.keys.push_back(StoredKey{*path, {}});
                current = &content.keys.back();
            }
            continue;
        }
        if (current == nullptr) continue;

        const std::size_t eq = t.find('=');
        if (eq == std::string_view::npos) continue;
        const auto name = unescape(trim(t.substr(0, eq), kSpaceTab));
        // The duplicate test runs before the data is checked. If the first "X=" line has bad data,
        // it is never stored, so a later valid "X=" line is taken.
        if (!name || findValue(*current, *name) != nullptr) continue;  // first one wins
        const std::string_view data = trim(t.substr(eq + 1), kSpaceTab);

        StoredValue value;
        value.name = *name;
        value.line = lineNumber;
        // The prefix is case-insensitive, so "DWORD:5" reads as 5. Data with neither prefix drops
        // the line.
        if (istartsWith(data, "dword:")) {
            const auto number = parseDword(data.substr(6));
            if (!number) continue;
            value.kind = SettingsStore::ValueKind::Dword;
            value.dword = *number;
        } else if (istartsWith(data, "sz:")) {
            auto textValue = unescape(data.substr(3));
            if (!textValue) continue;
            value.kind = SettingsStore::ValueKind::String;
            value.text = std::move(*textValue);
        } else {
            continue;
        }
        current->values.push_back(std::move(value));
    }
    return content;
}

// Writes a fixed comment header, then a blank line and a section line for each key in stored
// order, then that key's values. Empty keys are written too, so a created key keeps existing. The
// output parses back to the same keys and values.
std::string serialize(const Content& content) {
    std::string out =
        "; Settings store. [key path], then Name=dword:<decimal> or Name=sz:<text>\n"
        "; (escapes \\\\ \\n \\r \\t \\xHH). Changed by programs under a lock: do not\n"
        "; edit while they run.\n";
    for (const auto& key : content.keys) {
        out += "\n[";
        for (std::size_t i = 0; i < key.path.size(); ++i) {
            if (i > 0) out += '\\';
            out += key.path[i];
        }
        out += "]\n";
        for (const auto& value : key.values) {
            out += escape(value.name, true);
            if (value.kind == SettingsStore::ValueKind::Dword) {
                out += "=dword:";
                out += std::to_string(value.dword);
            } else {
                out += "=sz:";
                out += escape(value.text, false);
            }
            out += '\n';
        }
    }
    return out;
}

// ---- the file --------------------------------------------------------------

// What identifies one version of the file. Every write renames a new inode
// into place; size and times guard against a reused inode number.
struct FileId {
    // Two missing files compare equal, whatever the other fields hold.
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static FileId of(const struct stat& st) {
        return FileId{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const FileId& o) const {
        if (exists != o.exists) return false;
        if (!exists) return true;
        return dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// "settings-store.ini" locks "settings-store.ini.lock". The data file is replaced by rename, so a
// lock held on it would stay on the old inode.
std::filesystem::path lockPathOf(const std::filesystem::path& file) {
    std::filesystem::path lock = file;
    lock += ".lock";
    return lock;
}

// A bare file name lives in the working folder ".".
std::filesystem::path folderOf(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Creates the missing folders of `folder`, each with kFolderMode exactly.
bool createFolders(const std::filesystem::path& folder, std::error_code& ec) {
    // Walks up until an existing ancestor is found, then creates the missing folders top-down.
    // With /a present and /a/b/c wanted, it makes /a/b and then /a/b/c. The chmod gives the exact
    // mode, which the umask would otherwise narrow. EEXIST counts as success because another
    // process may create the same folder at the same moment.
    std::vector<std::filesystem::path> missing;
    struct stat st {};
    for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
        if (::stat(p.c_str(), &st) == 0) break;
        if (errno != ENOENT) {
            ec = {errno, std::system_category()};
            return false;
        }
        missing.push_back(p);
        // At the root, parent_path returns the same path, which ends the walk.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), kFolderMode) == 0) {
            (void)::chmod(it->c_str(), kFolderMode);
        } else if (errno != EEXIST) {
            ec = {errno, std::system_category()};
            return false;
        }
    }
    return true;
}

// Temporary files of a writer that died before its rename. Only called
// under the exclusive lock, when no other writer can be mid-way.
void removeLeftovers(const std::filesystem::path& file) {
    const std::string prefix = atomicTempPrefix(file);
    std::error_code ec;
    // Iteration errors end the scan silently, and a failed unlink is ignored; the leftovers only
    // take up space.
    for (std::filesystem::directory_iterator it(folderOf(file), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix)) ::unlink(it->path().c_str());
    }
}

// Reads and parses the file. A missing file is an empty store.
bool readContent(const std::filesystem::path& file, Content& content, FileId& id,
                 std::error_code& ec) {
    std::string bytes;
    struct stat st {};
    // readWholeFile refuses files over kMaxFileSize. On success it fills `st`, so the identity
    // describes the bytes actually read.
    if (!readWholeFile(file, SettingsStore::kMaxFileSize, bytes, ec, &st)) {
        if (ec == std::errc::no_such_file_or_directory) {
            ec.clear();
            content = Content{};
            id = FileId{};
            return true;
        }
        return false;
    }
    content = parse(bytes);
    id = FileId::of(st);
    return true;
}

// (A template only because the batch's operation type is private.)
template <typename Op>
void applyOp(Content& content, const Op& op) {
    using OpKind = decltype(op.kind);
    // CreateKey only makes sure the section exists. A write changes kind and data in place,
    // keeping the value's position and stored name spelling; a new name is appended.
    switch (op.kind) {
        case OpKind::CreateKey: content.obtain(op.key); break;
        case OpKind::WriteDword:
        case OpKind::WriteString: {
            StoredKey& key = content.obtain(op.key);
            StoredValue* value = findValue(key, op.name);
            if (value == nullptr) {
                key.values.push_back(StoredValue{op.name, {}, 0, {}, 0});
                value = &key.values.back();
            }
            if (op.kind == OpKind::WriteDword) {
                value->kind = SettingsStore::ValueKind::Dword;
                value->dword = op.dword;
                value->text.clear();
            } else {
                value->kind = SettingsStore::ValueKind::String;
                value->dword = 0;
                value->text = op.text;
            }
            break;
        }
        // Deleting a value from a missing key does nothing and does not create the key.
        case OpKind::DeleteValue:
            if (StoredKey* key = content.find(op.key))
                std::erase_if(key->values,
                              [&](const StoredValue& v) { return iequals(v.name, op.name); });
            break;
        // Removes the key and every key below it. Deleting A removes A and A\B but not AB, and it
        // leaves A's parents in place.
        case OpKind::DeleteKey:
            std::erase_if(content.keys,
                          [&](const StoredKey& k) { return isWithin(k.path, op.key); });
            break;
    }
}

std::error_code outOfMemory() { return std::make_error_code(std::errc::not_enough_memory); }

}  // namespace

// ---- SettingsStore ---------------------------------------------------------

struct SettingsStore::State {
    Content content;
    // An id with exists false means the file was missing at the last look. An empty optional
    // forces the next refresh to stat and read again.
    std::optional<FileId> id;  // of the file `content` came from; none = never read
};

void SettingsStore::Batch::clear() noexcept {
    ops_.clear();
    valid_ = true;
}

// An unusable or root path marks the whole batch invalid without adding the step, and apply() then
// refuses the batch as a whole. Names are not checked here, because escape can write any bytes.
SettingsStore::Batch& SettingsStore::Batch::add(OpKind kind, std::string_view keyPath,
                                                std::string_view name, std::uint32_t dword,
                                                std::string_view text) {
    auto path = splitKeyPath(keyPath);
    if (!path || path->empty()) {
        valid_ = false;
        return *this;
    }
    ops_.push_back(Op{kind, std::move(*path), std::string(name), dword, std::string(text)});
    return *this;
}

SettingsStore::Batch& SettingsStore::Batch::createKey(std::string_view keyPath) {
    return add(OpKind::CreateKey, keyPath, {}, 0, {});
}
SettingsStore::Batch& SettingsStore::Batch::writeDword(std::string_view keyPath,
                                                       std::string_view name,
                                                       std::uint32_t value) {
    return add(OpKind::WriteDword, keyPath, name, value, {});
}
SettingsStore::Batch& SettingsStore::Batch::writeString(std::string_view keyPath,
                                                        std::string_view name,
                                                        std::string_view value) {
    return add(OpKind::WriteString, keyPath, name, 0, value);
}
SettingsStore::Batch& SettingsStore::Batch::deleteValue(std::string_view keyPath,
                                                        std::string_view name) {
    return add(OpKind::DeleteValue, keyPath, name, 0, {});
}
SettingsStore::Batch& SettingsStore::Batch::deleteKey(std::string_view keyPath) {
    return add(OpKind::DeleteKey, keyPath, {}, 0, {});
}

// The first match wins: TERAL_SETTINGS_STORE when set and non-empty, then /var/lib/pexam when that
// folder exists, then XDG_CONFIG_HOME when absolute, then HOME, then the password database. For
// example, with only HOME=/home/u the result is /home/u/.config/pexam/settings-store.ini. With no
// home at all, the path is relative to the working folder.
std::filesystem::path SettingsStore::defaultPath() {
    if (const char* explicitPath = std::getenv("TERAL_SETTINGS_STORE");
        explicitPath != nullptr && *explicitPath != '\0')
        return explicitPath;

    const std::filesystem::path machineWide = "/var/lib/pexam";
    std::error_code ec;
    if (std::filesystem::is_directory(machineWide, ec)) return machineWide / "settings-store.ini";

    std::filesystem::path config;
    // XDG: a relative value is invalid and to be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else {
        std::filesystem::path home;
        if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
            home = h;
        } else {
            struct passwd pw {};
            struct passwd* found = nullptr;
            std::vector<char> buffer(16384);
            if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 &&
                found != nullptr && found->pw_dir != nullptr)
                home = found->pw_dir;
        }
        config = home.empty() ? std::filesystem::path(".config") : home / ".config";
    }
    return config / "pexam" / "settings-store.ini";
}

SettingsStore::SettingsStore() : SettingsStore(defaultPath()) {}

// The path is used as given; nothing is read until the first call.
SettingsStore::SettingsStore(std::filesystem::path file)
    : path_(std::move(file)), state_(std::make_unique<State>()) {}

SettingsStore::~SettingsStore() = default;

std::error_code SettingsStore::lastError() const {
    // The const readers also update the cache and lastError_, so every access takes the mutex.
    std::lock_guard lock(mutex_);
    return lastError_;
}

namespace {

// Brings the copy in memory up to date with the file; called with the
// store's mutex held. On a read failure the store reads as empty and
// `lastError` says why. (A template only because the state type is private.)
template <typename StoreState>
void refreshState(const std::filesystem::path& file, StoreState& state,
                  std::error_code& lastError) {
    // Every read call starts with a clear lastError, so lastError() reports the latest refresh
    // only.
    lastError.clear();
    struct stat st {};
    FileId now;
    if (::stat(file.c_str(), &st) == 0) {
        now = FileId::of(st);
    } else if (errno != ENOENT) {
        lastError = {errno, std::system_category()};
        state.content = Content{};
        state.id.reset();
        return;
    }
    // Unchanged identity: the cached content is reused with no read and no lock.
    if (state.id && *state.id == now) return;
    if (!now.exists) {
        state.content = Content{};
        // A missing file is remembered as missing, so later calls skip reading until it appears.
        state.id = now;
        return;
    }
    // Writers replace the file by rename, so a read is consistent even
    // without the lock; the shared lock only waits out a transaction that is
    // under way, so the caller sees its result.
    std::error_code ec;
    // The lock is released when `lock` leaves scope, after the read.
    FileLock lock = FileLock::acquire(lockPathOf(file), FileLock::Mode::Shared, false, ec);
    FileId id;
    if (!readContent(file, state.content, id, ec)) {
        lastError = ec;
        state.content = Content{};
        state.id = now;  // do not retry until the file changes
        return;
    }
    // The id comes from the read itself. If a writer renamed a new file in after the stat, the
    // cache describes the bytes that were parsed, and the next call sees a change.
    state.id = id;
}

}  // namespace

bool SettingsStore::keyExists(std::string_view keyPath) const {
    std::lock_guard lock(mutex_);
    try {
        // The path is split before refreshing, but the refresh still runs for a bad path, so
        // lastError() still describes the file.
        const auto path = splitKeyPath(keyPath);
        refreshState(path_, *state_, lastError_);
        if (!path) return false;
        for (const auto& key : state_->content.keys)
            if (isWithin(key.path, *path)) return true;
        // The root always exists, even in an empty or missing store.
        return path->empty();
    } catch (const std::bad_alloc&) {
        lastError_ = outOfMemory();
        return false;
    }
}

// Shared frame of the value readers: lock, refresh, find the value, and let `pick` turn a missing
// or wrong-kind value into nothing.
template <class Result, class Pick>
std::optional<Result> SettingsStore::readValue(std::string_view keyPath, std::string_view name,
                                               Pick pick) const {
    std::lock_guard lock(mutex_);
    try {
        const auto path = splitKeyPath(keyPath);
        refreshState(path_, *state_, lastError_);
        if (!path) return std::nullopt;
        return pick(findValue(state_->content, *path, name));
    } catch (const std::bad_alloc&) {
        lastError_ = outOfMemory();
        return std::nullopt;
    }
}

std::optional<SettingsStore::ValueKind> SettingsStore::valueKind(std::string_view keyPath,
                                                                 std::string_view name) const {
    return readValue<ValueKind>(keyPath, name, [](const StoredValue* value) -> std::optional<ValueKind> {
        if (value == nullptr) return std::nullopt;
        return value->kind;
    });
}

bool SettingsStore::valueExists(std::string_view keyPath, std::string_view name) const {
    return valueKind(keyPath, name).has_value();
}

std::optional<std::uint32_t> SettingsStore::readDword(std::string_view keyPath,
                                                      std::string_view name) const {
    return readValue<std::uint32_t>(keyPath, name, [](const StoredValue* value) -> std::optional<std::uint32_t> {
        // No conversion between kinds: a value stored as sz: reads as nothing here.
        if (value == nullptr || value->kind != ValueKind::Dword) return std::nullopt;
        return value->dword;
    });
}

std::optional<std::string> SettingsStore::readString(std::string_view keyPath,
                                                     std::string_view name) const {
    return readValue<std::string>(keyPath, name, [](const StoredValue* value) -> std::optional<std::string> {
        if (value == nullptr || value->kind != ValueKind::String) return std::nullopt;
        return value->text;
    });
}

// Names in stored order and spelling; a missing key gives an empty list.
std::vector<std::string> SettingsStore::valueNames(std::string_view keyPath) const {
    std::vector<std::string> names;
    std::lock_guard lock(mutex_);
    try {
        const auto path = splitKeyPath(keyPath);
        refreshState(path_, *state_, lastError_);
        if (!path) return names;
        if (const StoredKey* key = state_->content.find(*path))
            for (const auto& value : key->values) names.push_back(value.name);
    } catch (const std::bad_alloc&) {
        lastError_ = outOfMemory();
        names.clear();
    }
    return names;
}

std::optional<int> SettingsStore::valueLine(std::string_view keyPath, std::string_view name) const {
    return readValue<int>(keyPath, name, [](const StoredValue* value) -> std::optional<int> {
        if (value == nullptr || value->line == 0) return std::nullopt;
        return value->line;
    });
}

// Immediate children in first-seen order, without case-insensitive duplicates, including children
// known only as ancestors of deeper sections. With [A\B\C], [A\b] and [A\D] stored, A gives
// {"B","D"}.
std::vector<std::string> SettingsStore::subkeys(std::string_view keyPath) const {
    std::vector<std::string> names;
    std::lock_guard lock(mutex_);
    try {
        const auto path = splitKeyPath(keyPath);
        refreshState(path_, *state_, lastError_);
        if (!path) return names;
        for (const auto& key : state_->content.keys) {
            if (key.path.size() <= path->size() || !isWithin(key.path, *path)) continue;
            const std::string& next = key.path[path->size()];
            bool seen = false;
            for (const auto& name : names)
                if (iequals(name, next)) {
                    seen = true;
                    break;
                }
            if (!seen) names.push_back(next);
        }
    } catch (const std::bad_alloc&) {
        lastError_ = outOfMemory();
        names.clear();
    }
    return names;
}

// An invalid batch fails with invalid_argument and touches nothing, and an empty batch succeeds
// without touching the disk. Otherwise it creates the folders, holds the exclusive lock, removes
// dead writers' temporaries, rereads the file, replays the steps in order, and writes only when
// the text changed. The cache is updated only after a successful write or an unchanged result.
bool SettingsStore::apply(const Batch& batch, std::error_code& ec) {
    ec.clear();
    std::lock_guard lock(mutex_);
    try {
        if (!batch.valid()) {
            ec = std::make_error_code(std::errc::invalid_argument);
        } else if (!batch.empty()) {
            if (createFolders(folderOf(path_), ec)) {
                FileLock fileLock =
                    FileLock::acquire(lockPathOf(path_), FileLock::Mode::Exclusive, true, ec,
                                      kFileMode);
                if (fileLock.locked()) {
                    removeLeftovers(path_);
                    Content content;
                    FileId id;
                    // Start from what is on disk now: other writers' values stay.
                    if (readContent(path_, content, id, ec)) {
                        // For a missing file, `before` is empty and can never equal the serialized
                        // text, which always starts with the header; so any batch on a missing
                        // file creates it.
                        const std::string before = id.exists ? serialize(content) : std::string();
                        for (const auto& op : batch.ops_) applyOp(content, op);
                        const std::string after = serialize(content);
                        // Too large: nothing is written, and the cache keeps its previous state.
                        if (after.size() > kMaxFileSize) {
                            ec = std::make_error_code(std::errc::file_too_large);
                        } else if (after == before ||
                                   writeFileAtomically(path_, after, ec, kFileMode)) {
                            struct stat st {};
                            // What was written, read back: the values' lines are the file's.
                            state_->content = after == before ? std::move(content) : parse(after);
                            // Recording the new identity stops the next refresh from rereading
                            // this process's own write. If the stat fails, the id is dropped,
                            // which forces a reread.
                            if (::stat(path_.c_str(), &st) == 0)
                                state_->id = FileId::of(st);
                            else
                                state_->id.reset();
                        }
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        ec = outOfMemory();
    }
    // Set on success as well, so lastError() is clear after a good write.
    lastError_ = ec;
    return !ec;
}

// Each single-step writer wraps one step in a Batch; the reason for a false result is in
// lastError().
bool SettingsStore::createKey(std::string_view keyPath) {
    std::error_code ec;
    return apply(Batch().createKey(keyPath), ec);
}

bool SettingsStore::writeDword(std::string_view keyPath, std::string_view name,
                               std::uint32_t value) {
    std::error_code ec;
    return apply(Batch().writeDword(keyPath, name, value), ec);
}

bool SettingsStore::writeString(std::string_view keyPath, std::string_view name,
                                std::string_view value) {
    std::error_code ec;
    return apply(Batch().writeString(keyPath, name, value), ec);
}

bool SettingsStore::deleteValue(std::string_view keyPath, std::string_view name) {
    std::error_code ec;
    return apply(Batch().deleteValue(keyPath, name), ec);
}

bool SettingsStore::deleteKey(std::string_view keyPath) {
    std::error_code ec;
    return apply(Batch().deleteKey(keyPath), ec);
}

}  // namespace platform
