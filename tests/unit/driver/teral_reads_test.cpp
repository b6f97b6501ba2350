// The driver's own Teral frames: group and single parameter reads and the
// decoding of their answers (bounded by the frame's end: a record cut
// short is a failed read, records left out leave their values empty), and
// the output writes.

#include "driver/core/teral_reads.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace driver {
namespace {

using Values = std::vector<std::optional<double>>;

// A group answer: four header bytes, then each record after one spare byte.
TeralBytes groupAnswer(std::initializer_list<TeralBytes> records) {
    // Bytes 0, 2 and 3 are the fixed head, with 88 in the fourth. Byte 1 is set last to the
    // frame's whole size, so anything appended afterwards lies past the stated length.
    TeralBytes a{1, 0, 0, 88};
    for (const auto& r : records) {
        a.push_back(0);
        a.insert(a.end(), r.begin(), r.end());
    }
    a[1] = static_cast<std::uint8_t>(a.size());
    return a;
}

TeralBytes floatRecord(float f) {
    // A float record is kind 3, length 4, then the float's bits in little-endian order.
    const auto b = std::bit_cast<std::uint32_t>(f);
    return {3, 4, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8),
            static_cast<std::uint8_t>(b >> 16), static_cast<std::uint8_t>(b >> 24)};
}

TEST(TeralReadFrames, GroupAndSingleLayout) {
    // Layout traced from the first frame: address 12, length 10, the caller's byte 0x55, command
    // 87, group 4 for analog inputs, record kind 3, then the indexes 0 to count-1. Analog outputs
    // use group 5, discrete inputs 2 and discrete outputs 12, with kind 1 for both discrete
    // groups. The length is 7 plus the count: 10 for 3, 8 for 1.
    EXPECT_EQ(teralGroupRead(12, TzAnswerType::atAIs, 3, 0x55),
              (TeralBytes{12, 10, 0x55, 87, 4, 3, 0, 1, 2, 3}));
    EXPECT_EQ(teralGroupRead(12, TzAnswerType::atAOs, 1, 0), (TeralBytes{12, 8, 0, 87, 5, 3, 0, 1}));
    EXPECT_EQ(teralGroupRead(12, TzAnswerType::atDIs, 1, 0), (TeralBytes{12, 8, 0, 87, 2, 1, 0, 1}));
    EXPECT_EQ(teralGroupRead(12, TzAnswerType::atDOs, 1, 0), (TeralBytes{12, 8, 0, 87, 12, 1, 0, 1}));
    // A count of zero, a count one above kMaxGroupCount, or the atAny kind yields no frame.
    EXPECT_FALSE(teralGroupRead(12, TzAnswerType::atAIs, 0, 0));
    EXPECT_FALSE(teralGroupRead(12, TzAnswerType::atAIs, kMaxGroupCount + 1, 0));
    EXPECT_FALSE(teralGroupRead(12, TzAnswerType::atAny, 1, 0));
    // With the largest count the length byte reaches 255, so kMaxGroupCount is 255 minus the 7
    // fixed bytes.
    const auto full = teralGroupRead(1, TzAnswerType::atDIs, kMaxGroupCount, 0);
    ASSERT_TRUE(full);
    EXPECT_EQ((*full)[1], 255);

    TzTag t;
    t.CmdIndex = 0x1234;
    t.MemMode = 2;
    t.DataSize = 4;
    // A single read is address, length 8, the caller's byte, command 67, CmdIndex low byte first,
    // then MemMode and DataSize.
    EXPECT_EQ(teralSingleRead(7, t, 9), (TeralBytes{7, 8, 9, 67, 0x34, 0x12, 2, 4}));
}

