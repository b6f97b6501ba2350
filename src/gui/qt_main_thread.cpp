/*
 * Runs functions and timers on the thread that constructed the object, which must also be the
 * thread that calls run() and owns the Qt event loop. Other threads queue work under mutex_ and
 * post custom events to a Receiver, which dispatches wake, arm and quit events to drain, armTimers
 * and exitRun. post queues a task without waiting, invokeAndWait blocks on a shared Call until the
 * loop marks it Done, and timers map Qt timer ids to their own ids through byQtId_. quit and the
 * destructor set quitting_, which stops new queuing, wakes waiters and makes drain and fireTimer
 * stop.
 */
#include "gui/qt_main_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimerEvent>
#include <exception>
#include <utility>
#include <vector>

namespace gui {

namespace {

// Event types above QEvent::User are left for the application; these three only need to differ
// from each other and to reach Receiver.
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::User + 611);
const QEvent::Type kArmEvent = static_cast<QEvent::Type>(QEvent::User + 612);
const QEvent::Type kQuitEvent = static_cast<QEvent::Type>(QEvent::User + 613);

}  // namespace

// The object of the loop thread that Qt delivers the wake-ups and the
// timers to.
class QtMainThread::Receiver final : public QObject {
public:
    explicit Receiver(QtMainThread& owner) : owner_(owner) {}

protected:
    bool event(QEvent* e) override {
        if (e->type() == kWakeEvent) {
            owner_.drain();
            return true;
        }
        if (e->type() == kArmEvent) {
            owner_.armTimers();
            return true;
        }
        if (e->type() == kQuitEvent) {
            owner_.exitRun();
            return true;
        }
        return QObject::event(e);
    }
    void timerEvent(QTimerEvent* e) override { owner_.fireTimer(e->timerId()); }

private:
    QtMainThread& owner_;
};

// One invokeAndWait() in flight; every field is guarded by mutex_.
struct QtMainThread::Call {
    // A Call stays Queued until drain takes it, is Running while fn runs unlocked, and is Done
    // afterwards. A waiter that gives up while the Call is still Queued sets Cancelled, so drain
    // skips it.
    enum class State { Queued, Running, Done, Cancelled };
    std::function<void()> fn;
    State state = State::Queued;
    std::condition_variable done;
};

QtMainThread::QtMainThread()
    : loopThread_(std::this_thread::get_id()), receiver_(std::make_unique<Receiver>(*this)) {}

QtMainThread::~QtMainThread() {
    std::deque<Task> tasks;
    std::unordered_map<platform::TimerId, Timer> timers;
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
        // Waiters blocked in invokeAndWait recheck their predicate, see quitting_ and return
        // false.
        for (const Task& task : queue_)
            if (task.call) task.call->done.notify_all();
        // The tasks and timers are swapped into locals so their functions are destroyed after the
        // lock is released.
        tasks.swap(queue_);
        timers.swap(timers_);
        byQtId_.clear();
    }
    // The receiver's Qt timers and undelivered events go with it.
    receiver_.reset();
}

void QtMainThread::setErrorHook(ErrorHook hook) {
    std::lock_guard lock(mutex_);
    errorHook_ = std::move(hook);
}

void QtMainThread::guarded(const std::function<void()>& fn) {
    platform::runReportingFailures(fn, [this] {
        std::lock_guard lock(mutex_);
        return errorHook_;
    });
}

bool QtMainThread::isLoopThread() const { return std::this_thread::get_id() == loopThread_; }

bool QtMainThread::isStopping() const {
    std::lock_guard lock(mutex_);
    return quitting_;
}

std::size_t QtMainThread::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void QtMainThread::wakeLocked() {
    // At most one wake event is in flight; drain clears the flag before running anything, so a
    // post during drain sends a fresh event.
    if (wakePosted_) return;
    wakePosted_ = true;
    QCoreApplication::postEvent(receiver_.get(), new QEvent(kWakeEvent));
}

void QtMainThread::post(std::function<void()> fn) {
    if (!fn) return;
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(mutex_);
    if (quitting_) {
        dropped = std::move(fn);
        return;
    }
    queue_.push_back(Task{std::move(fn), nullptr});
    wakeLocked();
}

bool QtMainThread::invokeAndWait(std::function<void()> fn, std::stop_token stop) {
    if (!fn || stop.stop_requested()) return false;
    if (isLoopThread()) {
        // On the loop thread fn runs at once, because waiting for the loop from inside it would
        // never finish.
        if (isStopping()) return false;
        guarded(fn);
        return true;
    }
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    // Destroyed after the lock is released: its destructor waits for a
    // callback that takes the lock.
    std::stop_callback onStop(stop, [this, call] {
        std::lock_guard lock(mutex_);
        call->done.notify_all();
    });
    std::function<void()> unrun;
    {
        std::unique_lock lock(mutex_);
        if (quitting_) {
            unrun = std::move(call->fn);
            return false;
        }
        queue_.push_back(Task{nullptr, call});
        wakeLocked();
        // Wakes on Done, or on quit or stop while the Call is still Queued; once the Call is
        // Running, the caller waits until fn finishes even if a stop is requested.
        call->done.wait(lock, [&] {
            if (call->state == Call::State::Done) return true;
            return call->state == Call::State::Queued && (quitting_ || stop.stop_requested());
        });
        if (call->state == Call::State::Done) return true;
        // Still queued: the loop skips it and fn never runs.
        call->state = Call::State::Cancelled;
        unrun = std::move(call->fn);
    }
    return false;
}

