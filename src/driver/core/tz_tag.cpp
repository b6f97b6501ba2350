/*
 * Keeps a tag's current value apart from the value last published, so moves smaller than the dead
 * band update the value without raising IsChanged.
 */
#include "driver/core/tz_tag.h"

#include <algorithm>
#include <cmath>

namespace driver {

void TzTag::SetValue(double value) {
    if (std::isnan(value)) return;
    // The value is clamped before it is stored: with limits 0..100, a reading of 150 is stored as
    // 100.
    value = std::min(std::max(value, MinValue), MaxValue);
    fValue = value;
    fQuality = kQualityGood;
    const double band = (Radius == kEmptyNumber) ? kMinimalDeadBand : Radius;
    // With no Radius the band is 0.0001: a published 10.0 followed by 10.00005 leaves OPCValue at
    // 10.0 and IsChanged as it was.
    if (std::fabs(value - fOPCValue) >= band) {
        fOPCValue = value;
        IsChanged = true;
    }
}

void TzTag::SetNoValue() {
    // The tag is already marked as without a value, so there is nothing new to publish.
    if (fValue == kEmptyNumber && fOPCValue == kEmptyNumber && fQuality == kQualityGood) return;
    fValue = kEmptyNumber;
    fOPCValue = kEmptyNumber;
    fQuality = kQualityGood;
    IsChanged = true;
}

void TzTag::SetQuality(std::uint16_t quality) {
    if (quality != fQuality) IsChanged = true;
    fQuality = quality;
}

void TzTag::SetOrder(std::string order) {
    Order = std::move(order);
    OrderMas.clear();
    for (const char c : Order)
        OrderMas.push_back((c >= '0' && c <= '9') ? static_cast<std::uint8_t>(c - '0') : 0);
}

void TzTag::AssignFrom(const TzTag& p) {
    // Fields not copied here, among them Device, GUID, OPCAddr, the value and the quality, keep
    // the target's.
    Direction = p.Direction;
    aType = p.aType;
    ID = p.ID;
    Index = p.Index;
    Radius = p.Radius;
    MinValue = p.MinValue;
    MaxValue = p.MaxValue;
    Enabled = p.Enabled;
    CmdIndex = p.CmdIndex;
    DataSize = p.DataSize;
    DataType = p.DataType;
    MemMode = p.MemMode;
    OPCName = p.OPCName;
    CanWrite = p.CanWrite;
    Reg = p.Reg;
    RegType = p.RegType;
    ValType = p.ValType;
    Count = p.Count;
    ReadCmd = p.ReadCmd;
    WriteCmd = p.WriteCmd;
    Offset = p.Offset;
    SegSize = p.SegSize;
    Order = p.Order;
    OrderMas = p.OrderMas;
    BitPos = p.BitPos;
    Group = p.Group;
}

}  // namespace driver
