// The device engine on its own, in its plain types, against a model loaded
// from the sample line and templates: what a client's command becomes on
// the line and what its answer hands back for delivery.

#include "driver/core/device_engine.h"

#include <gtest/gtest.h>

#include "driver/core/driver_model.h"
#include "driver_test_util.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the device links. Every teralCommand is recorded with its port and frame, refused
// or not, and is answered with the next code after lastCode. Codes therefore run 101, 102 and so
// on, until refuse makes the call return -1.
class FakeLinks : public driver::IDeviceLinks {
public:
    std::int64_t teralCommand(int port, const std::vector<std::uint8_t>& frame) override {
        sent.push_back({port, frame});
        return refuse ? -1 : ++lastCode;
    }
    // Never gives a free port, so every sendFreeRequest in these tests has nothing to send through
    // and must fail.
    ports::TzFreePort* freePort(int) override { return nullptr; }
    struct Sent {
        int port;
        std::vector<std::uint8_t> frame;
    };
    std::vector<Sent> sent;
    bool refuse = false;
    // The code handed out last; tests pass it back to onCommandAnswer as the number of the command
    // they just sent.
    std::int64_t lastCode = 100;
};

class DeviceEngineTest : public ::testing::Test {
protected:
    // ini is built from dir.path() in the initializer list, which works only because dir is
    // declared before ini. The model and engine need the sample files written first, so they are
    // made in the body.
    DeviceEngineTest() : ini(dir.path() / "Driver.ini") {
        drivertest::writeSampleBase(dir.path(), ini);
        model = std::make_unique<driver::DriverModel>(dir.path(), ini, &runtime, driver::DriverLog(&log.screen));
        model->load();
        // The last argument is a callback that returns 1,000,000 on every call, so the engine
        // always sees the same value from it.
        engine = std::make_unique<driver::DeviceEngine>(*model, links, driver::DriverLog(&log.screen),
                                                        [] { return std::int64_t{1'000'000}; });
    }
    // Every call carries the GUID {G1}, port 5555 and method Answer. The reply checks below expect
    // exactly these fields back, along with the IP given to sendClientCommand.
    static driver::DeviceCommandCall call(int comPort, std::vector<std::uint8_t> cmd = {3, 6, 0, 1, 0, 1}) {
        return driver::DeviceCommandCall{"{G1}", 5555, "Answer", comPort, std::move(cmd)};
    }

    testutil::TempDir dir;
    platform::IniFile ini;
    drivertest::CapturedLog log;
    drivertest::FakeRuntime runtime;
    FakeLinks links;
    std::unique_ptr<driver::DriverModel> model;
    std::unique_ptr<driver::DeviceEngine> engine;
};

// ErrCode depends on the answer: a full one gives 0, while a one-byte answer or an empty one (the
// command given up) gives 333. In every case the answer bytes come back unchanged.
TEST_F(DeviceEngineTest, ClientCommandAnswerComesBackAsAReply) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> answer;
        int errCode;
    } cases[] = {
        {"full answer", {3, 5, 0, 4, 9}, 0},
        {"too short to be one", {3}, 333},
        {"given up", {}, 333},
    };
    // The cases share one engine and each sends a fresh command, so links.lastCode moves on (101,
    // 102, 103) and each answer matches only its own command.
    for (const auto& c : cases) {
        ASSERT_TRUE(engine->sendClientCommand(call(1), "127.0.0.9")) << c.what;
        ASSERT_FALSE(links.sent.empty()) << c.what;
        EXPECT_EQ(links.sent.back().port, 1) << c.what;
        EXPECT_EQ(links.sent.back().frame, (std::vector<std::uint8_t>{3, 6, 0, 1, 0, 1})) << c.what;
        // The answer is matched by line and code, and the pending entry made by sendClientCommand
        // supplies the caller's address and call fields.
        const auto reply = engine->onCommandAnswer(1, links.lastCode, c.answer);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->IP, "127.0.0.9") << c.what;
        EXPECT_EQ(reply->Port, 5555) << c.what;
        EXPECT_EQ(reply->AnswerMethod, "Answer") << c.what;
        EXPECT_EQ(reply->GUID, "{G1}") << c.what;
        EXPECT_EQ(reply->ErrCode, c.errCode) << c.what;
        EXPECT_EQ(reply->Answer, c.answer) << c.what;
        EXPECT_TRUE(engine->lists().answers().empty()) << c.what;
        // Answered once: the same number hands back nothing more.
        EXPECT_FALSE(engine->onCommandAnswer(1, links.lastCode, c.answer)) << c.what;
    }

    // The driver's own read is nobody's to be told of.
    engine->readDevice(*model->findLine(1), *model->findLine(1)->FindDevice(3));
    // A read the driver starts itself is outstanding but has no client, so an answer under the
    // latest code yields no reply.
    ASSERT_TRUE(engine->localReadsOutstanding());
    EXPECT_FALSE(engine->onCommandAnswer(1, links.lastCode, {3, 5, 0, 4, 9}));
}