void QtMainThread::drain() {
    std::unique_lock lock(mutex_);
    wakePosted_ = false;
    // Only what was queued before this turn: what these functions queue
    // waits for the next event, after painting and input.
    std::size_t left = queue_.size();
    while (left-- > 0 && !queue_.empty() && !quitting_) {
        Task task = std::move(queue_.front());
        queue_.pop_front();
        if (task.call) {
            if (task.call->state != Call::State::Queued) continue;  // cancelled waiter
            task.call->state = Call::State::Running;
            std::function<void()> fn = std::move(task.call->fn);
            // The lock is released around the user function so that it may post, start timers or
            // call invokeAndWait without deadlocking.
            lock.unlock();
            guarded(fn);
            fn = nullptr;
            lock.lock();
            task.call->state = Call::State::Done;
            task.call->done.notify_all();
            continue;
        }
        lock.unlock();
        guarded(task.fn);
        task.fn = nullptr;
        lock.lock();
    }
    if (!queue_.empty() && !quitting_) wakeLocked();
}

platform::TimerId QtMainThread::startTimer(std::chrono::milliseconds interval, std::function<void()> fn,
                                           bool repeat) {
    if (!fn) return platform::InvalidTimerId;
    // A negative interval becomes 0, and a repeating timer gets at least 1 ms: a repeating timer
    // with 0 runs every 1 ms, while a single shot with 0 fires on a later loop turn.
    if (interval.count() < 0) interval = std::chrono::milliseconds(0);
    if (repeat && interval.count() < 1) interval = std::chrono::milliseconds(1);
    platform::TimerId id;
    {
        std::lock_guard lock(mutex_);
        if (quitting_) return platform::InvalidTimerId;
        id = nextTimerId_++;
        timers_.emplace(id, Timer{interval, std::make_shared<std::function<void()>>(std::move(fn)), repeat, 0});
    }
    // Qt timers belong to the thread that starts them, so arming from another thread is posted to
    // the loop.
    if (isLoopThread())
        armTimers();
    else
        QCoreApplication::postEvent(receiver_.get(), new QEvent(kArmEvent));
    return id;
}

void QtMainThread::armTimers() {
    std::lock_guard lock(mutex_);
    if (quitting_) return;
    for (auto& [id, timer] : timers_) {
        // Only timers without a Qt timer are armed; a failed startTimer leaves qtId at 0, so a
        // later arm pass tries again.
        if (timer.qtId != 0) continue;
        timer.qtId = receiver_->startTimer(timer.interval, Qt::PreciseTimer);
        if (timer.qtId != 0) byQtId_[timer.qtId] = id;
    }
}

void QtMainThread::killQtTimer(int qtId) {
    if (qtId != 0) receiver_->killTimer(qtId);
}

void QtMainThread::stopTimer(platform::TimerId id) {
    std::shared_ptr<std::function<void()>> fn;  // destroyed outside the lock
    int qtId = 0;
    {
        std::lock_guard lock(mutex_);
        const auto it = timers_.find(id);
        if (it == timers_.end()) return;
        fn = std::move(it->second.fn);
        qtId = it->second.qtId;
        timers_.erase(it);
        // Off the loop thread the Qt timer is not killed here; byQtId_ keeps its entry, and
        // fireTimer, finding no timer, kills it.
        if (!isLoopThread()) return;  // the Qt timer is killed when it next fires
        byQtId_.erase(qtId);
    }
    killQtTimer(qtId);
}

void QtMainThread::fireTimer(int qtId) {
    std::shared_ptr<std::function<void()>> fn;
    {
        std::lock_guard lock(mutex_);
        const auto byQt = byQtId_.find(qtId);
        const auto it = byQt == byQtId_.end() ? timers_.end() : timers_.find(byQt->second);
        if (it == timers_.end() || quitting_) {
            // Stopped from another thread, or the loop is ending.
            if (byQt != byQtId_.end()) byQtId_.erase(byQt);
            killQtTimer(qtId);
            return;
        }
        // fn is a shared copy, so the function outlives its removal from timers_: a single-shot
        // timer, or one stopped from its own callback, still runs to the end.
        fn = it->second.fn;
        if (!it->second.repeat) {
            byQtId_.erase(byQt);
            timers_.erase(it);
            killQtTimer(qtId);
        }
    }
    guarded(*fn);
}

void QtMainThread::quit() {
    {
        std::lock_guard lock(mutex_);
        if (!quitting_) {
            quitting_ = true;
            for (const Task& task : queue_)
                if (task.call) task.call->done.notify_all();
        }
    }
    // Before run() started, run() sees the flag and does not start.
    if (isLoopThread())
        exitRun();
    else
        QCoreApplication::postEvent(receiver_.get(), new QEvent(kQuitEvent));
}

void QtMainThread::exitRun() {
    // Only the loop of run(): an exit() outside exec() would end the next
    // modal box's loop at once.
    if (running_) QCoreApplication::exit(0);
}

int QtMainThread::run() {
    // If quit came before run, run returns 0 without entering exec.
    if (isStopping()) return 0;
    running_ = true;
    const int code = QCoreApplication::exec();
    running_ = false;
    return code;
}

}  // namespace gui
