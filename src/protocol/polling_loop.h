#pragma once
// The polling loop of a direct line: one round of the session's thread.
//
// A round keeps the port open (reopening it with back-off while it is
// gone), then runs the schedule once (eleven times on the first round after
// Work := true), polling each scheduled address, then one step of the
// lost-device search, then sleeps 20 ms. Each poll applies the loss,
// return, false-device and bad-loop rules and reports to the owner through
// the owner channel (message 1035 with its reason).
//
// Work switched off (or the thread stopping) ends the round at the next
// check; the thread then parks the loop at its safe point. Nothing escapes
// pass() but what the thread catches and logs.
//
// Owner: the session's polling thread. It reaches the session only through
// the session's public operations; what only the loop changes (the reopen
// back-off, the port-failed report) is kept here.

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "protocol/polling_schedule.h"

namespace protocol {

class TRSSession;

class PollingLoop {
public:
    explicit PollingLoop(TRSSession& session) : s_(session) {}

    // One round (the body the session's thread repeats while work is on).
    void pass(std::stop_token stop);

    // One poll: `address` 0 = the next address of the schedule.
    void LoopProc(std::uint8_t address);

    // Runs the owner's queued commands between polls; empty = none.
    std::function<void()> runOwnerCommands;

    const ReopenBackoff& backoff() const noexcept { return backoff_; }
    // True from the report of a port failure until the report of its
    // return (any thread).
    bool portFailed() const noexcept { return portFailed_.load(); }

private:
    void round(std::stop_token stop);
    void keepPortOpen(std::stop_token stop);
    // The port is open again after failing: the recovery line, and the
    // owner told when it was told of the failure.
    void portBack(const std::string& path);
    void stopCheck(std::stop_token stop) const;
    // Sleeps `ms` in short steps, ending early on stop or work off; with
    // `watchPath` also as soon as a vanished device path is back.
    void pause(std::stop_token stop, int ms, const std::string& watchPath);
    void report(const struct OwnerMessage& message);
    void onNoAnswer(std::uint8_t address);
    void onAnswer(std::uint8_t address);
    // Empties the ring that bounds the frames owners post between polls.
    void resetTextRing();

    TRSSession& s_;
    ReopenBackoff backoff_;
    // The owner was told the port failed and not yet that it is back.
    std::atomic<bool> portFailed_{false};
    std::int64_t analogueSince_ = 0;  // monotonic ms of the last analogue step
};

}  // namespace protocol
