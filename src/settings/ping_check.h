#pragma once
// The ping check of the auto-setup wizard, without its window: pings every
// converter address at once, one worker thread each, keeps the log the
// window shows, and ends with a summary and the largest round trip, which
// the wizard takes as the maximum ping time.
//
// Threads: every method is called on the owner's thread (the window's).
// Workers only ping and queue their result; each queued result calls
// `wake` (from the worker's thread), and the owner then calls
// processResults() on its own thread, where the counters, lists and log
// change. So the owner's view needs no lock, as long as `wake` only hands
// the call over (a queued call into the event loop, a condition variable).
//
// Only dotted IPv4 addresses are pinged; any other entry is reported as
// failed without a ping. Each ping waits at most the time-out of the box
// (FPingTimeOut), so the check ends and the destructor, which waits for
// the running pings, returns within that time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {
class IPinger;
}

namespace settings {

struct TPingResult {
    std::string host;
    std::uint32_t time = 0;  // milliseconds
    bool Success = false;
    std::string ErrorMsg;
};

inline constexpr std::uint32_t kDefaultPingTimeOut = 4000;
// What the wizard gets when nothing answered or nothing was checked.
inline constexpr std::uint32_t kDefaultMaxPing = 30;

class PingCheck {
public:
    PingCheck(platform::IPinger& pinger, std::function<void()> wake);
    ~PingCheck();
    PingCheck(const PingCheck&) = delete;
    PingCheck& operator=(const PingCheck&) = delete;

    // The distinct hosts of "host:port" entries (the text before the first
    // colon), in order.
    void SetIpList(const std::vector<std::string>& entries);
    const std::vector<std::string>& IPList() const { return IPList_; }

    // The window is shown: FmaxPingtime back to 30, results and log emptied.
    void onShow();

    // The time-out box was edited: its number, or 4000 when it is not one.
    void setPingTimeOutText(std::string_view text);
    std::uint32_t FPingTimeOut() const { return FPingTimeOut_; }

    // "Проверить": empties the results and the log and starts one ping per
    // host. False (nothing done) while a check is running.
    bool start();
    // Takes in the results the workers queued; after the last one, the
    // summary. True when there was any.
    bool processResults();
    // Waits until a result is queued or `deadline` passes (for owners with
    // no event loop); true when one is queued.
    bool waitForResult(std::chrono::steady_clock::time_point deadline);

    // Pings are running: the window must not close.
    bool running() const { return FThreadsCount_ != 0; }
    std::uint32_t FmaxPingtime() const { return FmaxPingtime_; }
    const std::vector<std::string>& log() const { return log_; }
    const std::vector<std::string>& GoodIps() const { return GoodIps_; }
    const std::vector<std::string>& BadIPs() const { return BadIPs_; }
    int progressMaximum() const { return progressMaximum_; }
    int progressPosition() const { return progressPosition_; }
    // Changes each time the log is emptied, so a view that appends the new
    // lines knows when to start over.
    std::uint64_t logGeneration() const { return logGeneration_; }

private:
    void clearResults();
    void handle(const TPingResult& result);
    void summary();
    void queue(TPingResult result);

    platform::IPinger& pinger_;
    std::function<void()> wake_;

    std::vector<std::string> IPList_;
    std::vector<std::string> GoodIps_;
    std::vector<std::string> BadIPs_;
    std::vector<std::string> log_;
    std::uint64_t logGeneration_ = 0;
    std::uint32_t FmaxPingtime_ = kDefaultMaxPing;
    std::uint32_t FPingTimeOut_ = kDefaultPingTimeOut;
    int FThreadsCount_ = 0;
    int progressMaximum_ = 0;
    int progressPosition_ = 0;

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<TPingResult> queued_;  // guarded by mutex_
    // Last: destroyed (joined) first, while everything a worker uses exists.
    std::vector<std::jthread> workers_;
};

}  // namespace settings
