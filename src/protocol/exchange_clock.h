#pragma once
// The clock of the line exchange: the high-resolution counter that times the
// transmit tail, and the pauses between frames.
//
// Injected so that tests can check the tail and every pause exactly; the
// sessions use SteadyExchangeClock.

#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <thread>

#include <sys/prctl.h>

namespace protocol {

class ExchangeClock {
public:
    virtual ~ExchangeClock() = default;
    // Counter ticks per second; 0 = the platform has no high-resolution
    // counter (the exchange then uses the idle-byte tactic instead of the
    // tail wait).
    virtual std::int64_t counterFrequency() const noexcept = 0;
    virtual std::int64_t counter() noexcept = 0;
    virtual void sleepMs(int ms) = 0;
    // Sleeps until shortly before the counter reaches `target`, so that
    // the caller spins only the last stretch; returns at once when the
    // target is near or the clock cannot sleep that finely.
    virtual void sleepUntilNear(std::int64_t target) { (void)target; }
};

// steady_clock in nanoseconds; sleeps are real sleeps.
class SteadyExchangeClock final : public ExchangeClock {
public:
    // `spinNs`: how much of the end of a hold the caller spins (see
    // sleepUntilNear).
    explicit SteadyExchangeClock(std::int64_t spinNs = kSpinNs) noexcept : spinNs_(spinNs < 0 ? 0 : spinNs) {}
    std::int64_t spinNs() const noexcept { return spinNs_; }
    std::int64_t counterFrequency() const noexcept override { return 1'000'000'000; }
    std::int64_t counter() noexcept override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepMs(int ms) override {
        if (ms <= 0) {
            std::this_thread::yield();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    // The kernel wakes a sleeper late by its timer slack (50 us unless
    // lowered, which the first sleep does for its thread) plus scheduling:
    // the last kSpinNs are left to the caller's spin. Waking a little late
    // costs nothing on the wire: the device answers milliseconds after the
    // hold, and its bytes wait in the tty's buffer until read (the purge
    // that follows the hold only meets the echo of the request). So the
    // spin is short: most holds end in the sleep's own lateness.
    static constexpr std::int64_t kSpinNs = 20'000;
    void sleepUntilNear(std::int64_t target) override {
        const std::int64_t wake = target - spinNs_;
        if (wake - counter() <= 0) return;
        thread_local const bool finerSlack = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
        (void)finerSlack;
        // steady_clock is CLOCK_MONOTONIC: the counter's own time line.
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(wake / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(wake % 1'000'000'000);
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }

private:
    std::int64_t spinNs_;
};

// Counter ticks the transmitter is held after the write began: the line
// tail of 200 + TailinUS microseconds plus the wire time of `bytes` bytes
// (a start bit, eight data bits and the stop bits; stopBitsCode 0, 1, 2 =
// 1, 1.5, 2 stop bits). A baud rate of 0 counts as 9600.
inline double transmitTailTicks(std::int64_t frequency, int TailinUS, std::uint32_t baud, std::uint8_t stopBitsCode,
                                std::size_t bytes) noexcept {
    const double f = static_cast<double>(frequency);
    const double stop = stopBitsCode == 1 ? 1.5 : (stopBitsCode == 2 ? 2.0 : 1.0);
    const double rate = baud == 0 ? 9600.0 : static_cast<double>(baud);
    return f * (TailinUS + 200) / 1'000'000.0 + f * (1.0 / rate) * (9.0 + stop) * static_cast<double>(bytes);
}

}  // namespace protocol
