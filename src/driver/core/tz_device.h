#pragma once
// TzDevice: one device of a line, owning its tags (built from a template on
// Teral lines, from the line file on Modbus lines) and its slave devices.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/tz_tag.h"

namespace driver {

class TzLine;

enum class TzDeviceStatus { dsNone = 0, dsGood = 1, dsBad = 2 };

class TzDevice {
public:
    TzDevice() = default;
    TzDevice(const TzDevice&) = delete;
    TzDevice& operator=(const TzDevice&) = delete;

    int Port = 0;
    TzLine* Line = nullptr;
    int Address = -1;
    int DevType = -1;
    int DevVersion = -1;
    std::string DevVersionStr;
    std::string DevName;
    int Freq = 1000;
    int FreqCounter = 0;
    bool Ready = false;
    bool IsSlave = false;
    bool IsLocked = false;
    TzDeviceStatus Status = TzDeviceStatus::dsNone;

    std::vector<std::unique_ptr<TzDevice>> Slaves;
    std::vector<std::unique_ptr<TzTag>> Tags;
    std::vector<std::string> Events;

    std::vector<double> AIs;
    std::vector<double> AOs;
    std::vector<std::int32_t> DIs;
    std::vector<std::int32_t> DOs;
    bool NeedAI = false;
    bool NeedAO = false;
    bool NeedDI = false;
    bool NeedDO = false;

    std::int64_t RefreshTimeStamp = 0;
    std::int64_t RequestStartTime = 0;

    // DevName + " (Addr." + address + ")", as clients see the device.
    std::string OPCName() const;

    TzTag& AddTag();
    void ClearTags();
    // The first tag with this ID, or null.
    TzTag* FindTagById(int id);

    void SetAllQuality(std::uint16_t quality);
    void SetAllValue(double value);
};

}  // namespace driver
