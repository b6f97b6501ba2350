#pragma once
// The configuration check of `teral-driver --check`: Driver.ini, the
// templates, the line files and the COM port mapping of the settings store,
// read the way a start reads them, with nothing started, no port opened and
// no file written. Each problem is the text the start would log (file, line
// and reason), so what the check says is what the log will say. Where the
// start's line names no place of its own (a listed file that is missing, a
// missing section, a message about COM<n>), the check adds the Driver.ini
// line that leads to it; a setting whose default applies points at its
// section's header. Mapping problems name the settings-store file and line.
//
// Errors are what the start logs as errors (a template or line that does
// not load, a device refused, a setting the start replaces by its default,
// a line's port device that is not there); notices are what it logs as
// notices plus a few facts an installer wants to see (the default
// administrator password in force, the API open to every address).
//
// Used by teral-driver's main only; runs on the calling thread.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {
class SettingsStore;
}

namespace driver {

struct CheckFinding {
    enum class Kind { Error, Notice };
    Kind kind = Kind::Error;
    std::string text;
};

struct CheckReport {
    std::vector<CheckFinding> findings;  // in the order a start meets them
    std::size_t templates = 0;           // loaded
    std::size_t lines = 0;               // loaded
    std::size_t devices = 0;             // loaded, over every line
    int serverPort = 0;                  // the port the server would listen on
    std::string address;                 // [Connect] Address, empty: every address
    std::filesystem::path dataFolder;

    std::size_t errors() const;
    // One line: "Ошибок нет: шаблонов 2, линий 1 (устройств 3), API на
    // 127.0.0.1:30800, файлы данных /usr/share/teral" or "Найдено ошибок: 3".
    std::string summary() const;
};

// `baseFolder` holds Driver.ini, Port/ and Template/; `store` is the
// settings store a start would use; `dataFolder` the device model names and
// console table.
CheckReport checkConfiguration(const std::filesystem::path& baseFolder, const platform::SettingsStore& store,
                               const std::filesystem::path& dataFolder);

}  // namespace driver
