/*
 * Keeps the table of analogue devices and zones for a direct line, and holds the helpers for the
 * reporting rules and for the round-robin choice of zone. Owner calls only append a Change under
 * the mutex. apply swaps the queue out under the lock and replays it in order on aDevices_ without
 * holding the lock. device and zone look up entries by address and zone number; markQuery uses
 * zone to flag a zone read by a queued request 25, so that nextAnalogueZone skips it.
 */
#include "protocol/analogue_devices.h"

#include <algorithm>

namespace protocol {

namespace {
// The owner's data block of a zone: at most this many bytes are copied.
constexpr int kMaxZoneData = 4096;
}  // namespace

// Data is copied now and capped at kMaxZoneData bytes, while lData keeps the caller's length:
// lData 5000 copies 4096 bytes but stores 5000. The copy is made before locking, so the lock
// covers only the push.
void AnalogueDevices::AddNewDeviceA(std::uint16_t AddrDevice, std::uint8_t NumShlDevice, const void* Data,
                                    int lData) {
    Change c{Op::Add, AddrDevice, NumShlDevice, {}, lData};
    if (Data && lData > 0) {
        const auto* p = static_cast<const std::uint8_t*>(Data);
        c.data.assign(p, p + std::min(lData, kMaxZoneData));
    }
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(c));
}

void AnalogueDevices::DeleteDeviceShl(std::uint16_t AddrDevice, std::uint8_t NumShlDevice) {
    std::lock_guard lock(mutex_);
    pending_.push_back({Op::DeleteZone, AddrDevice, NumShlDevice, {}, 0});
}

void AnalogueDevices::DeleteDeviceA(std::uint16_t AddrDevice) {
    std::lock_guard lock(mutex_);
    pending_.push_back({Op::DeleteDevice, AddrDevice, 0, {}, 0});
}

void AnalogueDevices::ClearDeviceA() {
    std::lock_guard lock(mutex_);
    pending_.push_back({Op::Clear, 0, 0, {}, 0});
}

// The pointer stays valid only until apply adds or erases devices, since the vector can
// reallocate.
TStructDeviceA* AnalogueDevices::device(std::uint16_t address) noexcept {
    for (auto& d : aDevices_)
        if (d.NumDevice == address) return &d;
    return nullptr;
}

// Example: OLDADC 100 and deviation 5: a value of 106 is reported but 105 is not. With refreshMs
// 60000 and LastDimension 1000, a value read at 61000 is reported even unchanged.
bool analogueValueWorthReporting(const TStructShlA& zone, int value, int deviation, std::int64_t nowMs,
                                 std::int64_t refreshMs) noexcept {
    if (zone.OLDADC < 0 || zone.LastDimension == 0) return true;
    if (value - zone.OLDADC > deviation || zone.OLDADC - value > deviation) return true;
    return refreshMs > 0 && nowMs - zone.LastDimension >= refreshMs;
}

void analogueValueReported(TStructShlA& zone, int value, std::int64_t nowMs) noexcept {
    zone.OLDADC = value;
    zone.LastDimension = nowMs;
}

// Each zone is tried at most once. PosShl wraps to 0 when past the end, which also happens after
// zones are erased.
TStructShlA* nextAnalogueZone(TStructDeviceA& device) noexcept {
    const std::size_t n = device.aShl.size();
    for (std::size_t tried = 0; tried < n; ++tried) {
        if (device.PosShl >= n) device.PosShl = 0;
        TStructShlA& z = device.aShl[device.PosShl++];
        if (!z.IsQueryZone) return &z;
    }
    return nullptr;
}

TStructShlA* AnalogueDevices::zone(std::uint16_t address, std::uint8_t number) noexcept {
    TStructDeviceA* d = device(address);
    if (!d) return nullptr;
    for (auto& z : d->aShl)
        if (z.NumShlDevice == number) return &z;
    return nullptr;
}

TStructShlA* AnalogueDevices::markQuery(const std::vector<std::uint8_t>& command, bool on) noexcept {
    if (command.size() < 5 || command[3] != kRequestAnalogueQuery) return nullptr;
    // The device address is byte 0 with its top bit masked off; the zone is byte 4.
    TStructShlA* z = zone(command[0] & 0x7F, command[4]);
    if (z) z->IsQueryZone = on;
    return z;
}

void AnalogueDevices::apply() {
    std::vector<Change> changes;
    {
        std::lock_guard lock(mutex_);
        // Changes queued while apply runs wait for the next call.
        changes.swap(pending_);
    }
    for (Change& c : changes) {
        switch (c.op) {
        case Op::Add: {
            TStructDeviceA* d = device(c.address);
            if (!d) {
                // A new device starts with its type unknown (-1) and PosShl 0.
                aDevices_.push_back({c.address, -1, {}, 0});
                d = &aDevices_.back();
            }
            auto zone = std::find_if(d->aShl.begin(), d->aShl.end(),
                                     [&](const TStructShlA& z) { return z.NumShlDevice == c.zone; });
            // Adding an existing zone again replaces only its data and lData; OLDADC,
            // LastDimension and the query mark stay.
            if (zone == d->aShl.end()) {
                d->aShl.push_back({});
                zone = d->aShl.end() - 1;
            }
            zone->NumShlDevice = c.zone;
            zone->Data = std::move(c.data);
            zone->lData = c.lData;
            break;
        }
        // Erasing a zone can leave PosShl past the end; nextAnalogueZone wraps it.
        case Op::DeleteZone:
            if (TStructDeviceA* d = device(c.address))
                std::erase_if(d->aShl, [&](const TStructShlA& z) { return z.NumShlDevice == c.zone; });
            break;
        case Op::DeleteDevice:
            std::erase_if(aDevices_, [&](const TStructDeviceA& d) { return d.NumDevice == c.address; });
            break;
        case Op::Clear:
            aDevices_.clear();
            break;
        }
    }
}

}  // namespace protocol
