#pragma once
// The protocol's data files: device model names and the console key-stream
// substitution table.
//
// Folder: $TERAL_DATA_DIR when set and not empty; else, for an installed
// program, "../share/teral" beside its own folder when the models file is
// there; else the folder fixed at build time (the source tree's data/). A file that cannot be read or has an error leaves the
// built-in defaults in place and says why in the returned error text (file,
// line and what was expected); nothing here throws for a bad file.

#include <filesystem>
#include <string>
#include <vector>

#include "common/config_file.h"
#include "protocol/console_key_stream.h"
#include "protocol/device_models.h"

namespace protocol {

inline constexpr char kDeviceModelsFile[] = "device_models.ini";
inline constexpr char kConsoleSubstFile[] = "console_subst.txt";

std::filesystem::path defaultDataDir();

struct DeviceModelsLoad {
    DeviceModels models;  // from the file, or DeviceModels::builtIn() on error
    std::string error;    // empty when loaded from the file
};

// UTF-8 INI: section [Models], lines "<type code> = <name>", codes
// 0..65535, each once; ';' or '#' start a comment line; other sections are
// ignored.
DeviceModelsLoad loadDeviceModels(const std::filesystem::path& file);

struct ConsoleSubstLoad {
    ConsoleSubstTable table;  // from the file, or builtInConsoleSubstTable() on error
    std::string error;        // empty when loaded from the file
};

// Exactly 256 hexadecimal byte values (optional 0x prefix) separated by
// white space; '#' starts a comment to the end of the line.
ConsoleSubstLoad loadConsoleSubstTable(const std::filesystem::path& file);

struct ProtocolData {
    DeviceModels models = DeviceModels::builtIn();
    ConsoleSubstTable subst = builtInConsoleSubstTable();
};

struct ProtocolDataLoad {
    ProtocolData data;
    std::vector<std::string> errors;  // one text per file that fell back to defaults
};

// Both files from `dir`.
ProtocolDataLoad loadProtocolData(const std::filesystem::path& dir = defaultDataDir());

// Where the two files are, as the program's settings say: section
// [Protocol], keys DeviceModelsFile and ConsoleSubstFile. A relative value
// is taken from the settings file's folder; a missing one (or no settings
// file) gives the file of that name in defaultDataDir().
struct ProtocolDataPaths {
    std::filesystem::path models;
    std::filesystem::path subst;
};
inline constexpr char kProtocolDataSection[] = "Protocol";
inline constexpr char kDeviceModelsKey[] = "DeviceModelsFile";
inline constexpr char kConsoleSubstKey[] = "ConsoleSubstFile";

ProtocolDataPaths protocolDataPaths(const common::CConfigFile* settings);
ProtocolDataLoad loadProtocolData(const ProtocolDataPaths& paths);

}  // namespace protocol
