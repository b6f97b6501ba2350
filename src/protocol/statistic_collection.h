#pragma once
// The session's view of its statistics zones (the analogue values it reads
// in the background). The collection itself belongs to the port services
// (ports::TCollectZone); the session reaches it only through this
// interface, so the protocol code does not depend on them.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace protocol {

// The values a zone is created with.
struct StatisticZoneParams {
    std::string Address;  // ".c.d.z."
    int Device = -1;
    int Version = -1;
    int TypeZone = -1;
    int DBIndexZone = 0;
    int DBIndexDevice = 0;
    int Gisterezis = 1;
    int DBRzdIndex = 0;
};

class IStatisticCollection {
public:
    virtual ~IStatisticCollection() = default;
    // -1 when a zone with that address is there already (it takes the new
    // hysteresis), else the new count.
    virtual int AddZoneParams(const StatisticZoneParams& params) = 0;
    virtual void DeleteZone(std::string_view Address) = 0;
    virtual void Clear() = 0;
    virtual int Count() const = 0;

    // --- the statistics task --------------------------------------------
    // The session calls these under its lock. A collection that does not
    // provide them keeps the task idle (no step) and ignores the rest.

    // What the next statistics step asks: the zone ".console.device.zone."
    // and whether its device type must be read first.
    struct Step {
        int console = 0;
        int device = 0;
        int zone = 0;
        bool needType = false;
    };
    virtual std::optional<Step> NextStep() { return std::nullopt; }
    // The type request for that zone's device went out: its device and
    // version become 0 until the answer is taken.
    virtual void TypeAsked(std::string_view /*Address*/) {}
    // A value read for a zone; the zone's index, or -1 when there is no
    // zone with that address.
    virtual int TakeValue(std::string_view /*Address*/, int /*value*/,
                          std::chrono::system_clock::time_point /*when*/) {
        return -1;
    }
    // The zone's device answered its type and version.
    virtual void TakeDeviceType(std::string_view /*Address*/, int /*type*/, int /*version*/) {}
    // The zone type (7: values above 128 are negative); -1 unknown.
    virtual int ZoneType(std::string_view /*Address*/) const { return -1; }
    // Every zone of a device is skipped while it is lost (and its type is
    // asked again once it is found).
    virtual void SetDeviceLost(int /*PKU*/, int /*DeviceAddress*/) {}
    virtual void SetDeviceFind(int /*PKU*/, int /*DeviceAddress*/) {}
};

// ".console.device.zone."
std::string StatisticZoneAddress(int console, int device, int zone);

}  // namespace protocol
