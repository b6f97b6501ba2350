/*
 * Wraps an INI store for reading and writing. Reads go straight to the store. Each change is saved
 * right away through commit, and once a save fails the object turns read-only, so later writes are
 * dropped without notice. Window placement is kept under section WINDOW, keyed by a form id, as
 * five values separated by backslashes.
 */
#include "common/config_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <vector>

namespace common {

namespace {

// The read-only attribute of Windows maps to "no write permission bit":
// checking bits rather than access(2) keeps the rule the same for root.
bool markedReadOnly(const std::filesystem::path& p) {
    // A failed stat counts as not read-only, so a missing file stays writable.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool fileExists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

CConfigFile::CConfigFile(std::filesystem::path fileName, bool readOnlyRequest)
    : ini_(fileName) {
    // A file that does not exist yet is writable, so the first write creates it; only an existing
    // file with no write bits forces read-only.
    m_FileExist = fileExists(fileName);
    m_ReadOnly = readOnlyRequest || (m_FileExist && markedReadOnly(fileName));
}

std::string CConfigFile::ReadString(std::string_view section, std::string_view ident,
                                    std::string_view defaultValue) const {
    return ini_.readString(section, ident, defaultValue);
}

int CConfigFile::ReadInteger(std::string_view section, std::string_view ident, int defaultValue) const {
    return ini_.readInteger(section, ident, defaultValue);
}

bool CConfigFile::ReadBool(std::string_view section, std::string_view ident, bool defaultValue) const {
    return ini_.readBool(section, ident, defaultValue);
}

bool CConfigFile::SectionExists(std::string_view section) const { return ini_.sectionExists(section); }

bool CConfigFile::ValueExists(std::string_view section, std::string_view ident) const {
    return ini_.valueExists(section, ident);
}

std::vector<std::string> CConfigFile::ReadSections() const { return ini_.sections(); }

std::vector<std::string> CConfigFile::ReadSection(std::string_view section) const {
    return ini_.keys(section);
}

// Saves the whole store after every change. The error code is dropped: a failed save just switches
// writes off for the life of this object.
void CConfigFile::commit() {
    std::error_code ec;
    if (ini_.save(ec)) {
        m_FileExist = true;
    } else {
        m_ReadOnly = true;
    }
}

void CConfigFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
    if (m_ReadOnly) return;
    ini_.writeString(section, ident, value);
    commit();
}

void CConfigFile::WriteInteger(std::string_view section, std::string_view ident, int value) {
    WriteString(section, ident, std::to_string(value));
}

void CConfigFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

void CConfigFile::EraseSection(std::string_view section) {
    if (m_ReadOnly) return;
    ini_.eraseSection(section);
    commit();
}

void CConfigFile::DeleteKey(std::string_view section, std::string_view ident) {
    if (m_ReadOnly) return;
    ini_.deleteKey(section, ident);
    commit();
}

void CConfigFile::Clear() {
    if (m_ReadOnly) return;
    ini_.clear();
    commit();
}

void CConfigFile::UpdateFile() {
    if (m_ReadOnly) return;
    commit();
}

// Copies each key of each source section as a string. Each key costs one save, and the copy stops
// with false at the first save that fails. Keys that exist only here are kept.
bool CConfigFile::WriteFileFromIni(const CConfigFile& source) {
    if (m_ReadOnly) return false;
    for (const auto& section : source.ReadSections()) {
        for (const auto& key : source.ReadSection(section)) {
            WriteString(section, key, source.ReadString(section, key, ""));
            if (m_ReadOnly) return false;
        }
    }
    UpdateFile();
    return true;
}

// For example, left 10, top 20, 800x600, maximized gives "10\20\800\600\-1".
void CConfigFile::SaveFormSizeAndPosition(const FormPlacement& form, int id) {
    const std::string value = std::to_string(form.left) + "\\" + std::to_string(form.top) + "\\" +
                              std::to_string(form.width) + "\\" + std::to_string(form.height) +
                              "\\" + (form.maximized ? "-1" : "0");
    WriteString("WINDOW", std::to_string(id), value);
}

bool CConfigFile::LoadFormSizeAndPosition(FormPlacement& form, int id, const ScreenArea* screen) const {
    // Throws before reading anything when either minimum size is not positive.
    if (form.minWidth <= 0 || form.minHeight <= 0) {
        throw std::logic_error(
            "Использование загрузки размеров и положения формы из конфига не безопасно для форм у "
            "которых не установлено ограничение минимального размера!");
    }
    const std::string text = ReadString("WINDOW", std::to_string(id), "");
    std::vector<int> v;
    std::size_t start = 0;
    // Using <= yields one field per separator plus one, so an empty or missing value, or a
    // trailing backslash, makes an empty field. from_chars rejects that field, and the load fails.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\\', start), text.size());
        int n = 0;
        const char* first = text.data() + start;
        const char* last = text.data() + end;
        const auto [ptr, ec] = std::from_chars(first, last, n);
        // A field must be a whole decimal int: a sign "+", spaces or trailing text fail it. The
        // form is left unchanged.
        if (ec != std::errc{} || ptr != last) return false;
        v.push_back(n);
        start = end + 1;
    }
    if (v.size() != 5) return false;

    // With no screen given, the bounds are half the int range. They are wide enough not to clamp,
    // yet small enough that the long long sums stay in int when cast back.
    constexpr int kMin = std::numeric_limits<int>::min() / 2;
    constexpr int kMax = std::numeric_limits<int>::max() / 2;
    const ScreenArea area = screen ? *screen : ScreenArea{kMin, kMin, kMax, kMax};
    long long left = v[0], top = v[1], width = v[2], height = v[3];
    // Clamping order: the right edge is checked first, then the left edge. On area 0..1920, left
    // 1800 with width 800 becomes 1120. Width 2500 gives -580, raised to 0, and the width is then
    // cut to 1920.
    left = std::max<long long>(std::min<long long>(left, area.right - width), area.left);
    top = std::max<long long>(std::min<long long>(top, area.bottom - height), area.top);
    width = std::min<long long>(width, area.right - left);
    height = std::min<long long>(height, area.bottom - top);
    form.left = static_cast<int>(left);
    form.top = static_cast<int>(top);
    form.width = static_cast<int>(width);
    form.height = static_cast<int>(height);
    // Any nonzero last value sets maximized; a zero never clears a flag the form already had.
    if (v[4] != 0) form.maximized = true;
    return true;
}

}  // namespace common
