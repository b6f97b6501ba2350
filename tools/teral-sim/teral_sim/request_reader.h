#pragma once
// Cuts device requests out of the byte stream a simulated device hears.
//
// A request on the wire is: address, N, nonce, code, data..., CRC-8, that is
// N + 1 bytes with 5 <= N <= 255. The reader keeps what it has heard in a
// fixed buffer and looks for a request at its start:
//   - a length byte below 5 cannot start a request: the first byte is
//     garbage and is dropped;
//   - a complete candidate whose checksum fails: its first byte is dropped
//     and the search goes on from the next one (resynchronisation);
//   - an incomplete candidate waits for more bytes, unless a complete
//     request with a good checksum lies further on in the buffer (then the
//     candidate was garbage), and only until the line
//     has been quiet for the frame gap: bytes of one request arrive in one
//     burst, so after a gap the leftover is garbage (an idle 0xFF, a cut
//     frame) and is dropped byte by byte, any request hidden in it included.
// Dropped bytes are reported so that the frame log shows them.
//
// No allocation per byte and nothing read past the buffer: the length byte
// is bounded by the buffer before it is trusted.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace teral_sim {

using SimClock = std::chrono::steady_clock;

inline constexpr std::size_t kMinRequestLength = 5;   // N: bytes before the checksum
inline constexpr std::size_t kMaxRequestWire = 256;   // N + 1 with N = 255

struct ReceivedRequest {
    std::vector<std::uint8_t> wire;  // N + 1 bytes, checksum included
    SimClock::time_point firstByte;  // when its first byte arrived
    SimClock::time_point lastByte;   // when its last byte arrived
};

class RequestReader {
public:
    // `frameGap`: quiet time after which an incomplete candidate is dropped.
    explicit RequestReader(std::chrono::microseconds frameGap) : frameGap_(frameGap) {}

    // Takes bytes heard at `now`; complete requests go to `onRequest`,
    // dropped bytes to `onDropped` (one call per run of dropped bytes).
    void push(std::span<const std::uint8_t> bytes, SimClock::time_point now,
              const std::function<void(ReceivedRequest&&)>& onRequest,
              const std::function<void(std::span<const std::uint8_t>)>& onDropped);

    // Drops an incomplete candidate when the line has been quiet for the
    // frame gap (requests found inside it are still delivered).
    void expire(SimClock::time_point now, const std::function<void(ReceivedRequest&&)>& onRequest,
                const std::function<void(std::span<const std::uint8_t>)>& onDropped);

    // When expire() has something to do, if anything is pending.
    std::optional<SimClock::time_point> deadline() const;

    // Forgets everything held (the line was closed).
    void reset() noexcept { size_ = 0; }

    std::size_t pending() const noexcept { return size_; }

private:
    void scan(bool flushIncomplete, const std::function<void(ReceivedRequest&&)>& onRequest,
              const std::function<void(std::span<const std::uint8_t>)>& onDropped);
    void consume(std::size_t n) noexcept;
    bool completeRequestAfterStart() const noexcept;

    // Room for a longest request plus a longest one behind it.
    static constexpr std::size_t kCapacity = 2 * kMaxRequestWire;

    std::chrono::microseconds frameGap_;
    std::array<std::uint8_t, kCapacity> buf_{};
    std::array<SimClock::time_point, kCapacity> when_{};
    std::size_t size_ = 0;
};

}  // namespace teral_sim