TEST(TeralGroupAnswer, DecodesRecordsByGroupAndRejectsShortAnswers) {
    const TeralBytes twoFloats = groupAnswer({floatRecord(1.5f), floatRecord(-2.0f)});
    // cut drops the last byte of the second float but leaves the length byte at the full size.
    TeralBytes cut = twoFloats;
    cut.pop_back();
    struct Case {
        const char* what;
        TzAnswerType kind;
        int count;
        TeralBytes answer;
        std::optional<Values> expected;
    } cases[] = {
        {"two floats", TzAnswerType::atAIs, 2, twoFloats, Values{1.5, -2.0}},
        {"fixed point kinds 6 and 7", TzAnswerType::atAIs, 2, groupAnswer({{6, 2, 128, 20}, {7, 2, 0, 3}}),
         Values{20.502, 3.0}},
        {"analog input skips other kinds", TzAnswerType::atAIs, 2, groupAnswer({{1, 1, 1}, floatRecord(4.0f)}),
         Values{std::nullopt, 4.0}},
        {"analog output takes floats only", TzAnswerType::atAOs, 2, groupAnswer({{6, 2, 1, 2}, floatRecord(0.5f)}),
         Values{std::nullopt, 0.5}},
        {"discrete bytes", TzAnswerType::atDIs, 3, groupAnswer({{1, 1, 1}, {1, 1, 0}, {3, 1, 9}}),
         Values{1.0, 0.0, std::nullopt}},
        {"discrete outputs", TzAnswerType::atDOs, 1, groupAnswer({{1, 1, 1}}), Values{1.0}},
        {"bytes after the last record", TzAnswerType::atDOs, 1,
         [] { auto a = groupAnswer({{1, 1, 1}}); a.push_back(0x77); return a; }(), Values{1.0}},
        {"data cut short", TzAnswerType::atAIs, 2, cut, std::nullopt},
        // A device leaves out indexes it does not hold: the rest stay empty.
        {"fewer records than asked", TzAnswerType::atAIs, 3, twoFloats, Values{1.5, -2.0, std::nullopt}},
        {"no record at all", TzAnswerType::atDIs, 1, {1, 4, 0, 88}, Values{std::nullopt}},
        {"padding after the group byte is no record", TzAnswerType::atDIs, 2, {1, 5, 88, 2, 0, 0x5A},
         Values{std::nullopt, std::nullopt}},
        {"check byte is no record data", TzAnswerType::atDIs, 1, {1, 7, 88, 2, 1, 1, 1, 0x33}, std::nullopt},
        {"cannot do that", TzAnswerType::atDIs, 1, {1, 5, 10, 87, 0, 0x44}, std::nullopt},
        {"empty answer", TzAnswerType::atAIs, 1, {}, std::nullopt},
        {"no answer code", TzAnswerType::atDIs, 1, {1, 5, 0}, std::nullopt},
        {"length past the end", TzAnswerType::atDIs, 1, {1, 8, 0, 88, 0, 1, 200, 1}, std::nullopt},
        {"float record too short", TzAnswerType::atAIs, 1, groupAnswer({{3, 2, 0, 0}}), std::nullopt},
        {"fixed record too short", TzAnswerType::atAIs, 1, groupAnswer({{6, 1, 0}}), std::nullopt},
        {"no values asked", TzAnswerType::atAIs, 0, {1, 4, 0, 88}, Values{}},
    };
    // The whole optional is compared. nullopt means the read failed, while a vector with empty
    // entries means the frame was read but those indexes carried no value of the group's kind.
    for (const auto& c : cases) EXPECT_EQ(decodeGroupAnswer(c.kind, c.count, c.answer), c.expected) << c.what;
}

