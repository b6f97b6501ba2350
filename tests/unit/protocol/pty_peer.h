/*
 * Opens a pseudo-terminal master, grants and unlocks it, and keeps the slave's path so the code
 * under test can open it as its serial line while the test writes and reads raw bytes on the
 * master. ok() is true only when all of those steps succeeded. close() can be called more than
 * once and also runs in the destructor; copying is deleted because the object owns the descriptor.
 */
#pragma once
// The master side of a pty pair, driven by a test as the far end of a line.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace protocol::test {

class PtyPeer {
public:
    PtyPeer() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Any failure here leaves `slave_` empty, which is how ok() reports it.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
    }
    ~PtyPeer() { close(); }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    void close() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    bool ok() const { return master_ >= 0 && !slave_.empty(); }
    const std::string& slave() const { return slave_; }

    bool send(const std::vector<std::uint8_t>& b) const {
        return ::write(master_, b.data(), b.size()) == static_cast<ssize_t>(b.size());
    }
    // Reads `count` bytes, or what came before `deadlineMs` of silence.
    std::vector<std::uint8_t> receive(std::size_t count, int deadlineMs = 5000) const {
        std::vector<std::uint8_t> out;
        while (out.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, deadlineMs) <= 0 || !(p.revents & POLLIN)) break;
            std::uint8_t buf[512];
            const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    int master_ = -1;
    std::string slave_;
};

}  // namespace protocol::test
