#pragma once
// A recording transport and a stepping clock for exchange tests that check
// the order of port operations, the pauses and the transmit tail exactly.
// Only the exchange's own logic is tested this way; the real serial
// transport is tested against a pty.

#include <cstdint>
#include <deque>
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
    std::string what;  // "esc", "purge", "write", "read", "timeouts", "open", "close", "kernel485"
    std::uint32_t value = 0;  // function, flags, byte count asked
    std::vector<std::uint8_t> bytes;  // written bytes
    std::int64_t tick = 0;
    std::size_t sleepsBefore = 0;  // sleeps recorded before this op
    platform::COMMTIMEOUTS timeouts{};
};

// Records every operation; reads hand out the scripted answer bytes, at
// most as many as asked.
class RecordingTransport final : public TCommTeralAbstract {
public:
    explicit RecordingTransport(SteppingClock& clock) : TCommTeralAbstract(nullptr), clock_(clock) { PortFile = 3; }

    bool Send() override { return true; }
    bool Recv() override { return true; }
    void ClosePortFileHandle() override {
        note("close", 0);
        PortFile = INVALID_HANDLE_VALUE;
    }
    bool IsInvalidHandleValue() const override { return PortFile == INVALID_HANDLE_VALUE; }
    bool CreateFile(const std::string&, std::uint32_t, std::uint32_t, const void*, std::uint32_t, std::uint32_t,
                    std::intptr_t) override {
        note("open", 0);
        if (!openSucceeds) return false;
        PortFile = 3;
        return true;
    }
    bool GetCommState(platform::DCB& dcb) override {
        dcb = dcb_;
        return true;
    }
    bool SetCommState(const platform::DCB& dcb) override {
        dcb_ = dcb;
        return true;
    }
    bool GetCommTimeOuts(platform::COMMTIMEOUTS& t) override {
        t = timeouts_;
        return true;
    }
    bool SetCommTimeOuts(const platform::COMMTIMEOUTS& t) override {
        timeouts_ = t;
        note("timeouts", 0).timeouts = t;
        return true;
    }
    bool SetupComm(std::uint32_t, std::uint32_t) override { return true; }
    bool EscapeCommFunction(std::uint32_t f) override {
        note("esc", f);
        return true;
    }
    bool PurgeComm(std::uint32_t flags) override {
        note("purge", flags);
        lastError_.clear();
        return true;
    }
    bool WriteFile(const std::uint8_t* b, std::uint32_t n, std::uint32_t& written, void*) override {
        PortOp& op = note("write", n);
        op.bytes.assign(b, b + n);
        if (writeError) {
            lastError_ = writeError;
            written = 0;
            return false;
        }
        written = n;
        return true;
    }
    bool ReadFile(std::uint8_t* b, std::uint32_t n, std::uint32_t& got, void*) override {
        note("read", n);
        got = 0;
        while (got < n && !answer.empty()) {
            b[got++] = answer.front();
            answer.pop_front();
        }
        return true;
    }
    bool ClearCommError(std::uint32_t& errors, platform::COMSTAT*) override {
        errors = 0;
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
    std::error_code LastError() const override { return lastError_; }
    void CancelWaits() noexcept override {}
    void ResetCancel() noexcept override {}

    void setLastError(std::error_code ec) { lastError_ = ec; }

    // All bytes written, in order.
    std::vector<std::uint8_t> written() const {
        std::vector<std::uint8_t> all;
        for (const auto& op : ops)
            if (op.what == "write") all.insert(all.end(), op.bytes.begin(), op.bytes.end());
        return all;
    }
    // "esc 6", "purge 10", ... in order, for the operations named.
    std::vector<std::string> trace() const {
        std::vector<std::string> t;
        for (const auto& op : ops) t.push_back(op.what + " " + std::to_string(op.value));
        return t;
    }
    const PortOp* find(const std::string& what, std::uint32_t value) const {
        for (const auto& op : ops)
            if (op.what == what && op.value == value) return &op;
        return nullptr;
    }

    std::deque<std::uint8_t> answer;
    std::vector<PortOp> ops;
    std::error_code writeError;
    bool openSucceeds = true;
    bool kernelModeAvailable = false;

private:
    PortOp& note(const char* what, std::uint32_t value) {
        PortOp op;
        op.what = what;
        op.value = value;
        op.tick = clock_.peek();
        op.sleepsBefore = clock_.sleeps.size();
        ops.push_back(std::move(op));
        return ops.back();
    }

    SteppingClock& clock_;
    platform::DCB dcb_ = platform::defaultDCB();
    platform::COMMTIMEOUTS timeouts_{};
    std::error_code lastError_;
    bool kernelDirection_ = false;
};

}  // namespace protocol::test
