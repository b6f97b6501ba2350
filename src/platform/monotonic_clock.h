#pragma once
// The one clock of the protocol code: monotonic, millisecond and finer.
// Wall-clock changes (NTP steps, the operator setting the time) never move it.

#include <chrono>
#include <cstdint>

namespace platform {

using MonotonicClock = std::chrono::steady_clock;
using TimePoint = MonotonicClock::time_point;

inline TimePoint monotonicNow() noexcept { return MonotonicClock::now(); }

// Milliseconds since an arbitrary fixed point (process start or boot);
// only differences mean anything.
inline std::int64_t monotonicMs() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               MonotonicClock::now().time_since_epoch())
        .count();
}

inline std::int64_t elapsedMs(TimePoint since) noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(MonotonicClock::now() - since)
        .count();
}

}  // namespace platform
