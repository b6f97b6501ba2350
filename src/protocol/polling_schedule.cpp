/*
 * Builds a slot table in which each address appears roughly in proportion to its weight, walks
 * that table cyclically, and keeps the per-address no-answer statistics and the reopen back-off.
 * The loop calls buildSchedule when device states change, nextScheduleSlot once per poll,
 * countPoll before each poll, and accountAnswer or accountNoAnswer after it. All times come in as
 * monotonicMs values.
 */
#include "protocol/polling_schedule.h"

#include <chrono>

namespace protocol {

std::uint16_t buildSchedule(std::array<std::uint8_t, 129>& devices, std::uint8_t searchPriority,
                            std::array<std::uint8_t, kMaxScheduleSlots>& slots) noexcept {
    // The idle slot's weight is counted first; states above 16 add nothing unless lost, which adds
    // 1.
    int total = searchPriority;
    std::array<int, 129> w{};
    for (int a = 1; a <= 127; ++a) {
        const std::uint8_t d = devices[a];
        if (d <= kMaxDeviceWeight) total += d;
        else if (d == kStateLost) total += 1;
        // A lost device stays in the schedule so its return is noticed.
        w[a] = d == kStateLost ? 1 : d;
    }
    devices[kIdleSlot] = searchPriority;
    w[kIdleSlot] = searchPriority;
    // At most 127 * 16 + 255 slots: always within the array.
    if (total >= static_cast<int>(kMaxScheduleSlots)) total = kMaxScheduleSlots - 1;
    for (int s = 0; s <= total; ++s) slots[s] = 0;

    std::array<bool, 129> placed{};
    for (int round = 0; round < 128; ++round) {
        int best = 0;
        for (int a = 1; a <= 128; ++a) {
            if (placed[a] || w[a] > kMaxDeviceWeight) continue;
            // The strict comparison keeps the lowest address on ties; a not-polled state (128) is
            // never picked, because its weight exceeds 16.
            if (best == 0 || w[a] > w[best]) best = a;
        }
        if (best == 0) break;
        placed[best] = true;
        if (w[best] <= 0) continue;
        // Example: total 10 and weight 4 give step 3, so slots 1, 4, 7 and 10. A taken slot moves
        // the address on to the next free one, and the step counts on from there.
        const int step = total / w[best] + 1;
        int slot = 1;
        while (slot <= total) {
            if (slots[slot] != 0) {
                ++slot;
                continue;
            }
            slots[slot] = static_cast<std::uint8_t>(best);
            slot += step;
        }
    }
    return static_cast<std::uint16_t>(total);
}

int nextScheduleSlot(const std::array<std::uint8_t, kMaxScheduleSlots>& slots, std::uint16_t count,
                     int index) noexcept {
    if (count == 0) return 0;
    // count + 1 tries visit every slot once after wrapping: with count 5, index 5 goes to 6, which
    // wraps to 1.
    for (int tries = 0; tries <= count; ++tries) {
        ++index;
        if (index > count || index >= static_cast<int>(kMaxScheduleSlots)) index = 1;
        if (slots[index] != 0) return index;
    }
    return 0;
}

std::optional<std::uint8_t> searchWeightForType(std::uint16_t typeCode) noexcept {
    static constexpr std::uint8_t kWeights[17] = {1, 4, 4, 1, 8, 8, 0, 8, 1, 4, 1, 4, 2, 2, 8, 1, 8};
    // Codes above 16 give no weight, so the caller keeps the old one.
    if (typeCode > 16) return std::nullopt;
    return kWeights[typeCode];
}

std::uint8_t returnWeightForType(std::uint16_t typeCode) noexcept {
    static constexpr std::uint8_t kWeights[17] = {1, 4, 4, 1, 8, 8, 0, 8, 1, 4, 1, 4, 2, 1, 4, 4, 4};
    if (typeCode > 16) return 4;
    return kWeights[typeCode];
}

void clearPollStatistic(PollCounters& c) noexcept {
    c.polls = 0;
    c.badPolls = 0;
    c.lastRatio = 0.0;
    c.reported = false;
    c.lastReportMs = 0;
}

void countPoll(PollCounters& c) noexcept {
    ++c.polls;
    if (c.polls == 1) {
        c.badPolls = 0;
        c.lastRatio = 0.0;
        c.reported = false;
        c.lastReportMs = 0;
    }
}

NoAnswerOutcome accountNoAnswer(PollCounters& c, bool inLostSet, const LossLimits& limits,
                                std::int64_t nowMs) noexcept {
    NoAnswerOutcome out;
    if (!inLostSet) {
        ++c.badPolls;
        ++c.noAnswerCount;
        ++c.contractNoAnswer;
        // Example: 120 polls with 14 bad give 11.7%, which is above 11, so a rising ratio reports;
        // it reports again only after 30 s.
        const double r = c.polls > 0 ? static_cast<double>(c.badPolls) / c.polls : 0.0;
        if (r > c.lastRatio && r * 100.0 > limits.percentBadLoop && c.polls > kBadLoopMinPolls &&
            (!c.reported || nowMs - c.lastReportMs > kBadLoopReportGapMs)) {
            out.badLoopReport = true;
            c.reported = true;
            c.lastReportMs = nowMs;
        }
        c.lastRatio = r;
    }
    // An address that never answered is never declared lost by this rule.
    if (c.lastAnswerMs != 0) {
        const std::int64_t silent = nowMs - c.lastAnswerMs;
        if (silent > static_cast<std::int64_t>(limits.deviceTimeoutSec) * 1000 &&
            c.contractNoAnswer > limits.contractsNoAnswer) {
            out.lossDue = true;
            out.silentForMs = silent;
        }
    }
    return out;
}

void accountAnswer(PollCounters& c, std::int64_t nowMs) noexcept {
    c.noAnswerCount = 0;
    c.contractNoAnswer = 0;
    c.lastAnswerMs = nowMs;
}

ReopenBackoff::Step ReopenBackoff::failed(std::int64_t nowMs, int errorCode) {
    Step step;
    ++failures_;
    ++sinceLog_;
    if (failures_ == 1) {
        step.logLine = "ошибка порта:" + std::to_string(errorCode);
        lastLogMs_ = nowMs;
        sinceLog_ = 0;
    } else if (nowMs - lastLogMs_ >= kLogGapMs) {
        step.logLine = "ошибка порта:" + std::to_string(errorCode) + ", попыток подряд:" + std::to_string(failures_);
        lastLogMs_ = nowMs;
        sinceLog_ = 0;
    }
    // The equality fires once per run of failures, on the 20th; failures 1 to 19 wait 10 ms, and
    // later ones wait 1 s.
    step.declareAllLost = failures_ == kFastAttempts;
    step.delayMs = failures_ < kFastAttempts ? kFastDelayMs : kSlowDelayMs;
    return step;
}

std::string ReopenBackoff::recovered() {
    if (failures_ == 0) return {};
    std::string line = "порт снова открыт после попыток:" + std::to_string(failures_);
    failures_ = 0;
    sinceLog_ = 0;
    return line;
}

std::int64_t monotonicMs(ExchangeClock& clock) noexcept {
    const std::int64_t f = clock.counterFrequency();
    std::int64_t ms;
    if (f > 0) {
        const std::int64_t c = clock.counter();
        // Split so that c * 1000 cannot overflow: f 10,000,000 and c 25,000,001 give 2 * 1000 +
        // 500 = 2500.
        ms = c / f * 1000 + (c % f) * 1000 / f;
    } else {
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count();
    }
    return ms == 0 ? 1 : ms;
}

}  // namespace protocol
