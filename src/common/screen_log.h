#pragma once
// The driver's screen log: short coloured messages, newest first, copied
// numbered into the day log file.
//
// The log keeps its own lines (a view-independent ring): the GUI window and
// the headless driver's console output subscribe to it instead of being
// written into. More than 200 lines are trimmed to the newest 100.
// Thread-safe; a subscriber is called with the lock released.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace common {

// Colours as 0x00BBGGRR.
inline constexpr std::uint32_t kColorError = 128;      // dark red
inline constexpr std::uint32_t kColorSuccess = 0x8000;  // dark green
inline constexpr std::uint32_t kColorNotice = 0x800000;  // navy
inline constexpr std::uint32_t kColorDefault = 0;

struct ScreenLogLine {
    std::string text;  // as shown: "hh:nn:ss: " + message when stamped
    std::uint32_t color = kColorDefault;
};

// The syslog priority of a line by its colour, so that the journal can
// filter by severity: error 3, notice 5, anything else (success, plain) 6.
int syslogPriority(std::uint32_t colour) noexcept;

// A line as written to standard error, ending in a newline. For the
// journal every physical line of the text starts with "<priority>": the
// journal splits on newlines and would give a continuation line without
// it the default priority.
std::string stderrText(const ScreenLogLine& line, bool journal);

// What removeOldDayLogs() did.
struct DayLogCleanup {
    std::vector<std::filesystem::path> removed;
    std::vector<std::pair<std::filesystem::path, std::error_code>> failed;
};

class ScreenLog {
public:
    static constexpr std::size_t kTrimAbove = 200;
    static constexpr std::size_t kKeep = 100;

    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using Subscriber = std::function<void(const ScreenLogLine&)>;

    explicit ScreenLog(Clock clock = {});

    // The day log file; created when `create` is set. Returns whether the
    // file exists afterwards (when it does not, lines go to the view only).
    bool setLogFile(const std::filesystem::path& path, bool create = true);
    const std::filesystem::path& logFile() const noexcept { return file_; }

    // The standard day log name: folder + "Log_" + "yyyy.mm.dd" + ".txt".
    static std::filesystem::path dayLogPath(const std::filesystem::path& folder,
                                            std::chrono::system_clock::time_point day);
    // The day a file name written by dayLogPath() carries; nothing for any
    // other name (and for a date that does not exist).
    static std::optional<std::chrono::year_month_day> dayLogDate(std::string_view fileName);
    // Removes the day log files directly in `folder` whose day lies more
    // than `keepDays` days before the local day of `now`. Only regular files
    // named as dayLogPath() names them are touched; a file dated in the
    // future is kept. keepDays below 1 removes nothing.
    static DayLogCleanup removeOldDayLogs(const std::filesystem::path& folder, int keepDays,
                                          std::chrono::system_clock::time_point now);

    void setLogging(bool on);
    bool logging() const;
    void setTimeStamps(bool on);

    // Subscribing makes the log active (nothing is kept without a view).
    // Returns an id for unsubscribe().
    int subscribe(Subscriber s);
    void unsubscribe(int id);

    void write(const std::string& Text, std::uint32_t Colour = kColorDefault);

    // Newest first.
    std::vector<ScreenLogLine> lines() const;

private:
    Clock clock_;
    mutable std::mutex mutex_;
    std::deque<ScreenLogLine> lines_;
    std::vector<std::pair<int, Subscriber>> subscribers_;
    int nextId_ = 1;
    bool logging_ = true;
    bool stamps_ = true;
    std::filesystem::path file_;
    unsigned counter_ = 0;
};

}  // namespace common
