#include "teral_sim/request_reader.h"

#include <algorithm>

#include "protocol/crc8.h"

namespace teral_sim {

void RequestReader::consume(std::size_t n) noexcept {
    n = std::min(n, size_);
    std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(n), buf_.begin() + static_cast<std::ptrdiff_t>(size_),
              buf_.begin());
    std::copy(when_.begin() + static_cast<std::ptrdiff_t>(n), when_.begin() + static_cast<std::ptrdiff_t>(size_),
              when_.begin());
    size_ -= n;
}

bool RequestReader::completeRequestAfterStart() const noexcept {
    for (std::size_t k = 1; k + kMinRequestLength + 1 <= size_; ++k) {
        const std::size_t n = buf_[k + 1];
        if (n < kMinRequestLength || k + n + 1 > size_) continue;
        if (protocol::teralCrc8(std::span<const std::uint8_t>(buf_.data() + k, n)) == buf_[k + n]) return true;
    }
    return false;
}

void RequestReader::scan(bool flushIncomplete, const std::function<void(ReceivedRequest&&)>& onRequest,
                         const std::function<void(std::span<const std::uint8_t>)>& onDropped) {
    // Bytes dropped in one scan are reported together.
    std::array<std::uint8_t, kCapacity> dropped{};
    std::size_t droppedCount = 0;
    auto flushDropped = [&] {
        if (droppedCount) onDropped(std::span<const std::uint8_t>(dropped.data(), droppedCount));
        droppedCount = 0;
    };
    auto dropFirst = [&] {
        if (droppedCount < dropped.size()) dropped[droppedCount++] = buf_[0];
        consume(1);
    };

    while (size_ >= 2) {
        const std::size_t n = buf_[1];
        if (n < kMinRequestLength) {
            dropFirst();
            continue;
        }
        const std::size_t total = n + 1;  // at most 256, within the buffer
        if (size_ < total) {
            // A garbage length byte must not hold back a good request that
            // arrived behind it: when one lies complete further on, the
            // bytes before it go now rather than after the frame gap.
            if (!flushIncomplete && !completeRequestAfterStart()) break;
            dropFirst();
            continue;
        }
        const std::span<const std::uint8_t> frame(buf_.data(), n);
        if (protocol::teralCrc8(frame) != buf_[n]) {
            dropFirst();
            continue;
        }
        flushDropped();
        ReceivedRequest req;
        req.wire.assign(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(total));
        req.firstByte = when_[0];
        req.lastByte = when_[total - 1];
        consume(total);
        onRequest(std::move(req));
    }
    if (flushIncomplete)
        while (size_ > 0) dropFirst();
    flushDropped();
}

void RequestReader::push(std::span<const std::uint8_t> bytes, SimClock::time_point now,
                         const std::function<void(ReceivedRequest&&)>& onRequest,
                         const std::function<void(std::span<const std::uint8_t>)>& onDropped) {
    // A burst after a quiet gap starts afresh: whatever was left is garbage.
    if (size_ > 0 && now - when_[size_ - 1] >= frameGap_) scan(true, onRequest, onDropped);
    while (!bytes.empty()) {
        const std::size_t room = kCapacity - size_;
        const std::size_t take = std::min(room, bytes.size());
        std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take), buf_.begin() + static_cast<std::ptrdiff_t>(size_));
        std::fill(when_.begin() + static_cast<std::ptrdiff_t>(size_),
                  when_.begin() + static_cast<std::ptrdiff_t>(size_ + take), now);
        size_ += take;
        bytes = bytes.subspan(take);
        scan(false, onRequest, onDropped);
        // A full buffer always holds a complete candidate (the length byte
        // is at most 255), so scan() has made room.
    }
}

void RequestReader::expire(SimClock::time_point now, const std::function<void(ReceivedRequest&&)>& onRequest,
                           const std::function<void(std::span<const std::uint8_t>)>& onDropped) {
    if (size_ > 0 && now - when_[size_ - 1] >= frameGap_) scan(true, onRequest, onDropped);
}

std::optional<SimClock::time_point> RequestReader::deadline() const {
    if (size_ == 0) return std::nullopt;
    return when_[size_ - 1] + frameGap_;
}

}  // namespace teral_sim
