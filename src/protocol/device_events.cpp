/*
 * Checks the date and time an event carries against the local clock, and keeps a list of devices
 * waiting for a key-code reading. Every list member holds the one mutex for its whole run, so
 * lookups by address or by Index see a consistent list from both the owner's thread and the loop's
 * thread. Two small helpers decide which event codes finish a waiting reading and extract the
 * key-code bytes from a direct event.
 */
#include "protocol/device_events.h"

#include <ctime>

namespace protocol {

namespace {

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysIn(int month, int year) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Callers must pass a month of 1..12. In CheckCorrectDateTime the month is tested earlier in
    // the || chain, so this is never reached with a bad month.
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::chrono::system_clock::time_point CheckCorrectDateTime(const EventDateTime& c,
                                                           std::chrono::system_clock::time_point now) {
    const int year = 2000 + c.Year;
    // Year 24, month 2, day 29 is valid because 2024 is a leap year. Year 23 with the same month
    // and day returns now.
    if (c.Year <= 0 || c.Year > 99 || c.Month < 1 || c.Month > 12 || c.Day < 1 || c.Day > daysIn(c.Month, year) ||
        c.Hour < 0 || c.Hour >= 24 || c.Min < 0 || c.Min >= 60 || c.Sec < 0 || c.Sec >= 60)
        return now;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = c.Month - 1;
    tm.tm_mday = c.Day;
    tm.tm_hour = c.Hour;
    tm.tm_min = c.Min;
    tm.tm_sec = c.Sec;
    // -1 lets mktime decide whether daylight saving applies, because the carried time is local
    // wall-clock time.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return now;
    const auto carried = std::chrono::system_clock::from_time_t(t);
    // Only a future time is limited; a time far in the past is kept as carried.
    if (carried > now + std::chrono::minutes(10)) return now;
    return carried;
}

int TDeviceListForReading::Add(std::int64_t DeviceAddress, int DeviceType, std::int64_t RPCCommandID) {
    std::lock_guard lock(mutex_);
    for (const auto& i : items_)
        if (i.Address == DeviceAddress) return -1;
    TDeviceItem item;
    // Indices keep growing and are not reused after Delete or Clear, so a stale Index finds
    // nothing in GetItem.
    item.Index = nextIndex_++;
    item.Address = DeviceAddress;
    item.DeviceType = DeviceType;
    item.RPCCommandID = RPCCommandID;
    items_.push_back(item);
    return item.Index;
}

void TDeviceListForReading::Delete(std::int64_t DeviceAddress) {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, [&](const TDeviceItem& i) { return i.Address == DeviceAddress; });
}

int TDeviceListForReading::GetItemIndexOfAddress(std::int64_t DeviceAddress, bool FWithoutReader) const {
    std::lock_guard lock(mutex_);
    for (const auto& i : items_) {
        if (i.Address == DeviceAddress) return i.Index;
        // Ignoring the low byte drops the reader number, so a lookup for 0x01020304 matches a
        // listed 0x01020307.
        if (FWithoutReader && (i.Address & ~std::int64_t{0xFF}) == (DeviceAddress & ~std::int64_t{0xFF}))
            return i.Index;
    }
    return -1;
}

std::optional<TDeviceItem> TDeviceListForReading::GetItem(int Index) const {
    std::lock_guard lock(mutex_);
    for (const auto& i : items_)
        if (i.Index == Index) return i;
    return std::nullopt;
}

void TDeviceListForReading::CheckAddrFromReady(std::int64_t Address, std::uint8_t markerType) {
    if (markerType != 2) return;
    std::lock_guard lock(mutex_);
    // When any of bits 8..15 is set, only the reader byte is ignored in the comparison. Only the
    // first matching entry is marked.
    const bool withoutReader = (Address & 0xFF00) != 0;
    for (auto& i : items_) {
        const bool match = withoutReader ? (i.Address & ~std::int64_t{0xFF}) == (Address & ~std::int64_t{0xFF})
                                         : i.Address == Address;
        if (match) {
            i.FReady = true;
            return;
        }
    }
}

int TDeviceListForReading::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

void TDeviceListForReading::Clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

bool completesKeyReading(std::uint8_t answerCode, std::uint8_t eventCode) noexcept {
    if (answerCode == 14) return eventCode == 4 || eventCode == 14;
    return eventCode == 26 || eventCode == 28 || eventCode == 29 || eventCode == 32 || eventCode == 34;
}

std::vector<std::uint8_t> keyCodeOfDirectEvent(const std::vector<std::uint8_t>& event) {
    if (event.size() < 14) return {};
    std::vector<std::uint8_t> code;
    // The bytes come out reversed: position 14 first and position 7 last, eight bytes in all.
    for (std::size_t pos = 14; pos >= 7; --pos) code.push_back(event[pos - 1]);
    return code;
}

}  // namespace protocol
