#pragma once
// One simulated field device: what it answers to a plain request.
//
// Works on plain frames (no checksum, no masking: the line does that) and
// knows nothing of time or I/O, so every rule is testable by value:
//   - poll (1): the oldest held event, again and again until its receipt;
//     "no new event" (answer code 2) when none is held;
//   - receipt (3): releases the held event once it has been sent; never
//     answered;
//   - type and version (13): answer code 0, type, version in one byte (or
//     two, low byte first, above 255 or when configured);
//   - key proposal (17): answer code 18 echoing the key byte; the key is
//     used from the next request on;
//   - analogue value (27): answer code 28 with zone and value, or answer
//     code 10 for a zone the device does not have;
//   - configured replies override the above (except the receipt);
//   - anything else: the answer code the pairing table names for it, or 10
//     ("cannot do that"), which is accepted after any request.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "teral_sim/sim_config.h"

namespace teral_sim {

class SimDevice {
public:
    explicit SimDevice(DeviceConfig config);

    std::uint8_t address() const noexcept { return config_.address; }
    const DeviceConfig& config() const noexcept { return config_; }

    // Current protection key byte (0 = none).
    std::uint8_t key() const noexcept { return key_; }
    void setKey(std::uint8_t key) noexcept { key_ = key; }

    bool present() const noexcept { return config_.present; }
    void setPresent(bool present) noexcept { config_.present = present; }

    void setAnalogue(std::uint8_t zone, std::uint8_t value) { config_.analogue[zone] = value; }

    // Queues an event; false when the event memory is full (it is lost, as
    // on a device whose memory overflows).
    bool queueEvent(const ScriptedEvent& event);
    std::size_t heldEvents() const noexcept { return events_.size(); }

    std::uint32_t polls() const noexcept { return polls_; }
    std::uint32_t receipts() const noexcept { return receipts_; }

    // `request`: the plain request, positions 1..N (address bit 7 cleared).
    // Returns the plain answer, positions 1..N without checksum, or nothing
    // when the device stays silent.
    std::optional<std::vector<std::uint8_t>> respond(const std::vector<std::uint8_t>& request);

    // A broadcast (address 0) reaches every device; never answered.
    void hearBroadcast(const std::vector<std::uint8_t>& request);

private:
    std::vector<std::uint8_t> answer(std::uint8_t code, const std::vector<std::uint8_t>& data) const;

    DeviceConfig config_;
    std::uint8_t key_ = 0;
    std::deque<ScriptedEvent> events_;
    bool heldSent_ = false;  // the oldest event went out at least once
    std::uint32_t polls_ = 0;
    std::uint32_t receipts_ = 0;
};

}  // namespace teral_sim
