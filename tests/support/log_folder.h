#pragma once
// Reading what the code under test wrote to its log files: the process-wide
// log folder pointed at a test's own folder for the test's duration, and a
// file's non-empty lines.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/log_file.h"

namespace testutil {

// The lines of a text file without their line ends, empty ones left out.
inline std::vector<std::string> fileLines(const std::filesystem::path& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// The log folder is process-wide: set for this test, restored after it.
class LogFolderForTest {
public:
    explicit LogFolderForTest(const std::filesystem::path& folder) : before_(common::TLogFile::logFolder()) {
        common::TLogFile::setLogFolder(folder);
    }
    ~LogFolderForTest() { common::TLogFile::setLogFolder(before_); }
    LogFolderForTest(const LogFolderForTest&) = delete;
    LogFolderForTest& operator=(const LogFolderForTest&) = delete;

private:
    std::filesystem::path before_;
};

}  // namespace testutil
