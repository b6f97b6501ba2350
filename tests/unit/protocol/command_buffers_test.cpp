// Queued commands that never reach the line: ClearBuffers and the end of
// the session answer every one an owner waits for, empty, exactly once.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/settings_store.h"
#include "protocol/owner_messages.h"
#include "protocol/rs_session.h"
#include "support/temp_store.h"

namespace protocol::test {
namespace {

// The session gets a settings store in a temporary directory, which must exist before the session
// takes its pointer. OnAsynchAnswer and OnLoopMessage record every answer record and owner
// message, so tests can count exactly what each queued command received.
class CommandBuffersTest : public ::testing::Test {
protected:
    CommandBuffersTest() {
        store = std::make_unique<platform::SettingsStore>(dir.storeFile());
        TRSSessionOptions o;
        o.store = store.get();
        session = std::make_unique<TRSSession>(o);
        session->OnAsynchAnswer = [this](const TLoopMessage& r) { answered.push_back(r); };
        session->OnLoopMessage = [this](const OwnerMessage& m) { reports.push_back(m); };
    }
    // Queues the same seven-byte command for address 5 (5 << 8) with number -1, so the session
    // draws its number. The handle says who waits for the answer, and the drawn number is
    // returned.
    int queue(std::uintptr_t handle) {
        return session->CommandRSS(handle, 2000, common::TStringBytes::of({5, 7, 0, 33, 1, 2, 3}), 0, nullptr,
                                   std::int64_t{5} << 8, -1, 0);
    }
    // Returns the command numbers of the recorded answers in arrival order, and fails the test for
    // any answer that carries bytes.
    std::vector<int> answeredNumbers() const {
        std::vector<int> out;
        for (const auto& r : answered) {
            EXPECT_TRUE(r.Answer.empty());
            out.push_back(r.GUID);
        }
        return out;
    }

    testutil::TempStore dir;
    std::unique_ptr<platform::SettingsStore> store;
    std::unique_ptr<TRSSession> session;
    std::vector<TLoopMessage> answered;
    std::vector<OwnerMessage> reports;
};

// Three CommandRSS calls plus one PostSession make CmdCount 4. ClearBuffers answers only the two
// handle-1 commands, in queue order, each with an empty kMsgCommandAnswer report. It leaves both
// the counter and the queue at zero, so a second call has nothing left to answer.
TEST_F(CommandBuffersTest, ClearBuffersAnswersTheWaitedForCommandsEmpty) {
    const int first = queue(1);
    queue(0);  // nobody waits for this one
    ASSERT_TRUE(session->PostSession(common::TStringBytes::of({5, 7, 0, 33, 1, 2, 3})));
    const int second = queue(1);
    EXPECT_EQ(session->commands.CmdCount.load(), 4);

    session->ClearBuffers();
    EXPECT_EQ(answeredNumbers(), (std::vector<int>{first, second}));
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& m : reports) {
        EXPECT_EQ(m.message, kMsgCommandAnswer);
        EXPECT_TRUE(m.bytes.empty());
    }
    EXPECT_EQ(session->commands.CmdCount.load(), 0);
    EXPECT_EQ(session->commands.LoopMessage.size(), 0u);

    session->ClearBuffers();
    EXPECT_EQ(answered.size(), 2u) << "answered once";
}

// Destroying the session answers both waiting commands, handles 1 and 7 alike, in the order they
// were queued.
TEST_F(CommandBuffersTest, TheEndOfTheSessionAnswersWhatIsLeft) {
    const int first = queue(1);
    const int second = queue(7);
    session.reset();
    EXPECT_EQ(answeredNumbers(), (std::vector<int>{first, second}));
}

}  // namespace
}  // namespace protocol::test
