/*
 * Checks which answers FaultInjector's rules act on. Rules are added with add, then decide is
 * called once per answer offered, with address, request code and time, and returns what to do with
 * that answer. Skip, count and every depend on earlier matching calls, so the order of decide
 * calls matters. Several rules can act on one answer, clear removes them all, a seed makes
 * probability rules repeat, and wrongAddressFor gives the replacement address.
 */
#include "teral_sim/fault_injector.h"

#include <gtest/gtest.h>

namespace teral_sim {
namespace {

struct RuleCase {
    const char* name;
    FaultRule rule;
    std::vector<std::uint8_t> addresses;  // answers offered, in order (request code 1)
    std::string dropped;                  // '1' where the answer was dropped
};

// By the defaults, address 0 and requestCode -1 match any answer, count 0 sets no limit and every
// 1 hits each matching answer, as "every_answer" shows.
FaultRule drop(std::uint8_t address = 0, std::uint32_t skip = 0, std::uint32_t count = 0, std::uint32_t every = 1,
               int requestCode = -1) {
    FaultRule r;
    r.kind = FaultKind::Drop;
    r.address = address;
    r.skip = skip;
    r.count = count;
    r.every = every;
    r.requestCode = requestCode;
    return r;
}

class SimFaultRuleSelection : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SimFaultRuleSelection, ActsOnTheRightAnswers) {
    FaultInjector f;
    f.add(GetParam().rule);
    std::string got;
    // Every answer is offered as request code 1 at time 0.
    for (auto a : GetParam().addresses) got += f.decide(a, 1, 0).drop ? '1' : '0';
    EXPECT_EQ(got, GetParam().dropped);
}

// With skip 1, count 2, every 2, answer 1 is skipped, then every second answer of the rest is
// dropped, answers 3 and 5, and the count of 2 ends the rule before answer 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimFaultRuleSelection,
    ::testing::Values(RuleCase{"every_answer", drop(), {1, 2, 3, 1}, "1111"},
                      RuleCase{"one_address_only", drop(2), {1, 2, 3, 2}, "0101"},
                      RuleCase{"skip_two_then_all", drop(0, 2), {1, 1, 1, 1}, "0011"},
                      RuleCase{"count_limits", drop(0, 0, 2), {1, 1, 1, 1}, "1100"},
                      RuleCase{"every_third", drop(0, 0, 0, 3), {1, 1, 1, 1, 1, 1}, "001001"},
                      RuleCase{"skip_count_every_together", drop(0, 1, 2, 2), {1, 1, 1, 1, 1, 1, 1}, "0010100"},
                      RuleCase{"other_request_code_untouched", drop(0, 0, 0, 1, 13), {1, 1}, "00"},
                      // Answers of other addresses do not count for the rule.
                      RuleCase{"skip_counts_only_matching", drop(3, 1), {3, 1, 1, 3}, "0001"}),
    [](const auto& info) { return std::string(info.param.name); });

// The window takes 100 but not 200.
TEST(SimFaultInjector, SilenceWindowIsHalfOpen) {
    FaultInjector f;
    FaultRule r;
    r.kind = FaultKind::Silence;
    r.fromMs = 100;
    r.toMs = 200;
    f.add(r);
    EXPECT_FALSE(f.decide(1, 1, 99).drop);
    EXPECT_TRUE(f.decide(1, 1, 100).drop);
    EXPECT_TRUE(f.decide(1, 1, 199).drop);
    EXPECT_FALSE(f.decide(1, 1, 200).drop);
}

TEST(SimFaultInjector, RulesCombineOnOneAnswer) {
    FaultInjector f;
    FaultRule delay;
    delay.kind = FaultKind::Delay;
    delay.delayMs = 40;
    FaultRule corrupt;
    corrupt.kind = FaultKind::Corrupt;
    FaultRule cut;
    cut.kind = FaultKind::Truncate;
    cut.keepBytes = 4;
    f.add(delay);
    f.add(delay);
    f.add(corrupt);
    f.add(cut);
    // Delays add up, 40 + 40 = 80; truncation keeps 4 bytes; no rule asks for a drop.
    const auto a = f.decide(1, 1, 0);
    EXPECT_EQ(a.extraDelayMs, 80u);
    EXPECT_TRUE(a.corrupt);
    EXPECT_EQ(a.keepBytes, std::optional<std::uint8_t>(4));
    EXPECT_FALSE(a.drop);
    f.clear();
    EXPECT_FALSE(f.decide(1, 1, 0).any());
}

TEST(SimFaultInjector, ProbabilityIsReproducibleFromTheSeed) {
    auto run = [](std::uint32_t seed) {
        FaultInjector f(seed);
        FaultRule r = drop();
        r.probability = 0.5;
        f.add(r);
        std::string s;
        for (int i = 0; i < 64; ++i) s += f.decide(1, 1, 0).drop ? '1' : '0';
        return s;
    };
    // The same seed gives the same 64 decisions, and seed 7 gives both outcomes.
    EXPECT_EQ(run(7), run(7));
    const std::string s = run(7);
    EXPECT_NE(s.find('1'), std::string::npos);
    EXPECT_NE(s.find('0'), std::string::npos);
}

TEST(SimFaultInjector, WrongAddressStaysInRange) {
    // Each address moves to the next one; 127 wraps to 1, not 0.
    EXPECT_EQ(FaultInjector::wrongAddressFor(1), 2);
    EXPECT_EQ(FaultInjector::wrongAddressFor(126), 127);
    EXPECT_EQ(FaultInjector::wrongAddressFor(127), 1);
}

}  // namespace
}  // namespace teral_sim
