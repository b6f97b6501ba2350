/*
 * Puts a line's thread to sleep on one eventfd and, while a device path is missing, on an inotify
 * watch of its nearest existing folder. waitUntil loops: each pass rechecks the stop, rearms the
 * watch, looks at the path, then polls with a timeout taken from the due time. notify() raises the
 * eventfd counter and waitFds drains it, so a wake sent before the wait still ends that wait.
 */
#include "protocol/line_wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace protocol {

namespace {

namespace fs = std::filesystem;

bool pathExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The nearest folder of `path` that exists (an adapter's by-id folder goes
// away with the last adapter).
fs::path nearestFolder(const fs::path& path) {
    fs::path folder = path.parent_path();
    while (!folder.empty() && !pathExists(folder) && folder != folder.root_path()) folder = folder.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// Milliseconds until `due` for poll(): never negative, at most INT_MAX.
int msUntil(LineWake::Clock::time_point due) {
    // Rounded up so poll never wakes before due: 2.3 ms left gives 3, and a time already past
    // gives 0, so the wait returns at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - LineWake::Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

}  // namespace

LineWake::LineWake() : event_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!event_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void LineWake::notify() noexcept { [[maybe_unused]] const int r = ::eventfd_write(event_.get(), 1); }

void LineWake::drain() noexcept {
    eventfd_t value = 0;
    [[maybe_unused]] const int r = ::eventfd_read(event_.get(), &value);
}

LineWake::Woken LineWake::wait(std::stop_token stop) { return waitUntil(Clock::time_point::max(), stop); }

LineWake::Woken LineWake::waitUntil(Clock::time_point due, std::stop_token stop, const fs::path& watchPath) {
    // A stop request from another thread writes the eventfd, which ends the poll below.
    const std::stop_callback onStop(stop, [this] { notify(); });
    for (;;) {
        if (stop.stop_requested()) return Woken::Stopped;
        // A fresh inotify instance on each pass, so events left unread by the last one cannot keep
        // poll returning.
        platform::UniqueFd watch;
        if (!watchPath.empty()) {
            watch.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
            if (watch && ::inotify_add_watch(watch.get(), nearestFolder(watchPath).c_str(),
                                             IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0)
                watch.reset();
            // Armed first, looked at second: an appearance in between is
            // not missed.
            if (pathExists(watchPath)) return Woken::PathBack;
        }
        const bool forever = due == Clock::time_point::max();
        int timeout = forever ? -1 : msUntil(due);
        // Without a working watch, the path is looked at every 100 ms at the longest.
        if (!watchPath.empty() && !watch) timeout = timeout < 0 ? 100 : std::min(timeout, 100);
        const Woken woken = waitFds(timeout, watchPath, watch.get());
        if (woken == Woken::Notified) return stop.stop_requested() ? Woken::Stopped : Woken::Notified;
        if (woken == Woken::PathBack) return woken;
        if (!forever && Clock::now() >= due) return Woken::Due;
        // Something happened in the watched folder but not the path, or the
        // fallback look found nothing: wait on.
    }
}

LineWake::Woken LineWake::waitFds(int timeoutMs, const fs::path& watchPath, int watchFd) {
    pollfd fds[2] = {{event_.get(), POLLIN, 0}, {watchFd, POLLIN, 0}};
    const nfds_t n = watchFd >= 0 ? 2 : 1;
    const int r = ::poll(fds, n, timeoutMs);
    if (r > 0 && (fds[0].revents & POLLIN)) {
        drain();
        return Woken::Notified;
    }
    if (!watchPath.empty() && pathExists(watchPath)) return Woken::PathBack;
    return Woken::Due;
}

}  // namespace protocol
