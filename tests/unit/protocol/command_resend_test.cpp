// The resending exchange over a scripted line: attempts by request code,
// the lost set, requests that are never sent, broadcasts, the longer wait
// after a short answer and the statistics it hands back.

#include "protocol/command_rss.h"

#include <gtest/gtest.h>

#include <vector>

namespace protocol::test {
namespace {

// A line that fails `failures` times and then answers `answer`.
struct ScriptedLine {
    // How many of the first exchanges to non-zero addresses fail before the line answers.
    int failures = 0;
    // The answer bytes put on the line once the failures are used up.
    std::vector<std::uint8_t> answer{5, 5, 10, 33, 0};
    // Every request handed to the line, in order, with the wait that was passed for it in waits.
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<int> waits;

    // TStringBytes indexes from 1, as the console test's frame[5..7] on a seven-byte frame shows,
    // so request[1] is the first byte. Its address without the top bit decides the reply: address
    // 0 always succeeds with an empty answer. Other addresses fail with an empty answer until
    // `failures` calls have passed, then get `answer`.
    LineExchange exchange(SessionLine& line) {
        return [this, &line](const common::TStringBytes& request, int wait) {
            sent.push_back(request.AsBytes());
            waits.push_back(wait);
            const std::uint8_t address = request[1] & 0x7F;
            if (address == 0) {
                line.AnswerString = common::TStringBytes::of({});
                return true;
            }
            if (static_cast<int>(sent.size()) <= failures) {
                line.AnswerString = common::TStringBytes::of({});
                return false;
            }
            line.AnswerString = common::TStringBytes(answer);
            return true;
        };
    }
};

// Device form: address, 7, 0, request code, then three data bytes.
common::TStringBytes request(std::uint8_t address, std::uint8_t code) {
    return common::TStringBytes::of({address, 7, 0, code, 1, 2, 3});
}

// Each row fails `failures` times before the line answers. {33, 2} succeeds on its third attempt
// with two bad commands, while {33, 5} uses up all five attempts and gets no answer. Codes 17 and
// 41 allow 15 attempts, and every attempt sends the identical request bytes.
TEST(ResendCommandTest, AttemptsUntilAnsweredOrUsedUp) {
    struct Case {
        std::uint8_t code;
        int failures;
        bool ok;
        int attempts;
    };
    const Case cases[] = {
        {33, 0, true, 1},  {33, 2, true, 3},   {33, 4, true, 5},    {33, 5, false, 5},   {33, 100, false, 5},
        {17, 14, true, 15}, {17, 100, false, 15}, {41, 6, true, 7}, {41, 100, false, 15},
    };
    for (const Case& c : cases) {
        SessionLine line;
        ScriptedLine script;
        script.failures = c.failures;
        const ResendOutcome out = ResendCommand(line, request(5, c.code), {}, script.exchange(line));
        SCOPED_TRACE(::testing::Message() << "code " << int(c.code) << " failures " << c.failures);
        EXPECT_EQ(out.ok, c.ok);
        EXPECT_EQ(out.attempts, c.attempts);
        EXPECT_EQ(out.commands, c.attempts);
        EXPECT_EQ(out.badCommands, c.ok ? c.attempts - 1 : c.attempts);
        EXPECT_EQ(out.answer, c.ok ? script.answer : std::vector<std::uint8_t>{});
        for (const auto& s : script.sent) EXPECT_EQ(s, request(5, c.code).AsBytes());
    }
}

// Each of these is stopped before the line: a four-byte request, a first byte already carrying
// 0x80, and an address in PostLostDevice. None sends anything or counts an attempt, and only the
// last reports lost.
TEST(ResendCommandTest, NothingGoesOnTheLine) {
    struct Case {
        const char* what;
        common::TStringBytes request;
        bool lost;
    };
    const Case cases[] = {
        {"short", common::TStringBytes::of({5, 4, 0, 33}), false},
        {"already protected", common::TStringBytes::of({0x85, 7, 9, 33, 1, 2, 3}), false},
        {"lost address", request(5, 33), true},
    };
    for (const Case& c : cases) {
        SessionLine line;
        if (c.lost) line.PostLostDevice.set(5);
        ScriptedLine script;
        const ResendOutcome out = ResendCommand(line, c.request, {}, script.exchange(line));
        EXPECT_FALSE(out.ok) << c.what;
        EXPECT_EQ(out.lost, c.lost) << c.what;
        EXPECT_EQ(out.attempts, 0) << c.what;
        EXPECT_TRUE(script.sent.empty()) << c.what;
    }
}

// Address 0 is sent once and succeeds even with bit 0 set in the lost set. It is flagged as a
// broadcast and counted in neither commands nor badCommands.
TEST(ResendCommandTest, BroadcastIsSentOnceAndNotCounted) {
    SessionLine line;
    line.PostLostDevice.set(0);  // address 0 is never looked up in the lost set
    ScriptedLine script;
    const ResendOutcome out = ResendCommand(line, request(0, 41), {}, script.exchange(line));
    EXPECT_TRUE(out.ok);
    EXPECT_TRUE(out.broadcast);
    EXPECT_EQ(out.attempts, 1);
    EXPECT_EQ(out.commands, 0);
    EXPECT_EQ(out.badCommands, 0);
}

// With CmdTimeoutConstant 300 the first exchange gets wait 0. Each of the two failed, empty
// answers is followed by an exchange with wait 380.
TEST(ResendCommandTest, ShortOrMissingAnswerLengthensTheNextWait) {
    SessionLine line;
    line.CmdTimeoutConstant = 300;
    ScriptedLine script;
    script.failures = 2;
    ASSERT_TRUE(ResendCommand(line, request(5, 33), {}, script.exchange(line)).ok);
    EXPECT_EQ(script.waits, (std::vector<int>{0, 380, 380}));
}

// reloop caps the ordinary code 33 at 2 attempts, and strongReloop caps code 17 at 3.
TEST(ResendCommandTest, ReloopSettingsAreUsed) {
    SessionLine line;
    ScriptedLine script;
    script.failures = 100;
    ResendOptions options;
    options.reloop = 2;
    options.strongReloop = 3;
    EXPECT_EQ(ResendCommand(line, request(5, 33), options, script.exchange(line)).attempts, 2);
    EXPECT_EQ(ResendCommand(line, request(5, 17), options, script.exchange(line)).attempts, 3);
}

}  // namespace
}  // namespace protocol::test
