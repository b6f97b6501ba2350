/*
 * Provides a test folder made by mkdtemp under the system temp directory and removed by its
 * destructor. Two helpers write and read whole files in binary mode.
 */
#pragma once
// A temporary folder removed at the end of the test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace testutil {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "teral-test-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Owner permissions are added back first so that folders a test made read-only can still
        // be emptied. The error_code overloads keep both steps from throwing in the destructor.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is forbidden so only one object ever removes the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder as text with a trailing "/".
    std::string folder() const { return path_.string() + "/"; }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& p, const std::string& content) {
    // Parent folders are created first, so a path several levels inside the folder can be written
    // directly.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads until end of stream; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testutil
