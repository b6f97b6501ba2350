#pragma once
// The settings store: what the programs keep where a Windows program keeps
// registry keys (port time-outs, COM port mapping, tool options).
//
// The file is UTF-8 text, one section per key path (spelled with '\', no
// hive), one line per value:
//
//     [SOFTWARE\PEXAM\TERAL\RS\PORT3]
//     PortBaud=dword:9600
//     WorkType=sz:ObmenComPort
//
// DWORDs are written in decimal (0..4294967295). Strings escape '\\', CR
// (\r), LF (\n), TAB (\t), every other control byte and every byte that is
// not part of valid UTF-8 (\xHH), so no value can break a line. Value names
// use the same escapes and also escape '=', '[', ']' and spaces or ';'/'#'
// where the parser would lose them. The unnamed (default) value of a key has
// the empty name. An empty section is a key without values.
//
// Key paths take '\' or '/' as separators; empty components and leading or
// trailing separators are ignored ("\SOFTWARE//PEXAM\" is SOFTWARE\PEXAM).
// Key and value names compare ASCII-case-insensitively and keep the spelling
// of whoever wrote them first. A key exists when it has a section or any key
// below it does. A key component may not contain control characters or
// invalid UTF-8; the root (empty path) exists but holds no values.
//
// Every change - one call or a Batch - is a transaction: the store takes an
// exclusive flock on "<file>.lock", re-reads the file, applies only this
// caller's changes, writes a temporary file, fsyncs, renames it over the
// file and unlocks. Two processes changing different values both keep their
// change (last writer wins per value, not per file) and a crash at any
// moment leaves the old or the new file, never a torn one.
//
// Reads use a copy in memory that is re-read (under a shared flock) when the
// file's identity (device, inode, size, times) changed, so a long-running
// process sees other writers' changes at the cost of one stat().
//
// A missing file reads as empty; a line that does not parse is skipped;
// nothing throws to the caller. Writing creates a missing folder (mode
// 0775) and a new file (mode 0664). One object may be used from several
// threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

class SettingsStore {
public:
    static constexpr std::uintmax_t kMaxFileSize = 16u * 1024u * 1024u;

    enum class ValueKind { Dword, String };

    // Several changes applied as one transaction. An operation that names an
    // unusable key path (empty, control characters, invalid UTF-8) makes the
    // whole batch invalid: apply() then refuses it and changes nothing.
    class Batch {
    public:
        Batch& createKey(std::string_view keyPath);
        Batch& writeDword(std::string_view keyPath, std::string_view name, std::uint32_t value);
        Batch& writeString(std::string_view keyPath, std::string_view name,
                           std::string_view value);
        // Deleting what does not exist is no error.
        Batch& deleteValue(std::string_view keyPath, std::string_view name);
        // Deletes the key and every key below it.
        Batch& deleteKey(std::string_view keyPath);

        bool empty() const noexcept { return ops_.empty(); }
        bool valid() const noexcept { return valid_; }
        void clear() noexcept;

    private:
        friend class SettingsStore;
        enum class OpKind { CreateKey, WriteDword, WriteString, DeleteValue, DeleteKey };
        struct Op {
            OpKind kind;
            std::vector<std::string> key;  // normalised components
            std::string name;
            std::uint32_t dword = 0;
            std::string text;
        };
        Batch& add(OpKind kind, std::string_view keyPath, std::string_view name,
                   std::uint32_t dword, std::string_view text);

        std::vector<Op> ops_;
        bool valid_ = true;
    };

    // $TERAL_SETTINGS_STORE when set; else /var/lib/pexam/settings-store.ini
    // when /var/lib/pexam exists; else
    // ${XDG_CONFIG_HOME:-~/.config}/pexam/settings-store.ini.
    static std::filesystem::path defaultPath();

    SettingsStore();  // on defaultPath()
    explicit SettingsStore(std::filesystem::path file);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    ~SettingsStore();

    const std::filesystem::path& path() const noexcept { return path_; }

    // Reads. A value of the other kind counts as missing for readDword() and
    // readString(); valueExists() sees values of either kind.
    bool keyExists(std::string_view keyPath) const;
    bool valueExists(std::string_view keyPath, std::string_view name) const;
    std::optional<ValueKind> valueKind(std::string_view keyPath, std::string_view name) const;
    std::optional<std::uint32_t> readDword(std::string_view keyPath, std::string_view name) const;
    std::optional<std::string> readString(std::string_view keyPath, std::string_view name) const;
    // Names of the key's own values, in stored order.
    std::vector<std::string> valueNames(std::string_view keyPath) const;
    // Names of the keys directly below, in stored order.
    std::vector<std::string> subkeys(std::string_view keyPath) const;
    // The 1-based line of the file that holds the value, so that a
    // complaint about it can say where it stands; nothing when it is missing.
    std::optional<int> valueLine(std::string_view keyPath, std::string_view name) const;

    // Changes, each one transaction. True when the store now holds the
    // change; false (lastError() says why) when the file could not be
    // locked, read or written, or the key path is unusable.
    bool createKey(std::string_view keyPath);
    bool writeDword(std::string_view keyPath, std::string_view name, std::uint32_t value);
    bool writeString(std::string_view keyPath, std::string_view name, std::string_view value);
    bool deleteValue(std::string_view keyPath, std::string_view name);
    bool deleteKey(std::string_view keyPath);

    // Applies every change of the batch in order, all or nothing.
    bool apply(const Batch& batch, std::error_code& ec);

    // The outcome of this object's last read or change: its failure, or no
    // error when it succeeded. A read that fails reads as an empty store.
    std::error_code lastError() const;

private:
    struct State;  // the parsed file and its identity

    // Re-reads when needed, finds the value and hands it (or null) to
    // `pick`, under the lock; nothing when the key path is unusable or
    // memory runs out. Defined and used in the .cpp only.
    template <class Result, class Pick>
    std::optional<Result> readValue(std::string_view keyPath, std::string_view name, Pick pick) const;

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;  // guarded by mutex_
    mutable std::error_code lastError_;  // guarded by mutex_
};

}  // namespace platform
