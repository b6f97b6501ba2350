#pragma once
// CConfigFile: an INI file that never raises on a write it may not make.
//
// A file opened read-only, or marked read-only on disk (no write permission
// bit, the counterpart of the read-only attribute), ignores every write. A
// write that fails turns the wrapper read-only instead of reporting. Writes
// go straight to the file (each one saved atomically).

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/ini_file.h"

namespace common {

// Window position and size as kept in the [WINDOW] section.
struct FormPlacement {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    int minWidth = 0;   // the form's minimum size; both must be set to load
    int minHeight = 0;
};

// The work area a placement is fitted into.
struct ScreenArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class CConfigFile {
public:
    CConfigFile(std::filesystem::path fileName, bool readOnlyRequest);
    virtual ~CConfigFile() = default;

    CConfigFile(const CConfigFile&) = delete;
    CConfigFile& operator=(const CConfigFile&) = delete;

    bool readonly() const noexcept { return m_ReadOnly; }
    bool ConfFileExist() const noexcept { return m_FileExist; }
    const std::filesystem::path& fileName() const noexcept { return ini_.path(); }

    std::string ReadString(std::string_view section, std::string_view ident,
                           std::string_view defaultValue) const;
    int ReadInteger(std::string_view section, std::string_view ident, int defaultValue) const;
    bool ReadBool(std::string_view section, std::string_view ident, bool defaultValue) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view ident) const;
    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(std::string_view section) const;  // its keys

    void WriteString(std::string_view section, std::string_view ident, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view ident, int value);
    void WriteBool(std::string_view section, std::string_view ident, bool value);
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view ident);
    void Clear();
    void UpdateFile();

    // Copies every key of every section of `source` in its order; false at
    // once when read-only, or as soon as a write turns the file read-only.
    bool WriteFileFromIni(const CConfigFile& source);

    void SaveFormSizeAndPosition(const FormPlacement& form, int id);
    // Reads [WINDOW]/id into `form`, fitted into `screen` (unbounded when
    // none). Returns false, changing nothing, when the value is absent or
    // unparsable. A form without a minimum size must not be restored.
    bool LoadFormSizeAndPosition(FormPlacement& form, int id, const ScreenArea* screen) const;

    virtual void WriteDefaultConfig() = 0;
    virtual bool IsDeprecated() const { return false; }
    virtual void convert() {}

private:
    // Saves after a change; a failure turns the wrapper read-only.
    void commit();

    platform::IniFile ini_;
    bool m_ReadOnly = false;
    bool m_FileExist = false;
};

}  // namespace common
