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
    const std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

}  // namespace

ScreenLog::ScreenLog(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

std::filesystem::path ScreenLog::dayLogPath(const std::filesystem::path& folder,
                                            std::chrono::system_clock::time_point day) {
    return folder / ("Log_" + format("%Y.%m.%d", localTime(day)) + ".txt");
}

bool ScreenLog::setLogFile(const std::filesystem::path& path, bool create) {
    std::error_code ec;
    if (create && !std::filesystem::exists(path, ec)) {
        std::filesystem::create_directories(path.parent_path(), ec);
        std::ofstream(path, std::ios::app);
    }
    std::lock_guard lock(mutex_);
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
        try {
            s(line);
        } catch (...) {
        }
    }
}

}  // namespace common
