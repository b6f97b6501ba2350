#pragma once
// Failures of the frame layer as std::error_code values.
//
// 101, 102, 103 and 111 are the result codes the console exchange stores in
// its result record, so their values are fixed. The device-answer checks
// reuse them for the same faults (wrong address, wrong byte count, bad
// checksum). The values from 201 on never appear in a console result: they
// name rejections that only the frame layer itself reports.

#include <cstdint>
#include <string>
#include <system_error>

namespace protocol {

enum class FrameErrc : int {
    WrongAddress = 101,       // the answer came from another address
    WrongCount = 102,         // too few or too many bytes, or a length byte that disagrees
    BadChecksum = 103,        // CRC-8 or CRC-16 mismatch
    Framing = 111,            // bad byte stuffing (0xFE not followed by 0x01/0x02, stray 0xFF)
    AnswerCodeRefused = 201,  // the answer code does not answer the request code
    ShortAnswer = 202,        // fewer than 6 bytes left after unmasking
    FrameTooLong = 203,       // the frame would exceed its capacity; refused, never cut
};

const std::error_category& frameCategory() noexcept;

std::error_code make_error_code(FrameErrc e) noexcept;

// True for faults of the line itself (length, checksum, stuffing): after
// these the exchange turns the line back to transmit; after an address or
// answer-code rejection it does not.
bool isLineFault(std::error_code ec) noexcept;

}  // namespace protocol

template <>
struct std::is_error_code_enum<protocol::FrameErrc> : std::true_type {};
