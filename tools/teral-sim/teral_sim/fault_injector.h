#pragma once
// Fault injection: which answers go wrong, and how.
//
// Every answer a device is about to send is offered to each rule in turn
// (address 0 = any, requestCode -1 = any). A matching answer counts for the
// rule; the rule acts on it when `skip` matching answers have gone by, its
// `count` is not used up, the answer's number is a multiple of `every` and
// a draw from the seeded generator falls below `probability`. Several
// rules may act on one answer (a delayed and corrupted answer). A silence
// window suppresses every answer inside [fromMs, toMs) of the simulator's
// clock whatever the rest of the rule says.

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "teral_sim/sim_config.h"

namespace teral_sim {

struct FaultAction {
    bool drop = false;
    bool corrupt = false;
    bool wrongAddress = false;
    bool wrongCode = false;
    std::uint32_t extraDelayMs = 0;
    std::optional<std::uint8_t> keepBytes;  // truncate to this many bytes

    bool any() const noexcept {
        return drop || corrupt || wrongAddress || wrongCode || extraDelayMs || keepBytes;
    }
};

class FaultInjector {
public:
    explicit FaultInjector(std::uint32_t seed = 1) : random_(seed) {}

    void add(const FaultRule& rule) { rules_.push_back({rule, 0, 0}); }
    void clear() noexcept { rules_.clear(); }
    std::size_t size() const noexcept { return rules_.size(); }

    // `elapsedMs`: the simulator's clock, for silence windows.
    FaultAction decide(std::uint8_t address, std::uint8_t requestCode, std::int64_t elapsedMs);

    // The answer code a "wrong code" fault puts in: one the pairing table
    // never accepts after a poll, and not the always-accepted 10.
    static constexpr std::uint8_t kWrongAnswerCode = 0x63;

    // The address a "wrong address" fault answers from.
    static std::uint8_t wrongAddressFor(std::uint8_t address) noexcept {
        return static_cast<std::uint8_t>(address % kMaxAddress + 1);
    }

private:
    struct State {
        FaultRule rule;
        std::uint32_t matched = 0;  // matching answers seen
        std::uint32_t acted = 0;    // answers acted on
    };

    std::vector<State> rules_;
    std::mt19937 random_;
};

}  // namespace teral_sim