// For dataSize 1, 2 and 4 the data become a value: one byte as is, two bytes little-endian, four
// bytes a float. dataSize 3 returns its bytes with no value. The fourth answer byte must equal
// dataSize, and that many bytes must follow it.
TEST(TeralSingleAnswer, LengthMustMatchAndFitTheAnswer) {
    const auto f = std::bit_cast<std::uint32_t>(2.5f);
    struct Case {
        const char* what;
        int dataSize;
        TeralBytes answer;
        bool ok;
        std::optional<double> value;
    } cases[] = {
        {"one byte", 1, {1, 6, 0, 1, 200}, true, 200.0},
        {"16 bits little-endian", 2, {1, 7, 0, 2, 0x34, 0x12}, true, 0x1234},
        {"float", 4,
         {1, 9, 0, 4, static_cast<std::uint8_t>(f), static_cast<std::uint8_t>(f >> 8),
          static_cast<std::uint8_t>(f >> 16), static_cast<std::uint8_t>(f >> 24)},
         true, 2.5},
        {"three bytes: data, no value", 3, {1, 8, 0, 3, 1, 2, 3}, true, std::nullopt},
        {"length other than the tag's", 2, {1, 6, 0, 1, 200}, false, std::nullopt},
        {"check byte is no data", 2, {1, 5, 68, 2, 7, 0x3C}, false, std::nullopt},
        {"cannot do that", 1, {1, 5, 10, 1, 0, 0x21}, false, std::nullopt},
        {"data cut short", 4, {1, 9, 0, 4, 1, 2}, false, std::nullopt},
        {"no length byte", 1, {1, 3, 0}, false, std::nullopt},
        {"empty", 1, {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = decodeSingleAnswer(c.dataSize, c.answer);
        ASSERT_EQ(r.has_value(), c.ok) << c.what;
        if (!r) continue;
        EXPECT_EQ(r->value, c.value) << c.what;
        EXPECT_EQ(r->data.size(), static_cast<std::size_t>(c.dataSize)) << c.what;
    }
}

// Sets just direction, type, data type and index; other fields keep TzTag's defaults.
TzTag outputTag(const char* direction, const char* type, int dataType, int index = 3) {
    TzTag t;
    t.Direction = direction;
    t.aType = type;
    t.DataType = dataType;
    t.Index = index;
    return t;
}

TEST(TeralWrite, DiscreteOutputsClampToOneBit) {
    struct Case {
        int dataType;
        double value;
        std::uint8_t sent;
    } cases[] = {{17, 7, 1}, {17, -3, 1}, {17, 0, 0}, {18, 0, 0}, {18, -1, 1}, {0, 0.4, 0}, {0, 5, 1}, {0, -5, 0}};
    for (const auto& c : cases) {
        const auto f = teralWriteFrame(4, outputTag("output", "discret", c.dataType), c.value, std::vector<std::int64_t>{}, 0);
        ASSERT_TRUE(f) << c.dataType << " " << c.value;
        EXPECT_EQ(*f, (TeralBytes{4, 6, 0, 21, 3, c.sent})) << c.dataType << " " << c.value;
    }
    // Data types that encode the value need one.
    EXPECT_FALSE(teralWriteFrame(4, outputTag("output", "discret", 17), std::nullopt, std::vector<std::int64_t>{}, 0));
}

TEST(TeralWrite, AnalogOutputIsAClampedFloat) {
    TzTag t = outputTag("output", "analog", 4);
    t.MinValue = 0;
    t.MaxValue = 10;
    const auto ten = std::bit_cast<std::uint32_t>(10.0f);
    // After index 3 comes a 128 byte, then the float in little-endian order. 12 is clamped to
    // MaxValue 10 and gives the same frame as 10.
    const TeralBytes expected{4, 10, 0, 21, 3, 128, static_cast<std::uint8_t>(ten), static_cast<std::uint8_t>(ten >> 8),
                              static_cast<std::uint8_t>(ten >> 16), static_cast<std::uint8_t>(ten >> 24)};
    EXPECT_EQ(teralWriteFrame(4, t, 12.0, std::nullopt, 0), expected);
    EXPECT_EQ(teralWriteFrame(4, t, 10.0, std::nullopt, 0), expected);
    const auto low = teralWriteFrame(4, t, -1.0, std::nullopt, 0);
    ASSERT_TRUE(low);
    // -1 is clamped to MinValue 0, whose float bits are four zero bytes.
    EXPECT_EQ((TeralBytes(low->begin() + 6, low->end())), (TeralBytes{0, 0, 0, 0}));
}

TEST(TeralWrite, CommandAndSpecialTags) {
    TzTag cmd = outputTag("tag", "cmd", 0);
    cmd.CmdIndex = 0x0102;
    cmd.MemMode = 1;
    // A command frame is length 9, the caller's byte 0x33, command 65, CmdIndex low byte first,
    // MemMode, then each element as one byte, so 0x1FF is cut to 0xFF. An empty or absent element
    // list gives no frame.
    EXPECT_EQ(teralWriteFrame(4, cmd, std::nullopt, std::vector<std::int64_t>{9, 0x1FF}, 0x33),
              (TeralBytes{4, 9, 0x33, 65, 0x02, 0x01, 1, 9, 0xFF}));
    EXPECT_FALSE(teralWriteFrame(4, cmd, std::nullopt, std::vector<std::int64_t>{}, 0));
    EXPECT_FALSE(teralWriteFrame(4, cmd, std::nullopt, std::nullopt, 0)) << "an element that is no integer";

    TzTag special = outputTag("tag", "spec", 0, 5000);
    // Value 1 gives a six-byte frame with command 23, and value 2 adds a trailing 1. Value 3, two
    // elements, or Index 4000 instead of 5000 give no frame.
    EXPECT_EQ(teralWriteFrame(4, special, 1.0, std::vector<std::int64_t>{0}, 0), (TeralBytes{4, 6, 0, 23, 0, 0}));
    EXPECT_EQ(teralWriteFrame(4, special, 2.0, std::vector<std::int64_t>{0}, 0), (TeralBytes{4, 7, 0, 23, 0, 0, 1}));
    EXPECT_FALSE(teralWriteFrame(4, special, 3.0, std::vector<std::int64_t>{0}, 0));
    EXPECT_FALSE(teralWriteFrame(4, special, 1.0, std::vector<std::int64_t>{0, 0}, 0));
    special.Index = 4000;
    EXPECT_FALSE(teralWriteFrame(4, special, 1.0, std::vector<std::int64_t>{0}, 0));

    // An input tag and an output of type counter give no frame.
    EXPECT_FALSE(teralWriteFrame(4, outputTag("input", "analog", 4), 1.0, std::nullopt, 0));
    EXPECT_FALSE(teralWriteFrame(4, outputTag("output", "counter", 4), 1.0, std::nullopt, 0));
}

}  // namespace
}  // namespace driver
