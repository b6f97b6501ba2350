/*
 * Keeps one process-wide event count in a function-local atomic: polling threads raise it, and any
 * thread reads it.
 */
#include "protocol/handed_over_events.h"

#include <atomic>

namespace protocol {

namespace {

std::atomic<std::uint64_t>& handedOver() noexcept {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

}  // namespace

std::uint64_t HandedOverEventCount() noexcept { return handedOver().load(std::memory_order_relaxed); }

void CountHandedOverEvent() noexcept { handedOver().fetch_add(1, std::memory_order_relaxed); }

}  // namespace protocol
