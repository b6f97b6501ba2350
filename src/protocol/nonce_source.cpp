#include "protocol/nonce_source.h"

namespace protocol {

RandomNonceSource::RandomNonceSource() : engine_(std::random_device{}()) {}

std::uint8_t RandomNonceSource::nextNonce() noexcept {
    // Rejection keeps the 254 values equally likely without a distribution
    // object whose output differs between standard libraries.
    constexpr std::uint32_t kRange = kMaxNonce - kMinNonce + 1;
    constexpr std::uint32_t kLimit = (0xFFFFFFFFu / kRange) * kRange;
    std::uint32_t v = 0;
    do {
        v = engine_();
    } while (v >= kLimit);
    return static_cast<std::uint8_t>(kMinNonce + v % kRange);
}

}  // namespace protocol
