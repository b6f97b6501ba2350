/*
 * Formats, parses and stores frame records. FrameLog::add() stamps each record with microseconds
 * since construction and the next sequence number, writes its text line to the file and to
 * standard error when those are on, and keeps it in a deque that drops the oldest record beyond
 * capacity. Readers copy records under the same mutex, and waitFor() sleeps on a condition
 * variable that add() signals after each record.
 */
#include "teral_sim/frame_log.h"

#include <charconv>
#include <cstdio>
#include <iostream>

namespace teral_sim {

std::string_view frameKindName(FrameKind kind) noexcept {
    switch (kind) {
    case FrameKind::Rx: return "RX";
    case FrameKind::Tx: return "TX";
    case FrameKind::Drop: return "DROP";
    case FrameKind::Note: return "NOTE";
    }
    return "?";
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) s += ' ';
        // High nibble first, then low: 0x5E gives "5E".
        s += kDigits[bytes[i] >> 4];
        s += kDigits[bytes[i] & 0x0F];
    }
    return s;
}

std::string formatFrameRecord(const FrameRecord& record, std::size_t redactFrom) {
    char stamp[32];
    // Whole seconds and a six-digit fraction: 12345 µs gives "0.012345".
    const auto us = record.at.count();
    std::snprintf(stamp, sizeof stamp, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    std::string line = stamp;
    line += ' ';
    line += frameKindName(record.kind);
    line += ' ';
    if (record.bytes.empty()) {
        line += '-';
    } else if (redactFrom >= record.bytes.size()) {
        line += hexBytes(record.bytes);
    } else {
        line += hexBytes(std::span<const std::uint8_t>(record.bytes.data(), redactFrom));
        // Each hidden byte becomes "**", preceded by a space unless it is the first byte, so
        // redactFrom 0 starts the field with "**".
        for (std::size_t i = redactFrom; i < record.bytes.size(); ++i) line += i ? " **" : "**";
    }
    if (!record.note.empty()) {
        line += " | ";
        line += record.note;
    }
    return line;
}

std::optional<FrameRecord> parseFrameRecord(std::string_view line) {
    FrameRecord r;
    // Takes the text up to the next space; two spaces in a row yield an empty word, which the loop
    // below skips.
    auto word = [&line]() -> std::string_view {
        const auto sp = line.find(' ');
        const std::string_view w = line.substr(0, sp);
        line = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
        return w;
    };
    const std::string_view stamp = word();
    const auto dot = stamp.find('.');
    // Exactly six fraction digits are required, as formatFrameRecord writes them.
    if (dot == std::string_view::npos || stamp.size() - dot - 1 != 6) return std::nullopt;
    long long sec = 0, micro = 0;
    if (std::from_chars(stamp.data(), stamp.data() + dot, sec).ptr != stamp.data() + dot) return std::nullopt;
    if (std::from_chars(stamp.data() + dot + 1, stamp.data() + stamp.size(), micro).ptr !=
        stamp.data() + stamp.size())
        return std::nullopt;
    r.at = std::chrono::microseconds(sec * 1000000 + micro);
    const std::string_view kind = word();
    if (kind == "RX") r.kind = FrameKind::Rx;
    else if (kind == "TX") r.kind = FrameKind::Tx;
    else if (kind == "DROP") r.kind = FrameKind::Drop;
    else if (kind == "NOTE") r.kind = FrameKind::Note;
    else return std::nullopt;
    while (!line.empty()) {
        // The note starts at the first "| " met where a byte would be; everything after it, spaces
        // included, is the note.
        if (line.starts_with("| ")) {
            r.note = std::string(line.substr(2));
            break;
        }
        const std::string_view w = word();
        // "-" stands for an empty byte list.
        if (w == "-" || w.empty()) continue;
        if (w == "**") {
            // A redacted byte comes back as 0, so the record keeps its length but not its values.
            r.bytes.push_back(0);
            continue;
        }
        unsigned v = 0;
        // Each byte must be exactly two hex digits; anything else rejects the whole line.
        if (w.size() != 2 || std::from_chars(w.data(), w.data() + 2, v, 16).ptr != w.data() + 2) return std::nullopt;
        r.bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return r;
}

// A capacity of 0 is raised to 1, so the latest record is always kept.
FrameLog::FrameLog(std::size_t capacity) : start_(Clock::now()), capacity_(capacity ? capacity : 1) {}

bool FrameLog::openFile(const std::filesystem::path& file, std::string& error) {
    std::lock_guard lock(mutex_);
    // The stream's state is cleared so an earlier failure does not make the new open look failed.
    file_.close();
    file_.clear();
    file_.open(file, std::ios::out | std::ios::app);
    if (!file_) {
        error = file.string() + ": журнал кадров не открывается";
        return false;
    }
    return true;
}

void FrameLog::setEcho(bool echo) {
    std::lock_guard lock(mutex_);
    echo_ = echo;
}

void FrameLog::add(FrameKind kind, std::span<const std::uint8_t> bytes, std::string note, std::size_t redactFrom) {
    FrameRecord r;
    r.at = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_);
    r.kind = kind;
    r.bytes.assign(bytes.begin(), bytes.end());
    r.note = std::move(note);
    {
        std::lock_guard lock(mutex_);
        // The number is taken under the lock, so file lines and sequence numbers follow the same
        // order.
        r.seq = ++seq_;
        if (file_.is_open() || echo_) {
            const std::string line = formatFrameRecord(r, redactFrom);
            if (file_.is_open()) file_ << line << '\n' << std::flush;
            if (echo_) std::cerr << line << '\n';
        }
        // In memory the bytes of a redacted record are hidden as well.
        for (std::size_t i = redactFrom; i < r.bytes.size(); ++i) r.bytes[i] = 0;
        records_.push_back(std::move(r));
        while (records_.size() > capacity_) records_.pop_front();
    }
    // Waiters are woken after the lock is released.
    changed_.notify_all();
}

std::vector<FrameRecord> FrameLog::snapshot() const {
    std::lock_guard lock(mutex_);
    return {records_.begin(), records_.end()};
}

std::vector<FrameRecord> FrameLog::since(std::uint64_t afterSeq) const {
    std::lock_guard lock(mutex_);
    std::vector<FrameRecord> out;
    for (const auto& r : records_)
        if (r.seq > afterSeq) out.push_back(r);
    return out;
}

std::uint64_t FrameLog::lastSeq() const {
    std::lock_guard lock(mutex_);
    return seq_;
}

bool FrameLog::waitFor(std::uint64_t afterSeq, const std::function<bool(const std::vector<FrameRecord>&)>& pred,
                       Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    while (true) {
        // The list is rebuilt on every wake-up, and holds only records still in memory: older ones
        // dropped for capacity are not seen.
        std::vector<FrameRecord> recent;
        for (const auto& r : records_)
            if (r.seq > afterSeq) recent.push_back(r);
        if (pred(recent)) return true;
        // On timeout pred is tried once more on a fresh list, so a record added right at the
        // deadline still counts.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            recent.clear();
            for (const auto& r : records_)
                if (r.seq > afterSeq) recent.push_back(r);
            return pred(recent);
        }
    }
}

}  // namespace teral_sim