// With one client command pending on COM1 and a limit of one per line, each refusal below must
// leave that single pending answer and no free-port answer behind.
TEST_F(DeviceEngineTest, RefusedCommandsKeepNothing) {
    engine->setClientCommandsPerLine(1);
    ASSERT_TRUE(engine->sendClientCommand(call(1), "127.0.0.1"));
    // Baseline: the one accepted command. The loop may add only frames that actually reached
    // teralCommand.
    const std::size_t sent = links.sent.size();
    struct Case {
        const char* what;
        int comPort;
        bool full;  // the line has its fill of client commands
        bool refuse;
    } cases[] = {
        {"no such line", 7, false, false},
        {"line has its fill", 1, true, false},
        {"session refuses", 1, false, true},
    };
    for (const auto& c : cases) {
        // One pending command against a limit of 1 fills the line. A limit of 10 leaves room, so
        // only the missing line or the refusal can turn the call away.
        engine->setClientCommandsPerLine(c.full ? 1 : 10);
        links.refuse = c.refuse;
        EXPECT_FALSE(engine->sendClientCommand(call(c.comPort), "127.0.0.1")) << c.what;
        EXPECT_EQ(engine->lists().answers().size(), 1u) << c.what;
        // Always false here, since FakeLinks::freePort returns nullptr; the point is that nothing
        // is kept in freeAnswers.
        EXPECT_FALSE(engine->sendFreeRequest(call(c.comPort), "127.0.0.1")) << c.what << " (no free port)";
        EXPECT_TRUE(engine->lists().freeAnswers().empty()) << c.what;
    }
    // FakeLinks records a frame before refusing it, so only the session-refused case adds one. The
    // missing and full lines are turned away before any frame is sent.
    EXPECT_EQ(links.sent.size(), sent + 1) << "only the refused one reached a session";

    // A disabled line is also refused before the link, so the sent count stays where the loop left
    // it.
    model->findLine(1)->Enabled = false;
    links.refuse = false;
    EXPECT_FALSE(engine->sendClientCommand(call(1), "127.0.0.1")) << "disabled line";
    EXPECT_EQ(links.sent.size(), sent + 1);
}

// The GUID is found among the loaded tags, so writing 7.0 sends exactly one frame. An unknown GUID
// returns false and sends nothing.
TEST_F(DeviceEngineTest, TagWriteByGuid) {
    EXPECT_TRUE(engine->writeTagByGuid("{6B1C2A70-3D0E-4C5F-9A51-2E4A7C1B0D06}", 7.0, std::vector<std::int64_t>{}));
    ASSERT_EQ(links.sent.size(), 1u);
    EXPECT_EQ(links.sent[0].frame, (std::vector<std::uint8_t>{3, 6, 0, 21, 1, 1}));
    EXPECT_FALSE(engine->writeTagByGuid("{NOPE}", 7.0, std::vector<std::int64_t>{}));
    EXPECT_EQ(links.sent.size(), 1u);
}

}  // namespace
