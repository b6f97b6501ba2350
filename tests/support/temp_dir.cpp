/*
 * Makes a unique folder under googletest's temporary folder with mkdtemp, and removes it with
 * everything in it when the object goes. Before removal it gives the owner back full rights down
 * the tree, and all errors are swallowed so the destructor never throws. writeFile and readFile
 * move whole files in binary mode, so CRLF and UTF-8 bytes pass unchanged.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace testutil {

namespace fs = std::filesystem;

namespace {

// Owner rights on `folder` and on every folder below it (symbolic links
// are left alone), so that nothing in it stops the removal.
void makeRemovable(const fs::path& folder) {
    // Errors end the walk quietly: a folder that cannot be changed or listed is left for
    // remove_all to do what it can.
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // symlink_status does not follow links, so a link to a folder elsewhere never has its
        // target's rights changed.
        if (it->symlink_status(typeError).type() == fs::file_type::directory) makeRemovable(it->path());
    }
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
    std::string pattern = ::testing::TempDir();
    // mkdtemp needs the pattern to end in six X characters, which it replaces in place in the
    // string's own buffer; e.g. "/tmp/" with prefix "teral-test" gives "/tmp/teral-test-XXXXXX".
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += prefix;
    pattern += "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::string what = "no temporary folder ";
        what += pattern;
        what += ": ";
        what += std::error_code(errno, std::generic_category()).message();
        throw std::runtime_error(what);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // Rights come first, because a folder a test made read-only would keep remove_all from
    // deleting what is inside it.
    makeRemovable(path_);
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void writeFile(const fs::path& p, const std::string& content) {
    if (p.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(p.parent_path(), ec);
    }
    std::ofstream(p, std::ios::binary) << content;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as nothing, so the result is an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testutil
