#pragma once
// The temporary settings store and file helpers of the settings tests.

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "support/temp_store.h"

namespace settingstest {

inline constexpr const char* kRs = "SOFTWARE\\PEXAM\\TERAL\\RS";

using testutil::readFile;
using testutil::writeFile;

class StoreFixture : public testutil::StoreFixture {
protected:
    static std::string port(int n) { return std::string(kRs) + "\\PORT" + std::to_string(n); }
};

}  // namespace settingstest
