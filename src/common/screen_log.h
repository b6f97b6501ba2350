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
#include <string>
#include <vector>

namespace common {

// Colours as 0x00BBGGRR.
inline constexpr std::uint32_t kColorError = 128;      // dark red
inline constexpr std::uint32_t kColorSuccess = 0x8000;  // dark green
inline constexpr std::uint32_t kColorDefault = 0;

struct ScreenLogLine {
    std::string text;  // as shown: "hh:nn:ss: " + message when stamped
    std::uint32_t color = kColorDefault;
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
