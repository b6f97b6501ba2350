/*
 * Keeps a queue of posted and waited-for functions plus a set of timers, all behind one mutex. The
 * queue is drained by the thread inside run(), or, with a virtual clock, by processPending() and
 * advance() on the constructing thread. Each function is moved out under the lock and run with the
 * lock released through runReportingFailures, so it may post, start or stop timers, or call back
 * in. Timers are held in timers_ by id while schedule_ orders (due, id) pairs; an entry whose due
 * no longer matches its timer is stale and is skipped. quit() is final: it wakes the loop and
 * every waiter.
 */
#include "platform/main_thread.h"

#include <exception>
#include <utility>

namespace platform {

// One invokeAndWait() in flight. The waiter and the loop share it; every
// field is guarded by MainThread::mutex_.
struct MainThread::Call {
    // Queued moves to Running or Cancelled, and Running moves to Done. The waiter cancels only a
    // Queued call and the loop runs only a Queued one, so fn runs at most once.
    enum class State { Queued, Running, Done, Cancelled };
    std::function<void()> fn;
    State state = State::Queued;
    std::condition_variable done;
};

MainThread::MainThread(Clock clock) : clock_(clock) {
    // isLoopThread() is then true on this thread, so invokeAndWait() from it runs inline instead
    // of queueing a call that nothing would run while it waits.
    if (clock_ == Clock::Virtual) loopThread_ = std::this_thread::get_id();
}

MainThread::~MainThread() {
    quit();
    // Functions are destroyed outside the lock: their captures may post.
    std::deque<Task> tasks;
    std::unordered_map<TimerId, Timer> timers;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock leaves the members empty; the locals were declared before the
        // guard, so they are destroyed after it.
        tasks.swap(queue_);
        timers.swap(timers_);
        schedule_.clear();
    }
}

MainThread::TimePoint MainThread::nowLocked() const {
    return clock_ == Clock::Virtual ? virtualNow_ : std::chrono::steady_clock::now();
}

void runReportingFailures(const std::function<void()>& fn,
                          const std::function<std::function<void(const std::string&)>()>& hookOf) {
    std::string failure;
    try {
        fn();
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception in a main-thread function";
    }
    // The hook is fetched only after a failure and is called outside the mutex, so a hook may
    // itself call setErrorHook().
    const auto hook = hookOf();
    if (!hook) return;
    try {
        hook(failure);
    } catch (...) {
        // A failing reporter must not take the loop down with it.
    }
}

void MainThread::setErrorHook(ErrorHook hook) {
    std::lock_guard lock(mutex_);
    errorHook_ = std::move(hook);
}

void MainThread::guarded(const std::function<void()>& fn) {
    runReportingFailures(fn, [this] {
        std::lock_guard lock(mutex_);
        // Returns a copy, so the hook runs after the guard has released the mutex.
        return errorHook_;
    });
}

bool MainThread::isLoopThread() const {
    std::lock_guard lock(mutex_);
    return loopThread_ == std::this_thread::get_id();
}

bool MainThread::isStopping() const {
    std::lock_guard lock(mutex_);
    return quitting_;
}

void MainThread::post(std::function<void()> fn) {
    if (!fn) return;
    {
        std::lock_guard lock(mutex_);
        if (quitting_) return;  // dropped below, outside the lock
        queue_.push_back(Task{std::move(fn), nullptr});
    }
    wake_.notify_one();
}

bool MainThread::invokeAndWait(std::function<void()> fn, std::stop_token stop) {
    if (!fn || stop.stop_requested()) return false;
    // On the loop thread, queueing and then waiting would wait forever, so fn runs inline at once,
    // ahead of anything already queued.
    if (isLoopThread()) {
        if (isStopping()) return false;
        guarded(fn);
        return true;
    }

    // Held by both the queued task and this waiter, so the Call lives until both have let go.
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);

    // Declared before the lock so that it is destroyed after the lock is
    // released: its destructor waits for a callback running on another
    // thread, and that callback takes the lock.
    std::stop_callback onStop(stop, [this, call] {
        std::lock_guard lock(mutex_);
        // Notifying under the mutex means the waiter is either already asleep or has not yet
        // tested its predicate, so the stop request cannot slip between the test and the sleep.
        call->done.notify_all();
    });

    std::function<void()> unrun;  // destroyed after the lock is released
    {
        std::unique_lock lock(mutex_);
        if (quitting_) {
            unrun = std::move(call->fn);
            return false;
        }
        queue_.push_back(Task{nullptr, call});
        wake_.notify_one();
        // A Running call keeps the waiter here even after stop or quit, because fn may still use
        // the caller's stack.
        call->done.wait(lock, [&] {
            if (call->state == Call::State::Done) return true;
            return call->state == Call::State::Queued && (quitting_ || stop.stop_requested());
        });
        if (call->state == Call::State::Done) return true;
        // Still queued: the loop will skip it and fn is never run.
        call->state = Call::State::Cancelled;
        unrun = std::move(call->fn);
    }
    return false;
}

bool MainThread::runOneTask(std::unique_lock<std::mutex>& lock) {
    // After quit() nothing more runs, even tasks already queued.
    if (queue_.empty() || quitting_) return false;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    if (task.call) {
        if (task.call->state != Call::State::Queued) return true;  // cancelled waiter
        task.call->state = Call::State::Running;
        // Moving fn out lets it be destroyed before the lock is taken again, so its captures may
        // post from their destructors.
        std::function<void()> fn = std::move(task.call->fn);
        lock.unlock();
        guarded(fn);
        fn = nullptr;
        lock.lock();
        // Done is set only once fn has returned and been destroyed, which is what releases the
        // waiter.
        task.call->state = Call::State::Done;
        task.call->done.notify_all();
        return true;
    }
    lock.unlock();
    guarded(task.fn);
    task.fn = nullptr;
    lock.lock();
    return true;
}

