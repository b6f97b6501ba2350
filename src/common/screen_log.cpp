/*
 * Keeps the screen log: write() stamps a message, stores it newest first in a trimmed deque,
 * appends it numbered to the day log file when one exists, and passes it to each subscriber. State
 * is shared under one mutex; subscribers are copied while it is held and called after it is
 * released, so a subscriber may call back into the log. Static helpers name day log files, parse
 * those names back to dates and delete expired ones, and stderrText shapes a line for plain or
 * journal output.
 */
#include "common/screen_log.h"

#include <ctime>
#include <fstream>

#include "platform/append_file.h"

namespace common {

namespace {

std::tm localTime(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    return tm;
}

std::string format(const char* fmt, const std::tm& tm) {
    char buf[64];
    // strftime returns 0 when the text does not fit the 64 bytes, which gives an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

}  // namespace

ScreenLog::ScreenLog(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

int syslogPriority(std::uint32_t colour) noexcept {
    switch (colour) {
        case kColorError: return 3;
        case kColorNotice: return 5;
        default: return 6;
    }
}

std::string stderrText(const ScreenLogLine& line, bool journal) {
    if (!journal) return line.text + "\n";
    // One digit: syslog priorities are 0..7.
    const char prefix[] = {'<', static_cast<char>('0' + syslogPriority(line.color)), '>', '\0'};
    std::string out;
    std::string_view rest = line.text;
    // Example for an error line "a\nb": "<3>a\n<3>b\n". A text ending in a newline gets one more
    // line holding only the prefix.
    for (;;) {
        const auto nl = rest.find('\n');
        out += prefix;
        out += rest.substr(0, nl);
        out += '\n';
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return out;
}

std::optional<std::chrono::year_month_day> ScreenLog::dayLogDate(std::string_view name) {
    // "Log_" yyyy "." mm "." dd ".txt"
    constexpr std::string_view head = "Log_", tail = ".txt";
    if (name.size() != head.size() + 10 + tail.size() || !name.starts_with(head) || !name.ends_with(tail))
        return std::nullopt;
    const std::string_view date = name.substr(head.size(), 10);
    auto number = [&](std::size_t from, std::size_t count, int& out) {
        out = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (date[i] < '0' || date[i] > '9') return false;
            out = out * 10 + (date[i] - '0');
        }
        return true;
    };
    int y = 0, m = 0, d = 0;
    if (date[4] != '.' || date[7] != '.' || !number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d))
        return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                          std::chrono::day(static_cast<unsigned>(d))};
    // Month 13, day 0 or day 31 of a 30-day month are rejected here, so such names are never
    // treated as day logs.
    if (!day.ok()) return std::nullopt;
    return day;
}

DayLogCleanup ScreenLog::removeOldDayLogs(const std::filesystem::path& folder, int keepDays,
                                          std::chrono::system_clock::time_point now) {
    namespace fs = std::filesystem;
    using namespace std::chrono;
    DayLogCleanup out;
    if (keepDays < 1) return out;
    // The file names carry local days: compare with the local day of now.
    const std::tm tm = localTime(now);
    const sys_days today{year_month_day{year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
                                        day(static_cast<unsigned>(tm.tm_mday))}};
    // Listed first, removed afterwards: the listing is not changed under
    // the iterator.
    std::vector<fs::path> expired;
    std::error_code ec;
    // An error opening or advancing the listing ends it quietly; whatever was collected so far is
    // still removed.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::optional<year_month_day> date = dayLogDate(entry.path().filename().string());
        // Example with keepDays 7: a file 7 days old is kept and one 8 days old is removed; a
        // future date gives a negative difference and is kept.
        if (!date || (today - sys_days{*date}).count() <= keepDays) continue;
        // Never a folder or a link that happens to bear such a name.
        std::error_code sec;
        if (entry.is_symlink(sec) || !entry.is_regular_file(sec)) continue;
        expired.push_back(entry.path());
    }
    for (const fs::path& file : expired) {
        std::error_code rec;
        // remove() returning false without an error means the file was already gone, so it is
        // listed in neither vector.
        if (fs::remove(file, rec))
            out.removed.push_back(file);
        else if (rec)
            out.failed.emplace_back(file, rec);
    }
    return out;
}

std::filesystem::path ScreenLog::dayLogPath(const std::filesystem::path& folder,
                                            std::chrono::system_clock::time_point day) {
    return folder / ("Log_" + format("%Y.%m.%d", localTime(day)) + ".txt");
}

bool ScreenLog::setLogFile(const std::filesystem::path& path, bool create) {
    std::error_code ec;
    if (create && !std::filesystem::exists(path, ec)) {
        std::filesystem::create_directories(path.parent_path(), ec);
        // Opening in append mode creates an empty file without truncating one that appeared
        // meanwhile.
        std::ofstream(path, std::ios::app);
    }
    std::lock_guard lock(mutex_);
    // The path is set even when the file cannot be made; write() checks that it is a regular file
    // on every line.
    file_ = path;
    return std::filesystem::is_regular_file(path, ec);
}

void ScreenLog::setLogging(bool on) {
    std::lock_guard lock(mutex_);
    logging_ = on;
}

bool ScreenLog::logging() const {
    std::lock_guard lock(mutex_);
    return logging_;
}

void ScreenLog::setTimeStamps(bool on) {
    std::lock_guard lock(mutex_);
    stamps_ = on;
}

int ScreenLog::subscribe(Subscriber s) {
    std::lock_guard lock(mutex_);
    subscribers_.emplace_back(nextId_, std::move(s));
    // Ids start at 1 and only increase, so an id is never reused.
    return nextId_++;
}

void ScreenLog::unsubscribe(int id) {
    std::lock_guard lock(mutex_);
    std::erase_if(subscribers_, [id](const auto& p) { return p.first == id; });
}

std::vector<ScreenLogLine> ScreenLog::lines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

void ScreenLog::write(const std::string& Text, std::uint32_t Colour) {
    std::vector<Subscriber> notify;
    ScreenLogLine line;
    try {
        std::lock_guard lock(mutex_);
        // With no subscriber or with logging off, nothing is kept, written to the file or sent.
        if (subscribers_.empty() || !logging_) return;
        const auto now = clock_();
        const std::tm tm = localTime(now);
        line.text = stamps_ ? format("%H:%M:%S", tm) + ": " + Text : Text;
        line.color = Colour;
        lines_.push_front(line);
        if (lines_.size() > kTrimAbove) lines_.resize(kKeep);

        std::error_code ec;
        if (!file_.empty() && std::filesystem::is_regular_file(file_, ec)) {
            std::string out;
            // counter_ numbers only the lines written to the file; the first one in this object's
            // life is preceded by a dated separator.
            if (counter_ == 0) {
                out += "\r\n========== " + format("%Y.%m.%d - %H:%M:%S", tm) + " ==========\r\n\r\n";
            }
            ++counter_;
            out += std::to_string(counter_) + ": " + line.text + "\r\n";
            platform::appendToFile(file_, out);
        }
        for (const auto& [id, s] : subscribers_) notify.push_back(s);
    } catch (...) {
        return;  // a log must never disturb its caller
    }
    for (const auto& s : notify) {
        // Each subscriber runs in its own try, so one that throws does not stop the others.
        try {
            s(line);
        } catch (...) {
        }
    }
}

}  // namespace common
