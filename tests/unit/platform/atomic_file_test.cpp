/*
 * Tests the atomic file helpers in a fresh temporary folder for each test. writeFileAtomically
 * must replace content whole, keep an existing file's permissions and symbolic link, and report
 * failures through its error_code. readWholeFile must enforce its size limit before reading.
 * removeAtomicLeftovers must delete only regular files that match the writer's temporary naming
 * pattern and whose process is gone. The last test forks writers and kills them mid-write to check
 * that the file is never torn.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    static std::string slurp(const fs::path& p) { return testutil::readFile(p); }
    static void put(const fs::path& p, const std::string& text) { testutil::writeFile(p, text); }
    // Keeps the permission bits together with setuid, setgid and sticky, and drops the file-type
    // bits.
    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    // Sorted so comparisons do not depend on the order in which the directory yields entries.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // tmp_ is declared first, so dir_ is initialised from a folder that already exists.
    const testutil::TempDir tmp_{"atomic-file"};
    const fs::path dir_ = tmp_.path();
};

TEST_F(AtomicFileTest, CreatesAndReplacesLeavingNoTemporaryFile) {
    const fs::path file = dir_ / "a.txt";
    std::string binary("line1\r\nline2\n");
    // CRLF, NUL and 0xFF show the bytes are written without text translation. The explicit length
    // 3 is needed because a NUL would end a plain literal.
    binary += std::string("\0\xFF\x01", 3);

    std::error_code ec;
    ASSERT_TRUE(platform::writeFileAtomically(file, binary, ec)) << ec.message();
    EXPECT_EQ(slurp(file), binary);
    ASSERT_TRUE(platform::writeFileAtomically(file, "second", ec)) << ec.message();
    EXPECT_EQ(slurp(file), "second");
    ASSERT_TRUE(platform::writeFileAtomically(file, "", ec)) << ec.message();
    EXPECT_EQ(slurp(file), "");
    // A single entry means none of the three writes left a temporary file behind.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"a.txt"});
}

TEST_F(AtomicFileTest, ReplacingKeepsThePermissionBits) {
    const fs::path file = dir_ / "keep.ini";
    put(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    std::error_code ec;
    ASSERT_TRUE(platform::writeFileAtomically(file, "new", ec, 0666)) << ec.message();
    EXPECT_EQ(modeOf(file), 0640u);  // the existing file's mode beats newFileMode
}

TEST_F(AtomicFileTest, NewFileGetsTheRequestedModeExactly) {
    const fs::path file = dir_ / "new.ini";
    // Under umask 022 an applied umask would turn 0664 into 0644, so equality shows the mode is
    // set exactly. The old umask is restored before the assert, so a failure does not leave it
    // changed for later tests.
    const mode_t old = ::umask(022);
    std::error_code ec;
    const bool ok = platform::writeFileAtomically(file, "x", ec, 0664);
    ::umask(old);
    ASSERT_TRUE(ok) << ec.message();
    EXPECT_EQ(modeOf(file), 0664u);
}

TEST_F(AtomicFileTest, ReadOnlyFileIsNotReplaced) {
    const fs::path file = dir_ / "ro.ini";
    put(file, "original");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    // Some users, such as root, can write despite 0444, and then there is nothing to check.
    if (::access(file.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that ignore 0444";

    std::error_code ec;
    EXPECT_FALSE(platform::writeFileAtomically(file, "changed", ec));
    // The listing shows that no temporary file was left either.
    EXPECT_EQ(ec, std::errc::permission_denied);
    EXPECT_EQ(slurp(file), "original");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"ro.ini"});
}

TEST_F(AtomicFileTest, FailuresReportTheCause) {
    std::error_code ec;
    // A missing parent folder and a folder as the target each report their own errno. The folder
    // itself survives.
    EXPECT_FALSE(platform::writeFileAtomically(dir_ / "missing" / "a.ini", "x", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

    fs::create_directory(dir_ / "sub");
    EXPECT_FALSE(platform::writeFileAtomically(dir_ / "sub", "x", ec));
    EXPECT_EQ(ec, std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
}

TEST_F(AtomicFileTest, SymbolicLinkStaysALinkAndItsTargetChanges) {
    const fs::path target = dir_ / "target.ini";
    const fs::path link = dir_ / "link.ini";
    put(target, "old");
    // The link holds a relative target name, which resolves against dir_.
    fs::create_symlink(target.filename(), link);

    std::error_code ec;
    ASSERT_TRUE(platform::writeFileAtomically(link, "new", ec)) << ec.message();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(target), "new");
}

TEST_F(AtomicFileTest, ReadWholeFileRefusesOversizedFilesBeforeReading) {
    const fs::path file = dir_ / "big";
    put(file, std::string(1000, 'x'));
    std::string out = "stale";
    std::error_code ec;
    // A limit one byte under the size fails with file_too_large and clears out. A limit equal to
    // the size succeeds.
    EXPECT_FALSE(platform::readWholeFile(file, 999, out, ec));
    EXPECT_EQ(ec, std::errc::file_too_large);
    EXPECT_TRUE(out.empty());

    ASSERT_TRUE(platform::readWholeFile(file, 1000, out, ec)) << ec.message();
    EXPECT_EQ(out, std::string(1000, 'x'));

    EXPECT_FALSE(platform::readWholeFile(dir_ / "none", 10, out, ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

// A writer killed at any moment leaves either the old or the new content,
// never a mix and never a short file.
TEST_F(AtomicFileTest, LeftoversOfTheTemporaryPatternAndNothingElseAreRemoved) {
    // A pid no process has (above the kernel's pid_max limit of 2^22).
    const std::string dead = "9999999";
    // The test process's parent lives for the whole run, so its pid stands for a writer still at
    // work.
    const std::string alive = std::to_string(::getppid());
    const std::string mine = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool removed;
    };
    // Removed names have the form "." + target + ".tmp." + pid + "." + decimal number + "." +
    // lower-case hex, with the pid dead or this process's own. A missing part, an extra part,
    // another suffix or a trailing character keeps the file.
    const Case cases[] = {
        {".Driver.ini.tmp." + dead + ".0.1a2b3c", true},
        {".ComPort7.xml.tmp." + dead + ".15.ffee0", true},
        {".x.tmp.tmp." + dead + ".1.2", true},          // a target itself named x.tmp
        {".Driver.ini.tmp." + mine + ".3.abc", true},    // a crashed run that had this pid
        {".Driver.ini.tmp." + alive + ".0.abc", false},  // a live writer may be mid-way
        {"Driver.ini", false},
        {"Driver.ini.tmp." + dead + ".0.1", false},      // no leading dot
        {"..tmp." + dead + ".0.1", false},               // no target name
        {".Driver.ini.tmp.", false},
        {".Driver.ini.tmp." + dead, false},
        {".Driver.ini.tmp." + dead + ".0", false},
        {".Driver.ini.tmp." + dead + ".0.1.2", false},
        {".Driver.ini.tmp." + dead + ".0.XYZ", false},   // the clock is lower-case hex
        {".Driver.ini.tmp.12a.0.1", false},
        {".Driver.ini.bak." + dead + ".0.1", false},
        {".Driver.ini.tmp." + dead + ".0.1~", false},
    };
    for (const Case& c : cases) put(dir_ / c.name, "users");
    // Only regular files: a folder or a link with such a name stays.
    const std::string folderName = ".Port.tmp." + dead + ".0.1";
    const std::string linkName = ".Link.tmp." + dead + ".0.1";
    fs::create_directory(dir_ / folderName);
    put(dir_ / folderName / (".a.tmp." + dead + ".0.1"), "nested folders are not looked into");
    // An absolute link whose name fits the pattern.
    fs::create_symlink(dir_ / "Driver.ini", dir_ / linkName);

    std::error_code ec;
    // The returned paths are full paths, and each must lie directly in dir_.
    const std::vector<fs::path> removed = platform::removeAtomicLeftovers(dir_, ec);
    EXPECT_FALSE(ec) << ec.message();
    std::vector<std::string> expectedLeft{folderName, linkName};
    std::vector<std::string> expectedRemoved;
    for (const Case& c : cases) (c.removed ? expectedRemoved : expectedLeft).push_back(c.name);
    std::sort(expectedLeft.begin(), expectedLeft.end());
    std::sort(expectedRemoved.begin(), expectedRemoved.end());
    std::vector<std::string> removedNames;
    for (const fs::path& p : removed) {
        EXPECT_EQ(p.parent_path(), dir_);
        removedNames.push_back(p.filename());
    }
    std::sort(removedNames.begin(), removedNames.end());
    EXPECT_EQ(removedNames, expectedRemoved);
    EXPECT_EQ(folderEntries(), expectedLeft);
    EXPECT_TRUE(fs::exists(dir_ / folderName / (".a.tmp." + dead + ".0.1")));

    // A folder that does not exist gives an empty list and leaves ec clear.
    EXPECT_TRUE(platform::removeAtomicLeftovers(dir_ / "missing", ec).empty());
    EXPECT_FALSE(ec) << "a folder not made yet holds no leftovers";
}

TEST_F(AtomicFileTest, KilledWriterLeavesOldOrNewContent) {
    const fs::path file = dir_ / "torn.txt";
    const std::string a(300000, 'a');
    const std::string b(200000, 'b');
    std::error_code ec;
    ASSERT_TRUE(platform::writeFileAtomically(file, a, ec));

    // A fixed seed makes the kill delays, 1 to 30 ms, the same on every run, while still landing
    // the kill at varying points of a write.
    std::mt19937 random(12345);
    for (int round = 0; round < 15; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child alternates between b and a without end, so only the kill stops it.
            // _exit(2) after a failed write is told apart by the WIFSIGNALED check. _exit also
            // skips exit handlers and static destructors in the child.
            for (int i = 0;; ++i) {
                std::error_code childEc;
                if (!platform::writeFileAtomically(file, (i % 2) ? a : b, childEc)) ::_exit(2);
            }
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(1000, 30000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed on its own, status " << status;

        const std::string now = slurp(file);
        // The file must be wholly a or wholly b: a half-written temporary must never have become
        // the file.
        ASSERT_TRUE(now == a || now == b) << "torn file of " << now.size() << " bytes";
    }
    // What the killed writers left half-way is recognised as theirs.
    std::error_code cleanEc;
    // Every killed child's pid is dead by now, so its temporary files match the removal rule and
    // only torn.txt remains.
    platform::removeAtomicLeftovers(dir_, cleanEc);
    EXPECT_FALSE(cleanEc) << cleanEc.message();
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"torn.txt"});
}

}  // namespace
