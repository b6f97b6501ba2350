#pragma once
// A recording transport and a stepping clock for exchange tests that check
// the order of port operations, the pauses and the transmit tail exactly.
// Only the exchange's own logic is tested this way; the real serial
// transport is tested against a pty.

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "protocol/comm_teral.h"
#include "protocol/exchange_clock.h"

namespace protocol::test {

// A counter of 1 MHz that moves one tick each time it is read, and a
// record of every sleep with the tick it began at.
class SteppingClock final : public ExchangeClock {
public:
    explicit SteppingClock(std::int64_t frequency = 1'000'000) : frequency_(frequency) {}
    std::int64_t counterFrequency() const noexcept override { return frequency_; }
    std::int64_t counter() noexcept override { return ++ticks_; }
    void sleepMs(int ms) override { sleeps.push_back(ms); }
    std::int64_t peek() const noexcept { return ticks_; }

    std::vector<int> sleeps;

private:
    std::int64_t frequency_;
    std::int64_t ticks_ = 0;
};

struct PortOp {
    // "transmit", "receive", "purge receive", "purge both", "write", "read",
    // "open", "close", "configure", "kernel485"
    std::string what;
    std::uint32_t value = 0;  // byte count written or asked, kernel tail
    bool hasValue = false;
    std::vector<std::uint8_t> bytes;  // written bytes
    std::int64_t tick = 0;
    std::size_t sleepsBefore = 0;  // sleeps recorded before this op
    LineWaits waits{};             // of a write or a read

    // As trace() shows it: "write 6", "transmit".
    std::string text() const { return hasValue ? what + " " + std::to_string(value) : what; }
};

// Records every operation; reads hand out the scripted answer bytes, at
// most as many as asked. A serial line by its properties.
class RecordingTransport final : public TCommTeralAbstract {
public:
    explicit RecordingTransport(SteppingClock& clock) : TCommTeralAbstract(nullptr), clock_(clock) {}

    TransportProperties properties() const noexcept override { return {}; }
    bool open(const std::string&) override {
        note("open");
        if (!openSucceeds) return false;
        open_ = true;
        return true;
    }
    void close() noexcept override {
        note("close");
        open_ = false;
    }
    bool isOpen() const noexcept override { return open_; }
    bool configure(const platform::DCB& dcb) override {
        note("configure");
        dcb_ = dcb;
        return true;
    }
    bool write(std::span<const std::uint8_t> frame, const LineWaits& waits) override {
        PortOp& op = note("write", static_cast<std::uint32_t>(frame.size()));
        op.bytes.assign(frame.begin(), frame.end());
        op.waits = waits;
        if (writeError) {
            lastError_ = writeError;
            return false;
        }
        return true;
    }
    std::size_t readAnswer(std::span<std::uint8_t> into, const LineWaits& waits) override {
        note("read", static_cast<std::uint32_t>(into.size())).waits = waits;
        std::size_t got = 0;
        while (got < into.size() && !answer.empty()) {
            into[got++] = answer.front();
            answer.pop_front();
        }
        return got;
    }
    bool setTransmit(bool transmit) override {
        note(transmit ? "transmit" : "receive");
        return true;
    }
    bool purge(PurgeSides sides) override {
        note(sides == PurgeSides::Both ? "purge both" : "purge receive");
        lastError_.clear();
        return true;
    }
    // A driver with the RS-485 mode when `kernelModeAvailable`.
    bool DirectionInKernel() const override { return kernelDirection_; }
    bool SetDirectionInKernel(bool on, std::uint32_t tailUs) override {
        note("kernel485", on ? tailUs : 0);
        if (!kernelModeAvailable) return false;
        kernelDirection_ = on;
        return true;
    }
    std::error_code lastError() const override { return lastError_; }
    void cancel() noexcept override {}
    void resetCancel() noexcept override {}

    void setLastError(std::error_code ec) { lastError_ = ec; }
    const platform::DCB& dcb() const noexcept { return dcb_; }

    // All bytes written, in order.
    std::vector<std::uint8_t> written() const {
        std::vector<std::uint8_t> all;
        for (const auto& op : ops)
            if (op.what == "write") all.insert(all.end(), op.bytes.begin(), op.bytes.end());
        return all;
    }
    // "transmit", "write 6", ... in order.
    std::vector<std::string> trace() const {
        std::vector<std::string> t;
        for (const auto& op : ops) t.push_back(op.text());
        return t;
    }
    // The first operation whose trace entry is `entry`.
    const PortOp* find(const std::string& entry) const {
        for (const auto& op : ops)
            if (op.text() == entry) return &op;
        return nullptr;
    }

    std::deque<std::uint8_t> answer;
    std::vector<PortOp> ops;
    std::error_code writeError;
    bool openSucceeds = true;
    bool kernelModeAvailable = false;

private:
    PortOp& note(const char* what) {
        PortOp op;
        op.what = what;
        op.tick = clock_.peek();
        op.sleepsBefore = clock_.sleeps.size();
        ops.push_back(std::move(op));
        return ops.back();
    }
    PortOp& note(const char* what, std::uint32_t value) {
        PortOp& op = note(what);
        op.value = value;
        op.hasValue = true;
        return op;
    }

    SteppingClock& clock_;
    platform::DCB dcb_ = platform::defaultDCB();
    std::error_code lastError_;
    bool open_ = true;
    bool kernelDirection_ = false;
};

}  // namespace protocol::test
