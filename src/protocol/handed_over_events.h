#pragma once
// The number of device and console events the lines of this process have
// handed to their owners, for whoever watches the driver's throughput. It
// counts what an owner was given: an event the session keeps to itself
// (no acknowledgement wanted) is not counted.

#include <cstdint>

namespace protocol {

// Every line's polling thread adds its events; any thread may read.
std::uint64_t HandedOverEventCount() noexcept;
void CountHandedOverEvent() noexcept;

}  // namespace protocol
