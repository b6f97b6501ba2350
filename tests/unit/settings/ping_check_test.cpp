// The ping check without its window, over a scripted pinger whose pings
// end only when the test lets them, so results arrive in a known order.
// No real address is pinged here.

#include "settings/ping_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/icmp_ping.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using settings::PingCheck;

// Answers per address; a held address answers only once released.
class ScriptedPinger : public platform::IPinger {
public:
    // Scripts a successful reply of `ms` milliseconds for this host. The map is keyed by the
    // address's dotted text, so a second call for the same host replaces the first. This call,
    // fail, throwFor and hold write without the mutex, so every test calls them before the check
    // starts.
    void answer(const std::string& host, std::uint32_t ms) { replies_[host] = {true, ms, ""}; }
    void fail(const std::string& host, const std::string& error) { replies_[host] = {false, 0, error}; }
    void throwFor(const std::string& host) { throwing_.insert(host); }
    // From here on, each ping waits until its host is released. This makes the results arrive in
    // the order the test chooses.
    void hold() { holding_ = true; }
    // The host is inserted under the lock so that a waiting predicate sees it, and the notify
    // comes after the lock is dropped. A release sent before the ping arrives still works, because
    // the predicate checks the set before it waits.
    void release(const std::string& host) {
        {
            std::lock_guard lock(mutex_);
            released_.insert(host);
        }
        changed_.notify_all();
    }

    // The call is recorded before any waiting or throwing. pinged() and timeouts() therefore count
    // held, failed and throwing pings alike.
    platform::PingReply ping(const platform::Ipv4Address& address, std::chrono::milliseconds timeout) override {
        const std::string host = platform::toString(address);
        std::unique_lock lock(mutex_);
        pinged_.push_back(host);
        timeouts_.push_back(timeout);
        // wait_for drops the mutex while it waits, so release() and the accessors can run. If the
        // host is not released within 20 s, the ping gives up with a failed reply, so the test
        // fails instead of hanging.
        if (holding_ && !changed_.wait_for(lock, 20s, [&] { return released_.count(host) != 0; })) {
            return {false, 0, "never released"};
        }
        // The throw comes after the hold, so a held throwing host throws only once it is released.
        if (throwing_.count(host) != 0) throw std::runtime_error("pinger broke");
        const auto it = replies_.find(host);
        // An unscripted host fails with "no script". A gap in the script then shows up as a failed
        // host in the log.
        return it != replies_.end() ? it->second : platform::PingReply{false, 0, "no script"};
    }

    // Workers append from their own threads, so both accessors copy under the lock.
    Strings pinged() {
        std::lock_guard lock(mutex_);
        return pinged_;
    }
    std::vector<std::chrono::milliseconds> timeouts() {
        std::lock_guard lock(mutex_);
        return timeouts_;
    }

private:
    std::map<std::string, platform::PingReply> replies_;
    std::set<std::string> throwing_;
    bool holding_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Hosts are never removed from this set, so a released host stays released for any later ping
    // of it.
    std::set<std::string> released_;
    Strings pinged_;
    std::vector<std::chrono::milliseconds> timeouts_;
};

// Takes in results until the check is over (or a generous deadline).
void finish(PingCheck& check) {
    // One deadline covers the whole check, not each result. If no result comes before it,
    // waitForResult returns false, the loop ends and the assertion below reports the stuck check.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (check.running() && check.waitForResult(deadline)) check.processResults();
    ASSERT_FALSE(check.running()) << "the check did not end";
}

// Waits for exactly one more result and takes it in.
void takeOne(PingCheck& check) {
    // An ASSERT in a void helper ends only the helper. The calling test still runs on with the
    // failure recorded.
    ASSERT_TRUE(check.waitForResult(std::chrono::steady_clock::now() + 20s));
    EXPECT_TRUE(check.processResults());
}

// The closing line of a summary whose largest time is 40. kAllFailedLine closes a summary with no
// answers, where the fallback of 30 is taken.
const char* const kMaxLine40 =
    "Максимальный пинг = 40 будет перенесен в соответствующее поле масетра автонастройки";
