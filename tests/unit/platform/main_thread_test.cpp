#include "platform/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::MainThread;

// A real loop on its own thread, stopped and joined at the end of the test.
class RunningLoop {
public:
    RunningLoop() {
        thread_ = std::jthread([this] { loop.run(); });
        // Wait until the thread is inside run(): an invokeAndWait() answered
        // proves it.
        std::promise<void> started;
        loop.post([&] { started.set_value(); });
        started.get_future().wait();
    }
    ~RunningLoop() {
        loop.quit();
        thread_.join();
    }
    MainThread loop;

private:
    std::jthread thread_;
};

TEST(MainThread, PostsRunInOrderAndExceptionsGoToTheHook) {
    MainThread loop(MainThread::Clock::Virtual);
    std::vector<std::string> seen;
    loop.setErrorHook([&](const std::string& message) { seen.push_back("error:" + message); });
    loop.post([&] { seen.push_back("a"); });
    loop.post([] { throw std::runtime_error("boom"); });
    loop.post([&] {
        seen.push_back("b");
        loop.post([&] { seen.push_back("d"); });  // queued behind c
    });
    loop.post([&] { seen.push_back("c"); });
    loop.post([] { throw 42; });
    EXPECT_EQ(loop.processPending(), 6u);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "error:boom", "b", "c",
                                              "error:unknown exception in a main-thread function",
                                              "d"}));
}

TEST(MainThread, InvokeAndWaitRunsInlineOnTheLoopThread) {
    MainThread loop(MainThread::Clock::Virtual);
    EXPECT_TRUE(loop.isLoopThread());
    int value = 0;
    loop.post([&] { value = 1; });
    // Inline: runs before the queued post, without the loop turning.
    EXPECT_TRUE(loop.invokeAndWait([&] { value = 2; }, {}));
    EXPECT_EQ(value, 2);
    loop.processPending();
    EXPECT_EQ(value, 1);
}

TEST(MainThread, InvokeAndWaitFromAnotherThreadRunsOnTheLoop) {
    RunningLoop running;
    std::thread::id ranOn;
    bool sawLoopThread = false;
    std::jthread worker([&] {
        EXPECT_FALSE(running.loop.isLoopThread());
        EXPECT_TRUE(running.loop.invokeAndWait(
            [&] {
                ranOn = std::this_thread::get_id();
                sawLoopThread = running.loop.isLoopThread();
            },
            {}));
    });
    worker.join();
    EXPECT_TRUE(sawLoopThread);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(MainThread, InvokeAndWaitKeepsOrderWithPostsFromTheSameThread) {
    RunningLoop running;
    std::vector<int> order;  // touched on the loop thread only
    std::jthread worker([&] {
        running.loop.post([&] { order.push_back(1); });
        running.loop.invokeAndWait([&] { order.push_back(2); }, {});
        running.loop.post([&] { order.push_back(3); });
        running.loop.invokeAndWait([&] { order.push_back(4); }, {});
    });
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(MainThread, InvokeAndWaitReturnsFalseAfterQuit) {
    MainThread loop;
    loop.quit();
    bool ran = false;
    std::jthread worker([&] { EXPECT_FALSE(loop.invokeAndWait([&] { ran = true; }, {})); });
    worker.join();
    EXPECT_FALSE(loop.invokeAndWait([&] { ran = true; }, {}));  // not the loop thread either
    loop.post([&] { ran = true; });
    loop.run();  // returns at once: the loop is final
    EXPECT_FALSE(ran);
    EXPECT_EQ(loop.startTimer(1ms, [] {}, false), platform::InvalidTimerId);
}

// Spins until `count` functions are queued: the waiter is then really
// waiting. A wait on a state, not on time.
void waitQueued(const MainThread& loop, std::size_t count) {
    while (loop.pendingCount() < count) std::this_thread::yield();
}

TEST(MainThread, InvokeAndWaitReturnsFalseWhenTheLoopQuitsWhileWaiting) {
    // Nobody runs this loop, so the call stays queued until quit() wakes it.
    MainThread loop;
    std::atomic<bool> ran = false;
    std::promise<bool> result;
    std::jthread worker([&] { result.set_value(loop.invokeAndWait([&] { ran = true; }, {})); });
    waitQueued(loop, 1);
    loop.quit();
    EXPECT_FALSE(result.get_future().get());
    worker.join();
    EXPECT_FALSE(ran);
}

TEST(MainThread, InvokeAndWaitReturnsFalseWhenTheStopTokenIsSetWhileWaiting) {
    // Virtual loop owned by this thread: the worker's call stays queued until
    // processPending(), which is called only after the worker gave up.
    MainThread loop(MainThread::Clock::Virtual);
    std::stop_source stop;
    std::promise<bool> result;
    auto future = result.get_future();
    int onWorkerStack = 0;
    std::jthread worker([&] {
        int local = 0;
        result.set_value(loop.invokeAndWait([&] { local = 1; ++onWorkerStack; }, stop.get_token()));
        EXPECT_EQ(local, 0);
    });
    waitQueued(loop, 1);
    stop.request_stop();
    EXPECT_FALSE(future.get());
    worker.join();
    // The cancelled call is skipped: the worker's frame is gone, nothing runs.
    loop.processPending();
    EXPECT_EQ(onWorkerStack, 0);
}

TEST(MainThread, StopTokenAlreadySetReturnsFalseEvenOnTheLoopThread) {
    MainThread loop(MainThread::Clock::Virtual);
    std::stop_source stop;
    stop.request_stop();
    bool ran = false;
    EXPECT_FALSE(loop.invokeAndWait([&] { ran = true; }, stop.get_token()));
    EXPECT_FALSE(ran);
}

TEST(MainThread, StopRequestedWhileRunningWaitsForTheEnd) {
    // The function itself sets the caller's token: it has started, so the
    // caller must see it finish (true) and never return early.
    RunningLoop running;
    std::stop_source stop;
    int finished = 0;
    std::jthread worker([&] {
        EXPECT_TRUE(running.loop.invokeAndWait(
            [&] {
                stop.request_stop();
                finished = 1;
            },
            stop.get_token()));
        EXPECT_EQ(finished, 1);
    });
    worker.join();
}

TEST(MainThread, QuitFromAnotherThreadEndsRun) {
    MainThread loop;
    std::promise<void> inside;
    loop.post([&] { inside.set_value(); });
    std::jthread quitter([&] {
        inside.get_future().wait();
        loop.quit();
    });
    loop.run();  // returns only through the quitter
    EXPECT_TRUE(loop.isStopping());
}

TEST(MainThread, ManyThreadsInvokeConcurrently) {
    RunningLoop running;
    int counter = 0;  // loop thread only
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&] {
                for (int i = 0; i < 200; ++i) running.loop.invokeAndWait([&] { ++counter; }, {});
            });
    }
    int seen = -1;
    running.loop.invokeAndWait([&] { seen = counter; }, {});
    EXPECT_EQ(seen, 800);
}

