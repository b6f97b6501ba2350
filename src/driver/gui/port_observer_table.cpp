/*
 * Turns request and answer reports into display rows with no widgets involved. request() checks
 * the pause and the filters, formats each cell once, and then either fills the blank row that
 * clear() leaves or appends a new row. answer() searches back from the newest row and fills in
 * timing, value and answer in place. cleanUp() trims from the oldest end, so row positions shift
 * after it.
 */
#include "driver/gui/port_observer_table.h"

#include <cstdio>
#include <ctime>

namespace driver_gui {

const std::array<const char*, kObserverColumns> kObserverHeaders = {
    "##", "Время", "Порт", "Регистр", "Ф-ция", "Таймаут", "Значение", "Название", "Запрос", "Ответ"};
const std::array<int, kObserverColumns> kObserverWidths = {30, 120, 50, 55, 40, 55, 60, 200, 140, 140};
const std::array<const char*, 6> kObserverFunctions = {
    "01h  Read Coils",           "02h  Read Discrete Inputs", "03h  Read Holding Registers",
    "04h  Read Input Registers", "05h  Write Single Coil",     "06h  Write Single Register"};

namespace {

// Formats local wall time as day.month.year hour:min:sec. tm_mon counts from 0 and tm_year from
// 1900, hence the +1 and the +1900.
std::string timeText(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace

// A port outside 1..128 leaves the port filter at position 0 (COM1). clear() then creates the
// single blank row that every new table starts with.
PortObserverTable::PortObserverTable(int port) : port_(port) {
    if (port >= 1 && port <= kObserverPorts) filters_.portPos = port - 1;
    clear();
}

// Each byte becomes its high-nibble digit then its low-nibble digit, so every byte takes exactly
// two characters. An empty frame gives an empty string.
std::string PortObserverTable::hexText(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += '.';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

// Only bytes below 10 get a leading zero, so widths vary: 3 gives "03", 10 gives "10", 255 gives
// "255".
std::string PortObserverTable::decText(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += '.';
        if (bytes[i] < 10) out += '0';
        out += std::to_string(bytes[i]);
    }
    return out;
}

void PortObserverTable::choosePort(int listPosition) {
    if (listPosition < 0 || listPosition >= kObserverPorts) return;
    filters_.portPos = listPosition;
    port_ = listPosition + 1;
}

std::string PortObserverTable::title() const { return "Наблюдение за линией COM" + std::to_string(port_); }

bool PortObserverTable::passes(const driver::TzPortObsRec& rec) const {
    // With the master filter off, every report passes whatever the other switches say. Otherwise
    // each enabled filter must match: for example, function list position 2 admits only function
    // code 3.
    if (!filters_.master) return true;
    if (filters_.portOn && rec.Port != filters_.portPos + 1) return false;
    if (filters_.addrOn && rec.Addr != filters_.addr) return false;
    if (filters_.funcOn && rec.Func != filters_.funcPos + 1) return false;
    if (filters_.regOn && rec.Reg != filters_.reg) return false;
    return true;
}

PortObserverTable::Change PortObserverTable::request(const driver::TzPortObsRec& rec, std::int64_t tickMs,
                                                     std::chrono::system_clock::time_point now) {
    // A paused or filtered-out request leaves no row, so its answer later finds nothing to fill.
    if (paused_ || !passes(rec)) return Change::None;
    ObserverRow row;
    row.used = true;
    row.port = rec.Port;
    row.index = rec.Index;
    row.tick.TickCount = tickMs;
    row.tick.RequestHex = hexText(rec.Cmd);
    row.tick.RequestDec = decText(rec.Cmd);
    row.tick.Name = rec.Name;
    row.cells[colIndex] = std::to_string(rec.Index);
    row.cells[colTime] = timeText(now);
    row.cells[colPort] = "COM" + std::to_string(rec.Port);
    row.cells[colRegister] = std::to_string(rec.Reg);
    row.cells[colFunction] = std::to_string(rec.Func);
    row.cells[colName] = rec.Name;
    row.cells[colRequest] = hex_ ? row.tick.RequestHex : row.tick.RequestDec;
    // The blank row from clear() is overwritten rather than left above the first real row. The
    // caller must then refresh row 0 instead of inserting a row.
    if (rows_.size() == 1 && !rows_.front().used) {
        rows_.front() = std::move(row);
        return Change::ReusedFirst;
    }
    rows_.push_back(std::move(row));
    return Change::Appended;
}

int PortObserverTable::answer(const driver::TzPortObsRec& rec, std::int64_t tickMs) {
    // Walks from the last row down. The i-- > 0 test also stops at once on an empty deque, with no
    // unsigned wrap.
    for (std::size_t i = rows_.size(); i-- > 0;) {
        ObserverRow& row = rows_[i];
        if (!row.used || row.answered || row.port != rec.Port || row.index != rec.Index) continue;
        row.answered = true;
        row.tick.AnswerHex = hexText(rec.Cmd);
        row.tick.AnswerDec = decText(rec.Cmd);
        // A tick earlier than the request's shows as 0 ms. Otherwise a request at tick 1000
        // answered at 1045 gives "45 мс".
        const std::int64_t ms = tickMs >= row.tick.TickCount ? tickMs - row.tick.TickCount : 0;
        row.cells[colTimeout] = std::to_string(ms) + " мс";
        row.cells[colValue] = rec.Value;
        row.cells[colAnswer] = hex_ ? row.tick.AnswerHex : row.tick.AnswerDec;
        return static_cast<int>(i);
    }
    return -1;
}

void PortObserverTable::clear() {
    rows_.clear();
    rows_.emplace_back();
}

std::size_t PortObserverTable::cleanUp() {
    // With Автолимит on, 2000 rows stay untouched, while 2001 rows lose the 1000 oldest and keep
    // 1001. The drop count is always below the threshold, so the erased range stays inside the
    // deque.
    const std::size_t above = autoLimit_ ? kAutoLimitAbove : kLimitAbove;
    const std::size_t drop = autoLimit_ ? kAutoLimitDrop : kLimitDrop;
    if (rows_.size() <= above) return 0;
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(drop));
    return drop;
}

void PortObserverTable::setHex(bool hex) {
    // Rewrites the shown texts from the stored ones. The blank row is skipped, and an unanswered
    // row keeps its empty answer cell.
    hex_ = hex;
    for (ObserverRow& row : rows_) {
        if (!row.used) continue;
        row.cells[colRequest] = hex ? row.tick.RequestHex : row.tick.RequestDec;
        if (row.answered) row.cells[colAnswer] = hex ? row.tick.AnswerHex : row.tick.AnswerDec;
    }
}

}  // namespace driver_gui
