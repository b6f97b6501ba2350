/*
 * Builds the fixed request frames the engine sends on its own and applies the rules that follow an
 * exchange. Each frame is a TStringBytes with 1-based positions: address, length, nonce, request
 * code, then data. After an accepted answer, receiptFor and clockRequestFrame decide which
 * follow-up frame, if any, goes back to the answering address with bit 7 cleared.
 * repairType14Answer patches answers from old type-14 devices in place.
 */
#include "protocol/device_requests.h"

#include <ctime>

#include "protocol/device_protection.h"

namespace protocol {
namespace {

constexpr std::uint8_t kSetTimeLength = 10;
// What the set-time frame carries in the nonce position.
constexpr std::uint8_t kSetTimeThirdByte = 0x0A;
constexpr std::uint16_t kType14 = 14;
constexpr int kType14LastBadVersion = 102;
constexpr std::uint8_t kAnswerType14Repaired = 26;

std::uint8_t low(int v) noexcept { return static_cast<std::uint8_t>(v & 0xFF); }

}  // namespace

ClockTime localClockNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills a local tm instead of shared static storage. tm_mon counts from 0 and
    // tm_year from 1900, hence the adjustments.
    localtime_r(&t, &tm);
    return {tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900};
}

common::TStringBytes pollFrame(std::uint8_t address) noexcept {
    return common::TStringBytes::of({address, 6, 0, kRequestPoll, 0, 1});
}

common::TStringBytes receiptFrame(std::uint8_t address) noexcept {
    return common::TStringBytes::of({address, 6, 0, kRequestReceipt, 0, 1});
}

common::TStringBytes typeAndVersionFrame(std::uint8_t address) noexcept {
    return common::TStringBytes::of({address, 6, 0, kRequestTypeAndVersion, 0, 0});
}

common::TStringBytes analogueFrame(std::uint8_t address, std::uint8_t zone) noexcept {
    return common::TStringBytes::of({address, 6, 0, kRequestAnalogue, zone, 0});
}

// For 14:05:09 on 3 March 2024, the bytes after the request code are 14, 5, 9, 3, 3 and 24.
common::TStringBytes setTimeFrame(std::uint8_t address, const ClockTime& now) noexcept {
    // year - 2000 on a byte equals the low byte of the year minus 0xD0.
    return common::TStringBytes::of({address, kSetTimeLength, kSetTimeThirdByte, kRequestSetTime,
                                     low(now.hour), low(now.minute), low(now.second), low(now.day),
                                     low(now.month), low(now.year - 2000)});
}

bool rewriteSetTimeFrame(common::TStringBytes& request, const ClockTime& now) noexcept {
    // Position 1 is read before the frame is replaced, so the protected flag survives. Position 3
    // becomes 0x0A, so a protected set-time frame is later masked with key xor 0x0A.
    if (request.length() < 6 || request[4] != kRequestSetTime) return false;
    // The length byte is always the frame's own length, whatever the caller
    // put there: a device would otherwise read a wrong frame size.
    request = setTimeFrame(request[1], now);
    return true;
}

bool isStrongCommand(const common::TStringBytes& request) noexcept {
    // The length test guards the read of position 4, so a shorter frame is never strong.
    return request.length() >= 4 && (request[4] == kRequestSetTime || request[4] == kRequestDeliverKey);
}

bool needsReceipt(std::uint8_t answerCode, bool NoSendConfirmation, bool FNoAcknowledge) noexcept {
    if (NoSendConfirmation || FNoAcknowledge) return false;
    return answerCode == kAnswerEvent || answerCode == kAnswerEventAlt || answerCode == kAnswerEventInitiative;
}

std::optional<common::TStringBytes> receiptFor(const common::TStringBytes& answer, bool NoSendConfirmation,
                                               bool FNoAcknowledge) noexcept {
    // Position 3 is the answer code. The receipt goes to the answer's address with bit 7 removed.
    if (answer.length() < 3 || !needsReceipt(answer[3], NoSendConfirmation, FNoAcknowledge)) return std::nullopt;
    return receiptFrame(answer[1] & kAddressMask);
}

std::optional<common::TStringBytes> clockRequestFrame(const common::TStringBytes& answer,
                                                      const ClockTime& now) noexcept {
    if (answer.length() < 5) return std::nullopt;
    // Answer code 14 does not count here, although it is receipted.
    if (answer[3] != kAnswerEvent && answer[3] != kAnswerEventAlt) return std::nullopt;
    if (answer[4] != kEventClockRequest) return std::nullopt;
    return setTimeFrame(answer[1] & kAddressMask, now);
}

bool repairType14Answer(const common::TStringBytes& request, common::TStringBytes& answer,
                        std::uint16_t deviceType, int deviceVersion) noexcept {
    if (request.length() <= 5 || answer.length() <= 4) return false;
    // The version is times 100, so 102 (1.02) is still repaired and 103 is not.
    if (deviceType != kType14 || deviceVersion > kType14LastBadVersion) return false;
    if (answer[3] != kAnswerType14Repaired) return false;
    answer.setByte(4, request[5]);
    return true;
}

}  // namespace protocol
