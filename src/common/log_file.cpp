/*
 * Appends log entries to files in one process-wide log folder. The folder lives in a
 * function-local static guarded by its own mutex. Every writer goes through append, which reads
 * the folder, creates it if needed and hands the text to platform::appendToFile. The public savers
 * differ only in which names they accept and which line endings they add.
 */
#include "common/log_file.h"

#include <cstdio>
#include <mutex>

#include "platform/append_file.h"

namespace common {

namespace {

struct LogFolderState {
    std::mutex mutex;
    std::filesystem::path folder;
};

LogFolderState& state() {
    static LogFolderState s;
    return s;
}

}  // namespace

void TLogFile::setLogFolder(const std::filesystem::path& folder) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.folder = folder;
}

std::filesystem::path TLogFile::logFolder() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.folder;
}

void TLogFile::append(std::string_view NameFile, std::string_view text) {
    try {
        // This is a copy taken under the lock, so a concurrent setLogFolder cannot change it
        // mid-append; it stays empty until setLogFolder runs, which silences every writer.
        const auto folder = logFolder();
        if (folder.empty() || NameFile.empty()) return;
        std::error_code ec;
        // A failure here is left in ec, and any exception from the append below is swallowed by
        // the catch.
        std::filesystem::create_directories(folder, ec);
        platform::appendToFile(folder / std::filesystem::path(std::string(NameFile)), text);
    } catch (...) {
        // a log must never disturb its caller
    }
}

void TLogFile::SaveTextToFile(std::string_view NameFile, std::string_view Text) {
    if (Text.empty()) return;
    if (NameFile != "CashLogs.txt" && NameFile != "script.txt") return;
    append(NameFile, std::string(Text) + "\r\n");
}

void TLogFile::SafeThreadSaveTextToFile(std::string_view NameFile, std::string_view Text,
                                        bool CreateWriteFile) {
    if (!CreateWriteFile || Text.empty()) return;
    append(NameFile, std::string(Text) + "\r\n\r\n");
}

void TLogFile::RsessSaveToFile(std::string_view NameFile, std::string_view Text) {
    append(NameFile, std::string(Text) + "\r\n");
}

void TLogFile::SaveErrorFileToBuflog(std::string_view Text) {
    // RsessSaveToFile adds another CR LF, so each buf.log entry ends in a blank line.
    RsessSaveToFile("buf.log", std::string(Text) + "\r\n");
}

std::string TLogFile::CheckTime(std::chrono::system_clock::time_point OldTime) {
    return CheckTime(OldTime, std::chrono::system_clock::now());
}

std::string TLogFile::CheckTime(std::chrono::system_clock::time_point OldTime,
                                std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // Example: 3,723,004 ms gives "1:2:3.4", and a clock running backwards gives "0:0:0.0".
    long long ms = duration_cast<milliseconds>(now - OldTime).count();
    if (ms < 0) ms = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld:%lld:%lld.%lld", ms / 3600000, (ms / 60000) % 60,
                  (ms / 1000) % 60, ms % 1000);
    return buf;
}

}  // namespace common
