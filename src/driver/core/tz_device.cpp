/*
 * Holds one device's tags by unique pointer, so a tag's address stays fixed as more are added, and
 * every added tag points back to its device.
 */
#include "driver/core/tz_device.h"

namespace driver {

// Device "Pump" at address 3 shows as "Pump (Addr.3)".
std::string TzDevice::OPCName() const { return DevName + " (Addr." + std::to_string(Address) + ")"; }

TzTag& TzDevice::AddTag() {
    Tags.push_back(std::make_unique<TzTag>());
    Tags.back()->Device = this;
    return *Tags.back();
}

// Destroys every tag; pointers taken earlier from AddTag or FindTagById no longer hold.
void TzDevice::ClearTags() { Tags.clear(); }

TzTag* TzDevice::FindTagById(int id) {
    for (auto& t : Tags)
        if (t->ID == id) return t.get();
    return nullptr;
}

void TzDevice::SetAllQuality(std::uint16_t quality) {
    for (auto& t : Tags) t->SetQuality(quality);
}

void TzDevice::SetAllValue(double value) {
    for (auto& t : Tags) t->SetValue(value);
}

}  // namespace driver
