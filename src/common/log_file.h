#pragma once
// TLogFile: appends text entries to named files in the program's log folder.
//
// All operations are class-level and never report a failure: logging must
// not disturb the code that logs. Every append in the process is one
// write() under one process-wide lock, so entries written from several
// polling threads at once are never torn or interleaved.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace common {

class TLogFile {
public:
    TLogFile() = delete;

    // The per-program log folder that file names are relative to. Set once
    // at start; until then nothing is written.
    static void setLogFolder(const std::filesystem::path& folder);
    static std::filesystem::path logFolder();

    // Only for "CashLogs.txt" and "script.txt"; appends Text + CR LF.
    static void SaveTextToFile(std::string_view NameFile, std::string_view Text);
    // When CreateWriteFile is set and Text is not empty: Text + CR LF + CR LF.
    static void SafeThreadSaveTextToFile(std::string_view NameFile, std::string_view Text,
                                         bool CreateWriteFile);
    // Text + CR LF.
    static void RsessSaveToFile(std::string_view NameFile, std::string_view Text);
    // RsessSaveToFile("buf.log", Text + CR LF).
    static void SaveErrorFileToBuflog(std::string_view Text);

    // Time since OldTime as "h:m:s.ms" without leading zeros.
    static std::string CheckTime(std::chrono::system_clock::time_point OldTime);
    static std::string CheckTime(std::chrono::system_clock::time_point OldTime,
                                 std::chrono::system_clock::time_point now);

    // Kept for callers; they write nothing.
    static void SaveTextToFileDivisionAnalys(std::string_view, std::string_view) {}
    static void SaveTextToNewDev(std::string_view, std::string_view) {}
    static void WriteToLog(std::string_view) {}

private:
    static void append(std::string_view NameFile, std::string_view text);
};

}  // namespace common
