// Which events are expanded to a full key code, and the event rebuilt from
// the device's full-code answer: layout, the time for answer code 4, the
// checksum, and the answers that leave the event as it was.

#include "protocol/full_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/crc8.h"
#include "protocol/device_events.h"

namespace {

using common::TStringBytes;
using protocol::ClockTime;
using Bytes = std::vector<std::uint8_t>;

// A frame with its length byte and checksum filled in: address, N, then
// `body` (answer code, data), checksum.
TStringBytes frame(std::uint8_t address, Bytes body) {
    // The length byte starts as a placeholder because it can only be known once the body is in;
    // for example, frame(3, {4, 26, 1}) gives {3, 5, 4, 26, 1} and then the CRC-8 of those five
    // bytes.
    Bytes b{address, 0};
    b.insert(b.end(), body.begin(), body.end());
    // Set before the checksum is pushed, so N counts the address, N itself and the body, but not
    // the checksum.
    b[1] = static_cast<std::uint8_t>(b.size());
    b.push_back(protocol::teralCrc8(b));
    return TStringBytes(b);
}

// The full code every answer carries. The bytes are distinct, so a reversed or shifted reading of
// them shows up in the comparisons.
const Bytes kCode{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
// For answer code 4 the rebuilt event carries these values, with the year cut to its last two
// digits, as `time` below spells out.
const ClockTime kNow{13, 45, 7, 9, 12, 2026};

// A full-code answer is answer code, sub-code and the first `codeBytes` bytes of kCode. A smaller
// `codeBytes` builds answers that are too short, and 0 leaves only the sub-code.
TStringBytes fullCodeAnswer(std::uint8_t address, std::uint8_t answerCode, std::uint8_t subCode,
                            std::size_t codeBytes = 8) {
    Bytes body{answerCode, subCode};
    body.insert(body.end(), kCode.begin(), kCode.begin() + static_cast<std::ptrdiff_t>(codeBytes));
    return frame(address, body);
}

TEST(FullKey, ShortKeyCodeEventsAreExpanded) {
    struct Case {
        const char* what;
        TStringBytes event;
        bool expanded;
    };
    // Events 26 and 84 are expanded whether or not the zone byte is 0, while 28, 29 and 34 are
    // expanded only with a nonzero zone. The byte cases count the whole frame with its checksum:
    // 3, N, six body bytes and the CRC make 9 bytes, and one more byte makes the 10 at which the
    // code is taken to be present.
    const Case cases[] = {
        {"26, answer code 4", frame(3, {4, 26, 1, 0, 0x11}), true},
        {"26, answer code 12", frame(3, {12, 26, 1}), true},
        {"26 without a zone", frame(3, {4, 26, 0}), true},
        {"84", frame(3, {4, 84, 2, 0}), true},
        {"28 with a zone", frame(3, {12, 28, 1}), true},
        {"29 with a zone", frame(3, {4, 29, 2}), true},
        {"34 with a zone", frame(3, {4, 34, 1}), true},
        {"28 without a zone", frame(3, {12, 28, 0}), false},
        {"29 without a zone", frame(3, {4, 29, 0}), false},
        {"34 without a zone", frame(3, {4, 34, 0}), false},
        {"9 bytes", frame(3, {4, 26, 1, 0, 0x11, 0x22}), true},
        {"10 bytes: the code is there", frame(3, {4, 26, 1, 0, 0x11, 0x22, 0x33}), false},
        {"full event", frame(3, {4, 26, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8}), false},
        {"answer code 14", frame(3, {14, 26, 1}), false},
        {"guard event", frame(3, {4, 32, 1}), false},
        {"other event", frame(3, {4, 27, 1}), false},
        {"empty", TStringBytes::of({}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(protocol::needsFullKey(c.event), c.expanded) << c.what;
}

TEST(FullKey, RequestNamesTheZone) {
    // The address 0x83 goes out as 3, so its top bit is not part of the request, and the zone 2
    // sits right after 29.
    EXPECT_EQ(protocol::fullKeyRequest(0x83, 2).AsBytes(), (Bytes{3, 6, 0, 29, 2, 0}));
}

TEST(FullKey, EventIsRebuiltWithTheFullCode) {
    struct Case {
        const char* what;
        TStringBytes event;
        TStringBytes answer;
        std::optional<Bytes> rebuilt;  // without the checksum
    };
    const Bytes time{13, 45, 7, 9, 12, 26};
    // Builds the expected event without its checksum: the six-byte head, the eight code bytes, the
    // time only when `withTime` is set, and then the two 0xFF marks. N is the size at the end; for
    // the first case that is 6 + 8 + 6 + 2 = 22.
    const auto expanded = [&](Bytes head, bool withTime) {
        Bytes b = head;
        b.insert(b.end(), kCode.begin(), kCode.end());
        if (withTime) b.insert(b.end(), time.begin(), time.end());
        b.push_back(0xFF);
        b.push_back(0xFF);
        b[1] = static_cast<std::uint8_t>(b.size());
        return b;
    };
    // Whether the time is added follows the event's answer code (4 gets it, 12 does not), not the
    // answer's sub-code. Any event data past the sixth byte, such as 0x11 in the first case, is
    // replaced by the full code. Only answer code 30 with sub-code 10 or 12 and at least eight
    // code bytes is accepted.
    const Case cases[] = {
        {"answer code 4 gets the time", frame(3, {4, 26, 1, 9, 0x11}), fullCodeAnswer(3, 30, 10),
         expanded({3, 0, 4, 26, 1, 9}, true)},
        {"answer code 12 gets none", frame(3, {12, 28, 2, 9}), fullCodeAnswer(3, 30, 12),
         expanded({3, 0, 12, 28, 2, 9}, false)},
        {"shortest event: byte 6 is 0", frame(3, {4, 34, 1}), fullCodeAnswer(3, 30, 12),
         expanded({3, 0, 4, 34, 1, 0}, true)},
        {"84", frame(5, {12, 84, 4, 0, 0x11, 0x22}), fullCodeAnswer(5, 30, 10), expanded({5, 0, 12, 84, 4, 0}, false)},
        {"longer answer: the first 8 code bytes", frame(3, {12, 29, 1}),
         frame(3, {30, 10, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}), expanded({3, 0, 12, 29, 1, 0}, false)},
        {"sub-code 11", frame(3, {4, 26, 1}), fullCodeAnswer(3, 30, 11), std::nullopt},
        {"sub-code 0", frame(3, {4, 26, 1}), fullCodeAnswer(3, 30, 0), std::nullopt},
        {"answer code 10", frame(3, {4, 26, 1}), fullCodeAnswer(3, 10, 10), std::nullopt},
        {"answer code 31", frame(3, {4, 26, 1}), fullCodeAnswer(3, 31, 10), std::nullopt},
        {"7 code bytes", frame(3, {4, 26, 1}), fullCodeAnswer(3, 30, 10, 7), std::nullopt},
        {"sub-code only", frame(3, {4, 26, 1}), fullCodeAnswer(3, 30, 10, 0), std::nullopt},
        {"no answer", frame(3, {4, 26, 1}), TStringBytes::of({}), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = protocol::rebuildWithFullKey(c.event, c.answer, kNow);
        // A rebuilt event must be returned exactly when one is expected; a refused answer leaves
        // the caller's event as it was.
        ASSERT_EQ(got.has_value(), c.rebuilt.has_value()) << c.what;
        if (!got) continue;
        // The last byte is split off so the body can be compared on its own and the checksum can
        // be checked against the CRC-8 of that body.
        Bytes bytes = got->AsBytes();
        ASSERT_FALSE(bytes.empty()) << c.what;
        const std::uint8_t checksum = bytes.back();
        bytes.pop_back();
        EXPECT_EQ(bytes, *c.rebuilt) << c.what;
        EXPECT_EQ(checksum, protocol::teralCrc8(bytes)) << c.what;
    }
}

TEST(FullKey, ReadingAndRelayFindTheirPartsInTheRebuiltEvent) {
    // An answer code 4 event, so the time is inserted between the code and the marks, and the
    // marks still have to be the last two bytes before the checksum.
    const auto got = protocol::rebuildWithFullKey(frame(3, {4, 26, 1, 0}), fullCodeAnswer(3, 30, 10), kNow);
    ASSERT_TRUE(got);
    // The reading takes the code from positions 14 down to 7.
    EXPECT_EQ(protocol::keyCodeOfDirectEvent(got->AsBytes()),
              (Bytes{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    // The mark sits just before the checksum, where a relay looks for it.
    const std::uint8_t n = got->length();
    EXPECT_EQ((*got)[static_cast<std::uint8_t>(n - 2)], 0xFF);
    EXPECT_EQ((*got)[static_cast<std::uint8_t>(n - 1)], 0xFF);
    // The expanded event is 22 bytes long, well past the 10 at which needsFullKey takes the code
    // to be present.
    EXPECT_FALSE(protocol::needsFullKey(*got)) << "an expanded event is not asked for again";
}

}  // namespace
