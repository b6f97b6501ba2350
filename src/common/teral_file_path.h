#pragma once
// Start-up resolution of teral.ini and the product's folders.
//
// Each program resolves, once at start, where teral.ini is (from the
// installation key in the settings store), then its configuration, data,
// temporary, log, language and XML folders from that file, and creates the
// folders that are missing when the file exists. Nothing here fails: every
// missing key, file or folder falls back to the program's own folder.
//
// Paths use "/" and folders end with "/".

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/path_utils.h"

namespace platform {
class SettingsStore;
}

namespace common {

// How a configured folder value is to be understood (the ...LocationType
// texts, compared exactly).
enum class LocationType : int {
    Default = 0,      // the built-in place
    Static = 1,       // relative to the program folder (or absolute)
    PcName = 2,       // ... followed by the host name
    PcIp = 3,         // ... followed by the local IP address
    Environment = 4,  // with %VAR% / ${VAR} expanded
    User = 5,         // under the user's data folder ($XDG_DATA_HOME/pexam/)
};

LocationType locationTypeFromText(std::string_view text);

// Which folder is being resolved.
enum class LocationKind : int {
    ConfigFile = 0,
    Data = 1,
    Config = 2,
    Temp = 3,
    Log = 4,
    Lang = 5,
    Xml = 6,
};

// The installation key in the settings store.
inline constexpr const char* kInstallationKey = "SOFTWARE\\PEXAM\\TERAL_PRO";

// Everything the resolution reads from outside, so tests can set each.
struct StartupInputs {
    std::string programFolder;   // with trailing "/"
    std::string programName;     // executable name without extension
    std::string hostName;
    std::string localIp;
    EnvironmentLookup environment;
    // The installation key's LocationType and BasePath (empty when absent).
    std::string installLocationType;
    std::string installBasePath;
    // Where the logs go when teral.ini does not place them (the default
    // location type); empty: the program folder. A program installed in a
    // system folder cannot write beside its executable, so the driver
    // gives its own "Log/" here.
    std::string defaultLogFolder;

    // The real values of this process; the installation key is read from
    // `store` (the default store when null).
    static StartupInputs fromProcess(platform::SettingsStore* store = nullptr);
};

class TeralFilePath {
public:
    // Runs the whole start-up resolution.
    static TeralFilePath startup(const StartupInputs& in);

    std::string resolve(LocationKind kind, std::string_view value, LocationType type) const;

    const std::string& programFolder() const noexcept { return in_.programFolder; }
    const std::string& hostName() const noexcept { return in_.hostName; }
    const std::string& localIp() const noexcept { return in_.localIp; }
    const std::string& configFilePath() const noexcept { return configFile_; }
    const std::string& basePath() const noexcept { return in_.installBasePath; }

    const std::string& confFolder() const noexcept { return conf_; }
    const std::string& dataFolder() const noexcept { return data_; }
    const std::string& tempFolder() const noexcept { return temp_; }
    const std::string& logFolder() const noexcept { return log_; }
    const std::string& langFolder() const noexcept { return lang_; }
    const std::string& xmlFolder() const noexcept { return xml_; }

    // The configured value and the type each folder was resolved with.
    struct Configured {
        std::string value;
        LocationType type = LocationType::Default;
    };
    const Configured& configured(LocationKind kind) const;

    // The per-program log folder: log folder + program name + "/", created
    // when missing.
    std::string programLogFolder() const;

    // [Language] ActiveLanguage of teral.ini (1 when the file is missing)
    // and its code ("ENG" for 2, empty otherwise).
    int activeLanguage() const noexcept { return activeLanguage_; }
    std::string languageCode() const { return activeLanguage_ == 2 ? "ENG" : ""; }

private:
    StartupInputs in_;
    std::string internalBufDir_;
    std::string configFile_;
    std::string conf_, data_, temp_, log_, lang_, xml_;
    Configured configured_[7];
    int activeLanguage_ = 1;
};

}  // namespace common
