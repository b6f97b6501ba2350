#pragma once
// Protection of device frames.
//
// A request is made protected by its builder (CryptString): bit 7 of the
// address and a nonce. The line exchange then turns the request into wire
// bytes (prepareDeviceRequest): it drops the flag for a device without a key
// (except request code 17, which delivers a key to a device that may still
// hold an older one), masks positions 4..N with key xor nonce and appends
// the CRC-8 of the masked bytes. The answer is unmasked with the same mask
// from position 3 to the end, after its checksum has been checked on the
// bytes as received.
//
// Positions below are 1-based as in TStringBytes: 1 address, 2 length,
// 3 nonce, 4 request code.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/string_bytes.h"
#include "protocol/fixed_bytes.h"
#include "protocol/nonce_source.h"
#include "protocol/session_keys.h"

namespace protocol {

inline constexpr std::uint8_t kProtectedFlag = 0x80;
inline constexpr std::uint8_t kAddressMask = 0x7F;

// Request codes with a special role in protection and answer addressing.
inline constexpr std::uint8_t kRequestDeliverKey = 17;
inline constexpr std::uint8_t kRequestAnyAddressAnswers = 15;

// A request of up to 255 bytes, its checksum, and room for the idle 0xFF
// byte some lines send after it.
inline constexpr std::size_t kDeviceWireCapacity = 257;
using DeviceWireFrame = FixedBytes<kDeviceWireCapacity>;

// Marks `frame` protected when it is longer than 4 bytes, FCodeSession is
// on, its address is not 0 and Keys[address] is not 0: bit 7 of position 1
// is set and, when position 3 is 0, a nonce from `nonces` goes there.
// Returns true when the frame was marked.
bool CryptString(common::TStringBytes& frame, bool FCodeSession, const SessionKeys& keys,
                 NonceSource& nonces);

// What the answer to a sent request is checked against.
struct AnswerExpectation {
    std::uint8_t requestCode = 0;      // position 4 of the request as built (0 when shorter)
    std::uint8_t expectedAddress = 0;  // 0 = an answer from any address is accepted
    std::uint8_t mask = 0;             // 0 = plain answer
};

struct PreparedRequest {
    DeviceWireFrame wire;  // N transformed bytes + CRC-8
    AnswerExpectation expect;
};

// The transmit side of protection for a request without its checksum.
// Works on any length; the exchange itself refuses to send 4 bytes or less.
PreparedRequest prepareDeviceRequest(const common::TStringBytes& request, const SessionKeys& keys) noexcept;

// XORs positions 3..end (checksum included, when present) with `mask`.
void unmaskDeviceAnswer(std::span<std::uint8_t> answer, std::uint8_t mask) noexcept;

}  // namespace protocol
