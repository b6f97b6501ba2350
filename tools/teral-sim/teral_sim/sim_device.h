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
//   - group read (87): answer code 88, the group byte, then one record per
//     asked index the device holds: index, kind, length, data (a float
//     little-endian for kind 3, fraction/255 and integer part for kinds 6
//     and 7, one byte for kind 1 of the discrete groups); groups 4 analog
//     inputs, 5 analog outputs, 2 discrete inputs, 12 discrete outputs;
//   - single read (67): answer code 68, the parameter's length and data;
//   - output write (21): a discrete output takes the byte, an analog one
//     (128 and a float) the float; answer code 22;
//   - parameter write (65): the data is stored under the command index
//     (and read back by 67); answer code 66;
//   - special command (23): counted; answer code 24;
//   - configured replies override the above (except the receipt);
//   - anything else: the answer code the pairing table names for it, or 10
//     ("cannot do that"), which is accepted after any request; an index,
//     group or command index the device does not hold gets 10 as well.
//
// Values that change (a wave, a toggling input) are computed from the time
// passed in, in milliseconds since the simulator started.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "teral_sim/sim_config.h"

namespace teral_sim {

// The level of a value at `nowMs`: value + amplitude * sin(2 pi nowMs /
// periodMs) for a wave, the value itself otherwise.
double analogLevel(const AnalogValue& v, std::int64_t nowMs) noexcept;
// The byte of a discrete value at `nowMs`: flipped (0 <-> 1, other values
// <-> 0) in every odd toggleMs interval.
std::uint8_t discreteLevel(const DiscreteValue& v, std::int64_t nowMs) noexcept;
// The record data of an analog value: 4 bytes of a float for kind 3;
// fraction * 255 and integer part (clamped to 0..255) for kinds 6 and 7.
std::vector<std::uint8_t> analogRecordData(std::uint8_t kind, double level);

inline constexpr std::uint8_t kRequestGroupRead = 87;
inline constexpr std::uint8_t kRequestSingleRead = 67;
inline constexpr std::uint8_t kRequestOutputWrite = 21;
inline constexpr std::uint8_t kRequestParamWrite = 65;
inline constexpr std::uint8_t kRequestSpecial = 23;

enum class ValueGroup { AnalogInputs, AnalogOutputs, DiscreteInputs, DiscreteOutputs };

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

    // Values as they stand (writes change them).
    const DeviceValues& values() const noexcept { return config_.values; }
    // Sets a value steady (no wave, no toggling), adding the index when new;
    // false for index 0, or a discrete value that is not a byte.
    bool setValue(ValueGroup group, std::uint8_t index, double value);
    std::uint32_t specialCommands() const noexcept { return specials_; }

    std::uint32_t polls() const noexcept { return polls_; }
    std::uint32_t receipts() const noexcept { return receipts_; }

    // `request`: the plain request, positions 1..N (address bit 7 cleared).
    // Returns the plain answer, positions 1..N without checksum, or nothing
    // when the device stays silent. `nowMs`: the simulator's clock, for
    // values that change with time.
    std::optional<std::vector<std::uint8_t>> respond(const std::vector<std::uint8_t>& request,
                                                     std::int64_t nowMs = 0);

    // A broadcast (address 0) reaches every device; never answered.
    void hearBroadcast(const std::vector<std::uint8_t>& request);

private:
    std::vector<std::uint8_t> answer(std::uint8_t code, const std::vector<std::uint8_t>& data) const;
    std::vector<std::uint8_t> groupRead(const std::vector<std::uint8_t>& request, std::int64_t nowMs) const;
    std::vector<std::uint8_t> singleRead(const std::vector<std::uint8_t>& request) const;
    std::vector<std::uint8_t> outputWrite(const std::vector<std::uint8_t>& request);
    std::vector<std::uint8_t> paramWrite(const std::vector<std::uint8_t>& request);

    DeviceConfig config_;
    std::uint8_t key_ = 0;
    std::deque<ScriptedEvent> events_;
    bool heldSent_ = false;  // the oldest event went out at least once
    std::uint32_t polls_ = 0;
    std::uint32_t receipts_ = 0;
    std::uint32_t specials_ = 0;
};

}  // namespace teral_sim
