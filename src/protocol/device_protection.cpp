/*
 * Applies protection to device frames in two steps. CryptString marks a request while it is being
 * built. prepareDeviceRequest later derives the mask and the wire bytes, and records in
 * AnswerExpectation what unmaskDeviceAnswer and the answer check need.
 */
#include "protocol/device_protection.h"

#include <algorithm>
#include <array>

#include "protocol/crc8.h"

namespace protocol {

bool CryptString(common::TStringBytes& frame, bool FCodeSession, const SessionKeys& keys,
                 NonceSource& nonces) {
    if (frame.length() <= 4 || !FCodeSession) return false;
    const std::uint8_t address = frame[1] & kAddressMask;
    if (address == 0 || keys.key(address) == 0) return false;
    // An existing nonce at position 3 is kept; only a zero there is replaced.
    frame.setByte(1, static_cast<std::uint8_t>(frame[1] | kProtectedFlag));
    if (frame[3] == 0) frame.setByte(3, nonces.nextNonce());
    return true;
}

PreparedRequest prepareDeviceRequest(const common::TStringBytes& request, const SessionKeys& keys) noexcept {
    PreparedRequest out;
    const auto src = request.bytes();
    std::array<std::uint8_t, common::TStringBytes::Capacity> b{};
    std::copy(src.begin(), src.end(), b.begin());
    const std::size_t n = src.size();

    const std::uint8_t address = n >= 1 ? (b[0] & kAddressMask) : 0;
    const std::uint8_t code = n >= 4 ? b[3] : 0;
    const std::uint8_t nonce = n >= 3 ? b[2] : 0;

    // The flag is dropped before the mask is computed, so a device without a key gets a plain
    // frame with mask 0.
    if (address != 0 && keys.key(address) == 0 && code != kRequestDeliverKey)
        b[0] = static_cast<std::uint8_t>(b[0] & kAddressMask);

    out.expect.requestCode = code;
    out.expect.expectedAddress = code == kRequestAnyAddressAnswers ? 0 : address;
    // Key byte 0x5A with nonce 0x11 gives mask 0x4B. A zero nonce or a cleared flag gives 0, and
    // XOR with 0 leaves the bytes as they are.
    out.expect.mask = (nonce != 0 && (b[0] & kProtectedFlag) != 0)
                          ? static_cast<std::uint8_t>(keys.keyByte(address) ^ nonce)
                          : 0;

    // Index 3 is position 4, so the address, length and nonce stay unmasked.
    for (std::size_t i = 3; i < n; ++i) b[i] ^= out.expect.mask;

    const std::span<const std::uint8_t> frame(b.data(), n);
    out.wire.append(frame);
    // The CRC covers the masked bytes as they go on the wire.
    out.wire.push_back(teralCrc8(frame));
    return out;
}

void unmaskDeviceAnswer(std::span<std::uint8_t> answer, std::uint8_t mask) noexcept {
    for (std::size_t i = 2; i < answer.size(); ++i) answer[i] ^= mask;
}

}  // namespace protocol
