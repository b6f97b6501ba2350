/*
 * Builds the Driver.ini place a complaint points to, reads the per-line limit on waiting client
 * commands, and writes Driver.ini with owner-only permissions. readClientCommandsPerLine uses
 * iniPlace for its complaint, so the start's log and the configuration check name the same place.
 * saveDriverIni settles the file's mode first and only then lets IniFile::save put the content in.
 */
#include "driver/core/driver_ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace driver {

std::string iniPlace(const platform::IniFile& ini, std::string_view section, std::string_view key) {
    std::string place = "в файле ";
    place += ini.path().string();
    const auto line = ini.valueLine(section, key);
    const auto header = line ? line : ini.sectionLine(section);
    if (header) {
        place += ", строка ";
        place += std::to_string(*header);
    }
    if (line) return place;
    // A default applies: the section's header is where the key would go.
    place += header ? " (раздел [" : " (нет раздела [";
    place += section;
    place += "]";
    if (header) {
        place += ", ключа ";
        place += key;
        place += " в нём нет";
    }
    place += ")";
    return place;
}

int readClientCommandsPerLine(const platform::IniFile& ini, std::string& complaint) {
    complaint.clear();
    const std::string stored = ini.readString(kLimitsSection, kClientCommandsPerLineKey);
    // A missing or empty value is not a complaint: the default of 32 applies and `complaint` stays
    // empty.
    if (stored.empty()) return kDefaultClientCommandsPerLine;
    // The fallback of 0 makes a non-numeric text, "0" and negatives all land at or below zero, so
    // each of them yields the complaint and 32.
    const int value = ini.readInteger(kLimitsSection, kClientCommandsPerLineKey, 0);
    if (value > 0) return value;
    complaint = "Недопустимое значение [";
    complaint += kLimitsSection;
    complaint += "] ";
    complaint += kClientCommandsPerLineKey;
    complaint += "=\"";
    complaint += stored;
    complaint += "\" ";
    complaint += iniPlace(ini, kLimitsSection, kClientCommandsPerLineKey);
    complaint += " (нужно целое число больше 0): используется ";
    complaint += std::to_string(kDefaultClientCommandsPerLine);
    return kDefaultClientCommandsPerLine;
}

bool saveDriverIni(platform::IniFile& ini, std::error_code& ec) {
    ec.clear();
    const std::filesystem::path& path = ini.path();
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return false;
    }
    // The new file takes the permissions of the one it replaces: make sure
    // that one is private before the content goes in.
    bool created = false;
    // O_EXCL creates an empty 0600 file only when none exists; EEXIST means an existing file,
    // whose mode is then forced to 0600.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        created = true;
    } else if (errno == EEXIST) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) != 0600 &&
            ::chmod(path.c_str(), 0600) != 0) {
            ec = std::error_code(errno, std::system_category());
            return false;
        }
    } else {
        ec = std::error_code(errno, std::system_category());
        return false;
    }
    if (ini.save(ec)) return true;
    // Only a file this call created is removed, so a failed save leaves no empty placeholder; a
    // file that already existed stays, now with mode 0600.
    if (created) ::unlink(path.c_str());
    return false;
}

}  // namespace driver
