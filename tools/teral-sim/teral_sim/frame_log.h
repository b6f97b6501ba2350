#pragma once
// The simulator's frame log: every frame heard or sent, with a time stamp.
//
// One record per line of text, so tests (C++ or Python) read it back:
//
//     <seconds since start, 6 decimals> <KIND> <hex bytes or -> [| note]
//     0.012345 RX 01 06 00 01 00 01 5E
//     0.016020 TX 01 05 02 00 00 xx
//     0.020001 DROP FF 13
//     0.500000 NOTE - | линия закрыта
//
// RX: a request with a good checksum; TX: bytes written to the line (after
// faults); DROP: bytes thrown away while resynchronising; NOTE: what the
// simulator did without a frame (a silent device, a fault, a reopen). The
// bytes of key proposals and their echoes never appear in clear: they are
// shown as "**".
//
// The log keeps the last `capacity` records in memory for in-process tests
// (waitFor) and optionally appends each line to a file, flushed per line.
// All members may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace teral_sim {

enum class FrameKind { Rx, Tx, Drop, Note };

std::string_view frameKindName(FrameKind kind) noexcept;

struct FrameRecord {
    std::chrono::microseconds at{0};  // since the simulator started
    FrameKind kind = FrameKind::Note;
    std::vector<std::uint8_t> bytes;
    std::string note;
    std::uint64_t seq = 0;            // 1, 2, ... over the life of the log
};

// "01 06 00 01" (upper case, one space).
std::string hexBytes(std::span<const std::uint8_t> bytes);

// The text line of a record (no newline). `redact` hides positions from the
// given index on (0-based) as "**".
std::string formatFrameRecord(const FrameRecord& record, std::size_t redactFrom = SIZE_MAX);

// Reads a line written by formatFrameRecord; nothing for a line that is not
// one (a header, a damaged line). Redacted bytes read as 0.
std::optional<FrameRecord> parseFrameRecord(std::string_view line);

class FrameLog {
public:
    using Clock = std::chrono::steady_clock;

    explicit FrameLog(std::size_t capacity = 8192);

    // Appends lines to `file` from now on (created when missing); false and
    // `error` when it cannot be opened.
    bool openFile(const std::filesystem::path& file, std::string& error);
    // Also echo each line to standard error.
    void setEcho(bool echo);

    Clock::time_point start() const noexcept { return start_; }

    // `redactFrom`: hide the bytes from that 0-based index on in the text.
    void add(FrameKind kind, std::span<const std::uint8_t> bytes, std::string note = {},
             std::size_t redactFrom = SIZE_MAX);
    void note(std::string text) { add(FrameKind::Note, {}, std::move(text)); }

    std::vector<FrameRecord> snapshot() const;
    // Records with seq > `afterSeq`.
    std::vector<FrameRecord> since(std::uint64_t afterSeq) const;
    std::uint64_t lastSeq() const;

    // Waits until `pred` holds for the records after `afterSeq`, or the
    // deadline passes; returns whether it held. `pred` runs under the log's
    // lock: it must not call the log or the simulator.
    bool waitFor(std::uint64_t afterSeq, const std::function<bool(const std::vector<FrameRecord>&)>& pred,
                 Clock::time_point deadline) const;

private:
    const Clock::time_point start_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<FrameRecord> records_;
    std::uint64_t seq_ = 0;
    std::ofstream file_;
    bool echo_ = false;
};

}  // namespace teral_sim
