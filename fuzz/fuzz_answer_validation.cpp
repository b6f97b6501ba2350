// A request (protected or not, with a key) and whatever came back from the
// line: validation must never crash, and what it accepts must be a frame
// the rest of the engine can rely on.
//
// Input: [0] flags (bit 0 FCodeSession), [1] key of the request's address,
// [2] nonce, [3] request length, then the request bytes, then the answer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/string_bytes.h"
#include "protocol/answer_pairing.h"
#include "protocol/answer_validation.h"
#include "protocol/device_protection.h"
#include "protocol/device_requests.h"
#include "protocol/device_table.h"
#include "protocol/frame_error.h"

namespace {

class OneNonce final : public protocol::NonceSource {
public:
    explicit OneNonce(std::uint8_t n) : n_(n < protocol::kMinNonce || n > protocol::kMaxNonce ? 1 : n) {}
    std::uint8_t nextNonce() noexcept override { return n_; }

private:
    std::uint8_t n_;
};

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::span<const std::uint8_t> in(data, size);
    const bool FCodeSession = (in[0] & 1u) != 0;
    const std::size_t requestLength = std::min<std::size_t>(in[3], size - 4);
    const auto requestBytes = in.subspan(4, requestLength);
    const auto answer = in.subspan(4 + requestLength);

    common::TStringBytes request(requestBytes);
    protocol::SessionKeys keys;
    if (!requestBytes.empty()) keys.Keys[requestBytes[0] & 0x7F] = in[1];
    OneNonce nonce(in[2]);
    protocol::CryptString(request, FCodeSession, keys, nonce);

    const protocol::PreparedRequest p = protocol::prepareDeviceRequest(request, keys);
    check(p.wire.size() == std::size_t{request.length()} + 1);

    const protocol::AnswerCheck c = protocol::validateDeviceAnswer(answer, p.expect);
    (void)protocol::formatAnswerRejection("COM1", c);
    if (!c.accepted()) {
        check(c.answer.empty());
        return 0;
    }
    check(answer.size() >= protocol::kMinDeviceAnswer && answer.size() <= protocol::kMaxDeviceAnswer);
    check(c.answer.length() == std::min<std::size_t>(answer.size(), 255));
    check((c.answer[1] & 0x80) == 0);
    check(p.expect.expectedAddress == 0 || c.answer[1] == p.expect.expectedAddress);
    check(protocol::isAnswerAccepted(p.expect.requestCode, c.answer[3]));

    // What the exchange does next with an accepted answer.
    (void)protocol::receiptFor(c.answer, false, false);
    (void)protocol::clockRequestFrame(c.answer, protocol::ClockTime{});
    common::TStringBytes repaired = c.answer;
    protocol::repairType14Answer(request, repaired, 14, 100);
    (void)protocol::parseTypeAndVersionAnswer(c.answer);
    return 0;
}
