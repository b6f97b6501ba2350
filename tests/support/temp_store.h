#pragma once
// A settings store in a temporary folder, named in TERAL_SETTINGS_STORE for
// the test's duration (the old value is put back after), so that no test
// ever reads or writes the user's store, whoever opens the default one.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/settings_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace testutil {

// The folder and the variable; the store file is made by whoever writes it
// first. The folder also takes the test's other files.
class TempStore {
public:
    explicit TempStore(std::string_view prefix = "teral-store", std::string_view fileName = "settings-store.ini");

    const std::filesystem::path& path() const { return dir_.path(); }
    std::string folder() const { return dir_.folder(); }
    const std::filesystem::path& storeFile() const { return file_; }

private:
    TempDir dir_;
    std::filesystem::path file_;
    ScopedEnv env_;
};

// The fixture form: a fresh TempStore for each test, and the store opened
// on it as store().
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    platform::SettingsStore& store() { return *store_; }

    std::filesystem::path dir_;
    std::filesystem::path storeFile_;
    std::optional<platform::SettingsStore> store_;

private:
    std::optional<TempStore> temp_;
};

}  // namespace testutil
