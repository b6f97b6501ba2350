/*
 * Decides whether bytes read from the line are an acceptable device answer and yields its unmasked
 * form; a second function turns a rejection into its command-log line. The work happens in a fixed
 * 256-byte copy, and each rejection comes from reject(), which fills only the error and the one
 * received byte the log names.
 */
#include "protocol/answer_validation.h"

#include <algorithm>
#include <array>

#include "protocol/answer_pairing.h"
#include "protocol/crc8.h"
#include "protocol/frame_error.h"

namespace protocol {
namespace {

AnswerCheck reject(FrameErrc why, std::uint8_t value) noexcept {
    AnswerCheck c;
    c.error = why;
    c.value = value;
    return c;
}

}  // namespace

AnswerCheck validateDeviceAnswer(std::span<const std::uint8_t> received, const AnswerExpectation& expect) noexcept {
    const std::size_t n = received.size();
    // The count test comes first so that received[1] is read only when at least six bytes exist.
    // For example, 7 bytes with received[1] = 6 pass, while 7 bytes with received[1] = 5 give
    // WrongCount with value 7.
    if (n < kMinDeviceAnswer || n > kMaxDeviceAnswer || std::size_t{received[1]} + 1 != n)
        return reject(FrameErrc::WrongCount, static_cast<std::uint8_t>(n));

    const std::uint8_t crc = received[n - 1];
    if (teralCrc8(received.first(n - 1)) != crc) return reject(FrameErrc::BadChecksum, crc);

    // The received span stays untouched: clearing and unmasking happen on this copy, which holds
    // any count that check 1 let through.
    std::array<std::uint8_t, kMaxDeviceAnswer> b{};
    std::copy(received.begin(), received.end(), b.begin());
    b[0] &= kAddressMask;
    unmaskDeviceAnswer(std::span<std::uint8_t>(b.data(), n), expect.mask);
    // Unmasking keeps the length, so this holds whenever check 1 did; it
    // stays so that the checks keep their documented order if either changes.
    if (n < kMinDeviceAnswer) return reject(FrameErrc::ShortAnswer, static_cast<std::uint8_t>(n));

    if (expect.expectedAddress != 0 && b[0] != expect.expectedAddress)
        return reject(FrameErrc::WrongAddress, b[0]);

    if (!isAnswerAccepted(expect.requestCode, b[2])) return reject(FrameErrc::AnswerCodeRefused, b[2]);

    AnswerCheck ok;
    ok.answer = common::TStringBytes(std::span<const std::uint8_t>(b.data(), n));
    return ok;
}

std::string formatAnswerRejection(std::string_view lineName, const AnswerCheck& check) {
    std::string line(lineName);
    if (check.error == FrameErrc::BadChecksum) return line + ":error crc:" + std::to_string(check.value);
    if (check.error == FrameErrc::WrongAddress) return line + ":error answ address:" + std::to_string(check.value);
    if (check.error == FrameErrc::AnswerCodeRefused) return line + ":error to";
    return {};
}

}  // namespace protocol
