#pragma once
// Shared pieces of the driver core tests: a captured screen log, a fake of
// the port services, and builders of API values.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/screen_log.h"
#include "driver/core/line_runtime.h"
#include "driver/core/tz_line.h"
#include "platform/cp1251.h"
#include "platform/ini_file.h"
#include "support/temp_dir.h"
#include "xmlrpc/rpc_values.h"

namespace drivertest {

// Every line written to a screen log, oldest first.
class CapturedLog {
public:
    CapturedLog() {
        screen.setTimeStamps(false);
        screen.subscribe([this](const common::ScreenLogLine& l) { lines.push_back(l); });
    }
    bool contains(const std::string& text) const {
        for (const auto& l : lines)
            if (l.text.find(text) != std::string::npos) return true;
        return false;
    }
    std::uint32_t colourOf(const std::string& text) const {
        for (const auto& l : lines)
            if (l.text.find(text) != std::string::npos) return l.color;
        return 0xFFFFFFFF;
    }
    std::string all() const {
        std::string out;
        for (const auto& l : lines) out += l.text + "\n";
        return out;
    }
    common::ScreenLog screen;
    std::vector<common::ScreenLogLine> lines;
};

// Records what the model asks of the port services.
class FakeRuntime : public driver::ILineRuntime {
public:
    void preparePort(int port) override { prepared.push_back(port); }
    void markAllAddressesNotConfigured(int port) override { configured[port].clear(); }
    void markAddressConfigured(int port, int address) override { configured[port].insert(address); }
    void runRebuild(int port) override { rebuilt.push_back(port); }
    void startTeral(int port) override { teralStarted.push_back(port); }
    void stopTeral(int port) override { teralStopped.push_back(port); }
    bool startFreePort(driver::TzLine& line) override {
        freeStarted.push_back(line.Port());
        return freePortOpens;
    }
    void stopFreePort(driver::TzLine& line) override { freeStopped.push_back(line.Port()); }
    void releaseLine(driver::TzLine& line) override { released.push_back(line.Port()); }
    platform::TimerId startTimer(std::chrono::milliseconds, std::function<void()>) override {
        ++timersRunning;
        return ++lastTimer;
    }
    void stopTimer(platform::TimerId) override { --timersRunning; }
    bool localReadsOutstanding() const override { return localReads; }
    void readDevice(driver::TzLine& line, driver::TzDevice& device) override {
        reads.push_back({line.Port(), device.Address});
    }

    std::vector<int> prepared, rebuilt, teralStarted, teralStopped, freeStarted, freeStopped, released;
    std::map<int, std::set<int>> configured;
    std::vector<std::pair<int, int>> reads;  // port, address
    bool freePortOpens = true;
    bool localReads = false;
    int timersRunning = 0;
    platform::TimerId lastTimer = 0;
};

inline xmlrpc::IRpcStruct makeStruct() { return std::make_shared<xmlrpc::TRpcStruct>(); }
inline xmlrpc::IRpcArray makeArray() { return std::make_shared<xmlrpc::TRpcArray>(); }

// A Base64 member of UTF-8 text sent as Windows-1251, as clients send it.
inline void addText64(xmlrpc::TRpcStruct& s, const std::string& key, const std::string& utf8) {
    s.AddItemBase64Str(key, platform::cp1251::encode(utf8));
}

inline std::string text64(const xmlrpc::TRpcStruct& s, const std::string& key) {
    return platform::cp1251::decode(s.Keys(key).AsBase64Str());
}

// The one struct of an answer.
inline xmlrpc::TRpcStruct& answerStruct(xmlrpc::TRpcFunction& ret) {
    EXPECT_EQ(ret.ErrorCode(), 0) << ret.ErrorMsg();
    EXPECT_EQ(ret.Count(), 1);
    return *ret.Items(0).AsStruct();
}

// A base folder with the input and relay module templates and COM1's line
// file from the data folder, listed in `ini` as the driver lists them.
inline void writeSampleBase(const std::filesystem::path& base, platform::IniFile& ini) {
    const std::filesystem::path data = std::filesystem::path(TERAL_DATA_DIR);
    int n = 1;
    for (const char* name : {"input_module.xml", "relay_module.xml"}) {
        testutil::writeFile(base / "Template" / name, testutil::readFile(data / "templates" / name));
        ini.writeString("Templates", "Template" + std::to_string(n++), name);
    }
    testutil::writeFile(base / "Port" / "ComPort1.xml", testutil::readFile(data / "lines" / "ComPort1.xml"));
    ini.writeString("Lines", "Line1", "ComPort1.xml");
}

}  // namespace drivertest