void MainThread::schedule(TimerId id, TimePoint due) {
    // at() throws for an unknown id; both callers pass an id that is already in timers_.
    timers_.at(id).due = due;
    schedule_.emplace(due, id);
}

bool MainThread::fireOneTimer(std::unique_lock<std::mutex>& lock, TimePoint limit) {
    while (!schedule_.empty() && !quitting_) {
        auto first = schedule_.begin();
        if (first->first > limit) return false;
        const TimePoint due = first->first;
        const TimerId id = first->second;
        schedule_.erase(first);
        auto it = timers_.find(id);
        // A stopped timer leaves its entry behind, and a rescheduled one leaves its old due time,
        // which no longer matches.
        if (it == timers_.end() || it->second.due != due) continue;  // stale entry
        // Copying the shared_ptr keeps the function alive if the handler stops its own timer and
        // erases it.
        std::shared_ptr<std::function<void()>> fn = it->second.fn;
        if (it->second.repeat) {
            // Rescheduling before the call lets a stopTimer() inside the handler remove the new
            // entry. Example: due 100 ms, interval 10, firing at 135: next 110 is already past, so
            // the timer goes on at 145.
            TimePoint next = due + it->second.interval;
            // A real loop that fell behind (a long handler) fires once and
            // goes on from now instead of catching up with a burst.
            if (clock_ == Clock::Real && next <= nowLocked()) next = nowLocked() + it->second.interval;
            schedule(id, next);
        } else {
            timers_.erase(it);
        }
        // Virtual time jumps to the due time, so timers the handler starts count from that moment.
        if (clock_ == Clock::Virtual && due > virtualNow_) virtualNow_ = due;
        lock.unlock();
        guarded(*fn);
        fn.reset();
        lock.lock();
        return true;
    }
    return false;
}

TimerId MainThread::startTimer(std::chrono::milliseconds interval, std::function<void()> fn,
                               bool repeat) {
    if (!fn) return InvalidTimerId;
    // A negative interval becomes 0, which fires a one-shot at once. A repeating 0 would be due
    // again at the same instant and advance() would never reach its target, so it becomes 1 ms.
    if (interval.count() < 0) interval = std::chrono::milliseconds(0);
    if (repeat && interval.count() < 1) interval = std::chrono::milliseconds(1);
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        if (quitting_) return InvalidTimerId;
        // Ids start at 1 and only grow, so InvalidTimerId is never handed out.
        id = nextTimerId_++;
        timers_.emplace(id, Timer{interval, std::make_shared<std::function<void()>>(std::move(fn)),
                                  repeat, TimePoint{}});
        schedule(id, nowLocked() + interval);
    }
    wake_.notify_one();
    return id;
}

void MainThread::stopTimer(TimerId id) {
    // Declared before the guard, so the function is destroyed after the mutex is released.
    std::shared_ptr<std::function<void()>> fn;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    fn = std::move(it->second.fn);
    timers_.erase(it);  // its schedule entry goes stale and is skipped
}

void MainThread::wakeWaitersLocked() {
    // Each woken waiter re-tests its predicate, sees quitting_, and cancels its still-queued call.
    for (const Task& task : queue_)
        if (task.call) task.call->done.notify_all();
}

void MainThread::quit() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
        wakeWaitersLocked();
    }
    wake_.notify_all();
}

void MainThread::run() {
    std::unique_lock lock(mutex_);
    // Restored on exit, so a Virtual loop's constructing thread is the loop thread again
    // afterwards.
    const std::thread::id previous = loopThread_;
    loopThread_ = std::this_thread::get_id();
    while (!quitting_) {
        // Queued tasks always go before timers, so a steady stream of posts delays timers that are
        // due.
        if (runOneTask(lock)) continue;
        if (clock_ == Clock::Real && fireOneTimer(lock, nowLocked())) continue;
        if (quitting_) break;
        if (clock_ == Clock::Real && !schedule_.empty()) {
            // The wait ends at the earliest due time, at a notify from post, startTimer or quit,
            // or spuriously; the loop then re-checks everything.
            wake_.wait_until(lock, schedule_.begin()->first);
        } else {
            wake_.wait(lock);
        }
    }
    loopThread_ = previous;
    // Unrun posts are destroyed after the explicit unlock; queued invokes were already woken by
    // quit().
    std::deque<Task> dropped;
    dropped.swap(queue_);
    lock.unlock();
}

std::size_t MainThread::processPending() {
    std::size_t count = 0;
    std::unique_lock lock(mutex_);
    while (runOneTask(lock)) ++count;
    return count;
}

void MainThread::advance(std::chrono::milliseconds by) {
    if (clock_ != Clock::Virtual) return;
    std::unique_lock lock(mutex_);
    // The target is fixed before anything runs. Example: at 0 with one-shot timers due at 5 and
    // 12, advance(10) fires the first at 5, runs what it posted, leaves the second, and ends at
    // 10.
    const TimePoint target = virtualNow_ + by;
    while (runOneTask(lock)) {
    }
    // A repeating 1 ms timer started at 0 fires ten times during advance(10), at 1 through 10.
    while (fireOneTimer(lock, target)) {
        while (runOneTask(lock)) {
        }
    }
    if (virtualNow_ < target) virtualNow_ = target;
}

std::size_t MainThread::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::chrono::milliseconds MainThread::virtualElapsed() const {
    std::lock_guard lock(mutex_);
    // With Clock::Real virtualNow_ never moves from virtualStart_, so this is zero.
    return std::chrono::duration_cast<std::chrono::milliseconds>(virtualNow_ - virtualStart_);
}

}  // namespace platform
