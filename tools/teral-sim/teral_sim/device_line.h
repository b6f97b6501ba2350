#pragma once
// The devices of one simulated line and the frame layer in front of them.
//
// handle() takes one request as heard on the wire (checksum already
// verified by the RequestReader) and decides, as the addressed device
// would:
//   - address 0 is a broadcast: every device hears it, nobody answers;
//   - an address without a present device stays silent;
//   - a protected request (bit 7 of the address and a nonce) is unmasked
//     with (device key xor nonce) at positions 4..N, the same value the
//     master computes; a device that requires protection ignores plain
//     requests while it holds a key;
//   - the device's plain answer is masked with the same value at positions
//     3..N, gets bit 7 of the address when the request was protected, and
//     then its CRC-8 over the bytes as sent.
// Faults that change what the device says (wrong address, wrong code) are
// applied to the plain answer by the caller before encodeAnswer().

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "teral_sim/sim_config.h"
#include "teral_sim/sim_device.h"

namespace teral_sim {

struct LineDecision {
    std::uint8_t address = 0;      // 7-bit address of the request
    std::uint8_t requestCode = 0;  // after unmasking
    std::uint8_t mask = 0;         // 0 = plain exchange
    bool protectedRequest = false;
    std::optional<std::vector<std::uint8_t>> plainAnswer;  // without checksum
    std::string note;              // why there is no answer, for the frame log
    std::vector<std::uint8_t> plainRequest;  // positions 1..N after unmasking ({} for a short frame)
};

class DeviceLine {
public:
    explicit DeviceLine(const std::vector<DeviceConfig>& devices);

    // `nowMs`: the simulator's clock, for values that change with time.
    LineDecision handle(const std::vector<std::uint8_t>& wire, std::int64_t nowMs = 0);

    // The wire form of a plain answer under `mask`.
    static std::vector<std::uint8_t> encodeAnswer(std::vector<std::uint8_t> plain, std::uint8_t mask,
                                                  bool protectedFlag);

    // nullptr when no device has that address.
    SimDevice* device(std::uint8_t address) noexcept;
    const SimDevice* device(std::uint8_t address) const noexcept;

    // Adds (or replaces) a device at run time.
    void addDevice(const DeviceConfig& config);

private:
    std::array<std::unique_ptr<SimDevice>, kMaxAddress + 1> devices_;
};

}  // namespace teral_sim