const char* const kAllFailedLine =
    "Все адреса не прошли проверку! Максимальный пинг устанавливается по умолчанию = 30 и будет "
    "перенесен в соответствующее поле масетра автонастройки";

// Entries that differ only by port, or that have no port, fold into one host, kept in order of
// first appearance. A second SetIpList replaces the list instead of adding to it.
TEST(PingCheck, EntriesOfOneHostArePingedOnce) {
    ScriptedPinger pinger;
    PingCheck check(pinger, nullptr);
    check.SetIpList({"127.0.0.5:4001", "127.0.0.5:4002", "127.0.0.6:4001", "127.0.0.5"});
    EXPECT_EQ(check.IPList(), (Strings{"127.0.0.5", "127.0.0.6"}));
    check.SetIpList({"127.0.0.7:1"});
    EXPECT_EQ(check.IPList(), (Strings{"127.0.0.7"}));
}

TEST(PingCheck, TwoAnswersAndOneFailureGiveTheSummaryWithTheLargestTime) {
    ScriptedPinger pinger;
    pinger.answer("127.0.0.11", 12);
    pinger.fail("127.0.0.12", "Превышен интервал ожидания ответа");
    pinger.answer("127.0.0.13", 40);
    // All three pings are held, so each release yields exactly one result, in release order.
    pinger.hold();
    PingCheck check(pinger, nullptr);
    check.SetIpList({"127.0.0.11:4001", "127.0.0.12:4001", "127.0.0.13:4001"});
    check.onShow();

    // With three hosts the bar's maximum is 6 and it starts at 3. Each result moves it one step: 4
    // after the first, then 5. It drops to 0 when the check ends.
    ASSERT_TRUE(check.start());
    EXPECT_TRUE(check.running());
    EXPECT_EQ(check.progressMaximum(), 6);
    EXPECT_EQ(check.progressPosition(), 3);
    EXPECT_FALSE(check.start()) << "a second check while the first runs";

    pinger.release("127.0.0.11");
    takeOne(check);
    EXPECT_TRUE(check.running());
    EXPECT_EQ(check.progressPosition(), 4);
    pinger.release("127.0.0.12");
    takeOne(check);
    EXPECT_TRUE(check.running());
    pinger.release("127.0.0.13");
    takeOne(check);

    // The check ends by itself after the third result. The largest answer, 40 against 12, becomes
    // FmaxPingtime, and the failed host does not count.
    EXPECT_FALSE(check.running());
    EXPECT_EQ(check.progressPosition(), 0);
    EXPECT_EQ(check.FmaxPingtime(), 40u);
    // The log runs: two opening lines, one line per result in arrival order, a blank, the header,
    // successes, failures, a blank, and the max-ping line.
    EXPECT_EQ(check.log(), (Strings{
                               "Выполняеся Ping до указанныхх адресов.",
                               "Пожалуйста, дождитесь операции...",
                               "Успешно Host: 127.0.0.11  Ping = 12",
                               "Неудачно Host: 127.0.0.12  Error: Превышен интервал ожидания ответа",
                               "Успешно Host: 127.0.0.13  Ping = 40",
                               "",
                               "Проверка окончена. Результаты",
                               "Успешная проверка:",
                               "Host: 127.0.0.11  Ping = 12",
                               "Host: 127.0.0.13  Ping = 40",
                               "Проверку не прошли:",
                               "Host: 127.0.0.12  Error: Превышен интервал ожидания ответа",
                               "",
                               kMaxLine40,
                           }));
    // The box's default time-out governs every ping.
    for (const auto timeout : pinger.timeouts()) EXPECT_EQ(timeout, 4000ms);
}

