/*
 * Checks runControlCommand against a LineSimulator that holds one device at address 3. Each
 * command is one text line, and the reply carries ok, quit and a text. The parameterised suite
 * feeds malformed lines and expects a refusal that names the problem and leaves the device
 * untouched. The plain tests feed valid lines and read the result back through deviceState and
 * deviceValues.
 */
#include "teral_sim/control_command.h"

#include <gtest/gtest.h>

namespace teral_sim {
namespace {

// A simulator whose line is never opened: control only changes its state.
class SimControl : public ::testing::Test {
protected:
    SimControl() : sim_(config(), std::make_unique<PtyEndpoint>()) {}

    static SimConfig config() {
        SimConfig c;
        DeviceConfig d;
        // The only device sits at address 3, so commands naming address 9 must report that there
        // is no such device.
        d.address = 3;
        d.analogue[1] = 10;
        c.devices.push_back(d);
        return c;
    }

    LineSimulator sim_;
};

// A malformed line paired with a fragment that the refusal text must contain.
struct BadCommand {
    const char* line;
    const char* says;
};

class SimControlRejects : public SimControl, public ::testing::WithParamInterface<BadCommand> {};

// Besides the message, a refused line must have no effect: device 3 still holds no events and is
// still present, so no half-parsed command may be applied.
TEST_P(SimControlRejects, WithAReasonAndNoChange) {
    const auto reply = runControlCommand(sim_, GetParam().line);
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.quit);
    EXPECT_NE(reply.text.find(GetParam().says), std::string::npos) << reply.text;
    EXPECT_EQ(sim_.deviceState(3)->heldEvents, 0u);
    EXPECT_TRUE(sim_.deviceState(3)->present);
}

// The cases cover too few fields, a byte above 255, address 0, unknown kinds, commands and
// parameters, bad NAME=VALUE pairs, out-of-range values, a decimal comma, nan, and digital values
// that are not whole numbers in range.
INSTANTIATE_TEST_SUITE_P(
    Lines, SimControlRejects,
    ::testing::Values(BadCommand{"event 3 4 26", "event АДРЕС"}, BadCommand{"event 3 4 26 1 300", "неверный байт"},
                      BadCommand{"event 0 4 26 1", "event АДРЕС"}, BadCommand{"event 9 4 26 1", "нет устройства"},
                      BadCommand{"present 3 2", "present"}, BadCommand{"present x 1", "present"},
                      BadCommand{"analogue 3 1", "analogue"}, BadCommand{"fault", "fault ВИД"},
                      BadCommand{"fault explode", "неизвестный вид"}, BadCommand{"fault drop count", "ИМЯ=ЗНАЧЕНИЕ"},
                      BadCommand{"fault drop colour=red", "неизвестный параметр"},
                      BadCommand{"fault drop address=128", "неверное значение"},
                      BadCommand{"fault drop probability=1.5", "неверное значение"},
                      BadCommand{"fault silence", "forMs"}, BadCommand{"reopen soon", "reopen"},
                      BadCommand{"launch", "неизвестная команда"}, BadCommand{"value 3 ai 1", "value АДРЕС"},
                      BadCommand{"value 3 xx 1 2", "value АДРЕС"}, BadCommand{"value 3 ai 0 2", "value АДРЕС"},
                      BadCommand{"value 3 ai 1 2,5", "value АДРЕС"}, BadCommand{"value 3 ai 1 nan", "value АДРЕС"},
                      BadCommand{"value 3 di 1 256", "не подходит"}, BadCommand{"value 3 do 1 0.5", "не подходит"},
                      BadCommand{"value 9 ai 1 2", "нет устройства"}));

TEST_F(SimControl, ValueCommandSetsSteadyValues) {
    // The four value kinds are ai, ao, di and do; analogue values take signs, fractions and
    // exponent notation.
    EXPECT_TRUE(runControlCommand(sim_, "value 3 ai 2 -12.5").ok);
    EXPECT_TRUE(runControlCommand(sim_, "value 3 ao 1 1e9").ok);
    EXPECT_TRUE(runControlCommand(sim_, "value 3 di 4 1").ok);
    // Channel 255 is accepted for discrete outputs, while channel 0 is refused in the rejection
    // cases.
    EXPECT_TRUE(runControlCommand(sim_, "value 3 do 255 7").ok);
    const auto v = sim_.deviceValues(3);
    ASSERT_TRUE(v);
    EXPECT_DOUBLE_EQ(v->analogInputs.at(2).value, -12.5);
    EXPECT_DOUBLE_EQ(v->analogOutputs.at(1).value, 1e9);
    EXPECT_EQ(v->discreteInputs.at(4).value, 1);
    EXPECT_EQ(v->discreteOutputs.at(255).value, 7);
    // An unknown address gives an empty result rather than a default set of values.
    EXPECT_FALSE(sim_.deviceValues(9));
}

TEST_F(SimControl, CommandsChangeTheLine) {
    // Bytes may be written in hex, as 0x10; one accepted event raises the held count to one.
    EXPECT_TRUE(runControlCommand(sim_, "event 3 4 26 1 0x10 7").ok);
    EXPECT_EQ(sim_.deviceState(3)->heldEvents, 1u);
    EXPECT_TRUE(runControlCommand(sim_, "present 3 0").ok);
    EXPECT_FALSE(sim_.deviceState(3)->present);
    // Leading and trailing spaces are trimmed before parsing.
    EXPECT_TRUE(runControlCommand(sim_, "  key 3 0x5A  ").ok);
    EXPECT_EQ(sim_.deviceState(3)->key, 0x5A);
    EXPECT_TRUE(runControlCommand(sim_, "fault delay delayMs=20 address=3 count=2").ok);
    EXPECT_TRUE(runControlCommand(sim_, "fault silence forMs=100").ok);
    EXPECT_TRUE(runControlCommand(sim_, "clear-faults").ok);
    // An empty line succeeds and changes nothing.
    EXPECT_TRUE(runControlCommand(sim_, "").ok);
    const auto status = runControlCommand(sim_, "status");
    EXPECT_TRUE(status.ok);
    // The line is never opened, so no request has arrived and the status text reports zero
    // requests.
    EXPECT_NE(status.text.find("запросов 0"), std::string::npos) << status.text;
    const auto quit = runControlCommand(sim_, "quit");
    EXPECT_TRUE(quit.ok);
    // quit succeeds and sets the quit flag, which none of the other commands here set.
    EXPECT_TRUE(quit.quit);
}

}  // namespace
}  // namespace teral_sim
