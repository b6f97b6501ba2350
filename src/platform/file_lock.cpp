#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        unlock();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() { unlock(); }

void FileLock::unlock() noexcept {
    // Closing the only descriptor of the open file description releases it.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FileLock FileLock::acquire(const std::filesystem::path& lockPath, Mode mode, bool create,
                           std::error_code& ec, unsigned createMode) {
    ec.clear();
    int fd = -1;
    if (create) {
        fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    createMode & 07777);
        if (fd >= 0) {
            (void)::fchmod(fd, createMode & 07777);
        } else if (errno != EEXIST) {
            ec = {errno, std::system_category()};
            return {};
        }
    }
    if (fd < 0) fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ec = {errno, std::system_category()};
        return {};
    }
    FileLock lock(fd);
    const int operation = mode == Mode::Exclusive ? LOCK_EX : LOCK_SH;
    while (::flock(fd, operation) != 0) {
        if (errno == EINTR) continue;
        ec = {errno, std::system_category()};
        return {};
    }
    return lock;
}

}  // namespace platform
