#pragma once
// The main-thread loop: the one thread on which every handler, timer and
// model change runs, so that none of them needs a lock against another.
//
// Other threads reach it in two ways:
//   post(fn)                  queue fn and go on;
//   invokeAndWait(fn, stop)   queue fn and block until it has run.
// invokeAndWait() runs fn inline when called on the loop thread, and gives up
// (returns false) when the loop is stopping or the caller's stop token is
// set, so a worker never hangs on a loop that is gone or on its own shutdown.
//
// IMainThread is the small interface the rest of the system programs
// against; MainThread is the plain C++ loop of the headless programs. The
// desktop programs put a Qt-backed implementation behind the same interface.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>

namespace platform {

using TimerId = std::uint64_t;

// Never returned by startTimer(); stopTimer(InvalidTimerId) does nothing.
inline constexpr TimerId InvalidTimerId = 0;

// Runs fn; an exception escaping it is not rethrown but handed, as its
// what() text (or a fixed text for a non-standard one), to the hook that
// hookOf() gives at that moment (none = dropped). A hook that throws is
// ignored: a failing reporter must not take a loop down with it. Shared by
// the plain loop and the Qt one.
void runReportingFailures(const std::function<void()>& fn,
                          const std::function<std::function<void(const std::string&)>()>& hookOf);

class IMainThread {
public:
    virtual ~IMainThread() = default;

    // Queues fn to run on the loop thread after everything queued before it.
    // Thread-safe. After quit() the function is dropped unrun.
    virtual void post(std::function<void()> fn) = 0;

    // Runs fn on the loop thread and waits for it. Returns true when fn ran
    // (even if it threw; the exception goes to the error hook). Returns false
    // without running fn when the loop is stopping or stopped, or when `stop`
    // is set before fn started; a waiter woken this way is gone before fn
    // could start, and fn is then destroyed unrun, so fn may safely refer to
    // the caller's stack. Once fn has started, the caller waits for it to
    // finish whatever happens to `stop` (the loop thread never blocks on the
    // caller, so this wait ends).
    virtual bool invokeAndWait(std::function<void()> fn, std::stop_token stop = {}) = 0;

    // Calls fn on the loop thread after `interval`, and again every interval
    // when `repeat`. A repeating interval below 1 ms counts as 1 ms.
    // Thread-safe; fn may stop its own timer or start others.
    virtual TimerId startTimer(std::chrono::milliseconds interval, std::function<void()> fn,
                               bool repeat) = 0;
    // The timer fires no more; an unknown or already-stopped id is ignored.
    virtual void stopTimer(TimerId id) = 0;

    // True on the loop thread.
    virtual bool isLoopThread() const = 0;

    // Makes the loop end; thread-safe. Waiting invokeAndWait() calls return
    // false, queued posts are dropped, no timer fires any more. Final: the
    // loop does not start again.
    virtual void quit() = 0;
    virtual bool isStopping() const = 0;
};

class MainThread final : public IMainThread {
public:
    enum class Clock {
        Real,     // timers follow std::chrono::steady_clock inside run()
        Virtual,  // timers fire only from advance(): tests without sleeping
    };

    // A function that reports an exception escaping a posted function, a
    // timer or an invoked function (its what() text, or a fixed text for a
    // non-standard exception). Called on the loop thread.
    using ErrorHook = std::function<void(const std::string& message)>;

    // With Clock::Virtual the constructing thread is the loop thread (tests
    // drive the loop with processPending() and advance() from it); with
    // Clock::Real the loop thread is the one inside run().
    explicit MainThread(Clock clock = Clock::Real);
    ~MainThread() override;

    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    // Runs the loop on the calling thread until quit(); that thread is the
    // loop thread meanwhile. With Clock::Virtual timers do not fire here.
    void run();

    void post(std::function<void()> fn) override;
    bool invokeAndWait(std::function<void()> fn, std::stop_token stop = {}) override;
    TimerId startTimer(std::chrono::milliseconds interval, std::function<void()> fn,
                       bool repeat) override;
    void stopTimer(TimerId id) override;
    bool isLoopThread() const override;
    void quit() override;
    bool isStopping() const override;

    void setErrorHook(ErrorHook hook);

    // Test driving (call on the loop thread). processPending() runs queued
    // functions, including those they queue, until the queue is empty, and
    // returns how many ran. advance() moves virtual time forward by `by`,
    // running queued functions first and firing every timer that falls due,
    // in due order (equal due times in the order they were scheduled), with
    // the functions they queue run before the next timer, as the real loop
    // would. Only with
    // Clock::Virtual; with Clock::Real advance() does nothing.
    std::size_t processPending();
    void advance(std::chrono::milliseconds by);
    // Functions queued and not yet run (posts and waiting invokes).
    std::size_t pendingCount() const;
    // Virtual time since construction (zero with Clock::Real).
    std::chrono::milliseconds virtualElapsed() const;

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Call;
    struct Task {
        std::function<void()> fn;    // a post
        std::shared_ptr<Call> call;  // or an invokeAndWait
    };
    struct Timer {
        std::chrono::milliseconds interval;
        std::shared_ptr<std::function<void()>> fn;
        bool repeat;
        TimePoint due;
    };

    TimePoint nowLocked() const;
    // Takes the first queued task and runs it with the lock released;
    // false when there was none.
    bool runOneTask(std::unique_lock<std::mutex>& lock);
    // Fires the earliest timer due at or before `limit`; false when none.
    bool fireOneTimer(std::unique_lock<std::mutex>& lock, TimePoint limit);
    void schedule(TimerId id, TimePoint due);
    void guarded(const std::function<void()>& fn);
    void wakeWaitersLocked();

    const Clock clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    std::unordered_map<TimerId, Timer> timers_;
    std::multimap<TimePoint, TimerId> schedule_;  // equal keys keep start order
    TimerId nextTimerId_ = 1;
    bool quitting_ = false;
    std::thread::id loopThread_;
    TimePoint virtualStart_{};
    TimePoint virtualNow_{};
    ErrorHook errorHook_;
};

}  // namespace platform
