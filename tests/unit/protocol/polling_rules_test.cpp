// The loss rule, the bad-loop rule and the port reopen back-off, in
// virtual time (milliseconds of a monotonic clock passed in).

#include <gtest/gtest.h>

#include <vector>

#include "protocol/polling_schedule.h"

namespace {

using protocol::accountAnswer;
using protocol::accountNoAnswer;
using protocol::countPoll;
using protocol::LossLimits;
using protocol::PollCounters;

constexpr std::int64_t kStart = 1'000'000;  // any monotonic origin

// Answered polls until `lastAnswerAt`, then unanswered polls every
// `periodMs`; returns the number of the unanswered poll at which the loss
// became due (0 = not within `maxPolls`) and the silence then.
struct LossAt {
    int poll;
    std::int64_t silentMs;
};
LossAt silenceUntilLost(const LossLimits& limits, std::int64_t periodMs, int maxPolls, bool answeredOnce = true) {
    PollCounters c;
    std::int64_t now = kStart;
    if (answeredOnce) {
        countPoll(c);
        accountAnswer(c, now);
    }
    for (int n = 1; n <= maxPolls; ++n) {
        now += periodMs;
        countPoll(c);
        const auto out = accountNoAnswer(c, false, limits, now);
        if (out.lossDue) return {n, out.silentForMs};
    }
    return {0, 0};
}

TEST(PollingLossRule, BothTheTimeAndTheCountMustBeExceeded) {
    struct Case {
        const char* what;
        LossLimits limits;
        std::int64_t periodMs;
        LossAt expected;
    };
    const Case cases[] = {
        {"15 s and 5 polls, a poll every 2 s: the 8th poll, 16 s on", {15, 5, 11}, 2000, {8, 16000}},
        {"15 s and 5 polls, a poll every 100 ms: time decides (151st poll)", {15, 5, 11}, 100, {151, 15100}},
        {"15 s and 15 polls, a poll every 5 s: count decides (16th poll)", {15, 15, 11}, 5000, {16, 80000}},
        {"exactly 15 s is not more than 15 s", {15, 0, 11}, 15000, {2, 30000}},
    };
    for (const Case& c : cases) {
        const LossAt at = silenceUntilLost(c.limits, c.periodMs, 1000);
        EXPECT_EQ(at.poll, c.expected.poll) << c.what;
        EXPECT_EQ(at.silentMs, c.expected.silentMs) << c.what;
    }
}

TEST(PollingLossRule, NeverAnsweredIsNeverLostAndAnAnswerStartsAgain) {
    EXPECT_EQ(silenceUntilLost({15, 5, 11}, 2000, 1000, false).poll, 0);

    PollCounters c;
    countPoll(c);
    accountAnswer(c, kStart);
    std::int64_t now = kStart;
    for (int i = 0; i < 7; ++i) accountNoAnswer(c, false, {15, 5, 11}, now += 2000);
    // An answer just before the loss was due resets time and count.
    accountAnswer(c, now += 2000);
    EXPECT_EQ(c.contractNoAnswer, 0);
    EXPECT_FALSE(accountNoAnswer(c, false, {15, 5, 11}, now += 2000).lossDue);
}

TEST(PollingLossRule, LostAddressesCountNoStatisticsButStayDue) {
    PollCounters c;
    countPoll(c);
    accountAnswer(c, kStart);
    c.contractNoAnswer = 20;
    const auto out = accountNoAnswer(c, true, {15, 5, 11}, kStart + 20000);
    EXPECT_TRUE(out.lossDue);
    EXPECT_EQ(c.badPolls, 0);
    EXPECT_EQ(c.contractNoAnswer, 20);
}

// Polls with a given answer pattern; returns the poll numbers (1-based) at
// which a bad-loop report went out.
std::vector<int> badLoopReports(int polls, std::int64_t periodMs, bool (*answered)(int), int percent = 11) {
    PollCounters c;
    std::vector<int> reports;
    std::int64_t now = kStart;
    for (int n = 1; n <= polls; ++n) {
        now += periodMs;
        countPoll(c);
        if (answered(n)) {
            accountAnswer(c, now);
        } else if (accountNoAnswer(c, false, {15, 1000000, percent}, now).badLoopReport) {
            reports.push_back(n);
        }
    }
    return reports;
}

TEST(PollingBadLoopRule, NotBeforeThe101stPollAndAtMostEvery30Seconds) {
    struct Case {
        const char* what;
        int polls;
        std::int64_t periodMs;
        bool (*answered)(int);
        std::vector<int> reports;
    };
    const Case cases[] = {
        // 90 % unanswered long before poll 100: the first report waits for poll 101.
        {"silent after 10 answers, a poll a second", 200, 1000, [](int n) { return n <= 10; }, {101, 132, 163, 194}},
        // Silent after 100 answers: 11 % is passed at the 13th silent poll.
        {"silent after 100 answers, a poll a second", 200, 1000, [](int n) { return n <= 100; }, {113, 144, 175}},
        // A poll every 10 ms: 30 s are 3000 polls.
        {"silent after 100 answers, a poll every 10 ms", 7000, 10, [](int n) { return n <= 100; },
         {113, 3114, 6115}},
    };
    for (const Case& c : cases) EXPECT_EQ(badLoopReports(c.polls, c.periodMs, c.answered), c.reports) << c.what;
}

TEST(PollingBadLoopRule, RatioMustExceedTheLimitAndGrow) {
    // Growing towards 10 % (silent from poll 450 on, 10 % reached at 500): never above 11 %.
    EXPECT_TRUE(badLoopReports(500, 1000, [](int n) { return n < 450; }).empty());
    // Same at a 9 % limit: reported.
    EXPECT_FALSE(badLoopReports(500, 1000, [](int n) { return n < 450; }, 9).empty());
    // A device that never answered: the ratio is 1 from the start and never grows.
    EXPECT_TRUE(badLoopReports(500, 1000, [](int) { return false; }).empty());
    // All answered but the first 20: the ratio falls after poll 20, no report.
    EXPECT_TRUE(badLoopReports(500, 1000, [](int n) { return n > 20; }).empty());
}

TEST(PollingBadLoopRule, FirstPollClearsTheRatio) {
    PollCounters c;
    c.badPolls = 50;
    c.lastRatio = 0.9;
    c.reported = true;
    countPoll(c);
    EXPECT_EQ(c.badPolls, 0);
    EXPECT_EQ(c.lastRatio, 0.0);
    EXPECT_FALSE(c.reported);
}

TEST(PollingReopenBackoff, FastThenSlowLoggedSparingly) {
    protocol::ReopenBackoff b;
    std::int64_t now = kStart;
    std::vector<std::string> lines;
    int lostAt = 0;
    std::vector<int> delays;
    // 10 minutes of a dead port.
    for (int n = 1; now < kStart + 600'000; ++n) {
        const auto step = b.failed(now, 5);
        if (!step.logLine.empty()) lines.push_back(step.logLine);
        if (step.declareAllLost) {
            EXPECT_EQ(lostAt, 0) << "declared lost once";
            lostAt = n;
        }
        if (n <= 22) delays.push_back(step.delayMs);
        now += step.delayMs;
    }
    EXPECT_EQ(lostAt, 20);
    for (int i = 0; i < 19; ++i) EXPECT_EQ(delays[i], 10) << i;
    for (int i = 19; i < 22; ++i) EXPECT_EQ(delays[i], 1000) << i;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "ошибка порта:5");
    // The first line, then one a minute: about 10 lines for 10 minutes.
    EXPECT_LE(lines.size(), 11u);
    EXPECT_GE(lines.size(), 9u);
    EXPECT_NE(lines.back().find("попыток подряд:"), std::string::npos);

    EXPECT_FALSE(b.recovered().empty());
    EXPECT_TRUE(b.recovered().empty());
    // A new outage starts fast again and is logged at once.
    const auto step = b.failed(now, 6);
    EXPECT_EQ(step.delayMs, 10);
    EXPECT_EQ(step.logLine, "ошибка порта:6");
}

}  // namespace
