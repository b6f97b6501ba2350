// Old day log files go at start and with each new day; nothing else in the
// log folder is ever removed. The clock is the test's own: the days are
// counted from the date in the names, not from the files' times.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <set>
#include <string>

#include "common/screen_log.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using common::ScreenLog;
using Clock = std::chrono::system_clock;

// Local noon of a day: whole days away from it stay on their own date
// across a change of summer time.
Clock::time_point localNoon(int y, int m, int d) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm));
}

std::string dayName(Clock::time_point now, int daysAgo) {
    return ScreenLog::dayLogPath("", now - std::chrono::hours(24) * daysAgo).filename().string();
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

TEST(DayLogCleanup, RemovesOnlyDayFilesOlderThanKeepDays) {
    const Clock::time_point now = localNoon(2027, 3, 15);
    const struct {
        int keepDays;
        std::set<int> removedAges;  // days before now
    } cases[] = {
        {90, {91, 400}},
        {1, {2, 89, 90, 91, 400}},
        {365, {400}},
        {0, {}},    // no limit: nothing is removed
        {-7, {}},
    };
    const int ages[] = {-1, 0, 1, 2, 89, 90, 91, 400};
    for (const auto& c : cases) {
        testutil::TempDir dir;
        const fs::path log = dir.path() / "Log";
        std::set<std::string> expected;
        for (const int age : ages) {
            testutil::writeFile(log / dayName(now, age), "1: line\r\n");
            if (!c.removedAges.contains(age)) expected.insert(dayName(now, age));
        }
        // Anything that only resembles a day file stays, however old.
        const std::string old = dayName(now, 1000);
        const std::string look_alikes[] = {
            old + ".bak", "x" + old, "log_2020.01.01.txt", "Log_2020.01.01.TXT", "Log_2020.1.01.txt",
            "Log_2020.01.011.txt", "Log_2020-01-01.txt", "Log_2019.02.29.txt", "Log_2020.13.01.txt",
            "Log_20a0.01.01.txt", "notes.txt", "comport4.txt"};
        for (const std::string& name : look_alikes) {
            testutil::writeFile(log / name, "keep");
            expected.insert(name);
        }
        // A folder and a link bearing an old day file's name, and a day
        // file in a sub-folder (the per-program logs live there).
        fs::create_directories(log / dayName(now, 500));
        expected.insert(dayName(now, 500));
        testutil::writeFile(dir.path() / "target.txt", "not ours");
        fs::create_symlink(dir.path() / "target.txt", log / dayName(now, 600));
        expected.insert(dayName(now, 600));
        testutil::writeFile(log / "teral-driver" / old, "keep");
        expected.insert("teral-driver");

        const common::DayLogCleanup done = ScreenLog::removeOldDayLogs(log, c.keepDays, now);

        EXPECT_EQ(namesIn(log), expected) << "KeepDays " << c.keepDays;
        EXPECT_EQ(done.removed.size(), c.removedAges.size()) << "KeepDays " << c.keepDays;
        EXPECT_TRUE(done.failed.empty());
        EXPECT_TRUE(fs::exists(dir.path() / "target.txt"));
        EXPECT_TRUE(fs::exists(log / "teral-driver" / old));
    }
}

TEST(DayLogCleanup, DaysAreCalendarDaysAcrossMonthsAndYears) {
    // Just after midnight of New Year's day the day before yesterday is
    // two days old, whatever the hour.
    std::tm tm{};
    tm.tm_year = 2027 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_min = 1;
    tm.tm_isdst = -1;
    const Clock::time_point newYear = Clock::from_time_t(std::mktime(&tm));
    testutil::TempDir dir;
    for (const char* name :
         {"Log_2026.12.31.txt", "Log_2026.12.30.txt", "Log_2026.02.28.txt", "Log_2024.02.29.txt"})
        testutil::writeFile(dir.path() / name, "");

    const auto done = ScreenLog::removeOldDayLogs(dir.path(), 1, newYear);

    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"Log_2026.12.31.txt"});
    EXPECT_EQ(done.removed.size(), 3u);
}

TEST(DayLogCleanup, AMissingFolderIsLeftAlone) {
    testutil::TempDir dir;
    const auto done = ScreenLog::removeOldDayLogs(dir.path() / "missing", 1, localNoon(2027, 3, 15));
    EXPECT_TRUE(done.removed.empty());
    EXPECT_TRUE(done.failed.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(DayLogCleanup, ReportsWhatCouldNotBeRemoved) {
    if (::geteuid() == 0) GTEST_SKIP() << "root removes files from a read-only folder";
    const Clock::time_point now = localNoon(2027, 3, 15);
    testutil::TempDir dir;
    const fs::path log = dir.path() / "Log";
    testutil::writeFile(log / dayName(now, 10), "");
    fs::permissions(log, fs::perms::owner_read | fs::perms::owner_exec);
    const auto done = ScreenLog::removeOldDayLogs(log, 1, now);
    fs::permissions(log, fs::perms::owner_all);
    EXPECT_TRUE(done.removed.empty());
    ASSERT_EQ(done.failed.size(), 1u);
    EXPECT_EQ(done.failed[0].first.filename(), dayName(now, 10));
    EXPECT_TRUE(fs::exists(log / dayName(now, 10)));
}

TEST(DayLogCleanup, DayLogDateReadsTheNamesDayLogPathWrites) {
    const Clock::time_point now = localNoon(2027, 3, 5);
    const auto date = ScreenLog::dayLogDate(dayName(now, 0));
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(*date, std::chrono::year_month_day(std::chrono::year(2027), std::chrono::month(3),
                                                 std::chrono::day(5)));
}

}  // namespace
