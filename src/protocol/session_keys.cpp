/*
 * Draws session keys from getrandom, keeping each of the 250 keys equally likely by rejecting
 * out-of-range bytes. DrawSessionKey fills 16 bytes, retrying on EINTR and short reads, and passes
 * them to sessionKeyFromRandomBytes; if every byte is rejected, it draws again.
 */
#include "protocol/session_keys.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace protocol {

std::optional<std::uint8_t> sessionKeyFromRandomBytes(std::span<const std::uint8_t> bytes) noexcept {
    // The range is 250, so bytes 250..255 are skipped. Byte 0 gives key 1 and byte 249 gives key
    // 250.
    constexpr unsigned range = kMaxSessionKey - kMinSessionKey + 1;
    for (const std::uint8_t b : bytes)
        if (b < range) return static_cast<std::uint8_t>(kMinSessionKey + b);
    return std::nullopt;
}

std::uint8_t DrawSessionKey() {
    std::array<std::uint8_t, 16> bytes{};
    for (;;) {
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                // No random source at all: a key from anything weaker would
                // only pretend to protect the line.
                throw std::runtime_error("getrandom failed");
            }
            // A short read is allowed; the next call fills the buffer from where this one stopped.
            got += static_cast<std::size_t>(n);
        }
        if (const auto key = sessionKeyFromRandomBytes(bytes)) return *key;
    }
}

}  // namespace protocol
