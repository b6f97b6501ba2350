/*
 * Tests the log-file helpers and the in-memory screen log against throwaway folders. TLogFileTest
 * points TLogFile's static log folder at a fresh temporary folder in SetUp and clears it in
 * TearDown, so every static call writes there and no later test inherits the folder. The ScreenLog
 * tests cover how the kept lines are trimmed, the day file's header and line numbers, and when a
 * write leaves no trace.
 */
#include "common/log_file.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/screen_log.h"
#include "support/temp_dir.h"

namespace {

using common::ScreenLog;
using common::TLogFile;
using testutil::readFile;
using testutil::TempDir;

namespace fs = std::filesystem;

class TLogFileTest : public ::testing::Test {
protected:
    void SetUp() override { TLogFile::setLogFolder(dir.path() / "logs"); }
    void TearDown() override { TLogFile::setLogFolder({}); }
    std::string read(const char* name) { return readFile(dir.path() / "logs" / name); }
    TempDir dir;
};

TEST_F(TLogFileTest, FileNameAndEmptyTextRules) {
    // Neither call writes: rpc.log gets nothing and empty text makes no file, while script.txt
    // appears once it is given non-empty text.
    TLogFile::SaveTextToFile("rpc.log", "x");
    TLogFile::SaveTextToFile("script.txt", "");
    EXPECT_FALSE(fs::exists(dir.path() / "logs" / "rpc.log"));
    EXPECT_FALSE(fs::exists(dir.path() / "logs" / "script.txt"));
    TLogFile::SaveTextToFile("script.txt", "a");
    TLogFile::SaveTextToFile("CashLogs.txt", "Кэш");
    EXPECT_EQ(read("script.txt"), "a\r\n");
    EXPECT_EQ(read("CashLogs.txt"), "Кэш\r\n");  // UTF-8 on disk

    // A false flag skips the write and empty text writes nothing, so only A and B appear, each
    // followed by a blank line.
    TLogFile::SafeThreadSaveTextToFile("t.log", "A", true);
    TLogFile::SafeThreadSaveTextToFile("t.log", "skipped", false);
    TLogFile::SafeThreadSaveTextToFile("t.log", "", true);
    TLogFile::SafeThreadSaveTextToFile("t.log", "B", true);
    EXPECT_EQ(read("t.log"), "A\r\n\r\nB\r\n\r\n");

    // RsessSaveToFile ends its text with one CRLF, while SaveErrorFileToBuflog writes to buf.log
    // and adds a blank line after it.
    TLogFile::RsessSaveToFile("COM1.log", "x");
    TLogFile::SaveErrorFileToBuflog("err");
    EXPECT_EQ(read("COM1.log"), "x\r\n");
    EXPECT_EQ(read("buf.log"), "err\r\n\r\n");
}

TEST_F(TLogFileTest, ConcurrentAppendsNeverTearALine) {
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each of 8 threads appends 400 lines to one file. Every line must parse back whole, and
        // all 3200 thread and index pairs must appear exactly once.
        threads.emplace_back([t] {
            // long lines make a torn write likely if appends were not atomic
            const std::string payload(300 + t * 17, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                TLogFile::RsessSaveToFile("shared.log", std::to_string(t) + ":" + std::to_string(i) + ":" + payload);
            }
        });
    }
    for (auto& th : threads) th.join();

    const std::string all = read("shared.log");
    std::set<std::pair<int, int>> seen;
    std::size_t pos = 0;
    while (pos < all.size()) {
        const std::size_t end = all.find("\r\n", pos);
        // No CRLF left before the end means the last line was cut short.
        ASSERT_NE(end, std::string::npos);
        const std::string line = all.substr(pos, end - pos);
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d:%d:", &t, &i), 2) << line.substr(0, 40);
        // The payload begins after the second colon. Its length, 300 + 17·t, and its letter
        // identify the thread that wrote it; e.g. thread 7 writes 419 'h'.
        const std::string payload = line.substr(line.find(':', line.find(':') + 1) + 1);
        ASSERT_EQ(payload, std::string(300 + t * 17, static_cast<char>('a' + t)));
        seen.insert({t, i});
        pos = end + 2;
    }
    EXPECT_EQ(seen.size(), std::size_t(kThreads * kLines));
}