TEST(PingCheck, SummariesByOutcome) {
    struct Case {
        const char* name;
        Strings entries;
        Strings tail;  // the log from "Успешная проверка:" on
        std::uint32_t maxPing;
    };
    // All cases share one script, set up in the loop, so each case picks its outcomes through its
    // entries alone.
    const Case cases[] = {
        {"all fail",
         {"127.0.0.21:1", "127.0.0.22:1"},
         {"Успешная проверка:", "Успешных результатов нет.", "Проверку не прошли:",
          "Host: 127.0.0.21  Error: нет ответа", "Host: 127.0.0.22  Error: нет ответа", "", kAllFailedLine},
         30},
        {"all answer",
         {"127.0.0.23:1"},
         {"Успешная проверка:", "Host: 127.0.0.23  Ping = 7", "Проверку не прошли:", "Ошибок нет.", "",
          "Максимальный пинг = 7 будет перенесен в соответствующее поле масетра автонастройки"},
         7},
        {"answers of 0 ms still count as answers",
         {"127.0.0.24:1"},
         {"Успешная проверка:", "Host: 127.0.0.24  Ping = 0", "Проверку не прошли:", "Ошибок нет.", "",
          "Максимальный пинг = 0 будет перенесен в соответствующее поле масетра автонастройки"},
         0},
        {"a name is never pinged",
         {"converter.local:4001"},
         {"Успешная проверка:", "Успешных результатов нет.", "Проверку не прошли:",
          std::string("Host: converter.local  Error: ") + platform::kPingNotIpv4, "", kAllFailedLine},
         30},
        {"a broken pinger fails its host only",
         {"127.0.0.25:1", "127.0.0.23:1"},
         {"Успешная проверка:", "Host: 127.0.0.23  Ping = 7", "Проверку не прошли:",
          "Host: 127.0.0.25  Error: pinger broke", "",
          "Максимальный пинг = 7 будет перенесен в соответствующее поле масетра автонастройки"},
         7},
    };
    // A fresh pinger and check for each case keeps one case's pings and log out of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPinger pinger;
        pinger.fail("127.0.0.21", "нет ответа");
        pinger.fail("127.0.0.22", "нет ответа");
        pinger.answer("127.0.0.23", 7);
        pinger.answer("127.0.0.24", 0);
        pinger.throwFor("127.0.0.25");
        PingCheck check(pinger, nullptr);
        check.SetIpList(c.entries);
        check.onShow();
        ASSERT_TRUE(check.start());
        finish(check);
        ASSERT_GE(check.log().size(), c.tail.size());
        // The tail is the last c.tail.size() lines of the log. The assertion above guarantees the
        // subtraction stays inside the log.
        Strings tail(check.log().end() - static_cast<std::ptrdiff_t>(c.tail.size()), check.log().end());
        // The lines of one outcome are in arrival order: compare as sets.
        std::sort(tail.begin(), tail.end());
        Strings expected = c.tail;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tail, expected);
        // Sorting loses the order, so a separate check requires the max-ping line (or the
        // all-failed line) to be the last one.
        EXPECT_EQ(check.log().back(), c.tail.back());
        EXPECT_EQ(check.FmaxPingtime(), c.maxPing);
        // rfind(..., 0) == 0 tests for a prefix. Every pinged host starts with "127.", so the name
        // entry never reaches the pinger.
        for (const auto& host : pinger.pinged()) EXPECT_EQ(host.rfind("127.", 0), 0u) << host;
    }
}

// onShow drops the previous check's log, good list and largest time, putting 30 back. It pings
// nothing new: pinged() still holds one call.
TEST(PingCheck, ClosedWithoutACheckGivesThirty) {
    ScriptedPinger pinger;
    pinger.answer("127.0.0.31", 90);
    PingCheck check(pinger, nullptr);
    check.SetIpList({"127.0.0.31:1"});
    check.onShow();
    ASSERT_TRUE(check.start());
    finish(check);
    EXPECT_EQ(check.FmaxPingtime(), 90u);
    // Shown again: the last check's results are gone.
    check.onShow();
    EXPECT_EQ(check.FmaxPingtime(), 30u);
    EXPECT_TRUE(check.log().empty());
    EXPECT_TRUE(check.GoodIps().empty());
    EXPECT_TRUE(pinger.pinged().size() == 1);
}

