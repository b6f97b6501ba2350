#pragma once
// How a line's polling thread sleeps: until the next thing is due, or until
// it is woken (work switched on or off, a stop, the port closed under it),
// or, while its device path is gone, until that path appears again. It
// never wakes on a timer of its own between those, so a stopped line and a
// line whose adapter is unplugged cost nothing while they wait.
//
// One eventfd carries the wake-ups: a wake that comes while nobody waits is
// kept, so the next wait returns at once and the waiter looks again at
// what it waits for (no wake-up is lost between its check and its wait).
// The vanished path is watched with inotify on its nearest existing folder,
// which is how an adapter plugged in again is reopened at once. Where
// inotify is refused, the path is looked at every 100 ms instead.

#include <chrono>
#include <filesystem>
#include <stop_token>

#include "platform/unique_fd.h"

namespace protocol {

class LineWake {
public:
    using Clock = std::chrono::steady_clock;
    enum class Woken { Due, Notified, Stopped, PathBack };

    LineWake();
    LineWake(const LineWake&) = delete;
    LineWake& operator=(const LineWake&) = delete;

    // Any thread.
    void notify() noexcept;

    // The waiting thread: until `due`, a notify(), a stop request, or (when
    // `watchPath` is not empty) `watchPath` existing.
    Woken waitUntil(Clock::time_point due, std::stop_token stop, const std::filesystem::path& watchPath = {});
    // Without a due time.
    Woken wait(std::stop_token stop);

private:
    Woken waitFds(int timeoutMs, const std::filesystem::path& watchPath, int watchFd);
    void drain() noexcept;

    platform::UniqueFd event_;
};

}  // namespace protocol
