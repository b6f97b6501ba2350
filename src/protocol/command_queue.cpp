/*
 * Implements the process-wide command numbering, the helpers for attempt counts and request codes,
 * and the lock-guarded queue that owners fill and the polling thread empties.
 */
#include "protocol/command_queue.h"

#include "protocol/device_requests.h"

namespace protocol {

int CommandCounter::next() {
    std::lock_guard lock(mutex_);
    const int v = value_;
    // The limit itself is still handed out: at 20 000 000, next() returns it and the following
    // call returns 0.
    value_ = value_ >= kCommandNumberLimit ? 0 : value_ + 1;
    return v;
}

int CommandCounter::take(int GenGuid) { return GenGuid > 0 ? GenGuid : next(); }

CommandCounter& CommandCounter::global() {
    static CommandCounter counter;
    return counter;
}

int resendAttempts(std::uint8_t requestCode, int reloop, int strongReloop) noexcept {
    if (requestCode == kRequestKeyDelivery || requestCode == kRequestSetTime) return strongReloop;
    return reloop;
}

int commandRequestCode(const std::vector<std::uint8_t>& command, bool consoleForm) noexcept {
    const std::size_t index = consoleForm ? 1 : 3;
    return command.size() > index ? command[index] : 0;
}

bool setTimeAccepted(bool NoTime, int deviceType, int deviceVersion) noexcept {
    if (NoTime || deviceType == 1) return false;
    // Type 2 with version 158 is refused and 159 is accepted; any type other than 1 and 2 passes
    // unless NoTime is set.
    return !(deviceType == 2 && deviceVersion < 159);
}

std::size_t CommandQueue::add(TLoopMessage record) {
    record.isRec = true;
    record.AsAction = TLoopRecAction::aAdded;
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
    return records_.size();
}

std::vector<TLoopMessage> CommandQueue::takeAll() {
    std::vector<TLoopMessage> out;
    std::lock_guard lock(mutex_);
    // The lock is held only for a constant-time swap, so owners adding records are not held up
    // while the loop works the taken batch.
    out.swap(records_);
    return out;
}

std::size_t CommandQueue::size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

void CommandQueue::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

}  // namespace protocol
