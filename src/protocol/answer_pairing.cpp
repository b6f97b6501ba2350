#include "protocol/answer_pairing.h"

namespace protocol {
namespace {

// The table folded into one entry per request code, at compile time, so a
// check on the polling path is two lookups.
struct RequestAnswers {
    bool listed = false;
    bool any = false;
    std::array<std::uint64_t, 4> answers{};  // bit set per accepted answer code
};

constexpr std::array<RequestAnswers, 256> fold() noexcept {
    std::array<RequestAnswers, 256> by{};
    for (const AnswerPairingRow& r : kAnswerPairingTable) {
        RequestAnswers& e = by[r.request];
        e.listed = true;
        if (r.answer == kAnyAnswer) {
            e.any = true;
        } else {
            const auto a = static_cast<unsigned>(r.answer);
            e.answers[a / 64] |= std::uint64_t{1} << (a % 64);
        }
    }
    return by;
}

constexpr std::array<RequestAnswers, 256> kByRequest = fold();

}  // namespace

bool isAnswerAccepted(std::uint8_t requestCode, std::uint8_t answerCode) noexcept {
    if (answerCode == kAnswerAlwaysAccepted) return true;
    const RequestAnswers& e = kByRequest[requestCode];
    if (!e.listed || e.any) return true;
    return (e.answers[answerCode / 64] >> (answerCode % 64)) & 1u;
}

}  // namespace protocol
