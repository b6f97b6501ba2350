#pragma once
// The master's side of a simulated line, by raw bytes: what the tests of
// the simulator use instead of the real transport.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/crc8.h"
#include "teral_sim/line_endpoint.h"

namespace teral_sim::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes withCrc(Bytes frame) {
    frame.push_back(protocol::teralCrc8(frame));
    return frame;
}

// Generous: the tests wait for outcomes, never measure time.
inline constexpr auto kDeadline = std::chrono::seconds(5);

class LineMaster {
public:
    explicit LineMaster(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (fd_) makeRaw(fd_.get());
    }
    bool isOpen() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }

    // Writes the bytes as they are; false on an error (EIO after a hang-up).
    bool write(const Bytes& bytes) {
        return ::write(fd_.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    bool send(const Bytes& frame) { return write(withCrc(frame)); }

    // Reads exactly n bytes, or fewer when the deadline passes first.
    Bytes read(std::size_t n, std::chrono::milliseconds within = std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline)) {
        Bytes out;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            std::uint8_t buf[256];
            const ssize_t r = ::read(fd_.get(), buf, std::min<std::size_t>(sizeof buf, n - out.size()));
            if (r <= 0) {
                if (r < 0 && errno == EAGAIN) continue;
                break;
            }
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

    // A device answer: 6 bytes, then as many more as its length byte says.
    Bytes readAnswer() {
        Bytes a = read(6);
        if (a.size() == 6 && a[1] > 5) {
            const Bytes rest = read(static_cast<std::size_t>(a[1] - 5));
            a.insert(a.end(), rest.begin(), rest.end());
        }
        return a;
    }

private:
    platform::UniqueFd fd_;
};

}  // namespace teral_sim::test
