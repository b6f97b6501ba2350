#pragma once
// LineSimulator: the devices of a configuration answering on a line.
//
// One loop (run()) owns the line descriptor. It reads what the master
// sends, cuts requests out of it (RequestReader: checksum, resync after
// garbage), lets the addressed device decide (DeviceLine: protection,
// receipts, held events, broadcasts), passes the answer through the fault
// rules and writes it when a real device would:
//
//   anchor = arrival of the request's first byte + its wire time at `baud`
//            (9 + stop bits per byte), or the last byte's arrival when
//            baud is 0;
//   start  = anchor + tailUs + answerDelayUs + any fault delay.
//
// The master holds its transmitter for 200 + TailInUS us plus the wire
// time of what it wrote, counted from just before its write, then purges
// and listens: with tailUs = 200 + TailInUS the answer begins
// answerDelayUs after the master turned round. With `wireTime` the answer
// bytes are paced at the baud rate (each written when its stop bit would
// have arrived); without it they are written at once. Answers leave in the
// order their requests came, never overlapping.
//
// Everything else is control, from any thread: events, presence, faults,
// analogue values, and reopen(), which closes the line (the master gets
// EIO) and opens a new one after a pause. Every frame goes to the frame
// log. run() never throws; stop() ends it from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "teral_sim/device_line.h"
#include "teral_sim/fault_injector.h"
#include "teral_sim/frame_log.h"
#include "teral_sim/line_endpoint.h"
#include "teral_sim/request_reader.h"
#include "teral_sim/sim_config.h"

namespace teral_sim {

// Time one byte takes on the wire: 1 start, 8 data and 1, 1.5 or 2 stop
// bits at `baud`; 0 when baud is 0.
std::chrono::nanoseconds wireByteTime(const TimingConfig& timing) noexcept;

// When the answer to a request begins (the anchor rule above), before any
// fault delay.
SimClock::time_point answerStart(const TimingConfig& timing, std::size_t requestBytes,
                                 SimClock::time_point firstByte, SimClock::time_point lastByte) noexcept;

struct SimulatorStats {
    std::uint64_t requests = 0;       // requests with a good checksum
    std::uint64_t answers = 0;        // answers written completely
    std::uint64_t silent = 0;         // requests left unanswered (no device, receipt, broadcast)
    std::uint64_t faults = 0;         // answers a fault rule acted on
    std::uint64_t droppedBytes = 0;   // bytes thrown away while resynchronising
    std::uint64_t reopens = 0;        // times the line was opened again
};

struct DeviceState {
    std::uint8_t key = 0;
    std::size_t heldEvents = 0;
    std::uint32_t polls = 0;
    std::uint32_t receipts = 0;
    bool present = false;
};

class LineSimulator {
public:
    LineSimulator(SimConfig config, std::unique_ptr<LineEndpoint> endpoint);
    ~LineSimulator();
    LineSimulator(const LineSimulator&) = delete;
    LineSimulator& operator=(const LineSimulator&) = delete;

    // Opens the line (before run()); false and a Russian error text when it
    // cannot be opened.
    bool open(std::string& error);

    // Serves the line until stop(). Returns an empty text after stop(), or
    // why the line failed for good. Never throws.
    std::string run() noexcept;
    void stop() noexcept;

    FrameLog& log() noexcept { return log_; }
    // The path the master opens; empty while the line is closed.
    std::string linePath() const;

    // Control; false when no device has that address.
    bool queueEvent(std::uint8_t address, const ScriptedEvent& event);
    // Queues `event` now and then again every event.everyMs, event.times
    // times in all (its atMs is not used): a device reporting on a schedule.
    bool scheduleEvent(std::uint8_t address, const ScriptedEvent& event);
    bool setPresent(std::uint8_t address, bool present);
    bool setAnalogue(std::uint8_t address, std::uint8_t zone, std::uint8_t value);
    // A value parameter reads report (SimDevice::setValue); false when no
    // device has that address or the value does not fit.
    bool setValue(std::uint8_t address, ValueGroup group, std::uint8_t index, double value);
    bool setKey(std::uint8_t address, std::uint8_t key);
    void addDevice(const DeviceConfig& config);
    void addFault(const FaultRule& rule);
    void clearFaults();
    void setTiming(const TimingConfig& timing);
    TimingConfig timing() const;
    std::optional<DeviceState> deviceState(std::uint8_t address) const;
    // The values a device holds now (writes and `value` commands change them).
    std::optional<DeviceValues> deviceValues(std::uint8_t address) const;
    SimulatorStats stats() const;

    // Closes the line now and opens a new one after `closedFor`.
    void reopen(std::chrono::milliseconds closedFor);

    // Milliseconds since the simulator started (the clock of atMs, fromMs).
    std::int64_t elapsedMs() const;

private:
    using Clock = SimClock;

    struct PendingAnswer {
        std::vector<std::uint8_t> bytes;
        Clock::time_point start;
        std::chrono::nanoseconds byteTime{0};  // 0 = all at once
        std::size_t sent = 0;
        std::string note;
        std::size_t redactFrom = SIZE_MAX;
    };

    struct TimedEvent {
        Clock::time_point at;
        std::uint8_t address;
        ScriptedEvent event;
    };

    std::string loop();
    void onRequest(ReceivedRequest&& request);
    void onDropped(std::span<const std::uint8_t> bytes);
    void writeDue(Clock::time_point now);
    void closeLine(const std::string& why);
    bool readLine(Clock::time_point now);
    void wake() noexcept;

    // Set at construction, then touched by the loop thread only.
    std::unique_ptr<LineEndpoint> endpoint_;
    RequestReader reader_;
    platform::UniqueFd wakeFd_;  // eventfd: control calls wake the loop
    bool hungUp_ = false;
    bool lineOpen_ = false;
    std::optional<Clock::time_point> reopenAt_;

    FrameLog log_;
    std::atomic<bool> stop_{false};

    // Shared between the loop and control calls.
    mutable std::mutex mutex_;
    TimingConfig timing_;
    DeviceLine line_;
    FaultInjector faults_;
    std::deque<PendingAnswer> pending_;
    std::vector<TimedEvent> timedEvents_;
    SimulatorStats stats_;
    std::string path_;
    std::optional<std::chrono::milliseconds> reopenRequest_;
};

}  // namespace teral_sim
