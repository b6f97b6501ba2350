#pragma once
// An advisory whole-file lock (flock) on a side lock file, held for the
// lifetime of the object. flock locks belong to the open file description:
// two FileLock objects conflict even inside one process, and the kernel
// drops the lock when the holder dies, however it dies.

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/unique_fd.h"

namespace platform {

class FileLock {
public:
    enum class Mode { Shared, Exclusive };

    FileLock() noexcept = default;

    // Opens `lockPath` and waits until the lock is granted. With `create` a
    // missing lock file is created with mode `createMode` exactly (not
    // reduced by the umask, so a group-shared folder stays shared); without
    // it a missing file fails with ENOENT. A lock file the caller may only
    // read still locks. Returns an object that holds no lock on failure,
    // with `ec` set.
    static FileLock acquire(const std::filesystem::path& lockPath, Mode mode, bool create,
                            std::error_code& ec, unsigned createMode = 0664);

    bool locked() const noexcept { return static_cast<bool>(fd_); }
    // Closing the only descriptor of the open file description releases it.
    void unlock() noexcept { fd_.reset(); }

private:
    explicit FileLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace platform