TEST(MainThread, QuitCancelsAWaiterOfALoopThatIsRunningSomethingElse) {
    RunningLoop running;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::latch blocking(1);
    running.loop.post([&blocking, released] {
        blocking.count_down();
        released.wait();  // holds the loop busy
    });
    blocking.wait();
    std::promise<bool> result;
    bool ran = false;
    std::jthread worker([&] { result.set_value(running.loop.invokeAndWait([&] { ran = true; }, {})); });
    waitQueued(running.loop, 1);
    running.loop.quit();
    EXPECT_FALSE(result.get_future().get());
    release.set_value();
    worker.join();
    EXPECT_FALSE(ran);
}

struct TimerFixture : ::testing::Test {
    MainThread loop{MainThread::Clock::Virtual};
    std::vector<std::string> fired;
    auto record(std::string name) {
        return [this, name] {
            fired.push_back(name + "@" + std::to_string(loop.virtualElapsed().count()));
        };
    }
};

TEST_F(TimerFixture, OneShotFiresOnceWhenDue) {
    loop.startTimer(100ms, record("once"), false);
    loop.advance(99ms);
    EXPECT_TRUE(fired.empty());
    loop.advance(1ms);
    loop.advance(1000ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"once@100"}));
}

TEST_F(TimerFixture, RepeatingTimersInterleaveInDueOrder) {
    loop.startTimer(30ms, record("b"), true);
    loop.startTimer(20ms, record("a"), true);
    loop.startTimer(60ms, record("c"), false);
    loop.advance(65ms);
    // Three timers due at 60 ms fire in the order their turns were scheduled:
    // "c" at 0 ms, "b" at 30 ms, "a" at 40 ms.
    EXPECT_EQ(fired, (std::vector<std::string>{"a@20", "b@30", "a@40", "c@60", "b@60", "a@60"}));
    EXPECT_EQ(loop.virtualElapsed(), 65ms);
}

TEST_F(TimerFixture, StopTimerFromOutsideAndFromItsOwnCallback) {
    platform::TimerId selfStopping = platform::InvalidTimerId;
    int selfCount = 0;
    selfStopping = loop.startTimer(10ms,
                                   [&] {
                                       if (++selfCount == 3) loop.stopTimer(selfStopping);
                                   },
                                   true);
    const auto other = loop.startTimer(25ms, record("other"), true);
    loop.advance(50ms);
    loop.stopTimer(other);
    loop.stopTimer(other);                     // twice: ignored
    loop.stopTimer(platform::InvalidTimerId);  // ignored
    loop.advance(500ms);
    EXPECT_EQ(selfCount, 3);
    EXPECT_EQ(fired, (std::vector<std::string>{"other@25", "other@50"}));
}

TEST_F(TimerFixture, PostsFromATimerRunBeforeTheNextTimer) {
    loop.startTimer(10ms, [&] { loop.post(record("posted")); }, false);
    loop.startTimer(20ms, record("second"), false);
    loop.advance(20ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"posted@10", "second@20"}));
}

TEST_F(TimerFixture, ATimerStartedInACallbackCountsFromThatMoment) {
    loop.startTimer(10ms, [&] { loop.startTimer(15ms, record("inner"), false); }, false);
    loop.advance(100ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"inner@25"}));
}

TEST_F(TimerFixture, ExceptionInATimerIsReportedAndTheTimerGoesOn) {
    std::vector<std::string> errors;
    loop.setErrorHook([&](const std::string& m) { errors.push_back(m); });
    int count = 0;
    loop.startTimer(10ms,
                    [&] {
                        ++count;
                        throw std::runtime_error("tick");
                    },
                    true);
    loop.advance(30ms);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(errors, (std::vector<std::string>{"tick", "tick", "tick"}));
}

TEST(MainThread, RealTimerFiresInsideRun) {
    MainThread loop;
    int count = 0;
    loop.startTimer(1ms,
                    [&] {
                        if (++count == 3) loop.quit();
                    },
                    true);
    loop.run();  // ends through the third tick; no timing is asserted
    EXPECT_EQ(count, 3);
}

}  // namespace
