#pragma once
// A settings store in a temporary folder, removed at the end of the test,
// and TERAL_SETTINGS_STORE pointing at it for the test's duration (the old
// value is put back), so no test ever reads or writes the user's store.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/settings_store.h"

namespace testutil {

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "teral-store-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        storeFile_ = dir_ / "settings-store.ini";
        if (const char* old = std::getenv("TERAL_SETTINGS_STORE")) oldEnv_ = old;
        ::setenv("TERAL_SETTINGS_STORE", storeFile_.c_str(), 1);
        store_.emplace(storeFile_);
    }
    void TearDown() override {
        store_.reset();
        if (oldEnv_)
            ::setenv("TERAL_SETTINGS_STORE", oldEnv_->c_str(), 1);
        else
            ::unsetenv("TERAL_SETTINGS_STORE");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    platform::SettingsStore& store() { return *store_; }

    std::filesystem::path dir_;
    std::filesystem::path storeFile_;
    std::optional<platform::SettingsStore> store_;
    std::optional<std::string> oldEnv_;
};

}  // namespace testutil
