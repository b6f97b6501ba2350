#include "teral_sim/sim_device.h"

#include <algorithm>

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
    std::optional<std::uint8_t> found;
    for (const auto& row : protocol::kAnswerPairingTable) {
        if (row.request != requestCode) continue;
        if (row.answer == protocol::kAnyAnswer || found) return std::nullopt;
        found = static_cast<std::uint8_t>(row.answer);
    }
    return found;
}

}  // namespace

SimDevice::SimDevice(DeviceConfig config) : config_(std::move(config)), key_(config_.key) {}

bool SimDevice::queueEvent(const ScriptedEvent& event) {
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
    a.push_back(0);
    a.push_back(code);
    for (std::size_t i = 0; i < n; ++i) a.push_back(data[i]);
    while (a.size() < 5) a.push_back(0);
    a[1] = static_cast<std::uint8_t>(a.size());
    return a;
}

std::optional<std::vector<std::uint8_t>> SimDevice::respond(const std::vector<std::uint8_t>& request) {
    if (request.size() < 4) return std::nullopt;
    const std::uint8_t code = request[3];
    const std::uint8_t arg = request.size() > 4 ? request[4] : 0;

    if (code == protocol::kRequestReceipt) {
        ++receipts_;
        if (!events_.empty() && heldSent_) {
            events_.pop_front();
            heldSent_ = false;
        }
        return std::nullopt;
    }
    if (auto it = config_.replies.find(code); it != config_.replies.end())
        return answer(it->second.answerCode, it->second.data);

    switch (code) {
    case protocol::kRequestPoll: {
        ++polls_;
        if (events_.empty()) return answer(protocol::kAnswerNoEvent, {});
        const ScriptedEvent& e = events_.front();
        heldSent_ = true;
        std::vector<std::uint8_t> data{e.eventCode, e.zone};
        data.insert(data.end(), e.extra.begin(), e.extra.end());
        return answer(e.answerCode, data);
    }
    case protocol::kRequestTypeAndVersion: {
        const auto v = static_cast<std::uint16_t>(config_.version);
        if (v > 255 || config_.longVersion)
            return answer(protocol::kAnswerTypeAndVersion,
                          {config_.type, static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)});
        return answer(protocol::kAnswerTypeAndVersion, {config_.type, static_cast<std::uint8_t>(v)});
    }
    case kRequestKey: {
        if (!config_.acceptKeys) return answer(kAnswerKey, {static_cast<std::uint8_t>(arg ^ 0xFF)});
        auto a = answer(kAnswerKey, {arg});
        key_ = arg;  // the answer still goes out under the old mask
        return a;
    }
    case protocol::kRequestAnalogue: {
        const auto it = config_.analogue.find(arg);
        if (it == config_.analogue.end()) return answer(protocol::kAnswerAlwaysAccepted, {code});
        return answer(protocol::kAnswerAnalogue, {arg, it->second});
    }
    default:
        break;
    }
    if (const auto paired = pairedAnswer(code)) return answer(*paired, {});
    return answer(protocol::kAnswerAlwaysAccepted, {code});
}

void SimDevice::hearBroadcast(const std::vector<std::uint8_t>&) {
    // Broadcasts (the clock, relays) change nothing the simulator reports yet.
}

}  // namespace teral_sim
