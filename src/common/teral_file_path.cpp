/*
 * Works out, at start-up, where teral.ini lives and where each of the program's folders lies.
 * StartupInputs gathers the host, environment and installation-key values; TeralFilePath::startup
 * resolves the configuration file from the installation key, opens it as CTeralConfig, and
 * resolves each folder from its value and type text through resolve. Folders are created only when
 * teral.ini exists, and a configuration or temporary folder that comes out missing or empty is
 * replaced by one under the program folder.
 */
#include "common/teral_file_path.h"

#include <memory>

#include "common/teral_config.h"
#include "platform/host_info.h"
#include "platform/settings_store.h"

namespace common {

LocationType locationTypeFromText(std::string_view text) {
    // Exact, case-sensitive: "Static" is not "static".
    if (text == "static") return LocationType::Static;
    if (text == "pcname") return LocationType::PcName;
    if (text == "pcip") return LocationType::PcIp;
    if (text == "environment") return LocationType::Environment;
    if (text == "user") return LocationType::User;
    // Any text not matched above, the empty text included, gives Default, so a missing
    // ...LocationType key resolves to the built-in place.
    return LocationType::Default;
}

StartupInputs StartupInputs::fromProcess(platform::SettingsStore* store) {
    StartupInputs in;
    in.programFolder = platform::executableFolder();
    in.programName = platform::executableName();
    in.hostName = platform::hostName();
    in.localIp = platform::localIpAddress();
    in.environment = [](const std::string& name) { return platform::environmentVariable(name); };

    // With no store given, one at the default path is made and owned only for the duration of this
    // call.
    std::unique_ptr<platform::SettingsStore> own;
    if (store == nullptr) {
        own = std::make_unique<platform::SettingsStore>(platform::SettingsStore::defaultPath());
        store = own.get();
    }
    in.installLocationType = store->readString(kInstallationKey, "LocationType").value_or("");
    in.installBasePath = store->readString(kInstallationKey, "BasePath").value_or("");
    return in;
}

namespace {

bool fileExists(const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

bool folderExists(const std::string& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

// Creates a folder and its parents; true when it exists afterwards.
bool createFolder(const std::string& p) {
    if (p.empty()) return false;
    std::error_code ec;
    // Errors of create_directories are ignored; success is judged by whether the folder exists
    // afterwards, so an already existing folder also gives true.
    std::filesystem::create_directories(p, ec);
    return folderExists(p);
}

// The folder part up to and including the last "/": "/etc/app/teral.ini" gives "/etc/app/". A name
// with no "/" gives an empty string, which createFolder refuses, sending startup to the local
// teral.ini.
std::string folderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string{} : file.substr(0, slash + 1);
}

// "<folder>/" + name, adding the separator a configured value may lack.
std::string appendPart(std::string folder, const std::string& name) {
    // e.g. folder "logs" and name "HOST" give "logs/HOST/".
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    return folder + name + "/";
}

std::string userDataFolder(const EnvironmentLookup& env) {
    if (env) {
        // XDG_DATA_HOME counts only when absolute (starting with "/"); otherwise HOME/.local/share
        // is used, and with neither the result is empty, so resolve combines the configured value
        // with an empty base.
        if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
            return withTrailingSlash(*xdg) + "pexam/";
        }
        if (auto home = env("HOME"); home && !home->empty()) {
            return withTrailingSlash(*home) + ".local/share/pexam/";
        }
    }
    return {};
}

}  // namespace

std::string TeralFilePath::resolve(LocationKind kind, std::string_view value, LocationType type) const {
    const std::string& prog = in_.programFolder;
    std::string r;
    switch (type) {
        // Config, Xml and ConfigFile share the program folder as their default place; Temp's
        // default is BufDir passed through toSlashes, so it is empty when BufDir is. With program
        // folder "/opt/app/", Default gives "/opt/app/Data/" for Data and "/opt/app/teral.ini" for
        // ConfigFile.
        case LocationType::Default:
            switch (kind) {
                case LocationKind::Data: r = prog + "Data/"; break;
                case LocationKind::Temp: r = toSlashes(internalBufDir_); break;
                case LocationKind::Lang: r = prog + "Lang/"; break;
                case LocationKind::Log:
                    r = in_.defaultLogFolder.empty() ? prog : withTrailingSlash(in_.defaultLogFolder);
                    break;
                default: r = prog; break;
            }
            break;
        case LocationType::Static:
            r = combine(prog, value);
            break;
        case LocationType::PcName:
            r = appendPart(combine(prog, value), in_.hostName);
            break;
        case LocationType::PcIp:
            r = appendPart(combine(prog, value), in_.localIp);
            break;
        case LocationType::Environment: {
            const auto expanded = expandEnvironment(value, in_.environment, 512);
            r = combine(prog, expanded ? std::string_view(*expanded) : value);
            break;
        }
        case LocationType::User:
            r = combine(userDataFolder(in_.environment), value);
            break;
    }
    if (kind == LocationKind::ConfigFile) r = withTrailingSlash(r) + "teral.ini";
    return r;
}

const TeralFilePath::Configured& TeralFilePath::configured(LocationKind kind) const {
    return configured_[static_cast<int>(kind)];
}

std::string TeralFilePath::programLogFolder() const {
    const std::string folder = withTrailingSlash(log_) + in_.programName + "/";
    createFolder(folder);
    return folder;
}

TeralFilePath TeralFilePath::startup(const StartupInputs& in) {
    TeralFilePath p;
    p.in_ = in;
    // The program folder is made to end in "/" before anything is resolved, because resolve
    // concatenates it directly with "Data/", "Lang/" and "teral.ini".
    p.in_.programFolder = withTrailingSlash(in.programFolder);
    const std::string& prog = p.in_.programFolder;
    const std::string localIni = prog + "teral.ini";

    // The configuration file.
    const LocationType baseType = locationTypeFromText(in.installLocationType);
    p.configured_[0] = {in.installBasePath, baseType};
    p.configFile_ = p.resolve(LocationKind::ConfigFile, in.installBasePath, baseType);
    // When the file's folder cannot be made, teral.ini beside the executable is used instead.
    if (!createFolder(folderOf(p.configFile_))) p.configFile_ = localIni;

    CTeralConfig config(p.configFile_, false);
    // A configuration file that does not exist yet is seeded from the program folder's teral.ini
    // through WriteFileFromIni, but only when that file exists and is a different path.
    if (!config.ConfFileExist() && p.configFile_ != localIni && fileExists(localIni)) {
        const CTeralConfig local(localIni, true);
        config.WriteFileFromIni(local);
    }
    // Taken after seeding, so a seeded file counts as present and lets folder creation go ahead.
    const bool haveFile = config.ConfFileExist();
    // Read before any folder is resolved, because resolve's Default place for Temp is this value.
    p.internalBufDir_ = config.InternalBufDir();

    auto resolveFolder = [&](LocationKind kind, const std::string& value, const std::string& typeText) {
        const LocationType type = locationTypeFromText(typeText);
        p.configured_[static_cast<int>(kind)] = {value, type};
        std::string folder = p.resolve(kind, value, type);
        if (haveFile) createFolder(folder);
        return folder;
    };

    // Configuration folder: falls back to the program folder when it is
    // not there (or could not be made).
    p.conf_ = resolveFolder(LocationKind::Config, config.ConfLocation(), config.ConfLocationType());
    if (!folderExists(p.conf_)) {
        p.conf_ = p.resolve(LocationKind::Config, config.ConfLocation(), LocationType::Default);
        if (haveFile) createFolder(p.conf_);
    }

    p.data_ = resolveFolder(LocationKind::Data, config.DataLocation(), config.DataLocationType());

    const std::string tmpTypeText = config.TMPLocationType();
    const std::string tmpValue = locationTypeFromText(tmpTypeText) != LocationType::Default
                                     ? config.TMPLocation()
                                     : config.InternalBufDir();
    p.temp_ = resolveFolder(LocationKind::Temp, tmpValue, tmpTypeText);
    // e.g. TMPLocationType absent and BufDir empty: the Default Temp place is an empty path, so
    // "temp/" under the program folder is used instead.
    if (p.temp_.empty()) {
        p.temp_ = p.resolve(LocationKind::Temp, "temp/", LocationType::Static);
        if (haveFile) createFolder(p.temp_);
    }

    p.log_ = resolveFolder(LocationKind::Log, config.LogLocation(), config.LogLocationType());
    p.lang_ = resolveFolder(LocationKind::Lang, config.LangLocation(), config.LangLocationType());
    p.xml_ = resolveFolder(LocationKind::Xml, config.XMLLocation(), config.XMLLocationType());

    p.activeLanguage_ = haveFile ? config.ActiveLanguage() : 1;
    return p;
}

}  // namespace common