TEST(TLogFileCheckTime, FormatsWithoutLeadingZeros) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    // The parts are written without padding: 3004 ms gives 3 seconds and ".4". Hours do not wrap
    // at 24, so 30 hours reads 30:0:0.0.
    EXPECT_EQ(TLogFile::CheckTime(now - (hours(1) + minutes(2) + milliseconds(3004)), now), "1:2:3.4");
    EXPECT_EQ(TLogFile::CheckTime(now, now), "0:0:0.0");
    EXPECT_EQ(TLogFile::CheckTime(now - hours(30), now), "30:0:0.0");
}

TEST(ScreenLog, TrimsToNewestHundredAbove200) {
    ScreenLog log;
    log.setTimeStamps(false);
    int seen = 0;
    log.subscribe([&](const common::ScreenLogLine&) { ++seen; });
    for (int i = 1; i <= 200; ++i) log.write("line " + std::to_string(i));
    EXPECT_EQ(log.lines().size(), 200u);
    log.write("line 201");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front().text, "line 201");
    EXPECT_EQ(lines.back().text, "line 102");
    EXPECT_EQ(seen, 201);
}

TEST(ScreenLog, FileGetsHeaderAndNumberedLines) {
    TempDir dir;
    using namespace std::chrono;
    const auto fixed = sys_days{year{2026} / 12 / 13} + hours(9) + minutes(5) + seconds(7);
    const auto local = [&] {
        // the clock is local time; shift so the stamp reads 09:05:07 locally
        const std::time_t tt = system_clock::to_time_t(fixed);
        std::tm tm{};
        ::localtime_r(&tt, &tm);
        return fixed - seconds(tm.tm_gmtoff);
    }();
    ScreenLog log([&] { return local; });
    const auto path = ScreenLog::dayLogPath(dir.path() / "Log", local);
    EXPECT_EQ(path.filename(), "Log_2026.12.13.txt");
    ASSERT_TRUE(log.setLogFile(path));
    log.subscribe([](const common::ScreenLogLine&) {});
    for (int i = 1; i <= 7; ++i) log.write(std::string("m") + std::to_string(i), common::kColorError);
    const std::string text = readFile(path);
    // The file opens with a CRLF, the date-and-time header and a blank line, 49 characters in all.
    // Lines follow, numbered from 1, with the time stamp before the text.
    EXPECT_EQ(text.substr(0, 49), "\r\n========== 2026.12.13 - 09:05:07 ==========\r\n\r\n");
    EXPECT_NE(text.find("\r\n1: 09:05:07: m1\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n7: 09:05:07: m7\r\n"), std::string::npos);
    EXPECT_EQ(log.lines().front().color, common::kColorError);
}

TEST(ScreenLog, SwitchedOffOrWithoutViewChangesNothing) {
    TempDir dir;
    const auto path = dir.path() / "Log_x.txt";
    ScreenLog log;
    ASSERT_TRUE(log.setLogFile(path));
    log.write("no view yet");
    // With no subscriber nothing is kept, and the file stays empty too.
    EXPECT_TRUE(log.lines().empty());
    log.subscribe([](const common::ScreenLogLine&) {});
    // With logging off, nothing is kept or written even with a view, until setLogging(true).
    log.setLogging(false);
    log.write("off");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(readFile(path), "");
    log.setLogging(true);
    log.write("on");
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(ScreenLog, MissingFileMeansViewOnly) {
    TempDir dir;
    ScreenLog log;
    // With false, a missing file is not created and setLogFile reports false, yet lines still
    // reach the view.
    EXPECT_FALSE(log.setLogFile(dir.path() / "absent.txt", false));
    log.subscribe([](const common::ScreenLogLine&) {});
    log.write("x");
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_FALSE(fs::exists(dir.path() / "absent.txt"));
}

}  // namespace
