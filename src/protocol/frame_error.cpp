/*
 * Maps FrameErrc values onto a std::error_category, so that frame faults can travel as
 * std::error_code. isLineFault splits them into faults of the line and rejections of content.
 */
#include "protocol/frame_error.h"

namespace protocol {
namespace {

class FrameCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "teral-frame"; }

    std::string message(int value) const override {
        switch (static_cast<FrameErrc>(value)) {
        case FrameErrc::WrongAddress: return "wrong answer address";
        case FrameErrc::WrongCount: return "wrong byte count";
        case FrameErrc::BadChecksum: return "checksum error";
        case FrameErrc::Framing: return "framing error (bad byte stuffing)";
        case FrameErrc::AnswerCodeRefused: return "answer code does not match the request";
        case FrameErrc::ShortAnswer: return "answer too short after unmasking";
        case FrameErrc::FrameTooLong: return "frame exceeds its capacity";
        }
        // Reached for an int outside the enum, for example a raw code 150.
        return "unknown frame error " + std::to_string(value);
    }
};

}  // namespace

const std::error_category& frameCategory() noexcept {
    // One static instance is kept because error_code compares categories by their address.
    static const FrameCategory category;
    return category;
}

std::error_code make_error_code(FrameErrc e) noexcept {
    return {static_cast<int>(e), frameCategory()};
}

// WrongAddress, AnswerCodeRefused, ShortAnswer and FrameTooLong are all false.
bool isLineFault(std::error_code ec) noexcept {
    return ec == FrameErrc::WrongCount || ec == FrameErrc::BadChecksum || ec == FrameErrc::Framing;
}

}  // namespace protocol
