/*
 * Builds and parses the ".c.d.z." zone addresses and keeps the collection of statistics zones that
 * a session steps through. TCollectZone holds its zones in the order added, keyed by the address
 * text. Next walks them from CurrentIndex and skips zones whose device is lost. A zone whose
 * device type is unknown either copies type and version from an earlier zone of the same console
 * and device, or is handed back so that the type gets asked. NextStep turns that zone into
 * numbers; TypeAsked, TakeDeviceType and TakeValue then record the request and the answers against
 * the zone found by address.
 */
#include "ports/statistic_zones.h"

#include <charconv>
#include <cstdlib>

namespace ports {

// Example: ZoneAddress(0, 12, 3) gives ".0.12.3.".
std::string ZoneAddress(int console, int device, int zone) {
    // Appended piece by piece: `"." + string` trips a false -Wrestrict in
    // GCC 12 optimised builds.
    std::string address(1, '.');
    address += std::to_string(console);
    address += '.';
    address += std::to_string(device);
    address += '.';
    address += std::to_string(zone);
    address += '.';
    return address;
}

// One pass counts dots; the part is the text between the NPar-th and the (NPar+1)-th dot. Example:
// ".0.12.3." with NPar 2: the second dot is at index 2, so start is 3; the third dot is at index
// 5, so the part is "12" and the result is 12. Text before the first dot is never a part, and an
// address with fewer than NPar+1 dots gives -1.
int GetAddressPar(std::string_view address, int NPar) noexcept {
    if (NPar < 1) return -1;
    std::size_t start = std::string_view::npos;  // just after the NPar-th dot
    int dots = 0;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (address[i] != '.') continue;
        ++dots;
        if (dots == NPar) start = i + 1;
        if (dots == NPar + 1) {
            const std::string_view part = address.substr(start, i - start);
            int value = 0;
            const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
            // The end-pointer check rejects text that parses only in part, such as "12a"; ec
            // catches a non-numeric start and values too large for int.
            if (part.empty() || ec != std::errc{} || ptr != part.data() + part.size()) return -1;
            return value;
        }
    }
    return -1;
}

TADCZone::TADCZone(std::string address) : FullAddress(std::move(address)) {
    // PKUAddr is the console part, or -1 when the address has none.
    PKUAddr = GetAddressPar(FullAddress, 1);
}

// ADC and ADCTime always take the newest value, while ADCPrev moves only when BDAdd is set.
// Example: Gisterezis 5 and ADCPrev 100: a value of 104 gives BDAdd false and ADCPrev stays 100; a
// value of 105 gives BDAdd true and ADCPrev becomes 105.
void TADCZone::AddADC(int fADC, std::chrono::system_clock::time_point fTime) {
    ADC = fADC;
    ADCTime = fTime;
    // ADCPrev -1 means nothing has been stored yet, so the first value always sets BDAdd. The
    // difference is taken in long long so that it cannot overflow int.
    if (ADCPrev == -1 || std::abs(static_cast<long long>(fADC) - ADCPrev) >= Gisterezis) {
        ADCPrev = fADC;
        BDAdd = true;
    } else {
        BDAdd = false;
    }
}

// Two addresses that both lack a part compare equal there, since both sides give -1.
bool TCollectZone::sameDevice(const TADCZone& a, const TADCZone& b) noexcept {
    return GetAddressPar(a.FullAddress, 1) == GetAddressPar(b.FullAddress, 1) &&
           GetAddressPar(a.FullAddress, 2) == GetAddressPar(b.FullAddress, 2);
}

// A null zone also gives -1. Duplicates are found by exact address text.
int TCollectZone::AddZone(std::unique_ptr<TADCZone> Zone) {
    if (!Zone) return -1;
    for (auto& [address, zone] : MasZone) {
        if (address == Zone->FullAddress) {
            zone->Gisterezis = Zone->Gisterezis;
            return -1;
        }
    }
    std::string address = Zone->FullAddress;
    MasZone.emplace_back(std::move(address), std::move(Zone));
    // The traversal restarts from the first zone.
    CurrentIndex = 0;
    return Count();
}

int TCollectZone::AddZoneParams(const protocol::StatisticZoneParams& params) {
    auto zone = std::make_unique<TADCZone>(params.Address);
    zone->Device = params.Device;
    zone->version = params.Version;
    zone->TypeZone = params.TypeZone;
    zone->BDIndexZone = params.DBIndexZone;
    zone->BDIndexDevice = params.DBIndexDevice;
    zone->Gisterezis = params.Gisterezis;
    zone->RzdGIndex = params.DBRzdIndex;
    return AddZone(std::move(zone));
}

// Erasing shifts the later entries down, so their indexes change. Current is cleared when it
// points at the zone being destroyed.
void TCollectZone::DeleteZone(std::string_view Address) {
    for (auto it = MasZone.begin(); it != MasZone.end(); ++it) {
        if (it->first == Address) {
            if (Current == it->second.get()) Current = nullptr;
            MasZone.erase(it);
            CurrentIndex = 0;
            return;
        }
    }
}

TADCZone* TCollectZone::GetZone(int index) noexcept {
    if (index < 0 || index >= Count()) return nullptr;
    return MasZone[static_cast<std::size_t>(index)].second.get();
}

