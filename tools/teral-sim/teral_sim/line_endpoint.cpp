/*
 * Opens the simulator's end of a line. It is either a new pseudo-terminal pair, keeping the master
 * and publishing the slave under an optional symlink, or a real serial device at a chosen rate.
 * Both kinds set raw 8N1 mode through makeRaw() and keep one non-blocking descriptor in a
 * UniqueFd. Each open() calls close() first, so the previous descriptor (and, for a pty, its link)
 * is dropped before anything new is made.
 */
#include "teral_sim/line_endpoint.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace teral_sim {

namespace {

std::string errnoText(int err) { return std::strerror(err); }

// Maps a numeric rate to its termios speed constant. Any rate not listed, such as 14400 or 0,
// gives 0, which SerialEndpoint::open() rejects before touching the device.
speed_t speedCode(std::uint32_t baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

}  // namespace

bool makeRaw(int fd) noexcept {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    // cfmakeraw() leaves the local and receiver flags alone, so CLOCAL and CREAD are set here.
    // Clearing CSTOPB, PARENB and CRTSCTS gives one stop bit, no parity and no hardware flow
    // control.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

PtyEndpoint::PtyEndpoint(std::filesystem::path link) : link_(std::move(link)) {}

std::string PtyEndpoint::path() const { return link_.empty() ? slavePath_ : link_.string(); }

bool PtyEndpoint::open(std::string& error) {
    close();
    platform::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master) {
        error = "псевдотерминал не создаётся: " + errnoText(errno);
        return false;
    }
    char name[128] = {};
    // grantpt() and unlockpt() must succeed before the slave can be opened; ptsname_r() writes the
    // slave's path into name.
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
        ::ptsname_r(master.get(), name, sizeof name) != 0) {
        error = "псевдотерминал не разблокируется: " + errnoText(errno);
        return false;
    }
    platform::UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!slave) {
        error = std::string(name) + ": не открывается: " + errnoText(errno);
        return false;
    }
    if (!makeRaw(slave.get())) {
        error = std::string(name) + ": режим raw не ставится: " + errnoText(errno);
        return false;
    }
    if (!link_.empty()) {
        // A temporary link renamed over the old one: the path never points
        // at nothing while it is being replaced.
        std::filesystem::path tmp = link_;
        // The process id in the temporary name keeps two simulators that share one link path from
        // removing each other's temporary link.
        tmp += ".tmp" + std::to_string(::getpid());
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        std::filesystem::create_symlink(name, tmp, ec);
        if (!ec) std::filesystem::rename(tmp, link_, ec);
        if (ec) {
            std::filesystem::remove(tmp, ec);
            error = link_.string() + ": ссылка на линию не создаётся: " + ec.message();
            return false;
        }
    }
    slave.reset();
    master_ = std::move(master);
    // master_ and slavePath_ are set only on success, so a failed open() leaves the endpoint
    // closed, and close() then does nothing.
    slavePath_ = name;
    return true;
}

void PtyEndpoint::close() noexcept {
    if (!master_) return;
    // The link goes first: a pts number is reused by the next pair anybody
    // makes, and the program under test must not open a stranger's line.
    if (!link_.empty()) {
        std::error_code ec;
        // The link is removed only while it still points at this pair's slave, so a link that
        // another process has since replaced is left alone.
        if (std::filesystem::read_symlink(link_, ec) == slavePath_) std::filesystem::remove(link_, ec);
    }
    master_.reset();
    slavePath_.clear();
}

SerialEndpoint::SerialEndpoint(std::filesystem::path device, std::uint32_t baud)
    : device_(std::move(device)), baud_(baud) {}

bool SerialEndpoint::open(std::string& error) {
    close();
    const speed_t speed = speedCode(baud_);
    if (speed == 0) {
        error = "скорость " + std::to_string(baud_) + " не поддерживается (1200..921600 из стандартного ряда)";
        return false;
    }
    platform::UniqueFd fd(::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        error = device_.string() + ": не открывается: " + errnoText(errno);
        return false;
    }
    // TIOCEXCL makes later opens of the device fail for unprivileged processes while this
    // descriptor stays open.
    if (::ioctl(fd.get(), TIOCEXCL) != 0) {
        error = device_.string() + ": монопольный доступ не получен: " + errnoText(errno);
        return false;
    }
    termios t{};
    // makeRaw() writes the attributes itself, so they are read back before the speed is set and
    // then written again.
    if (!makeRaw(fd.get()) || ::tcgetattr(fd.get(), &t) != 0 || ::cfsetispeed(&t, speed) != 0 ||
        ::cfsetospeed(&t, speed) != 0 || ::tcsetattr(fd.get(), TCSANOW, &t) != 0) {
        error = device_.string() + ": параметры порта не ставятся: " + errnoText(errno);
        return false;
    }
    ::tcflush(fd.get(), TCIOFLUSH);
    fd_ = std::move(fd);
    return true;
}

}  // namespace teral_sim
