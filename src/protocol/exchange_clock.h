#pragma once
// The clock of the line exchange: the high-resolution counter that times the
// transmit tail, and the pauses between frames.
//
// Injected so that tests can check the tail and every pause exactly; the
// sessions use SteadyExchangeClock.

#include <chrono>
#include <cstdint>
#include <thread>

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
};

// steady_clock in nanoseconds; sleeps are real sleeps.
class SteadyExchangeClock final : public ExchangeClock {
public:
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
