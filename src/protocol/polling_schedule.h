#pragma once
// The weighted polling schedule of a direct line, and the per-poll rules
// the loop applies: the weight a device gets when identified, the loss
// rule, the bad-loop rule and the back-off of a port that cannot be
// reopened.
//
// Everything here is a pure function of its arguments (times are
// milliseconds of a monotonic clock, passed in), so each rule is checked
// with tables in virtual time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/exchange_clock.h"

namespace protocol {

inline constexpr std::size_t kMaxScheduleSlots = 2500;
// Address 128 in the schedule: an idle slot, nothing is polled for it.
inline constexpr std::uint8_t kIdleSlot = 128;

// Device states (Devices[a]).
inline constexpr std::uint8_t kMaxDeviceWeight = 16;
inline constexpr std::uint8_t kStateBackgroundSearch = 2;
inline constexpr std::uint8_t kStateNotPolled = 128;
inline constexpr std::uint8_t kStateLost = 255;
// DeviceVersions[a] of an address put into the background search.
inline constexpr int kVersionBackgroundSearch = 255;

// Builds the schedule from the device states (entries 1..127; entry 128 is
// set to searchPriority) into `slots` (1-based: slots[1..T]; 0 = empty).
// Lost addresses get weight 1, states above 16 other than lost none. Each
// address, heaviest first (lowest address on ties), takes the first free
// slot from 1 on and then every (T / w + 1)-th slot while the number stays
// within T. Returns T, the total weight.
std::uint16_t buildSchedule(std::array<std::uint8_t, 129>& devices, std::uint8_t searchPriority,
                            std::array<std::uint8_t, kMaxScheduleSlots>& slots) noexcept;

// The slot after `index` that holds something, wrapping to 1 past `count`
// (or past the last slot); 0 when every slot is empty or count is 0.
int nextScheduleSlot(const std::array<std::uint8_t, kMaxScheduleSlots>& slots, std::uint16_t count,
                     int index) noexcept;

// The weight a device type gets when a search identifies it; nothing =
// the weight stays as it was.
std::optional<std::uint8_t> searchWeightForType(std::uint16_t typeCode) noexcept;
// The weight a device type gets when identified again after a loss.
std::uint8_t returnWeightForType(std::uint16_t typeCode) noexcept;

// Per-address counters the no-answer rule reads and updates.
struct PollCounters {
    int polls = 0;
    int badPolls = 0;
    double lastRatio = 0.0;
    std::int64_t lastReportMs = 0;  // 0 = never reported
    bool reported = false;
    int noAnswerCount = 0;
    int contractNoAnswer = 0;
    std::int64_t lastAnswerMs = 0;  // 0 = never answered
};

struct LossLimits {
    int deviceTimeoutSec = 15;
    int contractsNoAnswer = 15;
    int percentBadLoop = 11;
};

inline constexpr std::int64_t kBadLoopReportGapMs = 30'000;
inline constexpr int kBadLoopMinPolls = 100;

struct NoAnswerOutcome {
    bool badLoopReport = false;
    bool lossDue = false;          // the loss limits are both exceeded
    std::int64_t silentForMs = 0;  // since the last answer (when lossDue)
};

// Clears the poll statistics of an address (polls, ratio, reports), not
// its unanswered run or last answer.
void clearPollStatistic(PollCounters& c) noexcept;
// A poll of an address is counted (first poll clears its ratio fields).
void countPoll(PollCounters& c) noexcept;
// A poll went unanswered at `nowMs`. Addresses in the lost set update no
// statistics but are still checked for the loss limits.
NoAnswerOutcome accountNoAnswer(PollCounters& c, bool inLostSet, const LossLimits& limits,
                                std::int64_t nowMs) noexcept;
// A poll was answered at `nowMs`.
void accountAnswer(PollCounters& c, std::int64_t nowMs) noexcept;

// Reopening a port that went away. The first `fastAttempts` attempts run
// every 10 ms (devices are declared lost after the 20th failure in a row),
// later ones once a second. The first failure is logged, then at most one
// line a minute with the count of failures, then the recovery.
class ReopenBackoff {
public:
    static constexpr int kFastAttempts = 20;
    static constexpr int kFastDelayMs = 10;
    static constexpr int kSlowDelayMs = 1000;
    static constexpr std::int64_t kLogGapMs = 60'000;

    struct Step {
        int delayMs = kFastDelayMs;  // wait before the next attempt
        bool declareAllLost = false;  // the 20th failure in a row
        std::string logLine;          // empty = nothing to log
    };

    // A failed attempt at `nowMs` with the platform's error code.
    Step failed(std::int64_t nowMs, int errorCode);
    // The port opened; the recovery line (empty when nothing failed).
    std::string recovered();

    int failuresInRow() const noexcept { return failures_; }
    bool failing() const noexcept { return failures_ > 0; }

private:
    int failures_ = 0;
    std::int64_t lastLogMs_ = 0;
    int sinceLog_ = 0;
};

// Monotonic milliseconds from the exchange clock (the steady clock when it
// has no counter). Never 0, so 0 can mean "never".
std::int64_t monotonicMs(ExchangeClock& clock) noexcept;

}  // namespace protocol
