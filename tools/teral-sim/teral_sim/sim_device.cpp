/*
 * Turns one plain request frame into the plain answer of a simulated device. respond() takes the
 * request code from position 4, handles the receipt first (it is never answered), then any
 * configured reply, then the built-in requests, and falls back to the pairing table or answer code
 * 10. Every answer is framed by answer(), which writes address, length byte, code and data. Poll
 * and receipt share the event queue and heldSent_: a poll sends the front event and marks it sent,
 * and a receipt removes it only after that. Reads compute changing values from nowMs, while writes
 * change config_.values in place, so later reads report them.
 */
#include "teral_sim/sim_device.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "protocol/answer_pairing.h"
#include "protocol/device_protection.h"
#include "protocol/device_requests.h"

namespace teral_sim {

namespace {

constexpr std::uint8_t kRequestKey = protocol::kRequestDeliverKey;
constexpr std::uint8_t kAnswerKey = 18;

// The one answer code the pairing table names for a request code, if it
// names exactly one specific code.
std::optional<std::uint8_t> pairedAnswer(std::uint8_t requestCode) {
    // Holds the first specific answer found for the code; a second match means the code has no
    // single answer.
    std::optional<std::uint8_t> found;
    for (const auto& row : protocol::kAnswerPairingTable) {
        if (row.request != requestCode) continue;
        // An any-answer row or a second row for the same request both yield nothing, so respond()
        // falls back to answer code 10.
        if (row.answer == protocol::kAnyAnswer || found) return std::nullopt;
        found = static_cast<std::uint8_t>(row.answer);
    }
    return found;
}

constexpr std::uint8_t kAnswerGroupRead = 88;
constexpr std::uint8_t kAnswerSingleRead = 68;
constexpr std::uint8_t kAnswerOutputWrite = 22;
constexpr std::uint8_t kAnswerParamWrite = 66;
constexpr std::uint8_t kAnswerSpecial = 24;
// Record kind used for every discrete value: one data byte.
constexpr std::uint8_t kKindByte = 1;
constexpr std::uint8_t kKindFloat = 3;
// Position 6 of an output write holding 128 marks the analog form with a float after it.
constexpr std::uint8_t kAnalogOutputFlag = 128;
// The answer's data (positions 4..) is at most this long.
constexpr std::size_t kMaxAnswerData = 252;

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

double analogLevel(const AnalogValue& v, std::int64_t nowMs) noexcept {
    // A steady value also avoids the modulo by a zero period below.
    if (v.periodMs <= 0 || v.amplitude == 0) return v.value;
    // The phase from the remainder keeps the argument small for long runs.
    const double phase = static_cast<double>(nowMs % v.periodMs) / static_cast<double>(v.periodMs);
    return v.value + v.amplitude * std::sin(kTwoPi * phase);
}

std::uint8_t discreteLevel(const DiscreteValue& v, std::int64_t nowMs) noexcept {
    // Example: toggleMs 3000 and nowMs 4000 give interval 1 (odd), so value 0 reports 1 and value
    // 5 reports 0. A negative time reports the value unchanged.
    if (v.toggleMs <= 0 || nowMs < 0 || (nowMs / v.toggleMs) % 2 == 0) return v.value;
    return v.value == 0 ? 1 : 0;
}

std::vector<std::uint8_t> analogRecordData(std::uint8_t kind, double level) {
    if (kind == kKindFloat) {
        // The float's bits are sent low byte first.
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(level));
        return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    }
    // Fixed point: integer part and the fraction in 1/255 steps.
    const double clamped = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 255.0 + 254.0 / 255.0);
    double whole = std::floor(clamped);
    long steps = std::lround((clamped - whole) * 255.0);
    // The fraction can round up to a whole step. Example: 3.999 gives steps round(254.7) = 255,
    // which carries to whole 4 and steps 0.
    if (steps >= 255 && whole < 255) {
        whole += 1;
        steps = 0;
    }
    // At whole 255 there is no carry, so the fraction is capped at 254 steps.
    steps = std::min(steps, 254l);
    // The fraction byte comes first, then the integer part.
    return {static_cast<std::uint8_t>(steps), static_cast<std::uint8_t>(whole)};
}

SimDevice::SimDevice(DeviceConfig config) : config_(std::move(config)), key_(config_.key) {}

bool SimDevice::queueEvent(const ScriptedEvent& event) {
    // A full queue drops the new event and leaves the queued ones untouched.
    if (events_.size() >= kMaxQueuedEvents) return false;
    events_.push_back(event);
    return true;
}

std::vector<std::uint8_t> SimDevice::answer(std::uint8_t code, const std::vector<std::uint8_t>& data) const {
    // address, N, code, data; at least 5 bytes before the checksum, at most 255.
    const std::size_t n = std::min<std::size_t>(data.size(), 252);
    std::vector<std::uint8_t> a;
    a.reserve(3 + n + 2);
    a.push_back(config_.address);
    // Placeholder for N, which can only be set after padding.
    a.push_back(0);
    a.push_back(code);
    for (std::size_t i = 0; i < n; ++i) a.push_back(data[i]);
    while (a.size() < 5) a.push_back(0);
    // N counts every byte before the checksum. Example: an answer with no data gets N = 5.
    a[1] = static_cast<std::uint8_t>(a.size());
    return a;
}

