// QtMainThread must keep every promise of platform::IMainThread that the
// plain loop keeps (tests/unit/platform/main_thread_test.cpp, real clock),
// with the Qt loop on the test thread and the workers on threads of their
// own; and it must serve posts and timers inside nested loops (modal boxes).
#include "gui/qt_main_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using gui::QtMainThread;

// Turns the Qt loop until `done` holds. The deadline only keeps a broken
// build from hanging; nothing is asserted on time.
bool qtSpinUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(60000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // WaitForMoreEvents lets each turn block for up to 20 ms until an event arrives, so
        // waiting does not busy-spin; `done` is checked again after each batch.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Spins until `count` functions are queued: the waiter is then waiting.
void qtWaitQueued(const QtMainThread& loop, std::size_t count) {
    while (loop.pendingCount() < count) std::this_thread::yield();
}

TEST(QtMainThread, PostsRunInOrderAndExceptionsGoToTheHook) {
    QtMainThread loop;
    std::vector<std::string> seen;
    // A thrown std::exception reaches the hook with its what() text; the loop goes on to the next
    // post.
    loop.setErrorHook([&](const std::string& message) { seen.push_back("error:" + message); });
    loop.post([&] { seen.push_back("a"); });
    loop.post([] { throw std::runtime_error("boom"); });
    loop.post([&] {
        seen.push_back("b");
        // A post made while a function runs is queued behind everything already waiting, so "d"
        // comes after "c".
        loop.post([&] { seen.push_back("d"); });  // queued behind c
    });
    loop.post([&] { seen.push_back("c"); });
    // A throw that is not a std::exception reaches the hook as a fixed message.
    loop.post([] { throw 42; });
    ASSERT_TRUE(qtSpinUntil([&] { return seen.size() == 6; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "error:boom", "b", "c",
                                              "error:unknown exception in a main-thread function", "d"}));
}

TEST(QtMainThread, InvokeAndWaitRunsInlineOnTheLoopThread) {
    QtMainThread loop;
    EXPECT_TRUE(loop.isLoopThread());
    int value = 0;
    loop.post([&] { value = 1; });
    // On the loop thread the call runs at once, ahead of the post still queued, so value is 2 here
    // and the post sets it to 1 only when the loop turns.
    EXPECT_TRUE(loop.invokeAndWait([&] { value = 2; }, {}));
    EXPECT_EQ(value, 2);
    ASSERT_TRUE(qtSpinUntil([&] { return value == 1; }));
}

TEST(QtMainThread, InvokeAndWaitFromAnotherThreadRunsOnTheLoop) {
    QtMainThread loop;
    std::thread::id ranOn;
    bool sawLoopThread = false;
    std::atomic<bool> finished = false;
    // The worker blocks in invokeAndWait until the Qt loop, turned by qtSpinUntil on this thread,
    // runs the function.
    std::jthread worker([&] {
        EXPECT_FALSE(loop.isLoopThread());
        EXPECT_TRUE(loop.invokeAndWait(
            [&] {
                ranOn = std::this_thread::get_id();
                sawLoopThread = loop.isLoopThread();
            },
            {}));
        finished = true;
    });
    ASSERT_TRUE(qtSpinUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_TRUE(sawLoopThread);
    // The function ran on the test thread, the loop thread, not on the worker.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QtMainThread, InvokeAndWaitKeepsOrderWithPostsFromTheSameThread) {
    QtMainThread loop;
    std::vector<int> order;  // loop thread only
    std::atomic<bool> finished = false;
    // A post and an invokeAndWait from one thread share one queue, so the waiting call never
    // overtakes an earlier post: 1, 2, 3, 4.
    std::jthread worker([&] {
        loop.post([&] { order.push_back(1); });
        loop.invokeAndWait([&] { order.push_back(2); }, {});
        loop.post([&] { order.push_back(3); });
        loop.invokeAndWait([&] { order.push_back(4); }, {});
        finished = true;
    });
    ASSERT_TRUE(qtSpinUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(QtMainThread, AfterQuitNothingRunsAndRunReturnsAtOnce) {
    QtMainThread loop;
    // Once quit() has been called, the loop is final: invokes fail from any thread, posts are
    // dropped, run() returns at once and no timer can start.
    loop.quit();
    bool ran = false;
    std::jthread worker([&] { EXPECT_FALSE(loop.invokeAndWait([&] { ran = true; }, {})); });
    worker.join();
    EXPECT_FALSE(loop.invokeAndWait([&] { ran = true; }, {}));
    loop.post([&] { ran = true; });
    EXPECT_EQ(loop.run(), 0);  // the loop is final
    // Turning the Qt loop shows that the post after quit was never queued.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(loop.startTimer(1ms, [] {}, false), platform::InvalidTimerId);
}

TEST(QtMainThread, InvokeAndWaitReturnsFalseWhenTheLoopQuitsWhileWaiting) {
    // The Qt loop does not turn here, so the call stays queued until quit().
    QtMainThread loop;
    std::atomic<bool> ran = false;
    std::promise<bool> result;
    std::jthread worker([&] { result.set_value(loop.invokeAndWait([&] { ran = true; }, {})); });
    // Quit only once the call is queued, so that quit() has to cancel a waiter that is already
    // blocked.
    qtWaitQueued(loop, 1);
    loop.quit();
    EXPECT_FALSE(result.get_future().get());
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(QtMainThread, InvokeAndWaitReturnsFalseWhenTheStopTokenIsSetWhileWaiting) {
    QtMainThread loop;
    std::stop_source stop;
    std::promise<bool> result;
    auto future = result.get_future();
    int onWorkerStack = 0;
    std::jthread worker([&] {
        int local = 0;
        // The function captures the worker's stack; after cancellation the worker returns and that
        // frame is gone, so the queued call must never run.
        result.set_value(loop.invokeAndWait([&] { local = 1; ++onWorkerStack; }, stop.get_token()));
        EXPECT_EQ(local, 0);
    });
    qtWaitQueued(loop, 1);
    // Stopping the token while the call waits in the queue wakes the worker with false.
    stop.request_stop();
    EXPECT_FALSE(future.get());
    worker.join();
    // The cancelled call is skipped when the loop turns: its frame is gone.
    QCoreApplication::processEvents();
    // Turning the loop drops the cancelled entry without running it.
    EXPECT_EQ(loop.pendingCount(), 0u);
    EXPECT_EQ(onWorkerStack, 0);
}

TEST(QtMainThread, StopTokenAlreadySetReturnsFalseEvenOnTheLoopThread) {
    QtMainThread loop;
    std::stop_source stop;
    stop.request_stop();
    bool ran = false;
    // Even on the loop thread, where the call would run inline, a token that is already set
    // returns false without running the function.
    EXPECT_FALSE(loop.invokeAndWait([&] { ran = true; }, stop.get_token()));
    EXPECT_FALSE(ran);
}

TEST(QtMainThread, StopRequestedWhileRunningWaitsForTheEnd) {
    QtMainThread loop;
    std::stop_source stop;
    int finished = 0;
    std::atomic<bool> returned = false;
    std::jthread worker([&] {
        EXPECT_TRUE(loop.invokeAndWait(
            [&] {
                // The stop comes while the function is already running, so the caller waits for it
                // to end and gets true.
                stop.request_stop();
                finished = 1;
            },
            stop.get_token()));
        EXPECT_EQ(finished, 1);
        returned = true;
    });
    ASSERT_TRUE(qtSpinUntil([&] { return returned.load(); }));
}

TEST(QtMainThread, QuitFromAnotherThreadEndsRun) {
    QtMainThread loop;
    std::promise<void> inside;
    // The posted function tells the quitter that run() is turning, so quit() ends a running loop
    // rather than one not yet started.
    loop.post([&] { inside.set_value(); });
    std::jthread quitter([&] {
        inside.get_future().wait();
        loop.quit();
    });
    loop.run();  // returns only through the quitter
    EXPECT_TRUE(loop.isStopping());
}

// 4 threads × 200 calls = 800 increments; counter needs no lock because only the loop thread
// touches it.
TEST(QtMainThread, ManyThreadsInvokeConcurrently) {
    QtMainThread loop;
    int counter = 0;  // loop thread only
    std::atomic<int> done = 0;
    std::vector<std::jthread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) loop.invokeAndWait([&] { ++counter; }, {});
            ++done;
        });
    ASSERT_TRUE(qtSpinUntil([&] { return done.load() == 4; }));
    // Clearing the vector joins the jthreads before counter is read.
    workers.clear();
    EXPECT_EQ(counter, 800);
}

TEST(QtMainThread, QuitCancelsAWaiterOfALoopThatIsRunningSomethingElse) {
    // The loop thread (this one) is held inside a posted function while a
    // worker waits; a third thread quits and only then lets the loop go.
    QtMainThread loop;
    bool ran = false;
    std::promise<bool> result;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Opens once the loop thread is held inside the posted function.
    std::latch busy(1);
    std::jthread worker;
    std::jthread quitter([&] {
        busy.wait();
        // The worker starts only after the loop is busy, so its call waits behind the blocking
        // function.
        worker = std::jthread([&] { result.set_value(loop.invokeAndWait([&] { ran = true; }, {})); });
        qtWaitQueued(loop, 1);
        // Quit while the loop is busy must cancel the queued waiter; then the release lets the
        // posted function return, and run() ends.
        loop.quit();
        release.set_value();
    });
    loop.post([&] {
        busy.count_down();
        released.wait();
    });
    loop.run();
    quitter.join();
    EXPECT_FALSE(result.get_future().get());
    EXPECT_FALSE(ran);
}

TEST(QtMainThread, RealTimerFiresInsideRun) {
    QtMainThread loop;
    int count = 0;
    loop.startTimer(1ms,
                    [&] {
                        // Quitting on the third tick stops any later tick, so the count is exactly
                        // 3.
                        if (++count == 3) loop.quit();
                    },
                    true);
    loop.run();  // ends through the third tick
    EXPECT_EQ(count, 3);
}

TEST(QtMainThread, TimersFromAnyThreadOneShotOnceStoppedNeverAndFailuresReported) {
    QtMainThread loop;
    std::vector<std::string> errors;
    loop.setErrorHook([&](const std::string& m) { errors.push_back(m); });
    int oneShot = 0;
    int failing = 0;
    int stoppedFromOutside = 0;
    int selfStopping = 0;
    platform::TimerId self = platform::InvalidTimerId;
    platform::TimerId outside = platform::InvalidTimerId;
    std::jthread starter([&] {
        // Started off the loop thread: made on it by the next turn.
        loop.startTimer(0ms, [&] { ++oneShot; }, false);
        // A throwing repeating timer keeps firing; each throw goes to the error hook.
        loop.startTimer(1ms,
                        [&] {
                            ++failing;
                            throw std::runtime_error("tick");
                        },
                        true);
        // The id returned off the loop thread is used later to stop the timer from yet another
        // thread.
        outside = loop.startTimer(1ms, [&] { ++stoppedFromOutside; }, true);
    });
    starter.join();
    // `self` is assigned before any tick, because ticks run only when the loop turns; the timer
    // stops itself on its second tick.
    self = loop.startTimer(1ms,
                           [&] {
                               if (++selfStopping == 2) loop.stopTimer(self);
                           },
                           true);
    ASSERT_TRUE(qtSpinUntil([&] { return failing >= 3 && stoppedFromOutside >= 1 && selfStopping >= 2; }));
    // stopTimer from a thread other than the loop thread.
    std::jthread stopper([&] { loop.stopTimer(outside); });
    stopper.join();
    // The count taken right after stopTimer returns must not rise while the loop goes on turning.
    const int outsideAtStop = stoppedFromOutside;
    const int failingNow = failing;
    // Three more ticks of the failing timer give the stopped timers time to fire if the stops did
    // not hold.
    ASSERT_TRUE(qtSpinUntil([&] { return failing >= failingNow + 3; }));
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(selfStopping, 2);
    EXPECT_EQ(stoppedFromOutside, outsideAtStop);
    ASSERT_GE(errors.size(), 3u);
    EXPECT_EQ(errors.front(), "tick");
}

TEST(QtMainThread, ANestedLoopServesPostsInvokesAndTimers) {
    // A modal box runs a loop of its own inside a handler: the API's calls
    // and the timers must go on meanwhile.
    QtMainThread loop;
    bool posted = false;
    bool invoked = false;
    int ticks = 0;
    std::atomic<bool> workerDone = false;
    loop.post([&] {
        QEventLoop modal;
        // This thread posts and invokes while the outer handler is blocked in modal.exec(), so
        // only the nested loop can serve them.
        std::jthread api([&] {
            loop.post([&] { posted = true; });
            EXPECT_TRUE(loop.invokeAndWait([&] { invoked = true; }, {}));
            workerDone = true;
        });
        const platform::TimerId t = loop.startTimer(1ms, [&] { ++ticks; }, true);
        QTimer check;
        // Polled every 1 ms; it ends the nested loop once the post, the invoke and two ticks have
        // all been seen.
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (workerDone && posted && ticks >= 2) modal.quit();
        });
        check.start(1);
        modal.exec();
        loop.stopTimer(t);
    });
    // The handler's jthread joins before the handler returns, so `invoked` is set by the time the
    // outer spin sees the flags.
    ASSERT_TRUE(qtSpinUntil([&] { return posted && invoked && ticks >= 2; }));
}

}  // namespace
