#pragma once
// A settings store in a temporary folder (TERAL_SETTINGS_STORE points at it
// for the test) and a session made on it, as the port tests need them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/settings_store.h"
#include "ports/rebuild_rss.h"
#include "protocol/session_settings.h"

namespace portstest {

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "teral-ports-XXXXXX";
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

    // A stopped session on COM<comPort>, reading this store.
    std::unique_ptr<ports::TRebuildRss> session(int comPort, std::function<std::uint8_t()> drawKey = {}) {
        ports::RebuildRssOptions o;
        o.session.store = &*store_;
        o.drawKey = std::move(drawKey);
        auto rs = std::make_unique<ports::TRebuildRss>(std::move(o));
        rs->SetComPort(comPort);
        return rs;
    }

    static std::string portKey(int n) { return std::string(protocol::kLineSettingsKey) + "\\PORT" + std::to_string(n); }

private:
    std::filesystem::path dir_;
    std::filesystem::path storeFile_;
    std::optional<std::string> oldEnv_;
    std::optional<platform::SettingsStore> store_;
};

}  // namespace portstest
