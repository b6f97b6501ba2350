// Which events a direct line relays to its other devices, and the bytes of
// the relay frames.

#include "protocol/event_relay.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/polling_schedule.h"

namespace protocol::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The six fields come out in relay frames as the time bytes 13, 14, 15, 16, 7, 26, so the 2026
// travels as the single byte 26.
const ClockTime kNow{13, 14, 15, 16, 7, 2026};

// An event answer: address, N, answer code, event code, then `rest`, then a
// checksum byte (its value does not matter here).
common::TStringBytes event(std::uint8_t address, std::uint8_t answerCode, std::uint8_t eventCode, Bytes rest) {
    // The N byte is set to the count of everything before the checksum. For example, four `rest`
    // bytes give 4 + 4 = 8, and the 0xA5 pushed after it is not counted.
    Bytes b{address, 0, answerCode, eventCode};
    b.insert(b.end(), rest.begin(), rest.end());
    b[1] = static_cast<std::uint8_t>(b.size());
    b.push_back(0xA5);
    return common::TStringBytes(b);
}

// A line with a device table and a state per address 0..128. Every address starts as
// kStateNotPolled, so only addresses passed to add() take part in relaying.
struct Line {
    DeviceTable devices;
    std::array<std::uint8_t, 129> states{};
    Line() { states.fill(kStateNotPolled); }
    // Each added device gets a type, a version (159 unless given) and a state (4 unless given).
    // Tests pass kStateLost here to make a device absent.
    void add(std::uint8_t address, std::uint16_t type, int version = 159, std::uint8_t state = 4) {
        devices.SetDeviceType(address, type);
        devices.SetDeviceVersion(address, version);
        states[address] = state;
    }
};

// Each call starts the relay counter at 40, so the first frame a call builds carries 41 in its
// third byte and a second frame carries 42. Frames are returned as raw bytes so whole frames can
// be compared.
std::vector<Bytes> relays(const Line& line, const common::TStringBytes& e, bool noTranslateWalk = false) {
    std::uint8_t counter = 40;
    RelayRules rules;
    rules.NoTranslateWalk = noTranslateWalk;
    std::vector<Bytes> out;
    for (const auto& f : sameLineRelays(e, line.devices, line.states, rules, counter, kNow)) out.push_back(f.AsBytes());
    return out;
}

// Trace of the first case: the event from address 5 becomes {0, 16, 41, 43, 19, 5, 1, 9, 3, 4}
// plus six time bytes. That is address 0, N 16 (10 bytes plus the 6 time bytes), counter 41, 43,
// 19 for event code 32, the source address, then the event's own bytes.
TEST(EventRelayTest, AccessEventsBecomeOneBroadcastRelayCommand) {
    Line line;
    line.add(5, 4);
    line.add(6, 16, 104);
    line.add(7, 16, 103);
    // Expected time tail, matching kNow byte for byte.
    const Bytes time{13, 14, 15, 16, 7, 26};
    auto withTime = [&](Bytes b) {
        b.insert(b.end(), time.begin(), time.end());
        return b;
    };
    struct Case {
        const char* what;
        common::TStringBytes event;
        std::vector<Bytes> frames;
    };
    const Case cases[] = {
        {"guard event, answer code 4: the time follows",
         event(5, 4, 32, {1, 9, 3, 4}),
         {withTime({0, 16, 41, 43, 19, 5, 1, 9, 3, 4})}},
        {"answer code 12: no time", event(5, 12, 32, {1, 9, 3, 4}), {{0, 10, 41, 43, 19, 5, 1, 9, 3, 4}}},
        {"byte 7 is 0: only zone and byte 6", event(5, 12, 32, {1, 9, 0, 4}), {{0, 8, 41, 43, 19, 5, 1, 9}}},
        {"expanded key code carries its own time", event(5, 4, 32, {1, 9, 3, 0xFF, 0xFF}),
         {{0, 11, 41, 43, 19, 5, 1, 9, 3, 0xFF, 0xFF}}},
        {"access event of type 16 at 1.04", event(6, 12, 28, {2, 9, 3, 4}), {{0, 10, 41, 43, 20, 6, 2, 9, 3, 4}}},
        {"access event of type 16 below 1.04", event(7, 12, 28, {2, 9, 3, 4}), {}},
        {"access event of type 4", event(5, 12, 28, {2, 9, 3, 4}), {}},
        {"other event code", event(5, 4, 26, {1, 9, 3, 4}), {}},
        {"clock request", event(5, 4, kEventClockRequest, {1, 9, 3, 4}), {}},
        {"too short", event(5, 4, 32, {1, 9, 3}), {}},
    };
    // An empty expected vector means the event must yield no frame at all.
    for (const Case& c : cases) EXPECT_EQ(relays(line, c.event), c.frames) << c.what;
    // The same guard event that relays in the first case gives nothing once NoTranslateWalk is
    // set.
    EXPECT_TRUE(relays(line, event(5, 4, 32, {1, 9, 3, 4}), true).empty()) << "NoTranslateWalk";
}

