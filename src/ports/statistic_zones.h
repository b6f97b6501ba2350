#pragma once
// Statistics zones: the analogue zones a session reads one after another
// in the background, and keeps for a consumer that records them.
//
// A zone is named by its address text ".c.d.z." (console address, 0 for a
// device polled directly; device address; zone number). The address is the
// zone's identity in the collection. The collection belongs to one session
// and is guarded by the session lock: every operation here expects the
// caller to hold it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/statistic_collection.h"

namespace ports {

// Device values with a meaning of their own.
inline constexpr int kZoneDeviceUnknown = -1;
inline constexpr int kZoneDeviceLost = -250;

// ".c.d.z."
std::string ZoneAddress(int console, int device, int zone);

// Part NPar of an address: the decimal number that ends at its
// (NPar + 1)-th dot (1 = console, 2 = device, 3 = zone); -1 when the
// address has no such part or it is not a number.
int GetAddressPar(std::string_view address, int NPar) noexcept;

// Carried for the consumer; nothing here reads it.
struct TZoneLongState {
    std::int64_t value = 0;
};

class TADCZone {
public:
    TADCZone() = default;
    // A zone with its address; PKUAddr is taken from the address.
    explicit TADCZone(std::string address);

    // Takes a value read now: it is stored again (BDAdd) when it is the
    // first or moved by at least Gisterezis from the last one stored.
    void AddADC(int fADC, std::chrono::system_clock::time_point fTime);
    void AddADC(bool add) noexcept { BDAdd = add; }

    int ADCPrev = -1;
    int UniqueIndex = -1;
    std::string FullAddress;
    int PKUAddr = -1;
    int Device = kZoneDeviceUnknown;
    int version = -1;
    int TypeZone = -1;
    int ADC = -1;
    std::chrono::system_clock::time_point ADCTime{};
    int Gisterezis = 1;
    bool BDAdd = false;
    int BDIndexZone = 0;
    int BDIndexDevice = 0;
    int RzdGIndex = 0;
    int State = 0;
    TZoneLongState LongState;
};

class TCollectZone final : public protocol::IStatisticCollection {
public:
    TCollectZone() = default;
    TCollectZone(const TCollectZone&) = delete;
    TCollectZone& operator=(const TCollectZone&) = delete;

    // -1 when a zone with that address is there already (that zone takes
    // the new hysteresis; the new zone is dropped), else the new count.
    // Adding resets the traversal to the first zone.
    int AddZone(std::unique_ptr<TADCZone> Zone);
    // Removes the first zone with that address (and resets the traversal).
    void DeleteZone(std::string_view Address) override;
    // The zone at an index, or null.
    TADCZone* GetZone(int index) noexcept;
    // The first zone with that address, or null; sets its UniqueIndex.
    TADCZone* GetZone(std::string_view FAddr) noexcept;
    int Count() const override { return static_cast<int>(MasZone.size()); }
    void Clear() override;

    // The zone for the next statistics step, or null. A zone whose Device is
    // still unknown either borrows type and version from an earlier zone of
    // the same device or is returned so that the session asks the device.
    TADCZone* Next();

    // Every zone of console PKU and device DeviceAddress gets Device -250
    // (skipped by Next) / -1 (its type is asked again).
    void SetDeviceLost(int PKU, int DeviceAddress) override;
    void SetDeviceFind(int PKU, int DeviceAddress) override;

    int AddZoneParams(const protocol::StatisticZoneParams& params) override;

    // --- the session's statistics task (under the session lock) ---------
    // Next() as a step: the zone's console, device and zone number, and
    // whether its device type is still to be read (Device -1). Nothing for
    // an empty collection, when every zone's device is lost, or for a zone
    // whose address does not name three numbers.
    std::optional<Step> NextStep() override;
    // The type request went out: the zone's device and version become 0
    // (known to be asked, so the next steps read values meanwhile).
    void TypeAsked(std::string_view Address) override;
    // AddADC on the zone (hysteresis and BDAdd as there); the zone's index,
    // or -1 when no zone has that address.
    int TakeValue(std::string_view Address, int value, std::chrono::system_clock::time_point when) override;
    // The device's answer: the zone's Device and version. Later zones of
    // the same device borrow them in Next().
    void TakeDeviceType(std::string_view Address, int type, int version) override;
    int ZoneType(std::string_view Address) const override;

    // The entries in the order added.
    std::vector<std::pair<std::string, std::unique_ptr<TADCZone>>> MasZone;
    int CurrentIndex = -1;
    int blocIN = 0;
    int blocOUT = 0;
    int blocMin = -1;
    int blocMax = -1;
    int CollectGisterezis = 0;
    bool BlockQuery = false;
    bool SecretBlockQuery = false;
    bool Only27 = true;
    TADCZone* Current = nullptr;

private:
    static bool sameDevice(const TADCZone& a, const TADCZone& b) noexcept;
};

}  // namespace ports
