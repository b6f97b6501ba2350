// Owners' commands: command numbers (the wrap and the numbers a caller
// passes), the attempt counts, the request code recorded with a command,
// the queue between owners and the loop, and CommandRSS's refusals.

#include "protocol/command_queue.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>

#include "platform/settings_store.h"
#include "protocol/rs_session.h"
#include "support/temp_store.h"

namespace protocol::test {
namespace {

// next() returns the current number and then advances. kCommandNumberLimit itself is still handed
// out, and only the call after it wraps to 0.
TEST(CommandCounterTest, CountsToTheLimitThenStartsAtZero) {
    CommandCounter counter(kCommandNumberLimit - 1);
    EXPECT_EQ(counter.next(), kCommandNumberLimit - 1);
    EXPECT_EQ(counter.next(), kCommandNumberLimit);
    EXPECT_EQ(counter.next(), 0);
    EXPECT_EQ(counter.next(), 1);
}

// A positive number passed to take() comes back unchanged and leaves the counter where it was.
// Zero or a negative number draws the next value instead, so the draws run 40, 41, 42 around the
// explicit 5 and 1 and continue at 43.
TEST(CommandCounterTest, ANumberAtOrBelowZeroTakesTheNextValue) {
    // -1 must never come back as a command number: it reads as "refused".
    struct Case {
        int given;
        int expected;
    };
    CommandCounter counter(40);
    for (const Case& c : {Case{-1, 40}, Case{0, 41}, Case{-7, 42}, Case{5, 5}, Case{1, 1}, Case{-1, 43}})
        EXPECT_EQ(counter.take(c.given), c.expected) << c.given;
}

// In these cases codes 17 and 41 get the strong count (15), and the other codes get the normal
// count (5).
TEST(CommandQueueRulesTest, AttemptsByRequestCode) {
    struct Case {
        std::uint8_t code;
        int attempts;
    };
    for (const Case& c : {Case{17, 15}, Case{41, 15}, Case{33, 5}, Case{1, 5}, Case{18, 5}, Case{40, 5}})
        EXPECT_EQ(resendAttempts(c.code, 5, 15), c.attempts) << int(c.code);
}

// The device form carries the request code at index 3 and the console form at index 1. A frame too
// short to hold it, or an empty one, yields 0.
TEST(CommandQueueRulesTest, RequestCodeOfDeviceAndConsoleForms) {
    const std::vector<std::uint8_t> device{5, 7, 0, 33, 1, 2, 3};
    const std::vector<std::uint8_t> console{5, 33, 1, 2, 3};
    EXPECT_EQ(commandRequestCode(device, false), 33);
    EXPECT_EQ(commandRequestCode(console, true), 33);
    EXPECT_EQ(commandRequestCode({5, 7, 0}, false), 0);
    EXPECT_EQ(commandRequestCode({}, true), 0);
}

// In these rows a NoTime device never takes the time. Type 2 needs version 159 or later, type 1 is
// refused even at 200, and type 4 takes it at 100.
TEST(CommandQueueRulesTest, SetTimeOnlyWhereTheDeviceTakesIt) {
    struct Case {
        bool noTime;
        int type;
        int version;
        bool accepted;
    };
    const Case cases[] = {
        {false, 2, 158, false}, {false, 2, 159, true}, {false, 2, 200, true}, {false, 1, 200, false},
        {false, 4, 100, true},  {true, 4, 159, false}, {true, 2, 159, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(setTimeAccepted(c.noTime, c.type, c.version), c.accepted)
            << "NoTime " << c.noTime << " type " << c.type << " version " << c.version;
}

// Records come out in insertion order, 3, 1, 2. The queue marks each one isRec with action aAdded,
// whatever the caller set, and takeAll leaves it empty.
TEST(CommandQueueTest, TakesEverythingInOrderAndEmpties) {
    CommandQueue queue;
    for (int n : {3, 1, 2}) {
        TLoopMessage r;
        r.GUID = n;
        r.AsAction = TLoopRecAction::aDelete;  // whatever the caller left: queued records are new
        queue.add(r);
    }
    EXPECT_EQ(queue.size(), 3u);
    const auto taken = queue.takeAll();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].GUID, 3);
    EXPECT_EQ(taken[2].GUID, 2);
    for (const auto& r : taken) {
        EXPECT_TRUE(r.isRec);
        EXPECT_EQ(r.AsAction, TLoopRecAction::aAdded);
    }
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_TRUE(queue.takeAll().empty());
}

// The same store-backed session as the buffers test, without answer callbacks, plus one
// device-form command for address 5 with request code 33.
class CommandRSSTest : public ::testing::Test {
protected:
    CommandRSSTest() {
        store = std::make_unique<platform::SettingsStore>(dir.storeFile());
        TRSSessionOptions o;
        o.store = store.get();
        session = std::make_unique<TRSSession>(o);
    }
    testutil::TempStore dir;
    std::unique_ptr<platform::SettingsStore> store;
    std::unique_ptr<TRSSession> session;
    const common::TStringBytes command = common::TStringBytes::of({5, 7, 0, 33, 1, 2, 3});
};

// An explicit 77 is used as given. -1 and 0 both draw numbers of their own, which differ and are
// not negative. All three are counted and queued, and the first record carries request code 33,
// device address 5, WParam 9, message 2000 and the command bytes.
TEST_F(CommandRSSTest, QueuesWithItsNumberAndRequestCode) {
    const int own = session->CommandRSS(1, 2000, command, 0, nullptr, 5 << 8, 77, 9);
    const int a = session->CommandRSS(1, 2000, command, 0, nullptr, 5 << 8, -1, 9);
    const int b = session->CommandRSS(1, 2000, command, 0, nullptr, 5 << 8, 0, 9);
    EXPECT_EQ(own, 77);
    EXPECT_GE(a, 0);
    EXPECT_NE(a, b);
    EXPECT_GE(b, 0);
    EXPECT_EQ(session->commands.CmdCount.load(), 3);
    const auto queued = session->commands.LoopMessage.takeAll();
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].GUID, 77);
    EXPECT_EQ(queued[0].QueryLparam, 33);
    EXPECT_EQ(queued[0].deviceAddress(), 5);
    EXPECT_EQ(queued[0].WParam, 9);
    EXPECT_EQ(queued[0].Msg, 2000u);
    EXPECT_EQ(queued[0].Data, command.AsBytes());
}

// Both senders are refused with -1. The one whose first field is 0 cannot be routed, and the other
// names a console while none is known yet; neither refusal counts or queues anything.
TEST_F(CommandRSSTest, UnroutableCommandsAreRefusedAndNothingIsQueued) {
    const TCommPackSender noConsole{0, 9};
    const TCommPackSender console{3, 9};
    EXPECT_EQ(session->CommandRSS(1, 2000, command, 0, &noConsole, 5 << 8, 0, 0), -1);
    // No console is known yet: a relayed command cannot be routed.
    EXPECT_EQ(session->CommandRSS(1, 2000, command, 0, &console, 5 << 8, 0, 0), -1);
    EXPECT_EQ(session->commands.CmdCount.load(), 0);
    EXPECT_EQ(session->commands.LoopMessage.size(), 0u);
}

}  // namespace
}  // namespace protocol::test