// Version 200 rules out the version check, so only the source type decides. A type-14 device at
// address 9 is present and still gets nothing.
TEST(EventRelayTest, OnlyReadersAndControllersAreRelayed) {
    for (const std::uint16_t type : {1, 2, 7, 13, 17}) {
        Line line;
        line.add(5, type, 200);
        line.add(9, 14);
        EXPECT_TRUE(relays(line, event(5, 12, 32, {1, 9, 3, 4})).empty()) << "type " << type;
    }
}

// Address 10 is lost and address 11 is of type 4, so only addresses 9 and 12 get a frame, in
// address order. NoTranslateWalk is on here and does not stop these addressed frames.
TEST(EventRelayTest, Type15EventsGoToEveryPresentType14Device) {
    Line line;
    line.add(3, 15);
    line.add(9, 14);
    line.add(10, 14, 159, kStateLost);
    line.add(11, 4);
    line.add(12, 14);
    const auto frames = relays(line, event(3, 12, 32, {1, 9, 3, 4}), true);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Bytes{9, 10, 41, 43, 19, 3, 1, 9, 3, 4}));
    // The second frame carries 42: the counter passed by reference keeps counting across frames.
    EXPECT_EQ(frames[1], (Bytes{12, 10, 42, 43, 19, 3, 1, 9, 3, 4})) << "the counter goes on";
}

// For event 18 the bytes after the event code are relayed unchanged as a request: {7, 6, 0, 33, 1,
// 2} is six bytes with 6 in its second byte.
TEST(EventRelayTest, AnInitiativeEvent18CarriesARequestToSend) {
    Line line;
    line.add(5, 14);
    EXPECT_EQ(relays(line, event(5, 14, 18, {7, 6, 0, 33, 1, 2})), (std::vector<Bytes>{{7, 6, 0, 33, 1, 2}}));
    EXPECT_TRUE(relays(line, event(5, 14, 18, {7, 9, 0, 33, 1, 2})).empty()) << "its length byte disagrees";
    EXPECT_TRUE(relays(line, event(5, 14, 18, {7, 4, 0, 33})).empty()) << "not a whole request";
}

// Given counter 200, the built frame carries 200 itself, unlike sameLineRelays, whose first frame
// carries one more than the counter it is given.
TEST(EventRelayTest, TheFrameBuilderAloneKeepsTheCounterItIsGiven) {
    const auto frame = MakeTranslatedEvent(event(5, 12, 32, {1, 9, 3, 4}), 4, 159, 200, kNow);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->AsBytes(), (Bytes{0, 10, 200, 43, 19, 5, 1, 9, 3, 4}));
    // Three trailing bytes are too few, so no frame is built, as in the "too short" case above.
    EXPECT_FALSE(MakeTranslatedEvent(event(5, 12, 32, {1, 9, 3}), 4, 159, 200, kNow));
}

}  // namespace
}  // namespace protocol::test
