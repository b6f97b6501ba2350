#pragma once
// PortObserverTable: the rows of one "Наблюдение за линией" window, without
// widgets. The window (TfrmPortObserver) shows them through a Qt table
// model; tests drive this class alone.
//
// A request report that passes the filters (and the pause) adds a row:
// identifier, time "dd.mm.yyyy hh:nn:ss", "COM" + port, register, function,
// name, and the frame as "01.03.00.0A" (Hex) or "01.03.00.10" (Dec). Both
// texts are kept in the row's TzRowTick, so switching Hex/Dec rewrites every
// row. An answer report fills "Таймаут" (ms since the request + " мс"),
// "Значение" and "Ответ" of its request's row.
//
// Which row an answer belongs to: the newest row of the same port and
// identifier that has no answer yet. The identifiers count per free port
// and start again with each new one, so the first row from the top with the
// identifier could be another port's or an older run's. An answer whose
// row is gone (cleared, cleaned up) or was never added is ignored.
//
// Main thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "driver/core/port_observers.h"

namespace driver_gui {

struct TzRowTick {
    std::int64_t TickCount = 0;  // ms, steady, of the request
    std::string RequestHex, RequestDec, AnswerHex, AnswerDec, Name;
};

inline constexpr int kObserverColumns = 10;
// Headers and widths (pixels) of the ten columns.
extern const std::array<const char*, kObserverColumns> kObserverHeaders;
extern const std::array<int, kObserverColumns> kObserverWidths;
// The function filter's list; position + 1 is the function code.
extern const std::array<const char*, 6> kObserverFunctions;
inline constexpr int kObserverPorts = 128;  // "COM1".."COM128"

enum ObserverColumn {
    colIndex, colTime, colPort, colRegister, colFunction, colTimeout, colValue, colName, colRequest, colAnswer
};

struct ObserverRow {
    std::array<std::string, kObserverColumns> cells;
    TzRowTick tick;
    int port = 0;
    std::uint32_t index = 0;
    bool used = false;      // an empty row is the blank one of a cleared table
    bool answered = false;
};

struct ObserverFilters {
    bool master = true;
    bool portOn = true;
    int portPos = 0;  // COM = portPos + 1
    bool addrOn = false;
    int addr = 0;     // 0..256
    bool funcOn = false;
    int funcPos = 0;  // function = funcPos + 1
    bool regOn = false;
    int reg = 0;      // 0..65535
};

class PortObserverTable {
public:
    // Auto clean-up: with Автолимит above 2000 rows the 1000 oldest go,
    // without it above 10000 rows 5000 go.
    static constexpr std::size_t kAutoLimitAbove = 2000, kAutoLimitDrop = 1000;
    static constexpr std::size_t kLimitAbove = 10000, kLimitDrop = 5000;

    // The window observes `port`; the port filter starts on it.
    explicit PortObserverTable(int port = 1);

    // What a report did to the rows.
    enum class Change { None, Appended, ReusedFirst, Updated };
    // `tickMs` is a steady millisecond count, `now` the wall time shown.
    Change request(const driver::TzPortObsRec& rec, std::int64_t tickMs,
                   std::chrono::system_clock::time_point now);
    // The row changed, or -1.
    int answer(const driver::TzPortObsRec& rec, std::int64_t tickMs);

    // "Очистить": one blank row.
    void clear();
    // The clean-up timer's pass; the number of rows removed from the top.
    std::size_t cleanUp();

    void setHex(bool hex);
    bool hex() const noexcept { return hex_; }
    void setPaused(bool paused) noexcept { paused_ = paused; }
    bool paused() const noexcept { return paused_; }
    void setAutoLimit(bool on) noexcept { autoLimit_ = on; }
    bool autoLimit() const noexcept { return autoLimit_; }

    ObserverFilters& filters() noexcept { return filters_; }
    const ObserverFilters& filters() const noexcept { return filters_; }
    // The port list's choice: the filter's port and the window's port.
    void choosePort(int listPosition);
    int port() const noexcept { return port_; }
    // "Наблюдение за линией COM" + port.
    std::string title() const;

    const std::deque<ObserverRow>& rows() const noexcept { return rows_; }
    std::size_t rowCount() const noexcept { return rows_.size(); }

    // "01.03.00.0A" and "01.03.00.10".
    static std::string hexText(const std::vector<std::uint8_t>& bytes);
    static std::string decText(const std::vector<std::uint8_t>& bytes);

private:
    bool passes(const driver::TzPortObsRec& rec) const;

    std::deque<ObserverRow> rows_;
    ObserverFilters filters_;
    int port_;
    bool hex_ = true;
    bool paused_ = false;
    bool autoLimit_ = true;
};

}  // namespace driver_gui
