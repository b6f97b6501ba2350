// Lines echoed to standard error carry a syslog priority only when standard
// error is the journal, as JOURNAL_STREAM ("<device>:<inode>") names it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "common/screen_log.h"
#include "platform/journal_stream.h"
#include "support/temp_dir.h"

namespace {

using common::ScreenLogLine;
using common::stderrText;

// Writes fd's device and inode as "<dev>:<ino>", the form JOURNAL_STREAM holds. inodeDelta builds
// a near miss: an inode of 1234 with a delta of 1 gives ":1235".
std::string devIno(int fd, long long inodeDelta = 0) {
    struct stat st{};
    EXPECT_EQ(::fstat(fd, &st), 0);
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino) + inodeDelta);
}

// Sets JOURNAL_STREAM for one scope (or unsets it), and puts back what the
// process had.
class JournalStreamEnv {
public:
    explicit JournalStreamEnv(const std::optional<std::string>& value) {
        // The earlier value is kept before it is changed, so the destructor can restore whatever
        // the test runner had set.
        if (const char* v = ::getenv("JOURNAL_STREAM")) before_ = v;
        if (value) ::setenv("JOURNAL_STREAM", value->c_str(), 1);
        else ::unsetenv("JOURNAL_STREAM");
    }
    ~JournalStreamEnv() {
        // The restore is exact: a variable that was absent before is unset again, not left empty.
        if (before_) ::setenv("JOURNAL_STREAM", before_->c_str(), 1);
        else ::unsetenv("JOURNAL_STREAM");
    }

private:
    std::optional<std::string> before_;
};

TEST(JournalStream, StandardErrorIsTheJournalOnlyWhenTheVariableNamesIt) {
    // Another open file: same device as a temporary file, other inode.
    testutil::TempDir dir;
    testutil::writeFile(dir.path() / "other", "x");
    // A second open file on another inode supplies the "another file" case, whose value must not
    // match standard error.
    const int other = ::open((dir.path() / "other").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const struct {
        const char* what;
        std::optional<std::string> value;
        bool journal;
    } cases[] = {
        {"standard error's own device and inode", devIno(STDERR_FILENO), true},
        {"not set", std::nullopt, false},
        {"another file", devIno(other), false},
        {"the next inode", devIno(STDERR_FILENO, 1), false},
        {"empty", std::string(), false},
        {"no inode", devIno(STDERR_FILENO).substr(0, devIno(STDERR_FILENO).find(':') + 1), false},
        {"trailing text", devIno(STDERR_FILENO) + ":0", false},
        {"leading space", std::string(" ").append(devIno(STDERR_FILENO)), false},
        {"not numbers", "journal:stream", false},
    };
    // The variable is changed only for one iteration; env's destructor restores it before the next
    // case is set.
    for (const auto& c : cases) {
        const JournalStreamEnv env(c.value);
        EXPECT_EQ(platform::stderrIsJournal(), c.journal) << c.what;
    }
    ::close(other);
}

TEST(JournalStream, TheDescriptorDecidesNotTheVariableAlone) {
    // A child whose standard error was redirected inherits the variable.
    const std::string stderrStream = devIno(STDERR_FILENO);
    testutil::TempDir dir;
    testutil::writeFile(dir.path() / "redirected", "");
    const int fd = ::open((dir.path() / "redirected").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The variable names standard error, but fd is a different file, so the match must go by fd's
    // own device and inode.
    EXPECT_FALSE(platform::isJournalStream(fd, stderrStream.c_str()));
    EXPECT_TRUE(platform::isJournalStream(fd, devIno(fd).c_str()));
    // A null value, as when the variable is unset, never matches.
    EXPECT_FALSE(platform::isJournalStream(fd, nullptr));
    ::close(fd);
    // fd is closed at this point, so not even standard error's own value may match it.
    EXPECT_FALSE(platform::isJournalStream(fd, devIno(STDERR_FILENO).c_str())) << "a closed descriptor";
}

TEST(StderrText, PriorityByColourForTheJournalPlainOtherwise) {
    // Colour chooses the priority only for the journal: 128 gives <3>, 8388608 gives <5>, and
    // 32768 or any other value, 0 and 0xFF included, gives <6>.
    const struct {
        std::uint32_t colour;
        const char* text;
        const char* journal;
        const char* plain;
    } cases[] = {
        {128, "12:00:00: Ошибка", "<3>12:00:00: Ошибка\n", "12:00:00: Ошибка\n"},
        {8388608, "Хранилище", "<5>Хранилище\n", "Хранилище\n"},
        {32768, "Успешный запуск", "<6>Успешный запуск\n", "Успешный запуск\n"},
        {0, "plain", "<6>plain\n", "plain\n"},
        {0xFF, "another red", "<6>another red\n", "another red\n"},
        // The journal splits on newlines: every piece keeps the priority.
        {128, "first\nsecond", "<3>first\n<3>second\n", "first\nsecond\n"},
        {8388608, "", "<5>\n", "\n"},
    };
    // Both forms end in a newline. The journal form repeats the prefix on each piece split at a
    // newline, so an empty text still gives one prefixed empty line.
    for (const auto& c : cases) {
        const ScreenLogLine line{c.text, c.colour};
        EXPECT_EQ(stderrText(line, true), c.journal) << c.colour << " " << c.text;
        EXPECT_EQ(stderrText(line, false), c.plain) << c.colour << " " << c.text;
    }
}

}  // namespace
