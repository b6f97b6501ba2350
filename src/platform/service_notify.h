#pragma once
// The service manager's notification socket (sd_notify): a service of
// Type=notify says when it is ready, what it is doing, that its main loop
// still turns (the watchdog) and that it is stopping.
//
// Outside systemd (no NOTIFY_SOCKET) every call does nothing and answers
// false, so the program runs the same from a terminal. The environment is
// left as it is: the watchdog pets need it for the whole run. Used by
// teral-driver's main; a separate library (teral_service_notify), so that
// only the programs that notify link libsystemd.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

class ServiceNotifier {
public:
    // Reads NOTIFY_SOCKET and the watchdog settings (WATCHDOG_USEC, and
    // WATCHDOG_PID when set must name this process).
    ServiceNotifier();

    // A notification socket was given.
    bool enabled() const noexcept { return enabled_; }
    // The watchdog's period, when the unit asks for one (WatchdogSec=):
    // a pet must come at least this often.
    std::optional<std::chrono::microseconds> watchdogInterval() const noexcept { return watchdog_; }

    // "READY=1" with the status line.
    bool ready(std::string_view status);
    // "STATUS=<text>": a line `systemctl status` shows.
    bool status(std::string_view text);
    // "WATCHDOG=1".
    bool watchdog();
    // "STOPPING=1".
    bool stopping();

    // Sends `state` (lines "NAME=value") as it is. True when the manager
    // got it; false when there is no socket or the send failed (lastError()
    // then says why; no socket leaves it clear).
    bool notify(std::string_view state);
    std::error_code lastError() const noexcept { return lastError_; }

private:
    bool enabled_ = false;
    std::optional<std::chrono::microseconds> watchdog_;
    std::error_code lastError_;
};

// A status line cannot span lines: CR and LF become spaces.
std::string oneStatusLine(std::string_view text);

}  // namespace platform
