#pragma once
// Shared by the window tests: a settings store in a fresh temporary folder
// (also named in TERAL_SETTINGS_STORE for code that opens the default
// store), removed with the folder at the end.

#include <QString>
#include <filesystem>
#include <string>

namespace settings_gui_test {

class TempStoreDir {
public:
    TempStoreDir();
    ~TempStoreDir();
    TempStoreDir(const TempStoreDir&) = delete;
    TempStoreDir& operator=(const TempStoreDir&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path storeFile() const { return dir_ / "settings-store.ini"; }
    std::filesystem::path file(const std::string& name) const { return dir_ / name; }

private:
    std::filesystem::path dir_;
    std::string oldStore_;
    bool hadOldStore_ = false;
};

inline QString q(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace settings_gui_test
