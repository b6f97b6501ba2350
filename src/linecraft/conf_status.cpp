/*
 * Keeps the status panel's text and colour, a full history, and the latest time-stamped one-line
 * entries for the hint. Each non-blank message is also appended as a numbered line to the log
 * file, but only while that file exists. The clock can be replaced, so every time text comes from
 * clock_() converted to local time.
 */
#include "linecraft/conf_status.h"

#include <cstdio>
#include <ctime>

#include "linecraft/conf_utils.h"
#include "platform/append_file.h"
#include "platform/ascii_text.h"

namespace linecraft {
namespace {

// Reentrant local-time conversion. If it fails, the zeroed tm is returned.
std::tm localTm(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&tt, &local);
    return local;
}

}  // namespace

std::string confLogName(std::chrono::system_clock::time_point day) {
    const std::tm t = localTm(day);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the added offsets.
    std::snprintf(buf, sizeof buf, "LogConf_%04d.%02d.%02d.txt", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

std::string timeOfDayText(std::chrono::system_clock::time_point tp) {
    const std::tm t = localTm(tp);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string dateTimeText(std::chrono::system_clock::time_point tp) {
    const std::tm t = localTm(tp);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d.%02d.%02d - %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

ConfStatus::ConfStatus(std::filesystem::path logFile, WallClock clock)
    : logFile_(std::move(logFile)), clock_(std::move(clock)) {
    // Without an injected clock, the real system clock is used.
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

bool ConfStatus::createLog() {
    std::error_code ec;
    std::filesystem::create_directories(logFile_.parent_path(), ec);
    // An existing log is kept untouched. Success means the file exists after the empty append.
    if (std::filesystem::exists(logFile_, ec)) return true;
    return platform::appendToFile(logFile_, "") && std::filesystem::exists(logFile_, ec);
}

void ConfStatus::ShowStatus(const std::string& text, std::uint32_t colour) {
    // Empty text clears the panel and its colour instead of showing two lone spaces.
    if (text.empty()) {
        panel_.clear();
        colour_ = kColorNone;
    } else {
        panel_ = joinText({"  ", text});
        colour_ = colour;
    }
    // Blank text (only kBlanks characters) changes the panel but is not kept, hinted or logged.
    // onChanged still fires.
    if (!platform::trim(text, platform::kBlanks).empty()) {
        history_.push_back(text);
        stamped_.push_back({timeOfDayText(clock_()), oneLine(text)});
        // Keeps the last kHintEntries entries: the eleventh message drops the first.
        if (stamped_.size() > kHintEntries) stamped_.erase(stamped_.begin());
        appendToLog(text);
    }
    if (onChanged) onChanged();
}

void ConfStatus::ShowStatusFault(const std::string& text, const xmlrpc::TRpcResult* result,
                                 std::uint32_t colour) {
    std::string s = text;
    // A null or successful result leaves the text unchanged.
    if (result != nullptr && result->IsError()) {
        s += "  (\"";
        s += result->ErrorMsg();
        s += "\"  Код:";
        s += std::to_string(result->ErrorCode());
        s += ")";
    }
    ShowStatus(s, colour);
}

std::string ConfStatus::hint() const {
    // history_ only grows, so once two messages have arrived the hint always lists stamped_.
    if (history_.size() < 2) return {};
    std::string out;
    for (const Entry& e : stamped_) {
        if (!out.empty()) out += "\n";
        out += e.time;
        out += ": ";
        out += e.text;
    }
    return out;
}

void ConfStatus::appendToLog(const std::string& text) {
    std::error_code ec;
    // While there is no file, nothing is written and logged_ does not advance, so the numbering
    // starts at the first line actually written.
    if (!std::filesystem::exists(logFile_, ec)) return;
    std::string block;
    // The header precedes only the first entry this object writes.
    if (logged_ == 0) {
        block += "\n========== ";
        block += dateTimeText(clock_());
        block += " ==========\n\n";
    }
    ++logged_;
    block += std::to_string(logged_);
    block += ": ";
    block += oneLine(text);
    block += "\n";
    (void)platform::appendToFile(logFile_, block);
}

}  // namespace linecraft
