#pragma once
// DriverListFile: ViziRiduz.xml in the base folder, the configurator's list
// of drivers (section `drivers`: host, port, title, login) and of loaded
// template files (section `templates`: bare file names in the template
// folder).
//
// Saving one section keeps the other: the file is read first, the section
// is emptied and refilled, and the whole document is written to a temporary
// file renamed over the old one. No password is ever stored. A file that
// cannot be read as the list is moved aside as "ViziRiduz.xml.bak" (the
// next save starts a new one) so that nothing the user had is lost.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace linecraft {

inline constexpr const char* kDriverListFileName = "ViziRiduz.xml";

struct DriverEntry {
    std::string host;
    int port = 0;
    std::string title;
    std::string login;
    bool operator==(const DriverEntry&) const = default;
};

struct DriverListContent {
    bool exists = false;
    // The file was not a readable list and is now "<file>.bak".
    bool movedAside = false;
    std::string problem;  // why it was not readable
    std::vector<DriverEntry> drivers;
    // Template file names in order, up to the first element without one.
    std::vector<std::string> templates;
};

class DriverListFile {
public:
    explicit DriverListFile(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& path() const noexcept { return file_; }

    DriverListContent load();
    bool saveDrivers(const std::vector<DriverEntry>& drivers, std::error_code& ec);
    bool saveTemplates(const std::vector<std::string>& fileNames, std::error_code& ec);

private:
    std::filesystem::path file_;
};

// A file name without any folder part: not empty, not "." or "..", no "/"
// or "\".
bool isBareFileName(const std::string& name);

}  // namespace linecraft
