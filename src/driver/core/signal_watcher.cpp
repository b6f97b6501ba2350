/*
 * Runs a thread that waits on the signal descriptor and an eventfd together, and posts the reload
 * or exit callback to the main thread for each signal read. The destructor writes to the eventfd,
 * which makes poll return with the wake entry set so run() returns, and then joins the thread.
 */
#include "driver/core/signal_watcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace driver {

SignalWatcher::SignalWatcher(const platform::SignalDescriptor& descriptor, platform::IMainThread& main,
                             std::function<void()> onReload, std::function<void()> onExit)
    : signals_(descriptor),
      main_(main),
      onReload_(std::move(onReload)),
      onExit_(std::move(onExit)),
      wake_(::eventfd(0, EFD_CLOEXEC)) {
    // Started last, after every member the thread reads has been constructed.
    thread_ = std::thread([this] { run(); });
}

SignalWatcher::~SignalWatcher() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(wake_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void SignalWatcher::run() noexcept {
    try {
        for (;;) {
            pollfd p[2] = {{signals_.fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            // The wake-up is checked first: once the destructor has written, signals still pending
            // are not forwarded.
            if (p[1].revents != 0) return;
            const int signo = signals_.next();
            // Zero means no signal was read this time; the loop waits again.
            if (signo == 0) continue;
            if (signo == SIGHUP) {
                main_.post([this] {
                    if (onReload_) onReload_();
                });
            } else {
                main_.post([this] {
                    if (onExit_) onExit_();
                });
            }
        }
    } catch (...) {
        // The loop goes on without signals rather than end the process
        // from here.
    }
}

}  // namespace driver