TADCZone* TCollectZone::GetZone(std::string_view FAddr) noexcept {
    for (std::size_t i = 0; i < MasZone.size(); ++i) {
        if (MasZone[i].first == FAddr) {
            // UniqueIndex is refreshed on each lookup because deletions shift positions; TakeValue
            // returns it.
            MasZone[i].second->UniqueIndex = static_cast<int>(i);
            return MasZone[i].second.get();
        }
    }
    return nullptr;
}

void TCollectZone::Clear() {
    Current = nullptr;
    MasZone.clear();
}

TADCZone* TCollectZone::Next() {
    if (MasZone.empty()) {
        Current = nullptr;
        return nullptr;
    }
    const int last = Count() - 1;
    // After deletions CurrentIndex can lie past the end.
    if (CurrentIndex == -1 || CurrentIndex > last) CurrentIndex = 0;

    if (GetZone(CurrentIndex)->Device == kZoneDeviceLost) {
        // The search goes round to the first zones: stopping at the end
        // would let one lost device at the end of the list stop the
        // statistics of every other zone until it is found again.
        int found = -1;
        for (int step = 0; step <= last; ++step) {
            const int i = (CurrentIndex + step) % (last + 1);
            if (GetZone(i)->Device != kZoneDeviceLost) {
                found = i;
                break;
            }
        }
        // Every zone is lost, so there is no step; Current keeps its old value.
        if (found < 0) return nullptr;
        CurrentIndex = found;
    }

    // The scan looks for the first zone from CurrentIndex whose device is still unknown; zones
    // with a known device are passed over.
    for (int i = CurrentIndex; i <= last; ++i) {
        TADCZone& zone = *GetZone(i);
        if (zone.Device != kZoneDeviceUnknown) continue;
        // At CurrentIndex, a lender is searched among all earlier zones of the same device with a
        // usable type. Later zones look only at the zone just before them.
        if (i == CurrentIndex) {
            const TADCZone* lender = nullptr;
            for (int k = 0; k < i; ++k) {
                const TADCZone& earlier = *GetZone(k);
                if (sameDevice(earlier, zone) && earlier.Device != kZoneDeviceUnknown &&
                    earlier.Device != kZoneDeviceLost) {
                    lender = &earlier;
                    break;
                }
            }
            if (lender) {
                zone.Device = lender->Device;
                zone.version = lender->version;
            } else {
                // No earlier zone knows the type, so this zone is returned for a type request, and
                // CurrentIndex moves past it.
                Current = &zone;
                ++CurrentIndex;
                return Current;
            }
        } else {
            const TADCZone& before = *GetZone(i - 1);
            if (sameDevice(before, zone)) {
                zone.Device = before.Device;
                zone.version = before.version;
            } else {
                // CurrentIndex is not moved here, so the next call scans again from the same
                // start.
                Current = &zone;
                return Current;
            }
        }
    }

    // No zone needs a type. The zone at CurrentIndex is the step, and it advances only when
    // TypeZone and State are both set; otherwise the same zone comes back on the next call.
    Current = GetZone(CurrentIndex);
    if (Current->TypeZone != -1 && Current->State != -1) ++CurrentIndex;
    return Current;
}

std::optional<protocol::IStatisticCollection::Step> TCollectZone::NextStep() {
    const TADCZone* zone = Next();
    if (!zone) return std::nullopt;
    Step step;
    step.console = GetAddressPar(zone->FullAddress, 1);
    step.device = GetAddressPar(zone->FullAddress, 2);
    step.zone = GetAddressPar(zone->FullAddress, 3);
    // An address lacking any of the three parts gives no step.
    if (step.console < 0 || step.device < 0 || step.zone < 0) return std::nullopt;
    step.needType = zone->Device == kZoneDeviceUnknown;
    return step;
}

void TCollectZone::TypeAsked(std::string_view Address) {
    if (TADCZone* zone = GetZone(Address)) {
        // Until TakeDeviceType, later zones of the same device borrow this 0 in Next instead of
        // asking again.
        zone->Device = 0;
        zone->version = 0;
    }
}

int TCollectZone::TakeValue(std::string_view Address, int value, std::chrono::system_clock::time_point when) {
    TADCZone* zone = GetZone(Address);
    if (!zone) return -1;
    zone->AddADC(value, when);
    return zone->UniqueIndex;
}

void TCollectZone::TakeDeviceType(std::string_view Address, int type, int version) {
    if (TADCZone* zone = GetZone(Address)) {
        zone->Device = type;
        zone->version = version;
    }
}

int TCollectZone::ZoneType(std::string_view Address) const {
    for (const auto& [address, zone] : MasZone)
        if (address == Address) return zone->TypeZone;
    return -1;
}

void TCollectZone::SetDeviceLost(int PKU, int DeviceAddress) {
    for (auto& [address, zone] : MasZone) {
        // Zones are matched by their console and device parts; Next then skips them.
        if (GetAddressPar(address, 1) == PKU && GetAddressPar(address, 2) == DeviceAddress)
            zone->Device = kZoneDeviceLost;
    }
}

void TCollectZone::SetDeviceFind(int PKU, int DeviceAddress) {
    for (auto& [address, zone] : MasZone) {
        // Device -1 makes Next hand these zones back for a new type request.
        if (GetAddressPar(address, 1) == PKU && GetAddressPar(address, 2) == DeviceAddress)
            zone->Device = kZoneDeviceUnknown;
    }
}

}  // namespace ports
