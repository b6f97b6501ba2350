#include <sys/random.h>

#include <cerrno>
#include <random>

#include "ports/generation_counter.h"

namespace ports {

namespace {

// One byte from getrandom(); the random device (itself backed by the kernel
// on Linux) only when the call is not available at all.
std::uint8_t randomByte() {
    std::uint8_t b = 0;
    for (;;) {
        const ssize_t n = ::getrandom(&b, 1, 0);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    std::random_device device;
    return static_cast<std::uint8_t>(device() & 0xFFu);
}

}  // namespace

std::uint8_t drawSessionKey() {
    for (;;) {
        const std::uint8_t b = randomByte();
        // 250 values: rejecting 250..255 keeps every key equally likely.
        if (b < 250) return static_cast<std::uint8_t>(b + 1);
    }
}

}  // namespace ports
