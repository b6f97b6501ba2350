#pragma once
// Small helpers shared by the protocol tests.

#include <cstdint>
#include <span>
#include <vector>

#include "common/string_bytes.h"
#include "protocol/crc8.h"
#include "protocol/nonce_source.h"

namespace protocol::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }
inline Bytes bytesOf(const common::TStringBytes& s) { return s.AsBytes(); }

// A device frame as it goes on the wire: the bytes and their CRC-8.
inline Bytes withTeralCrc(Bytes frame) {
    frame.push_back(teralCrc8(frame));
    return frame;
}

// Hands out the given nonces in turn (and counts the draws).
class FixedNonces final : public NonceSource {
public:
    explicit FixedNonces(std::vector<std::uint8_t> values) : values_(std::move(values)) {}
    std::uint8_t nextNonce() noexcept override {
        const std::uint8_t v = values_[draws_ % values_.size()];
        ++draws_;
        return v;
    }
    std::size_t draws() const { return draws_; }

private:
    std::vector<std::uint8_t> values_;
    std::size_t draws_ = 0;
};

}  // namespace protocol::test
