#pragma once
// QtMainThread: platform::IMainThread on the Qt event loop of the thread
// that makes it (the GUI thread), for the window programs. The core
// (DriverApp, the session manager, the XML-RPC server) runs on it exactly
// as on the headless MainThread.
//
// post() and invokeAndWait() keep their own queue, in order, and wake the
// Qt loop with one event; the loop drains what was queued before it
// started, so a flood of posts never starves painting and input. Nested
// loops (modal boxes, menus) serve the queue and the timers too, so the API
// keeps answering while a box is open.
//
// invokeAndWait() from another thread waits on a condition variable, never
// on a blocking queued connection: it gives up (false) when its stop token
// is set or quit() is called before the function started, exactly as
// MainThread does.
//
// Timers are Qt precise timers on a helper object of the loop thread;
// startTimer()/stopTimer() may be called from any thread (the Qt timer is
// made and killed on the loop thread). An exception out of a posted
// function, a timer or an invoked function goes to the error hook.
//
// quit() makes the object final and ends run() (QCoreApplication::exit,
// which also ends the nested loops inside it). Make and destroy it on the GUI thread, after the
// QCoreApplication exists and before it goes.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/main_thread.h"

namespace gui {

class QtMainThread final : public platform::IMainThread {
public:
    using ErrorHook = std::function<void(const std::string& message)>;

    QtMainThread();
    ~QtMainThread() override;
    QtMainThread(const QtMainThread&) = delete;
    QtMainThread& operator=(const QtMainThread&) = delete;

    // QCoreApplication::exec() unless quit() was called already; its exit
    // code (0 when it did not run).
    int run();

    void post(std::function<void()> fn) override;
    bool invokeAndWait(std::function<void()> fn, std::stop_token stop = {}) override;
    platform::TimerId startTimer(std::chrono::milliseconds interval, std::function<void()> fn,
                                 bool repeat) override;
    void stopTimer(platform::TimerId id) override;
    bool isLoopThread() const override;
    void quit() override;
    bool isStopping() const override;

    void setErrorHook(ErrorHook hook);

    // Functions queued and not yet run (posts and waiting invokes).
    std::size_t pendingCount() const;

private:
    class Receiver;
    struct Call;
    struct Task {
        std::function<void()> fn;    // a post
        std::shared_ptr<Call> call;  // or an invokeAndWait
    };
    struct Timer {
        std::chrono::milliseconds interval;
        std::shared_ptr<std::function<void()>> fn;
        bool repeat = false;
        int qtId = 0;  // 0 until made on the loop thread
    };

    // Loop thread: what the receiver's events call.
    void drain();
    void armTimers();
    void fireTimer(int qtId);
    void killQtTimer(int qtId);
    void exitRun();

    void wakeLocked();
    void guarded(const std::function<void()>& fn);

    const std::thread::id loopThread_;
    std::unique_ptr<Receiver> receiver_;
    mutable std::mutex mutex_;
    std::deque<Task> queue_;
    bool wakePosted_ = false;
    bool running_ = false;  // inside run(); loop thread only
    bool quitting_ = false;
    std::unordered_map<platform::TimerId, Timer> timers_;
    std::unordered_map<int, platform::TimerId> byQtId_;
    platform::TimerId nextTimerId_ = 1;
    ErrorHook errorHook_;
};

}  // namespace gui
