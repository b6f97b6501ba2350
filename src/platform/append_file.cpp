/*
 * Appends text to a file under one process-wide mutex. The file is opened for appending and
 * created with mode 0644 if missing, then written until every byte is out, then closed.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {

namespace {

std::mutex& appendMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

bool appendToFile(const std::filesystem::path& path, std::string_view text) noexcept {
    try {
        std::lock_guard lock(appendMutex());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        bool ok = true;
        std::size_t done = 0;
        // A short write continues where it stopped and an interrupted one is retried. Any other
        // error gives false, as does any exception.
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return ok;
    } catch (...) {
        return false;
    }
}

}  // namespace platform
