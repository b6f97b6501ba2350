/*
 * Defines the value table and the record type of the line time-out settings, plus helpers for port
 * names and address lists. valueFields() pairs each store value name and JSON member with a member
 * pointer (integer or string), so the reading, writing and import code loops over one table
 * instead of naming each value. A TRSSetting keeps its live values and address list next to a
 * snapshot: StoreData copies live to snapshot, and RestoreData copies the snapshot back and clears
 * FChanged. portNumberOfName, through parseDecimal, decides which names count as PORT<n> records.
 */
#include "settings/rs_setting.h"

#include <algorithm>
#include <charconv>

#include "platform/ascii_text.h"
#include "platform/ipv4_address.h"

namespace settings {

namespace {

using R = TComPortRegInfo;

// A decimal number without sign or leading zeros, within [min, max].
bool parseDecimal(std::string_view text, std::uint64_t min, std::uint64_t max, std::uint64_t& out) {
    // Ten digits covers kMaxNumber (2147483647) and keeps from_chars far from overflowing the
    // 64-bit value; "0" passes, "007" fails on the next check.
    if (text.empty() || text.size() > 10) return false;
    if (text.size() > 1 && text.front() == '0') return false;
    std::uint64_t v = 0;
    // from_chars takes no sign or spaces, and `end` must reach the text's end, so "12a" parses 12
    // but is rejected.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    // Example: portNumberOfName passes min 1, so "PORT0" parses v = 0, which is below min, and the
    // name yields 0.
    if (v < min || v > max) return false;
    out = v;
    return true;
}

}  // namespace

// Built once on the first call; the 19 in the type must match the entry count. FSmartPI has no
// entry and is handled on its own by the callers.
const std::array<ValueField, 19>& valueFields() {
    static const std::array<ValueField, 19> fields{{
        {"CmdIntervalTimeout", "FCmdIntervalTimeout", &R::FCmdIntervalTimeout, nullptr,
         "[CmdIntervalTimeout] - Интервальный таймаут для команд"},
        {"CmdTimeOutConstant", "FCmdTimeOutConstant", &R::FCmdTimeOutConstant, nullptr,
         "[CmdTimeOutConstant] - Таймаут ожидания команд"},
        {"CmdTimeoutMultiplier", "FCmdTimeoutMultiplier", &R::FCmdTimeoutMultiplier, nullptr,
         "[CmdTimeoutMultiplier] - Таймаут передачи одного байта в команде"},
        {"ConfirmationTimeOut", "FConfirmationTimeOut", &R::FConfirmationTimeOut, nullptr,
         "[ConfirmationTimeOut] - Пауза между посылкой квитанции"},
        {"IntervalTimeout", "FIntervalTimeout", &R::FIntervalTimeout, nullptr,
         "[IntervalTimeout] - Интервальный таймаут для запросов "},
        {"LOOPINTERFACE", "FLOOPINTERFACE", nullptr, &R::FLOOPINTERFACE,
         "[LOOPINTERFACE] - Тип протокола"},
        {"PI", "FPI", nullptr, &R::FPI, "[PI] - Тип ПИ "},
        {"StartTimeout", "FStartTimeOut", &R::FStartTimeOut, nullptr,
         "[StartTimeOut]  - Пауза между запросами "},
        {"StopBits", "FStopBits", &R::FStopBits, nullptr, "[StopBits] - Стоповый бит"},
        {"PortBaud", "FPortBaud", &R::FPortBaud, nullptr, "[PortBaud] - Скорость порта"},
        {"TailInUS", "FTailInUS", &R::FTailInUS, nullptr,
         "[TailInUs] - Калибровочный коэффициент (невидимый)"},
        {"TimeOutConstant", "FTimeOutConstantant", &R::FTimeOutConstantant, nullptr,
         "[TimeOutConstantant] - Таймаут ожидания запроса "},
        {"TimeoutMultiplier", "FTimeoutMultiplier", &R::FTimeoutMultiplier, nullptr,
         "[TimeoutMultiplier] - Таймаут передачи одного байта в запросе"},
        {"TotalWriteConstant", "FTotalWriteConstant", &R::FTotalWriteConstant, nullptr,
         "[TotalWriteConstant] - Таймаут на запись данных запроса"},
        {"CmdTotalWriteConstant", "FCmdTotalWriteConstant", &R::FCmdTotalWriteConstant, nullptr,
         "[CmdTotalWriteConstant] - Таймаут на запись данных команды"},
        {"PauseFromSession", "FPauseFromSession", &R::FPauseFromSession, nullptr,
         "[PauseFromSession] - Пауза между командами и запросами"},
        {"PauseTotalCommand", "FPauseTotalCommand", &R::FPauseTotalCommand, nullptr,
         "[PauseTotalCommand] - Пауза после общей команды"},
        {"WorkType", "FWorkType", nullptr, &R::FWorkType,
         "[WORKTYPE]  - Устройство организации обмена с приборами"},
        {"ETHWAITTIME", "FETHWAITTIME", &R::FETHWAITTIME, nullptr,
         "[ETHWAITTIME] - Таймаут передачи по локальной сети "},
    }};
    return fields;
}

// FPortNum is declared before Name, so it is initialized first and reads `name` before Name moves
// it away.
TRSSetting::TRSSetting(std::string name) : FPortNum(portNumberOfName(name)), Name(std::move(name)) {
    // The snapshot starts equal to the defaults, so RestoreData on a fresh record returns it to
    // defaults.
    StoreData();
}

void TRSSetting::SetToDefault() {
    // Only the live values and list are reset; the snapshot and FChanged keep what they were.
    values = TComPortRegInfo{};
    FIPList.clear();
}

bool TRSSetting::AddIPAndPort(std::string_view ip, std::uint32_t port) {
    std::string entry = std::string(ip) + ":" + std::to_string(port);
    if (!isIpv4AndPort(entry)) return false;
    if (std::find(FIPList.begin(), FIPList.end(), entry) != FIPList.end()) return false;
    FIPList.push_back(std::move(entry));
    return true;
}

void TRSSetting::StoreData() {
    FComPortStoredRegInfo = values;
    FIPListStored = FIPList;
}

// Besides copying back, clears FChanged, so an undone record no longer counts as edited.
void TRSSetting::RestoreData() {
    values = FComPortStoredRegInfo;
    FIPList = FIPListStored;
    FChanged = false;
}

std::string TRSSetting::keyPath() const {
    // The general record's path is the base key itself; "PORT3" gives the base key plus "\PORT3".
    return isGeneral() ? std::string(kBaseKey) : std::string(kBaseKey) + "\\" + Name;
}

int portNumberOfName(std::string_view name) {
    // At least five characters means at least one character after the prefix; "port12" gives 12,
    // "PORT012" gives 0 (leading zero).
    if (name.size() < 5 || !platform::istartsWith(name, "PORT")) return 0;
    std::uint64_t n = 0;
    if (!parseDecimal(name.substr(4), 1, kMaxNumber, n)) return 0;
    // n is at most kMaxNumber, which fits in an int.
    return static_cast<int>(n);
}

bool isIpv4AndPort(std::string_view text) { return platform::parseIpv4AndPort(text).has_value(); }

void ListsAddingDupIgnore(std::vector<std::string>& dest, const std::vector<std::string>& adding) {
    // Each accepted entry is in `dest` before the next is checked, so repeats inside `adding` are
    // also added once; order is kept.
    for (const auto& entry : adding) {
        if (std::find(dest.begin(), dest.end(), entry) == dest.end()) dest.push_back(entry);
    }
}

}  // namespace settings
