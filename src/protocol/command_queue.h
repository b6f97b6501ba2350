#pragma once
// The queue of owners' commands between the owners' threads and the
// polling thread, the process-wide command numbers and the attempt counts
// of the resending exchange.
//
// Owners add records under the queue's lock (CommandQueue::add); the loop
// takes them all at once between polls (takeAll) and works them on its own
// thread, so an owner never waits for the line.

#include <cstdint>
#include <mutex>
#include <vector>

namespace protocol {

enum class TLoopRecAction : std::uint8_t { aDelete, aRepeat, aWait, aAdded };

// Who relays a command: console address and command type (9 relayed device
// command, 7 console set-up command, 1 search).
struct TCommPackSender {
    std::uint8_t AddrPKU = 0;
    std::uint8_t cType = 0;
};

// One queued command.
struct TLoopMessage {
    bool isRec = false;
    std::uintptr_t Handle = 0;  // the owner the answer is reported for; 0 = nobody
    std::uint8_t Fast = 0;
    // Port number in bits 24..31, console address 16..23, device address 8..15.
    std::int64_t FullAddress = 0;
    int GUID = 0;
    std::uint8_t messStatus = 0;
    TCommPackSender PackSender;
    bool hasPackSender = false;
    unsigned Msg = 0;          // the owner's message and WParam, handed back with the answer
    int WParam = 0;
    int QueryLparam = 0;       // request code of the command
    std::uint8_t CountReguest = 0;  // attempts on the line; 0 = the session's resend count
    std::vector<std::uint8_t> Data;    // the command bytes (without checksum)
    std::vector<std::uint8_t> Answer;  // the answer bytes; empty = not answered
    int attempts = 0;                  // attempts the last exchange made
    bool IsInfinity = false;
    TLoopRecAction AsAction = TLoopRecAction::aAdded;
    // A key proposal that must go out plain: the address's key is cleared
    // on the polling thread just before the proposal is sent (the owner's
    // thread does not touch the keys the loop masks with).
    bool clearKeyFirst = false;
    // A poll of the queued search of all addresses: its outcome is reported
    // as search progress (message 1064, `progress` percent done), not as an
    // answer.
    bool searchRecord = false;
    int progress = 0;

    std::uint8_t deviceAddress() const noexcept { return static_cast<std::uint8_t>((FullAddress >> 8) & 0xFF); }
};

inline constexpr int kCommandNumberLimit = 20'000'000;

// Command numbers: 0, 1, ... 20 000 000, then 0 again. Thread-safe.
class CommandCounter {
public:
    explicit CommandCounter(int start = 0) : value_(start) {}
    int next();
    // The number for a command: `GenGuid` when positive; otherwise (0, and
    // -1 too, which would read as "refused") the next counter value.
    int take(int GenGuid);
    // Process-wide counter shared by every session.
    static CommandCounter& global();

private:
    std::mutex mutex_;
    int value_ = 0;
};

// Attempts of the resending exchange for a request code: key deliveries
// (17) and clock settings (41) get `strongReloop`, everything else `reloop`.
int resendAttempts(std::uint8_t requestCode, int reloop, int strongReloop) noexcept;

inline constexpr std::uint8_t kRequestKeyDelivery = 17;
inline constexpr std::uint8_t kAnswerKeyDelivery = 18;

// The request code recorded with a command: position 4 of a device
// command, or position 2 of a relayed command of type 9 in console form;
// 0 when the command is too short.
int commandRequestCode(const std::vector<std::uint8_t>& command, bool consoleForm) noexcept;

// Whether a set-time request may be queued for a device: not with NoTime
// on, not for type 1, not for type 2 below version 159 (versions times
// 100, as the device table keeps them).
bool setTimeAccepted(bool NoTime, int deviceType, int deviceVersion) noexcept;

class CommandQueue {
public:
    // Queues a copy (isRec set, AsAction aAdded); returns the count queued
    // and not yet taken.
    std::size_t add(TLoopMessage record);
    // Everything queued, in order; the queue is empty afterwards.
    std::vector<TLoopMessage> takeAll();
    std::size_t size() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<TLoopMessage> records_;
};

}  // namespace protocol
