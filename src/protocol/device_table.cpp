/*
 * Stores the type code and version of each line address and parses a type-and-version answer into
 * that pair. Address 0 and addresses above 127 read as 0, and writes to them are dropped.
 */
#include "protocol/device_table.h"

namespace protocol {

DeviceIdentity parseTypeAndVersionAnswer(const common::TStringBytes& answer) noexcept {
    DeviceIdentity id;
    if (answer.length() < 5) return id;
    id.typeCode = answer[4];
    // A 6-byte answer has its checksum at position 6, so the version is position 5 alone. From 7
    // bytes on, positions 5 and 6 form it: 0x68, 0x00 gives 104.
    if (answer.length() < 7)
        id.version = answer[5];
    else
        id.version = answer[5] | (answer[6] << 8);
    return id;
}

std::uint16_t DeviceTable::GetDeviceType(std::uint8_t address) const noexcept {
    return valid(address) ? fDeviceTypes[address] : 0;
}

void DeviceTable::SetDeviceType(std::uint8_t address, std::uint16_t type) noexcept {
    if (valid(address)) fDeviceTypes[address] = type;
}

int DeviceTable::GetDeviceVersion(std::uint8_t address) const noexcept {
    return valid(address) ? DeviceVersions[address] : 0;
}

void DeviceTable::SetDeviceVersion(std::uint8_t address, int version) noexcept {
    if (valid(address)) DeviceVersions[address] = version;
}

common::TStringBytes DeviceTable::GetDeviceDescription(const DeviceModels& models, std::uint8_t Address) const {
    return protocol::GetDeviceDescription(models, Address, GetDeviceType(Address), GetDeviceVersion(Address));
}

}  // namespace protocol
