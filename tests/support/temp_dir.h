#pragma once
// A temporary folder removed with everything in it at the end of the test,
// and whole-file reads and writes for the files a test puts there.

#include <filesystem>
#include <string>
#include <string_view>

namespace testutil {

class TempDir {
public:
    // A fresh folder "<prefix>-XXXXXX" in the test's temporary folder
    // (TEST_TMPDIR, TMPDIR or /tmp); throws when none can be made.
    explicit TempDir(std::string_view prefix = "teral-test");
    // Removes the folder and everything in it, first giving its owner back
    // the rights a test may have taken away from it or from a folder in it.
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder as text with a trailing "/".
    std::string folder() const { return path_.string() + "/"; }

private:
    std::filesystem::path path_;
};

// Writes `content` to `p` byte for byte, making its folders first.
void writeFile(const std::filesystem::path& p, const std::string& content);
// The whole file byte for byte; empty when it cannot be read.
std::string readFile(const std::filesystem::path& p);

}  // namespace testutil
