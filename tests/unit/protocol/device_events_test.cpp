// The date check of event time stamps and the key-code waiting list.

#include <gtest/gtest.h>

#include <ctime>

#include "protocol/device_events.h"

namespace {

using protocol::CheckCorrectDateTime;
using protocol::EventDateTime;
using Clock = std::chrono::system_clock;

// tm_isdst = -1 lets mktime decide whether daylight saving applies to these fields.
Clock::time_point local(int year, int month, int day, int hour, int min, int sec) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&tm));
}

// CheckCorrectDateTime returns the carried time when it is a real calendar date that is not too
// far ahead of now. Otherwise it returns now. The cases put that limit between 9 and 11 minutes
// ahead.
TEST(EventDateTimeCheck, InvalidOrFutureTimesBecomeNow) {
    const auto now = local(2026, 5, 10, 12, 0, 0);
    struct Case {
        const char* what;
        EventDateTime carried;
        bool kept;
    };
    // Year counts from 2000, so 24 is the leap year 2024 and 25 is not. Year 0 is rejected
    // although 1 January 2000 is a real date.
    const Case cases[] = {
        {"a valid past time", {26, 5, 10, 11, 59, 30}, true},
        {"31 April", {26, 4, 31, 10, 0, 0}, false},
        {"29 February of a leap year", {24, 2, 29, 10, 0, 0}, true},
        {"29 February of another year", {25, 2, 29, 10, 0, 0}, false},
        {"year 0", {0, 1, 1, 0, 0, 0}, false},
        {"month 13", {26, 13, 1, 0, 0, 0}, false},
        {"day 0", {26, 5, 0, 0, 0, 0}, false},
        {"hour 24", {26, 5, 10, 24, 0, 0}, false},
        {"minute 60", {26, 5, 10, 11, 60, 0}, false},
        {"second 60", {26, 5, 10, 11, 0, 60}, false},
        {"9 minutes ahead", {26, 5, 10, 12, 9, 0}, true},
        {"11 minutes ahead", {26, 5, 10, 12, 11, 0}, false},
    };
    for (const Case& c : cases) {
        const auto got = CheckCorrectDateTime(c.carried, now);
        if (c.kept) {
            // The expected instant is built from the same fields with 2000 added to the year.
            EXPECT_EQ(got, local(2000 + c.carried.Year, c.carried.Month, c.carried.Day, c.carried.Hour, c.carried.Min,
                                 c.carried.Sec))
                << c.what;
        } else {
            EXPECT_EQ(got, now) << c.what;
        }
    }
}

// Add returns an index, or -1 when the full address is already listed. A lookup with true ignores
// the reader number but still compares the other parts, so 10 in place of 9 is not found.
TEST(DeviceListForReading, AddFindReadyDelete) {
    protocol::TDeviceListForReading list;
    const auto reader1 = protocol::fullReaderAddress(4, 0, 9, 1);
    const auto reader2 = protocol::fullReaderAddress(4, 0, 9, 2);
    const int first = list.Add(reader1, 16, 77);
    EXPECT_GE(first, 0);
    EXPECT_EQ(list.Add(reader1, 16, 78), -1) << "an address is listed once";
    EXPECT_EQ(list.GetItemIndexOfAddress(reader2, false), -1);
    EXPECT_EQ(list.GetItemIndexOfAddress(reader2, true), first) << "the reader number ignored";
    EXPECT_EQ(list.GetItemIndexOfAddress(protocol::fullReaderAddress(4, 0, 10, 1), true), -1);

    // The lookup ignores the reader number, so reader2 reaches the entry that reader1 added.
    list.CheckAddrFromReady(reader2, 1);
    EXPECT_FALSE(list.GetItem(first)->FReady) << "only marker type 2";
    list.CheckAddrFromReady(reader2, 2);
    EXPECT_TRUE(list.GetItem(first)->FReady);

    const int second = list.Add(protocol::fullReaderAddress(4, 0, 11, 0), 4, 79);
    EXPECT_NE(second, first);
    // After Delete the old index gives no item. The other entry keeps its index and its command
    // id.
    list.Delete(reader1);
    EXPECT_FALSE(list.GetItem(first));
    EXPECT_EQ(list.GetItem(second)->RPCCommandID, 79);
    EXPECT_EQ(list.Count(), 1);
}

// An answer code of 4 completes a reading with event 26 and code 12 with event 34, but 4 with 27
// does not. Code 14 completes with 4 but not with 26.
TEST(DeviceListForReading, KeyCodeEventsAndTheirCode) {
    EXPECT_TRUE(protocol::completesKeyReading(4, 26));
    EXPECT_TRUE(protocol::completesKeyReading(12, 34));
    EXPECT_FALSE(protocol::completesKeyReading(4, 27));
    EXPECT_TRUE(protocol::completesKeyReading(14, 4));
    EXPECT_FALSE(protocol::completesKeyReading(14, 26));

    // The key code is bytes 6 to 13 in reverse order. With 13 bytes the last key byte is missing,
    // and the result is empty.
    std::vector<std::uint8_t> event{3, 14, 4, 26, 1, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xC5};
    EXPECT_EQ(protocol::keyCodeOfDirectEvent(event),
              (std::vector<std::uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    event.resize(13);
    EXPECT_TRUE(protocol::keyCodeOfDirectEvent(event).empty());
}

}  // namespace
