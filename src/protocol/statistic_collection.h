#pragma once
// The session's view of its statistics zones (the analogue values it reads
// in the background). The collection itself belongs to the port services
// (ports::TCollectZone); the session reaches it only through this
// interface, so the protocol code does not depend on them.

#include <memory>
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
};

}  // namespace protocol
