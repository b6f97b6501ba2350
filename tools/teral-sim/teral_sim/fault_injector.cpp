/*
 * Offers each answer to every rule and merges what the acting rules ask for into one FaultAction;
 * the matched and acted counters of each rule persist until clear().
 */
#include "teral_sim/fault_injector.h"

namespace teral_sim {

FaultAction FaultInjector::decide(std::uint8_t address, std::uint8_t requestCode, std::int64_t elapsedMs) {
    FaultAction action;
    for (auto& s : rules_) {
        const FaultRule& r = s.rule;
        if (r.address != 0 && r.address != address) continue;
        if (r.requestCode >= 0 && r.requestCode != requestCode) continue;
        // Silence rules only test the window and never change matched or acted.
        if (r.kind == FaultKind::Silence) {
            if (elapsedMs >= r.fromMs && elapsedMs < r.toMs) action.drop = true;
            continue;
        }
        ++s.matched;
        if (s.matched <= r.skip) continue;
        if (r.count != 0 && s.acted >= r.count) continue;
        // Counting starts after the skipped answers: skip 2 and every 3 act on matches 5, 8, 11.
        if ((s.matched - r.skip) % r.every != 0) continue;
        if (r.probability < 1.0 && std::uniform_real_distribution<double>(0.0, 1.0)(random_) >= r.probability)
            continue;
        ++s.acted;
        switch (r.kind) {
        case FaultKind::Drop: action.drop = true; break;
        case FaultKind::Corrupt: action.corrupt = true; break;
        // Delays from several rules add up, while for truncation the last acting rule wins.
        case FaultKind::Delay: action.extraDelayMs += r.delayMs; break;
        case FaultKind::WrongAddress: action.wrongAddress = true; break;
        case FaultKind::WrongCode: action.wrongCode = true; break;
        case FaultKind::Truncate: action.keepBytes = r.keepBytes; break;
        case FaultKind::Silence: break;
        }
    }
    return action;
}

}  // namespace teral_sim
