/*
 * Sends notifications through sd_notify. The constructor decides once, from NOTIFY_SOCKET, whether
 * anything is sent, and reads the watchdog period. Each message method builds a "NAME=value" text
 * and goes through notify(), which clears lastError_ first and keeps the errno of a failed send.
 * sd_watchdog_enabled gets 0, so the WATCHDOG_* variables stay in the environment.
 */
#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

namespace platform {

ServiceNotifier::ServiceNotifier() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    enabled_ = socket != nullptr && *socket != '\0';
    std::uint64_t usec = 0;
    // A positive result means the watchdog applies to this process and usec holds its period. A
    // zero period is treated as no watchdog.
    if (enabled_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        watchdog_ = std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(usec));
}

bool ServiceNotifier::notify(std::string_view state) {
    lastError_.clear();
    if (!enabled_) return false;
    const std::string text(state);
    const int r = sd_notify(0, text.c_str());
    // sd_notify returns a positive value when the message was sent, 0 when there is no socket and
    // a negative errno on failure. Only the negative case sets lastError_.
    if (r > 0) return true;
    if (r < 0) lastError_ = std::error_code(-r, std::system_category());
    return false;
}

bool ServiceNotifier::ready(std::string_view status) {
    std::string state = "READY=1\nSTATUS=";
    state += oneStatusLine(status);
    return notify(state);
}

bool ServiceNotifier::status(std::string_view text) {
    std::string state = "STATUS=";
    state += oneStatusLine(text);
    return notify(state);
}

bool ServiceNotifier::watchdog() { return notify("WATCHDOG=1"); }

bool ServiceNotifier::stopping() { return notify("STOPPING=1"); }

std::string oneStatusLine(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace platform
