// The weighted schedule, the weights by device type, and the slot walk.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "protocol/polling_schedule.h"

namespace {

using protocol::kStateLost;
using protocol::kStateNotPolled;

// `total` is what buildSchedule returns; slots 1 to total are copied out, and slot 0 is not part
// of the layout.
struct Built {
    std::uint16_t total;
    std::vector<int> slots;  // slots 1..total
};

// Every address that is not listed is left not polled. The slots are prefilled with 77, so any
// slot the builder fails to clear shows up as 77 in the layout. The builder must also store the
// search priority in the idle entry of the device table.
Built build(const std::map<int, std::uint8_t>& states, std::uint8_t searchPriority) {
    std::array<std::uint8_t, 129> devices{};
    devices.fill(kStateNotPolled);
    for (auto [a, s] : states) devices[a] = s;
    std::array<std::uint8_t, protocol::kMaxScheduleSlots> slots{};
    slots.fill(77);  // stale content must be cleared
    Built b{protocol::buildSchedule(devices, searchPriority, slots), {}};
    for (int i = 1; i <= b.total; ++i) b.slots.push_back(slots[i]);
    EXPECT_EQ(devices[protocol::kIdleSlot], searchPriority);
    return b;
}

TEST(PollingSchedule, Layouts) {
    struct Case {
        const char* what;
        std::map<int, std::uint8_t> states;
        std::uint8_t searchPriority;
        std::vector<int> slots;
    };
    // Idle slots show as 128. The step rule is traced by the second case: with T = 3 and w = 3 the
    // step is 3 / 3 + 1 = 2, so idle lands in slots 1 and 3 and slot 2 stays 0.
    const Case cases[] = {
        {"weights 8 and 4, a lost address and one idle slot; slot 12 stays empty",
         {{5, 8}, {9, 4}, {3, kStateLost}},
         1,
         {5, 9, 5, 3, 5, 9, 5, 128, 5, 9, 5, 0, 5, 9}},
        {"no known device: only idle slots (step T / w + 1 leaves gaps)", {}, 3, {128, 0, 128}},
        {"not polled and weight 0 never appear", {{7, kStateNotPolled}, {8, 0}, {10, 1}}, 1, {10, 128}},
        {"equal weights: the lowest address first", {{20, 2}, {4, 2}}, 0, {4, 20, 0, 4}},
        {"a background search counts with weight 2", {{6, protocol::kStateBackgroundSearch}}, 0, {6, 0}},
        {"nothing at all", {}, 0, {}},
    };
    for (const Case& c : cases) {
        const Built b = build(c.states, c.searchPriority);
        // `total` counts the empty slots too, so it is the length of the layout with its zeros.
        EXPECT_EQ(b.total, c.slots.size()) << c.what;
        EXPECT_EQ(b.slots, c.slots) << c.what;
    }
}

// 127 addresses of weight 16 plus a priority of 255 make 2287 slots, which must fit in
// kMaxScheduleSlots.
TEST(PollingSchedule, FullLineFitsTheSlots) {
    std::map<int, std::uint8_t> all;
    for (int a = 1; a <= 127; ++a) all[a] = 16;
    const Built b = build(all, 255);
    EXPECT_EQ(b.total, 127 * 16 + 255);
    std::map<int, int> times;
    for (int s : b.slots) ++times[s];
    // Each address gets about its weight in slots, none is left out.
    for (int a = 1; a <= 127; ++a) EXPECT_GE(times[a], 8) << a;
}

TEST(PollingSchedule, WalkSkipsEmptySlotsAndWraps) {
    std::array<std::uint8_t, protocol::kMaxScheduleSlots> slots{};
    slots[1] = 5;
    slots[2] = 0;
    slots[3] = 9;
    slots[4] = 0;
    // The walk returns the next nonzero slot after the current index and wraps to 1. From 3, slot
    // 4 is empty, so it wraps and gives 1.
    EXPECT_EQ(protocol::nextScheduleSlot(slots, 4, 0), 1);
    EXPECT_EQ(protocol::nextScheduleSlot(slots, 4, 1), 3);
    EXPECT_EQ(protocol::nextScheduleSlot(slots, 4, 3), 1);
    // An index left beyond a schedule that shrank starts again at 1.
    EXPECT_EQ(protocol::nextScheduleSlot(slots, 4, 2400), 1);
    // A total of 0, or a schedule with no filled slot, gives 0, so the caller has nothing to poll.
    EXPECT_EQ(protocol::nextScheduleSlot(slots, 0, 0), 0);
    std::array<std::uint8_t, protocol::kMaxScheduleSlots> empty{};
    EXPECT_EQ(protocol::nextScheduleSlot(empty, 3, 0), 0);
}

TEST(PollingSchedule, WeightByDeviceType) {
    struct Case {
        std::uint16_t type;
        std::optional<std::uint8_t> search;
        std::uint8_t again;
    };
    // Unknown types (20 and 300) get no search weight and a return weight of 4. Types 13 to 16 are
    // weighted differently on return than in the search.
    const Case cases[] = {{0, 1, 1},  {1, 4, 4},  {2, 4, 4},  {3, 1, 1},  {4, 8, 8},  {5, 8, 8},
                          {6, 0, 0},  {7, 8, 8},  {8, 1, 1},  {9, 4, 4},  {10, 1, 1}, {11, 4, 4},
                          {12, 2, 2}, {13, 2, 1}, {14, 8, 4}, {15, 1, 4}, {16, 8, 4}, {20, std::nullopt, 4},
                          {300, std::nullopt, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(protocol::searchWeightForType(c.type), c.search) << c.type;
        EXPECT_EQ(protocol::returnWeightForType(c.type), c.again) << c.type;
    }
}

}  // namespace
