/*
 * Holds at most one SimDevice per address 1..kMaxAddress and routes each checked request frame.
 * handle() strips the checksum, splits the address byte into address and protection flag, unmasks
 * protected requests with key xor nonce and asks the addressed device for a plain answer,
 * recording each step in a LineDecision. encodeAnswer() takes that answer the other way: flag,
 * mask, checksum.
 */
#include "teral_sim/device_line.h"

#include "protocol/crc8.h"
#include "protocol/device_protection.h"

namespace teral_sim {

DeviceLine::DeviceLine(const std::vector<DeviceConfig>& devices) {
    for (const auto& d : devices) addDevice(d);
}

void DeviceLine::addDevice(const DeviceConfig& config) {
    // Addresses outside 1..kMaxAddress are ignored silently; a second config for the same address
    // replaces the device.
    if (config.address < 1 || config.address > kMaxAddress) return;
    devices_[config.address] = std::make_unique<SimDevice>(config);
}

SimDevice* DeviceLine::device(std::uint8_t address) noexcept {
    // addDevice never fills index 0, so address 0 also gives nullptr.
    return address <= kMaxAddress ? devices_[address].get() : nullptr;
}

const SimDevice* DeviceLine::device(std::uint8_t address) const noexcept {
    return address <= kMaxAddress ? devices_[address].get() : nullptr;
}

LineDecision DeviceLine::handle(const std::vector<std::uint8_t>& wire, std::int64_t nowMs) {
    LineDecision d;
    // Six bytes leave five once the checksum is gone, enough to read the nonce at index 2 and the
    // code at index 3.
    if (wire.size() < 6) {
        d.note = "короткий кадр";
        return d;
    }
    // Positions 1..N without the checksum.
    std::vector<std::uint8_t> request(wire.begin(), wire.end() - 1);
    d.address = request[0] & protocol::kAddressMask;
    const bool flagged = (request[0] & protocol::kProtectedFlag) != 0;
    // Read before unmasking, which starts at index 3, so the nonce itself is never masked.
    const std::uint8_t nonce = request[2];

    if (d.address == 0) {
        d.requestCode = request[3];
        d.plainRequest = request;
        for (auto& dev : devices_)
            if (dev && dev->present()) dev->hearBroadcast(request);
        d.note = "широковещательный запрос: без ответа";
        return d;
    }
    SimDevice* dev = device(d.address);
    if (!dev || !dev->present()) {
        d.requestCode = request[3];
        d.plainRequest = request;
        d.note = "нет устройства";
        return d;
    }
    // A flagged request with nonce 0 counts as plain with mask 0. E.g. key 0x5A and nonce 0x13
    // give mask 0x49.
    d.protectedRequest = flagged && nonce != 0;
    d.mask = d.protectedRequest ? static_cast<std::uint8_t>(dev->key() ^ nonce) : 0;
    for (std::size_t i = 3; i < request.size(); ++i) request[i] ^= d.mask;
    // The flag bit is cleared so the device sees a plain address byte.
    request[0] = d.address;
    d.requestCode = request[3];
    d.plainRequest = request;

    // A key of 0 lets plain requests through even when protection is required.
    if (dev->config().requireProtection && dev->key() != 0 && !d.protectedRequest) {
        d.note = "незащищённый запрос отклонён";
        return d;
    }
    d.plainAnswer = dev->respond(request, nowMs);
    if (!d.plainAnswer) d.note = d.requestCode == 3 ? "квитанция: без ответа" : "без ответа";
    return d;
}

std::vector<std::uint8_t> DeviceLine::encodeAnswer(std::vector<std::uint8_t> plain, std::uint8_t mask,
                                                   bool protectedFlag) {
    // An empty answer stays empty, with no checksum added.
    if (plain.empty()) return plain;
    if (protectedFlag) plain[0] = static_cast<std::uint8_t>(plain[0] | protocol::kProtectedFlag);
    // Masking is the same XOR as unmasking, over positions 3..N.
    protocol::unmaskDeviceAnswer(plain, mask);
    // The CRC comes after the flag and the mask, so it covers the bytes as they are sent.
    plain.push_back(protocol::teralCrc8(plain));
    return plain;
}

}  // namespace teral_sim
