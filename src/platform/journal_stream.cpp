/*
 * Compares the device and inode written as "device:inode" with what fstat reports for a
 * descriptor. stderrIsJournal applies this to descriptor 2 and this process's JOURNAL_STREAM
 * value.
 */
#include "platform/journal_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform {

namespace {

// One decimal number taking the whole of `text`.
bool parseWhole(std::string_view text, unsigned long long& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    // from_chars accepts no sign or blank and reports overflow, so "+8", " 8" and a value beyond
    // the type all fail; ptr == end also rejects trailing text such as "8x".
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

}  // namespace

bool isJournalStream(int fd, const char* journalStream) noexcept {
    if (journalStream == nullptr) return false;
    const std::string_view value(journalStream, std::strlen(journalStream));
    const auto colon = value.find(':');
    if (colon == std::string_view::npos) return false;
    unsigned long long device = 0, inode = 0;
    // "8:123" gives device 8 and inode 123; an empty side such as ":123" fails through the empty
    // check.
    if (!parseWhole(value.substr(0, colon), device) || !parseWhole(value.substr(colon + 1), inode))
        return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

bool stderrIsJournal() noexcept {
    return isJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"));
}

}  // namespace platform
