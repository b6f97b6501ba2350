/*
 * Opens, or creates, the lock file and then blocks in flock. The returned FileLock owns the
 * descriptor, so the lock lasts until unlock() or destruction.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

FileLock FileLock::acquire(const std::filesystem::path& lockPath, Mode mode, bool create,
                           std::error_code& ec, unsigned createMode) {
    ec.clear();
    UniqueFd fd;
    if (create) {
        // O_EXCL means only the process that creates the file sets its mode. O_NOFOLLOW refuses a
        // symbolic link at the path.
        fd.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        createMode & 07777));
        if (fd) {
            (void)::fchmod(fd.get(), createMode & 07777);
        } else if (errno != EEXIST) {
            ec = {errno, std::system_category()};
            return {};
        }
    }
    if (!fd) fd.reset(::open(lockPath.c_str(), O_RDWR | O_CLOEXEC));
    // flock works on a read-only descriptor too, so a file the caller may not write can still be
    // locked.
    if (!fd && (errno == EACCES || errno == EROFS))
        fd.reset(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        ec = {errno, std::system_category()};
        return {};
    }
    FileLock lock(std::move(fd));
    const int operation = mode == Mode::Exclusive ? LOCK_EX : LOCK_SH;
    while (::flock(lock.fd_.get(), operation) != 0) {
        if (errno == EINTR) continue;
        // Returning here closes the descriptor; the caller gets an object with locked() false.
        ec = {errno, std::system_category()};
        return {};
    }
    return lock;
}

}  // namespace platform
