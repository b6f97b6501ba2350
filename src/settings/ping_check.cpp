/*
 * Pings a list of IPv4 hosts in parallel and builds a log, lists of good and bad hosts and the
 * largest round-trip time. SetIpList reduces entries to distinct hosts, and start launches one
 * worker thread per host. Each worker queues its TPingResult under the mutex and calls wake; the
 * owner then calls processResults on its own thread, which passes each result to handle.
 * FThreadsCount_ counts hosts still pending, and when it reaches zero summary appends the report.
 */
#include "settings/ping_check.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>

#include "platform/icmp_ping.h"

namespace settings {

namespace {

// Accepts only 1 to 10 decimal digits whose value fits in 32 bits; "4294967296" has ten digits but
// exceeds 0xFFFFFFFF and gives nullopt, as do signs, spaces and empty text. Ten digits cannot
// overflow the 64-bit accumulator.
std::optional<std::uint32_t> parseNumber(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Never throws: text that is not dotted IPv4 gets kPingNotIpv4 without any ping, and any exception
// from the pinger becomes the error message.
TPingResult pingHost(platform::IPinger& pinger, const std::string& host, std::uint32_t timeout) {
    TPingResult result;
    result.host = host;
    const auto address = platform::parseDottedIpv4(host);
    if (!address) {
        result.ErrorMsg = platform::kPingNotIpv4;
        return result;
    }
    try {
        const auto reply = pinger.ping(*address, std::chrono::milliseconds(timeout));
        result.Success = reply.success;
        result.time = reply.timeMs;
        result.ErrorMsg = reply.error;
    } catch (const std::exception& e) {
        result.ErrorMsg = e.what();
    } catch (...) {
        result.ErrorMsg = "ping failed";
    }
    return result;
}

}  // namespace

PingCheck::PingCheck(platform::IPinger& pinger, std::function<void()> wake)
    : pinger_(pinger), wake_(std::move(wake)) {}

PingCheck::~PingCheck() {
    // Each ping ends by its time-out; the workers only need to finish.
    workers_.clear();
}

void PingCheck::SetIpList(const std::vector<std::string>& entries) {
    IPList_.clear();
    for (const auto& entry : entries) {
        std::string host = entry.substr(0, entry.find(':'));
        if (std::find(IPList_.begin(), IPList_.end(), host) == IPList_.end()) IPList_.push_back(std::move(host));
    }
}

void PingCheck::onShow() {
    FmaxPingtime_ = kDefaultMaxPing;
    clearResults();
}

// Bad or out-of-range text falls back to kDefaultPingTimeOut rather than keeping the previous
// value.
void PingCheck::setPingTimeOutText(std::string_view text) {
    FPingTimeOut_ = parseNumber(text).value_or(kDefaultPingTimeOut);
}

void PingCheck::clearResults() {
    GoodIps_.clear();
    BadIPs_.clear();
    log_.clear();
    ++logGeneration_;
}

bool PingCheck::start() {
    // Returns false and changes nothing while a check is running.
    if (running()) return false;
    // Every earlier worker has queued its result; this only reaps them.
    workers_.clear();
    clearResults();
    // Two progress steps per host, one at launch and one when its result is handled; 3 hosts give
    // a maximum of 6. The cap keeps the product within int.
    progressMaximum_ = static_cast<int>(std::min<std::size_t>(IPList_.size() * 2, 1 << 30));
    progressPosition_ = 0;
    // Starts at 0 so the maximum covers only this run's successes.
    FmaxPingtime_ = 0;
    log_.push_back("Выполняеся Ping до указанныхх адресов.");
    log_.push_back("Пожалуйста, дождитесь операции...");
    // Counts every host, including those whose thread cannot start, since their failed result is
    // queued and handled like any other.
    FThreadsCount_ = 0;
    const std::uint32_t timeout = FPingTimeOut_;
    for (const auto& host : IPList_) {
        ++FThreadsCount_;
        ++progressPosition_;
        try {
            workers_.emplace_back([this, host, timeout] {
                // Nothing may leave the thread; a failing hand-over loses
                // only this line of the log.
                try {
                    queue(pingHost(pinger_, host, timeout));
                } catch (...) {
                }
            });
        } catch (const std::system_error& e) {
            // No thread for this host: it fails like an unreachable one.
            TPingResult failed;
            failed.host = host;
            failed.ErrorMsg = e.what();
            std::lock_guard lock(mutex_);
            queued_.push_back(std::move(failed));
        }
    }
    // Handles what has already arrived, such as thread-start failures; with an empty host list the
    // count stays 0 and no summary is written.
    processResults();
    return true;
}

// Runs on worker threads: pushes under the lock, notifies after releasing it, then wake_ lets the
// owner schedule processResults.
void PingCheck::queue(TPingResult result) {
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(result));
    }
    arrived_.notify_all();
    if (wake_) wake_();
}

// True when a result is queued before the deadline, false on time-out; it removes nothing from the
// queue.
bool PingCheck::waitForResult(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_until(lock, deadline, [this] { return !queued_.empty(); });
}

// Swaps the queue out under the lock and handles the results outside it, so workers queuing
// meanwhile are not held up by the logging.
bool PingCheck::processResults() {
    std::vector<TPingResult> results;
    {
        std::lock_guard lock(mutex_);
        results.swap(queued_);
    }
    for (const auto& result : results) handle(result);
    return !results.empty();
}

void PingCheck::handle(const TPingResult& result) {
    // A result that arrives when no host is pending changes nothing.
    if (FThreadsCount_ <= 0) return;  // not of a running check
    --FThreadsCount_;
    ++progressPosition_;
    if (result.Success) {
        const std::string time = std::to_string(result.time);
        GoodIps_.push_back("Host: " + result.host + "  Ping = " + time);
        log_.push_back("Успешно Host: " + result.host + "  Ping = " + time);
        FmaxPingtime_ = std::max(FmaxPingtime_, result.time);
    } else {
        BadIPs_.push_back("Host: " + result.host + "  Error: " + result.ErrorMsg);
        log_.push_back("Неудачно Host: " + result.host + "  Error: " + result.ErrorMsg);
    }
    // The summary is written once, when the last pending host is handled.
    if (FThreadsCount_ == 0) summary();
}

void PingCheck::summary() {
    progressPosition_ = 0;
    log_.push_back("");
    log_.push_back("Проверка окончена. Результаты");
    log_.push_back("Успешная проверка:");
    if (GoodIps_.empty()) {
        log_.push_back("Успешных результатов нет.");
    } else {
        log_.insert(log_.end(), GoodIps_.begin(), GoodIps_.end());
    }
    log_.push_back("Проверку не прошли:");
    if (BadIPs_.empty()) {
        log_.push_back("Ошибок нет.");
    } else {
        log_.insert(log_.end(), BadIPs_.begin(), BadIPs_.end());
    }
    log_.push_back("");
    if (!GoodIps_.empty()) {
        log_.push_back("Максимальный пинг = " + std::to_string(FmaxPingtime_) +
                       " будет перенесен в соответствующее поле масетра автонастройки");
    } else {
        // With no successes the maximum falls back to kDefaultMaxPing rather than staying 0.
        FmaxPingtime_ = kDefaultMaxPing;
        log_.push_back("Все адреса не прошли проверку! Максимальный пинг устанавливается по умолчанию = " +
                       std::to_string(kDefaultMaxPing) +
                       " и будет перенесен в соответствующее поле масетра автонастройки");
    }
}

}  // namespace settings
