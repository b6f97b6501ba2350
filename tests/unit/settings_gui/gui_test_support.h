#pragma once
// Shared by the window tests: a settings store in a fresh temporary folder
// (also named in TERAL_SETTINGS_STORE for code that opens the default
// store), removed with the folder at the end.

#include <QString>
#include <filesystem>
#include <string>

#include "support/temp_store.h"

namespace settings_gui_test {

class TempStoreDir {
public:
    const std::filesystem::path& dir() const { return store_.path(); }
    std::filesystem::path storeFile() const { return store_.storeFile(); }
    std::filesystem::path file(const std::string& name) const { return dir() / name; }

private:
    testutil::TempStore store_{"settings-gui"};
};

inline QString q(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace settings_gui_test
