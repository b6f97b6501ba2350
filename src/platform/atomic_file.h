#pragma once
// Whole-file reads and crash-safe whole-file writes.
//
// Every file the system saves (INI files, the settings store, users, templates)
// goes through writeFileAtomically(): a reader, or the next start after a
// crash or power loss, sees either the old content or the new one, never a
// mix and never a half-written line.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// Replaces the content of `path` with `content`.
//
// Writes a uniquely named temporary file in the same folder (O_CREAT|O_EXCL,
// O_CLOEXEC), writes everything, fsyncs it, renames it over `path` and fsyncs
// the folder. When `path` is a symbolic link the file it points to is
// replaced, not the link.
//
// Permissions: when `path` exists its permission bits (and, where allowed,
// owner and group) carry over to the new file; a new file gets
// `newFileMode` exactly when given, otherwise 0666 less the umask.
//
// A file the caller may not write stays untouched even though the folder
// would allow the rename: the call fails with EACCES (or EROFS), as an
// in-place write would.
//
// Returns true on success. On failure the temporary file is removed, `path`
// is unchanged and `ec` holds the cause (errno values in the system
// category). A failing fsync of the folder after the rename is not reported:
// the new content is already in place and there is nothing to undo.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view content,
                         std::error_code& ec,
                         std::optional<mode_t> newFileMode = std::nullopt);

// Reads a whole regular file into `out`. Refuses a file larger than
// `maxBytes` (EFBIG, `out` left empty) before reading it, so a wrong path
// never eats memory. A missing file fails with ENOENT. Returns true on
// success; `info`, when given, receives the fstat() of the file read (its
// identity: device, inode, size, times).
bool readWholeFile(const std::filesystem::path& path, std::uintmax_t maxBytes,
                   std::string& out, std::error_code& ec, struct stat* info = nullptr);

// The temporary names writeFileAtomically() uses for `path` all start with
// this prefix (in the same folder). Only a caller that serialises every
// writer of `path` (e.g. by a lock) may treat such files as leftovers of a
// crashed writer and remove them.
std::string atomicTempPrefix(const std::filesystem::path& path);

// Removes from `folder` (not its subfolders) the temporary files that
// writeFileAtomically() leaves when its process dies between creating one
// and renaming it: regular files named exactly as it names them (the prefix
// of some file, then "<pid>.<counter>.<hex clock>"), nothing else. A file
// whose pid is a live process other than this one is kept: that writer may
// be mid-way. Call it where no writer of this process works in `folder`
// (at start). Returns the paths removed; `ec` holds the first failure (a
// folder that cannot be listed, a file that cannot be removed).
std::vector<std::filesystem::path> removeAtomicLeftovers(const std::filesystem::path& folder,
                                                         std::error_code& ec);

}  // namespace platform
