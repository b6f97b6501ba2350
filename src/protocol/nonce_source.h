#pragma once
// Where protected frames get their nonces (1..254).
//
// Injected so that tests and the simulator get fixed sequences; a session
// owns one RandomNonceSource and uses it only from the thread that runs its
// exchanges (not thread-safe).

#include <cstdint>
#include <random>

namespace protocol {

inline constexpr std::uint8_t kMinNonce = 1;
inline constexpr std::uint8_t kMaxNonce = 254;

class NonceSource {
public:
    virtual ~NonceSource() = default;
    // A value in kMinNonce..kMaxNonce.
    virtual std::uint8_t nextNonce() noexcept = 0;
};

class RandomNonceSource final : public NonceSource {
public:
    // Seeded from std::random_device.
    RandomNonceSource();
    explicit RandomNonceSource(std::uint32_t seed) : engine_(seed) {}

    std::uint8_t nextNonce() noexcept override;

private:
    std::mt19937 engine_;
};

}  // namespace protocol
