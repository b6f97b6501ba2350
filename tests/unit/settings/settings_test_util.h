#pragma once
// A settings store in a temporary folder, removed at the end of the test,
// and TERAL_SETTINGS_STORE pointing at it for the test's duration.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/settings_store.h"

namespace settingstest {

inline constexpr const char* kRs = "SOFTWARE\\PEXAM\\TERAL\\RS";

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "teral-settings-XXXXXX";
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
    static std::string port(int n) { return std::string(kRs) + "\\PORT" + std::to_string(n); }

    std::filesystem::path dir_;
    std::filesystem::path storeFile_;
    std::optional<platform::SettingsStore> store_;
    std::optional<std::string> oldEnv_;
};

}  // namespace settingstest
