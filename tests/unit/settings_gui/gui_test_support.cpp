/*
 * Makes a uniquely named folder under the test framework's temp directory and, while the object
 * lives, points TERAL_SETTINGS_STORE at the store file inside it; destruction restores the earlier
 * value, or unsets the variable if there was none, and then deletes the folder.
 */
#include "gui_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>
#include <system_error>
#include <vector>

namespace settings_gui_test {

TempStoreDir::TempStoreDir() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "settings-gui-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp fills in the trailing XXXXXX in place, hence the writable NUL-terminated copy; a
    // failure throws instead of leaving dir_ empty.
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = buf.data();
    if (const char* old = ::getenv("TERAL_SETTINGS_STORE")) {
        hadOldStore_ = true;
        oldStore_ = old;
    }
    ::setenv("TERAL_SETTINGS_STORE", storeFile().c_str(), 1);
}

TempStoreDir::~TempStoreDir() {
    if (hadOldStore_)
        ::setenv("TERAL_SETTINGS_STORE", oldStore_.c_str(), 1);
    else
        ::unsetenv("TERAL_SETTINGS_STORE");
    // The error_code overload keeps remove_all from throwing inside the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace settings_gui_test