// The box's text in milliseconds is used as the time-out when it is a whole decimal number,
// including "0". Empty text, stray letters or a number too large for the box leave the 4000 ms
// default.
TEST(PingCheck, TimeOutBoxGovernsThePings) {
    struct Case {
        const char* text;
        std::chrono::milliseconds expected;
    };
    const Case cases[] = {{"1500", 1500ms}, {"", 4000ms}, {"12ab", 4000ms}, {"0", 0ms}, {"99999999999", 4000ms}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptedPinger pinger;
        pinger.answer("127.0.0.41", 1);
        PingCheck check(pinger, nullptr);
        check.SetIpList({"127.0.0.41:1"});
        check.onShow();
        check.setPingTimeOutText(c.text);
        ASSERT_TRUE(check.start());
        finish(check);
        // Exactly one ping per check, so exactly one time-out is recorded.
        EXPECT_EQ(pinger.timeouts(), std::vector<std::chrono::milliseconds>{c.expected});
    }
}

// The owner callback runs once per result on the worker threads, hence its own mutex. Two hosts in
// each of two checks give 4 wakes.
TEST(PingCheck, EachResultWakesTheOwnerAndASecondCheckStartsClean) {
    ScriptedPinger pinger;
    pinger.answer("127.0.0.51", 5);
    pinger.fail("127.0.0.52", "нет ответа");
    std::mutex mutex;
    int wakes = 0;
    PingCheck check(pinger, [&] {
        std::lock_guard lock(mutex);
        ++wakes;
    });
    check.SetIpList({"127.0.0.51:1", "127.0.0.52:1"});
    check.onShow();
    ASSERT_TRUE(check.start());
    finish(check);
    // The same object starts again once the first check has ended. The log restarts at the opening
    // line, and only one header appears, so the old log is gone.
    ASSERT_TRUE(check.start());
    EXPECT_EQ(check.log().front(), "Выполняеся Ping до указанныхх адресов.");
    finish(check);
    EXPECT_EQ(std::count(check.log().begin(), check.log().end(), "Проверка окончена. Результаты"), 1);
    EXPECT_EQ(check.GoodIps(), Strings{"Host: 127.0.0.51  Ping = 5"});
    EXPECT_EQ(check.BadIPs(), Strings{"Host: 127.0.0.52  Error: нет ответа"});
    // A worker wakes the owner just after its result is visible, so the
    // last wake may still be on its way when the check has ended.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int seen = 0;
    while (true) {
        {
            std::lock_guard lock(mutex);
            seen = wakes;
        }
        if (seen >= 4 || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(seen, 4);
}

// With no hosts, start() succeeds and writes only the two opening lines. Nothing is pinged and no
// summary follows, because the check is never running.
TEST(PingCheck, AnEmptyListStartsNothing) {
    ScriptedPinger pinger;
    PingCheck check(pinger, nullptr);
    check.onShow();
    ASSERT_TRUE(check.start());
    EXPECT_FALSE(check.running());
    EXPECT_EQ(check.log(), (Strings{"Выполняеся Ping до указанныхх адресов.", "Пожалуйста, дождитесь операции..."}));
    EXPECT_TRUE(pinger.pinged().empty());
}

// Destroying the check while pings run waits for them, never leaving a
// worker with a dangling check.
TEST(PingCheck, DestroyedWhileRunningWaitsForItsWorkers) {
    ScriptedPinger pinger;
    pinger.answer("127.0.0.61", 3);
    pinger.hold();
    {
        PingCheck check(pinger, nullptr);
        check.SetIpList({"127.0.0.61:1"});
        ASSERT_TRUE(check.start());
        pinger.release("127.0.0.61");
    }
    EXPECT_EQ(pinger.pinged(), Strings{"127.0.0.61"});
}

}  // namespace
