#pragma once
// Type code and firmware version of each device address of a line.

#include <array>
#include <cstdint>

#include "common/string_bytes.h"
#include "protocol/device_models.h"

namespace protocol {

inline constexpr std::uint8_t kMaxDeviceAddress = 127;

// Type and version as a device reports them in its answer code 0.
struct DeviceIdentity {
    std::uint16_t typeCode = 0;
    int version = 0;  // version times 100
};

// From an accepted answer to request code 13 (checksum as last byte):
// position 4 is the type; the version is position 5 when the answer is
// shorter than 7 bytes, else positions 5 (low) and 6 (high).
DeviceIdentity parseTypeAndVersionAnswer(const common::TStringBytes& answer) noexcept;

class DeviceTable {
public:
    // 0 for address 0 and addresses above 127.
    std::uint16_t GetDeviceType(std::uint8_t address) const noexcept;
    // Address 0 and addresses above 127 are ignored.
    void SetDeviceType(std::uint8_t address, std::uint16_t type) noexcept;

    // Version times 100; 0 for address 0 and addresses above 127.
    int GetDeviceVersion(std::uint8_t address) const noexcept;
    void SetDeviceVersion(std::uint8_t address, int version) noexcept;

    common::TStringBytes GetDeviceDescription(const DeviceModels& models, std::uint8_t Address) const;

private:
    static bool valid(std::uint8_t address) noexcept { return address != 0 && address <= kMaxDeviceAddress; }

    std::array<std::uint16_t, kMaxDeviceAddress + 1> fDeviceTypes{};
    std::array<int, kMaxDeviceAddress + 1> DeviceVersions{};
};

}  // namespace protocol
