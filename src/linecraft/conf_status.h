#pragma once
// ConfStatus: the configurator's status line, its history and its log.
//
// Every outcome the user should see goes through ShowStatus(): the status
// panel shows it in its colour, the history keeps it, and the hint of the
// status bar lists the latest ten with the time each arrived (once there
// are two). Each message is also one numbered entry of the run in the
// configurator log "LogConf_<yyyy.mm.dd>.txt", written only while that file
// exists (it is made at start); a run's first entry is preceded by a header
// line with the date and time. Log failures are ignored. A log entry is
// always one line: CR, LF and other control characters in a message (fault
// texts come from the peer) become spaces.
//
// Main thread only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "xmlrpc/rpc_values.h"

namespace linecraft {

inline constexpr std::uint32_t kColorNone = 0;
inline constexpr std::uint32_t kColorError = 255;       // red
inline constexpr std::uint32_t kColorSuccess = 0x8000;  // green

// How many messages the hint lists.
inline constexpr std::size_t kHintEntries = 10;

class ConfStatus {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    explicit ConfStatus(std::filesystem::path logFile, WallClock clock = {});

    // Makes the log file (empty) and its folder when missing; false when it
    // cannot be made.
    bool createLog();
    const std::filesystem::path& logFile() const noexcept { return logFile_; }

    void ShowStatus(const std::string& text, std::uint32_t colour);
    // The text with the fault suffix of `result` when it is a fault:
    // `  ("<fault text>"  Код:<code>)`.
    void ShowStatusFault(const std::string& text, const xmlrpc::TRpcResult* result,
                         std::uint32_t colour = kColorError);

    // The panel: two spaces and the text (empty when cleared), its colour.
    const std::string& panelText() const noexcept { return panel_; }
    std::uint32_t colour() const noexcept { return colour_; }
    // The latest ten messages, "hh:mm:ss: text" a line, once there are two.
    std::string hint() const;
    const std::vector<std::string>& history() const noexcept { return history_; }

    // Called after every change of the panel.
    std::function<void()> onChanged;

private:
    struct Entry {
        std::string time;
        std::string text;
    };
    void appendToLog(const std::string& text);

    std::filesystem::path logFile_;
    WallClock clock_;
    std::string panel_;
    std::uint32_t colour_ = kColorNone;
    std::vector<std::string> history_;
    std::vector<Entry> stamped_;
    int logged_ = 0;
};

// "LogConf_" + yyyy.mm.dd + ".txt" of a day (local time).
std::string confLogName(std::chrono::system_clock::time_point day);
// "hh:mm:ss" and "yyyy.mm.dd - hh:mm:ss" in local time.
std::string timeOfDayText(std::chrono::system_clock::time_point t);
std::string dateTimeText(std::chrono::system_clock::time_point t);

}  // namespace linecraft
