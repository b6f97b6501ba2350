#pragma once
// The temporary settings store and file helpers of the settings tests.

#include <filesystem>
#include <fstream>
#include <string>

#include "../common/store_fixture.h"

namespace settingstest {

inline constexpr const char* kRs = "SOFTWARE\\PEXAM\\TERAL\\RS";

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
}

class StoreFixture : public testutil::StoreFixture {
protected:
    static std::string port(int n) { return std::string(kRs) + "\\PORT" + std::to_string(n); }
};

}  // namespace settingstest
