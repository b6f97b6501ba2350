#pragma once
// Shared pieces of the line tests.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace line_test {

// A temporary folder (for the line's link and the settings store), removed
// with everything in it at the end of the test.
class TempFolder {
public:
    explicit TempFolder(const char* prefix = "teral-line") {
        std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace line_test
