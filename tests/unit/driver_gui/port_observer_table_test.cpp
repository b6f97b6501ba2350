// The rows of a port observer window without widgets: filters, Hex/Dec,
// the answer's row, pause, clean-up and clearing.
#include "driver/gui/port_observer_table.h"

#include <gtest/gtest.h>

namespace {

using driver_gui::PortObserverTable;
using Col = driver_gui::ObserverColumn;

const auto kWhen = std::chrono::system_clock::now();

driver::TzPortObsRec obsRequest(int port, std::uint32_t index, int addr = 1, int func = 3, int reg = 10) {
    driver::TzPortObsRec r;
    r.Port = port;
    r.Index = index;
    r.Addr = addr;
    r.Func = func;
    r.Reg = reg;
    r.Cmd = {1, 3, 0, 10};
    r.Name = "Давление";
    return r;
}

// An answer is matched by its port and index only, so the address, function and register stay
// unset; its Cmd bytes 1, 3, 2, 0, 16 show as 01.03.02.00.10 in Hex.
driver::TzPortObsRec obsAnswer(int port, std::uint32_t index, std::string value) {
    driver::TzPortObsRec r;
    r.Port = port;
    r.Index = index;
    r.Cmd = {1, 3, 2, 0, 16};
    r.Value = std::move(value);
    return r;
}

// rowCount() includes the blank row that a new or cleared table keeps, so only rows flagged used
// say whether a request was stored.
std::size_t usedRows(const PortObserverTable& t) {
    std::size_t n = 0;
    for (const auto& r : t.rows()) n += r.used ? 1 : 0;
    return n;
}

// The case labels read a port position of 1 as COM2 and a function position of 2 as function 03h,
// so both positions count from zero.
TEST(ObserverTable, FiltersDecideWhichRequestsAddRows) {
    struct Case {
        const char* what;
        driver_gui::ObserverFilters f;
        driver::TzPortObsRec rec;
        bool added;
    } cases[] = {
        {"port filter on COM2, request on COM1", {true, true, 1}, obsRequest(1, 1), false},
        {"port filter on COM2, request on COM2", {true, true, 1}, obsRequest(2, 1), true},
        {"master off lets everything through", {false, true, 1}, obsRequest(1, 1), true},
        {"port filter off", {true, false, 1}, obsRequest(1, 1), true},
        {"address filter 5, address 4", {true, false, 0, true, 5}, obsRequest(1, 1, 4), false},
        {"address filter 5, address 5", {true, false, 0, true, 5}, obsRequest(1, 1, 5), true},
        {"function 03h, function 4", {true, false, 0, false, 0, true, 2}, obsRequest(1, 1, 1, 4), false},
        {"function 03h, function 3", {true, false, 0, false, 0, true, 2}, obsRequest(1, 1, 1, 3), true},
        {"register 11, register 10", {true, false, 0, false, 0, false, 0, true, 11}, obsRequest(1, 1), false},
        {"register 10, register 10", {true, false, 0, false, 0, false, 0, true, 10}, obsRequest(1, 1), true},
    };
    for (const Case& c : cases) {
        // A fresh table on COM2 for each case, so a row left by an earlier case cannot answer a
        // later one.
        PortObserverTable t(2);
        t.filters() = c.f;
        // Change::None is the only result that means the filters turned the request away.
        EXPECT_EQ(t.request(c.rec, 0, kWhen) != PortObserverTable::Change::None, c.added) << c.what;
        // The answer of a request that added no row is ignored too.
        EXPECT_EQ(t.answer(obsAnswer(c.rec.Port, 1, "16"), 5) >= 0, c.added) << c.what;
    }
}

TEST(ObserverTable, RowTextsHexDecAndTheAnswer) {
    PortObserverTable t(1);
    ASSERT_EQ(t.rowCount(), 1u);  // one blank row, reused by the first request
    // The first request fills the blank row instead of appending, so the row count stays 1 and the
    // result is ReusedFirst.
    EXPECT_EQ(t.request(obsRequest(1, 7), 1000, kWhen), PortObserverTable::Change::ReusedFirst);
    ASSERT_EQ(t.rowCount(), 1u);
    const auto& row = t.rows().front();
    EXPECT_EQ(row.cells[Col::colIndex], "7");
    EXPECT_EQ(row.cells[Col::colPort], "COM1");
    EXPECT_EQ(row.cells[Col::colRegister], "10");
    EXPECT_EQ(row.cells[Col::colFunction], "3");
    EXPECT_EQ(row.cells[Col::colName], "Давление");
    EXPECT_EQ(row.cells[Col::colRequest], "01.03.00.0A");
    // The clock's value varies, so only the length of the time cell is compared, 19 characters.
    EXPECT_EQ(row.cells[Col::colTime].size(), std::string("dd.mm.yyyy hh:nn:ss").size());
    // The answer's time minus the request's time gives the timeout, 1042 - 1000 = 42 ms; the
    // result is the answered row's index, 0.
    EXPECT_EQ(t.answer(obsAnswer(1, 7, "16"), 1042), 0);
    EXPECT_EQ(row.cells[Col::colTimeout], "42 мс");
    EXPECT_EQ(row.cells[Col::colValue], "16");
    EXPECT_EQ(row.cells[Col::colAnswer], "01.03.02.00.10");
    // Switching notation rewrites the rows already shown: 0A becomes 10 and the answer's 10
    // becomes 16.
    t.setHex(false);
    EXPECT_EQ(row.cells[Col::colRequest], "01.03.00.10");
    EXPECT_EQ(row.cells[Col::colAnswer], "01.03.02.00.16");
    t.setHex(true);
    EXPECT_EQ(row.cells[Col::colRequest], "01.03.00.0A");
    // A new row is written in the notation chosen now.
    t.setHex(false);
    t.request(obsRequest(1, 8), 2000, kWhen);
    EXPECT_EQ(t.rows().back().cells[Col::colRequest], "01.03.00.10");
    // A zero byte is written as 00, while 255 and 100 keep their three digits.
    EXPECT_EQ(PortObserverTable::decText({255, 0, 100}), "255.00.100");
}

TEST(ObserverTable, AnAnswerFindsItsOwnPortsNewestUnansweredRow) {
    PortObserverTable t(1);
    t.filters().master = false;  // two ports in one window
    t.request(obsRequest(1, 3), 0, kWhen);  // row 0: an older run of COM1
    t.answer(obsAnswer(1, 3, "1"), 10);
    t.request(obsRequest(2, 3), 20, kWhen);  // row 1: COM2, same identifier
    t.request(obsRequest(1, 3), 30, kWhen);  // row 2: COM1 again (a new free port)
    // Rows 0 and 2 both hold COM1 with index 3; row 0 is answered, so the newest unanswered one,
    // row 2, takes it and its index is returned.
    EXPECT_EQ(t.answer(obsAnswer(1, 3, "2"), 40), 2);
    EXPECT_EQ(t.rows()[2].cells[Col::colValue], "2");
    EXPECT_EQ(t.rows()[1].cells[Col::colValue], "");
    EXPECT_EQ(t.rows()[0].cells[Col::colValue], "1");
    // COM2's answer skips the newer row 2 because the port must match, landing on row 1.
    EXPECT_EQ(t.answer(obsAnswer(2, 3, "3"), 50), 1);
    // Every row answered: one more answer finds nothing.
    EXPECT_EQ(t.answer(obsAnswer(1, 3, "4"), 60), -1);
}

TEST(ObserverTable, PauseIgnoresRequestsAndClearLeavesOneBlankRow) {
    PortObserverTable t(1);
    t.setPaused(true);
    // While paused, no row is filled, not even the blank one.
    EXPECT_EQ(t.request(obsRequest(1, 1), 0, kWhen), PortObserverTable::Change::None);
    EXPECT_EQ(usedRows(t), 0u);
    t.setPaused(false);
    t.request(obsRequest(1, 1), 0, kWhen);
    t.request(obsRequest(1, 2), 0, kWhen);
    // The first request reused the blank row and the second appended one.
    EXPECT_EQ(t.rowCount(), 2u);
    t.clear();
    EXPECT_EQ(t.rowCount(), 1u);
    EXPECT_EQ(usedRows(t), 0u);
    // After clear() no row holds index 2, so its answer finds nothing and returns -1.
    EXPECT_EQ(t.answer(obsAnswer(1, 2, "5"), 1), -1);
}

TEST(ObserverTable, CleanUpAtBothLimitsAndAnAnswerAfterItIsIgnored) {
    struct Case {
        bool autoLimit;
        std::size_t limit, drop;
    } cases[] = {{true, 2000, 1000}, {false, 10000, 5000}};
    for (const Case& c : cases) {
        PortObserverTable t(1);
        t.setAutoLimit(c.autoLimit);
        // The first request reuses the blank row, so after the loop the table holds exactly
        // `limit` rows.
        for (std::uint32_t i = 1; i <= c.limit; ++i) t.request(obsRequest(1, i), 0, kWhen);
        EXPECT_EQ(t.cleanUp(), 0u) << c.limit;  // at the limit: nothing goes
        t.request(obsRequest(1, static_cast<std::uint32_t>(c.limit + 1)), 0, kWhen);
        // One row past the limit drops the oldest `drop` rows: with 2000 and 1000, 2001 - 1000 =
        // 1001 rows stay and the front row's index is 1001.
        EXPECT_EQ(t.cleanUp(), c.drop) << c.limit;
        EXPECT_EQ(t.rowCount(), c.limit + 1 - c.drop) << c.limit;
        EXPECT_EQ(t.rows().front().cells[Col::colIndex], std::to_string(c.drop + 1)) << c.limit;
        // The answer of a row cleaned away finds nothing.
        EXPECT_EQ(t.answer(obsAnswer(1, 1, "9"), 1), -1) << c.limit;
        // The new front row, index drop + 1, is still unanswered, so its answer is found.
        EXPECT_GE(t.answer(obsAnswer(1, static_cast<std::uint32_t>(c.drop + 1), "9"), 1), 0) << c.limit;
    }
}

TEST(ObserverTable, ChoosingAPortRetargetsTheWindow) {
    PortObserverTable t(3);
    EXPECT_EQ(t.title(), "Наблюдение за линией COM3");
    // Port 3 sits at position 2 of the port list, since positions count from zero.
    EXPECT_EQ(t.filters().portPos, 2);
    // choosePort takes a list position: 127 picks COM128 and retitles the window.
    t.choosePort(127);
    EXPECT_EQ(t.port(), 128);
    EXPECT_EQ(t.title(), "Наблюдение за линией COM128");
    // Position 128 lies past the list's end, so the port stays COM128.
    t.choosePort(128);  // past the list: nothing
    EXPECT_EQ(t.port(), 128);
    EXPECT_EQ(driver_gui::kObserverHeaders[0], std::string("##"));
    EXPECT_EQ(driver_gui::kObserverWidths[7], 200);
}

}  // namespace
