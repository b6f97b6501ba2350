/*
 * Replaces a file so that readers see either the old content or all of the new. The text goes into
 * a hidden temporary file next to the target, created with O_EXCL and given the old file's owner
 * and mode. That file is synced and renamed over the target, and then the folder is synced.
 * removeAtomicLeftovers deletes temporary files of that naming whose process is gone, and
 * readWholeFile reads a regular file within a byte limit.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

namespace {

// Reads errno at once, so call this right after the failing call.
std::error_code lastErrno() { return {errno, std::system_category()}; }

// Removes the temporary file unless it was renamed into place.
class TempGuard {
public:
    explicit TempGuard(std::string path) : path_(std::move(path)) {}
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;
    // Runs on every early return of writeFileAtomically; after release() the path names the
    // target, so it is kept.
    ~TempGuard() {
        if (!released_) ::unlink(path_.c_str());
    }
    void release() noexcept { released_ = true; }

private:
    std::string path_;
    bool released_ = false;
};

// Loops over short writes and retries on EINTR; any other error sets ec and returns false with
// part of the content written.
bool writeAll(int fd, std::string_view content, std::error_code& ec) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = lastErrno();
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// A name nobody else picks: pid, a per-process counter and the clock. The
// O_EXCL open still decides; the caller retries on a clash.
std::string uniqueSuffix() {
    static std::atomic<unsigned long> counter{0};
    const auto ticks = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    char buf[96];
    // Builds pid, counter and clock ticks in hex, such as "812.0.1f3a9c", which is the form
    // leftoverPid parses.
    std::snprintf(buf, sizeof buf, "%ld.%lu.%llx", static_cast<long>(::getpid()),
                  counter.fetch_add(1, std::memory_order_relaxed), ticks);
    return buf;
}

// The file to replace: a symbolic link is followed so the link survives.
std::filesystem::path resolveTarget(const std::filesystem::path& path) {
    std::error_code ec;
    // For a link, weakly_canonical gives the file it points to; if resolving fails, the link path
    // itself is used.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        auto target = std::filesystem::weakly_canonical(path, ec);
        if (!ec) return target;
    }
    return path;
}

// Makes the rename durable; a folder that cannot be opened is skipped without error.
void syncFolder(const std::filesystem::path& folder) {
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

}  // namespace

// For "cfg.xml", the prefix is ".cfg.xml.tmp.", and the leading dot hides the temporary file.
std::string atomicTempPrefix(const std::filesystem::path& path) {
    // Appended piece by piece: `"." + string` trips a false -Wrestrict in
    // GCC 12 at -O3.
    std::string prefix(1, '.');
    prefix += path.filename().string();
    prefix += ".tmp.";
    return prefix;
}

namespace {

// Empty text fails. Hex accepts only lowercase a to f, which matches what %llx prints.
bool allOf(std::string_view text, bool hex) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [hex](char c) {
        return (c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f');
    });
}

// The pid of a name uniqueSuffix() made after atomicTempPrefix(): "." + a
// file name + ".tmp." + pid "." counter "." clock in hex. Nothing for any
// other name.
std::optional<long> leftoverPid(std::string_view name) {
    constexpr std::string_view kTmp = ".tmp.";
    // For example, ".cfg.xml.tmp.123.4.1a2b" splits after ".tmp." into "123", "4" and "1a2b" and
    // yields 123. ".tmp.1.2.3" is refused because its target name would be empty. A pid longer
    // than ten digits is refused.
    if (name.size() < 2 || name.front() != '.') return std::nullopt;
    const std::size_t tmp = name.rfind(kTmp);
    if (tmp == std::string_view::npos || tmp < 2) return std::nullopt;  // the target's name is not empty
    const std::string_view suffix = name.substr(tmp + kTmp.size());
    const std::size_t dot1 = suffix.find('.');
    const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : suffix.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return std::nullopt;
    const std::string_view pid = suffix.substr(0, dot1);
    if (!allOf(pid, false) || pid.size() > 10 || !allOf(suffix.substr(dot1 + 1, dot2 - dot1 - 1), false) ||
        !allOf(suffix.substr(dot2 + 1), true))
        return std::nullopt;
    return std::stol(std::string(pid));
}

bool isOtherLiveProcess(long pid) {
    if (pid == static_cast<long>(::getpid()) || pid <= 0) return false;
    // kill with signal 0 only probes: success or EPERM means the process exists. The caller's own
    // pid counts as not live, so its leftovers are removed too.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::vector<std::filesystem::path> removeAtomicLeftovers(const std::filesystem::path& folder,
                                                         std::error_code& ec) {
    ec.clear();
    std::vector<std::filesystem::path> removed;
    std::error_code listEc;
    std::filesystem::directory_iterator it(folder, listEc);
    // A listing error ends the loop. A missing folder is not reported, while other listing errors
    // are reported only if no unlink error came first.
    for (const std::filesystem::directory_iterator end; !listEc && it != end; it.increment(listEc)) {
        const std::filesystem::path path = it->path();
        const std::optional<long> pid = leftoverPid(path.filename().string());
        if (!pid || isOtherLiveProcess(*pid)) continue;
        // Only what the writer creates: a regular file, never a link or a
        // folder that happens to carry such a name.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) {
            removed.push_back(path);
        } else if (errno != ENOENT && !ec) {
            ec = lastErrno();
        }
    }
    if (listEc && !ec && listEc != std::errc::no_such_file_or_directory) ec = listEc;
    return removed;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                         std::error_code& ec, std::optional<mode_t> newFileMode) {
    ec.clear();
    const std::filesystem::path target = resolveTarget(path);
    // A path ending in a separator has no file name to replace.
    if (target.filename().empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    std::filesystem::path folder = target.parent_path();
    // A bare file name is written in the current folder.
    if (folder.empty()) folder = ".";

    struct stat old {};
    bool replacing = false;
    // Only a regular file or a missing path may be replaced; another stat error, such as
    // permission denied, stops the write.
    if (::stat(target.c_str(), &old) == 0) {
        if (S_ISDIR(old.st_mode)) {
            ec = std::make_error_code(std::errc::is_a_directory);
            return false;
        }
        if (!S_ISREG(old.st_mode)) {
            ec = std::make_error_code(std::errc::invalid_argument);
            return false;
        }
        // The rename needs only the folder's permission; keep a read-only
        // file read-only.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            ec = lastErrno();
            return false;
        }
        replacing = true;
    } else if (errno != ENOENT) {
        ec = lastErrno();
        return false;
    }

    const std::string prefix = atomicTempPrefix(target);
    std::string tempPath;
    UniqueFd fd;
    // Up to 100 names are tried. A clash or EINTR tries the next name, any other error stops at
    // once, and 100 clashes give file_exists.
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        tempPath = (folder / (prefix + uniqueSuffix())).string();
        // O_NOFOLLOW keeps the open from following a link planted at the temporary name; mode 0666
        // is narrowed by the umask.
        fd.reset(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        0666));
        if (!fd && errno != EEXIST && errno != EINTR) {
            ec = lastErrno();
            return false;
        }
    }
    if (!fd) {
        ec = std::make_error_code(std::errc::file_exists);
        return false;
    }
    TempGuard guard(tempPath);

    if (replacing) {
        // Owner first: changing the owner clears set-id bits that the mode
        // then restores. Failing to keep the owner (not root) is normal.
        struct stat mine {};
        if (::fstat(fd.get(), &mine) == 0 &&
            (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)) {
            // If the owner cannot be set, the group alone is still tried, and failing at both is
            // accepted.
            if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0)
                (void)::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid);
        }
        // Copies permission and set-id bits so the replacement keeps the old file's mode.
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0) {
            ec = lastErrno();
            return false;
        }
    } else if (newFileMode) {
        // An explicit mode for a new file, applied by fchmod, is not narrowed by the umask.
        if (::fchmod(fd.get(), *newFileMode & 07777) != 0) {
            ec = lastErrno();
            return false;
        }
    }

    if (!writeAll(fd.get(), content, ec)) return false;
    // Closed here to see the result: close() is where some file systems
    // (NFS) report a failed write.
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        ec = lastErrno();
        return false;
    }
    // rename replaces the target in one step, which requires the temporary file to be in the same
    // folder.
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        ec = lastErrno();
        return false;
    }
    // The temporary name no longer exists, so the guard must not unlink it.
    guard.release();
    syncFolder(folder);
    return true;
}

bool readWholeFile(const std::filesystem::path& path, std::uintmax_t maxBytes, std::string& out,
                   std::error_code& ec, struct stat* info) {
    ec.clear();
    out.clear();
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        ec = lastErrno();
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        ec = lastErrno();
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    // The stat size is checked first, so an oversized file is refused before any read.
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        ec = std::make_error_code(std::errc::file_too_large);
        return false;
    }
    // The size may change under us; the read stays bounded either way.
    std::string data;
    // Starts at the stat size and grows 4096 bytes at a time, but never beyond maxBytes + 1. For
    // example, with maxBytes 10 and a 10-byte file, the buffer grows to 11. A zero read then ends
    // with 10 bytes, while an extra byte ends the loop with file_too_large.
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) {
            if (data.size() > maxBytes) break;
            data.resize(std::min<std::uintmax_t>(maxBytes + 1, data.size() + 4096));
        }
        const ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = lastErrno();
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > maxBytes) {
        ec = std::make_error_code(std::errc::file_too_large);
        return false;
    }
    data.resize(used);
    out = std::move(data);
    // info receives the stat taken before reading, not after.
    if (info != nullptr) *info = st;
    return true;
}

}  // namespace platform