bool SimDevice::setValue(ValueGroup group, std::uint8_t index, double value) {
    // Analog values accept any finite number; only discrete values are further limited to whole
    // bytes below.
    if (index == 0 || !std::isfinite(value)) return false;
    DeviceValues& v = config_.values;
    if (group == ValueGroup::AnalogInputs || group == ValueGroup::AnalogOutputs) {
        // operator[] adds a new index with the default kind 3 when it is not held yet.
        AnalogValue& a = (group == ValueGroup::AnalogInputs ? v.analogInputs : v.analogOutputs)[index];
        a.value = value;
        a.amplitude = 0;
        return true;
    }
    if (value < 0 || value > 255 || value != std::floor(value)) return false;
    DiscreteValue& d = (group == ValueGroup::DiscreteInputs ? v.discreteInputs : v.discreteOutputs)[index];
    d.value = static_cast<std::uint8_t>(value);
    d.toggleMs = 0;
    return true;
}

std::vector<std::uint8_t> SimDevice::groupRead(const std::vector<std::uint8_t>& request, std::int64_t nowMs) const {
    // address, N, random, 87, group, value kind, 0, indexes...
    if (request.size() < 7) return answer(protocol::kAnswerAlwaysAccepted, {kRequestGroupRead});
    const std::uint8_t group = request[4];
    const DeviceValues& v = config_.values;
    const std::map<std::uint8_t, AnalogValue>* analog = nullptr;
    const std::map<std::uint8_t, DiscreteValue>* discrete = nullptr;
    switch (group) {
    case 4: analog = &v.analogInputs; break;
    case 5: analog = &v.analogOutputs; break;
    case 2: discrete = &v.discreteInputs; break;
    case 12: discrete = &v.discreteOutputs; break;
    default: return answer(protocol::kAnswerAlwaysAccepted, {kRequestGroupRead});
    }
    // The answer data starts with the group byte, followed by the records.
    std::vector<std::uint8_t> data{group};
    // Asked indexes start at position 8; positions 6 and 7 are not used.
    for (std::size_t i = 7; i < request.size(); ++i) {
        const std::uint8_t index = request[i];
        std::uint8_t kind = kKindByte;
        std::vector<std::uint8_t> bytes;
        if (analog != nullptr) {
            const auto it = analog->find(index);
            // An index the device does not hold is left out silently, with no record.
            if (it == analog->end()) continue;
            kind = it->second.kind;
            bytes = analogRecordData(kind, analogLevel(it->second, nowMs));
        } else {
            const auto it = discrete->find(index);
            if (it == discrete->end()) continue;
            bytes = {discreteLevel(it->second, nowMs)};
        }
        // Whole records only: what does not fit in one answer is left out.
        if (data.size() + 3 + bytes.size() > kMaxAnswerData) break;
        data.push_back(index);
        data.push_back(kind);
        data.push_back(static_cast<std::uint8_t>(bytes.size()));
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    return answer(kAnswerGroupRead, data);
}

std::vector<std::uint8_t> SimDevice::singleRead(const std::vector<std::uint8_t>& request) const {
    // address, 8, random, 67, command index low, high, memory mode, size
    if (request.size() < 6) return answer(protocol::kAnswerAlwaysAccepted, {kRequestSingleRead});
    // The command index is read low byte first. The memory mode and size bytes are ignored, so
    // only 6 bytes are required.
    const auto cmdIndex = static_cast<std::uint16_t>(request[4] | (request[5] << 8));
    const auto it = config_.values.params.find(cmdIndex);
    if (it == config_.values.params.end()) return answer(protocol::kAnswerAlwaysAccepted, {kRequestSingleRead});
    // The answer holds a length byte, then the stored data as written.
    std::vector<std::uint8_t> data{static_cast<std::uint8_t>(it->second.data.size())};
    data.insert(data.end(), it->second.data.begin(), it->second.data.end());
    return answer(kAnswerSingleRead, data);
}

std::vector<std::uint8_t> SimDevice::outputWrite(const std::vector<std::uint8_t>& request) {
    // address, 6, 0, 21, index, value  or  address, 10, 0, 21, index, 128, float
    if (request.size() < 6) return answer(protocol::kAnswerAlwaysAccepted, {kRequestOutputWrite});
    const std::uint8_t index = request[4];
    DeviceValues& v = config_.values;
    // The float form needs all 10 bytes. A shorter request with 128 at position 6 is handled as a
    // discrete write of the byte 128.
    if (request.size() >= 10 && request[5] == kAnalogOutputFlag) {
        const auto it = v.analogOutputs.find(index);
        if (it == v.analogOutputs.end()) return answer(protocol::kAnswerAlwaysAccepted, {kRequestOutputWrite});
        // The float is assembled low byte first, as analogRecordData sends it.
        const std::uint32_t bits = static_cast<std::uint32_t>(request[6]) |
                                   (static_cast<std::uint32_t>(request[7]) << 8) |
                                   (static_cast<std::uint32_t>(request[8]) << 16) |
                                   (static_cast<std::uint32_t>(request[9]) << 24);
        it->second.value = std::bit_cast<float>(bits);
        it->second.amplitude = 0;  // a set point holds still
        return answer(kAnswerOutputWrite, {});
    }
    const auto it = v.discreteOutputs.find(index);
    if (it == v.discreteOutputs.end()) return answer(protocol::kAnswerAlwaysAccepted, {kRequestOutputWrite});
    // The byte is stored as sent, with no range check, and any toggling stops.
    it->second.value = request[5];
    it->second.toggleMs = 0;
    return answer(kAnswerOutputWrite, {});
}

std::vector<std::uint8_t> SimDevice::paramWrite(const std::vector<std::uint8_t>& request) {
    // address, 7 + n, random, 65, command index low, high, memory mode, n data bytes
    if (request.size() < 8) return answer(protocol::kAnswerAlwaysAccepted, {kRequestParamWrite});
    const auto cmdIndex = static_cast<std::uint16_t>(request[4] | (request[5] << 8));
    // Data runs from position 8 to the end of the request, cut to 248 bytes.
    const std::size_t n = std::min<std::size_t>(request.size() - 7, kMaxParamData);
    // operator[] creates the parameter when the command index is new, so a later 67 reads it back.
    ParamValue& p = config_.values.params[cmdIndex];
    p.memMode = request[6];
    p.data.assign(request.begin() + 7, request.begin() + 7 + static_cast<std::ptrdiff_t>(n));
    return answer(kAnswerParamWrite, {});
}

std::optional<std::vector<std::uint8_t>> SimDevice::respond(const std::vector<std::uint8_t>& request,
                                                            std::int64_t nowMs) {
    // Without a request code there is nothing to answer.
    if (request.size() < 4) return std::nullopt;
    const std::uint8_t code = request[3];
    // Requests that carry no argument see 0.
    const std::uint8_t arg = request.size() > 4 ? request[4] : 0;

    if (code == protocol::kRequestReceipt) {
        ++receipts_;
        // A receipt that comes before any poll has sent the front event removes nothing, but it is
        // still counted.
        if (!events_.empty() && heldSent_) {
            events_.pop_front();
            heldSent_ = false;
        }
        return std::nullopt;
    }
    // Configured replies take precedence over every built-in request except the receipt, including
    // poll and key proposal.
    if (auto it = config_.replies.find(code); it != config_.replies.end())
        return answer(it->second.answerCode, it->second.data);

    switch (code) {
    case protocol::kRequestPoll: {
        ++polls_;
        if (events_.empty()) return answer(protocol::kAnswerNoEvent, {});
        const ScriptedEvent& e = events_.front();
        // The event stays at the front, so repeated polls resend it until a receipt removes it.
        heldSent_ = true;
        std::vector<std::uint8_t> data{e.eventCode, e.zone};
        data.insert(data.end(), e.extra.begin(), e.extra.end());
        return answer(e.answerCode, data);
    }
    case protocol::kRequestTypeAndVersion: {
        // Example: version 159 goes out as one byte 159, and version 300 as 44 then 1.
        const auto v = static_cast<std::uint16_t>(config_.version);
        if (v > 255 || config_.longVersion)
            return answer(protocol::kAnswerTypeAndVersion,
                          {config_.type, static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)});
        return answer(protocol::kAnswerTypeAndVersion, {config_.type, static_cast<std::uint8_t>(v)});
    }
    case kRequestKey: {
        // A refused key is echoed inverted (for example 0x5A as 0xA5), and key_ is left unchanged.
        if (!config_.acceptKeys) return answer(kAnswerKey, {static_cast<std::uint8_t>(arg ^ 0xFF)});
        auto a = answer(kAnswerKey, {arg});
        key_ = arg;  // the answer still goes out under the old mask
        return a;
    }
    case protocol::kRequestAnalogue: {
        const auto it = config_.analogue.find(arg);
        // A zone the device does not hold gets 10, echoing the request code.
        if (it == config_.analogue.end()) return answer(protocol::kAnswerAlwaysAccepted, {code});
        return answer(protocol::kAnswerAnalogue, {arg, it->second});
    }
    case kRequestGroupRead:
        return groupRead(request, nowMs);
    case kRequestSingleRead:
        return singleRead(request);
    case kRequestOutputWrite:
        return outputWrite(request);
    case kRequestParamWrite:
        return paramWrite(request);
    case kRequestSpecial:
        ++specials_;
        return answer(kAnswerSpecial, {});
    default:
        break;
    }
    // Codes with no built-in handling get their paired answer with no data.
    if (const auto paired = pairedAnswer(code)) return answer(*paired, {});
    return answer(protocol::kAnswerAlwaysAccepted, {code});
}

void SimDevice::hearBroadcast(const std::vector<std::uint8_t>&) {
    // Broadcasts (the clock, relays) change nothing the simulator reports yet.
}

}  // namespace teral_sim
