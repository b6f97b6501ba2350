#pragma once
// The analogue devices of a direct line: the zones the owner wants to hear
// about, with the owner's data for each. The owner's changes are queued and
// applied on the polling thread, which alone reads the table.

#include <cstdint>
#include <mutex>
#include <vector>

namespace protocol {

struct TStructShlA {
    std::uint8_t NumShlDevice = 0;  // zone
    std::uint8_t NumEvent = 0;
    int TypeEvent = -1;
    int OLDADC = -1;
    std::vector<std::uint8_t> Data;  // the owner's data for the zone (a copy)
    int lData = 0;
};

struct TStructDeviceA {
    std::uint16_t NumDevice = 0;  // the address
    int TypeDevice = -1;          // -1 = unknown
    std::vector<TStructShlA> aShl;
    std::size_t PosShl = 0;       // the zone the analogue task reads next
};

// Event types reported to every zone of a device that went away.
inline constexpr int kZoneDeviceLostEvent = -2;
inline constexpr int kZoneDeviceFalseEvent = -3;

class AnalogueDevices {
public:
    // Owner's side (any thread): queued until apply().
    void AddNewDeviceA(std::uint16_t AddrDevice, std::uint8_t NumShlDevice, const void* Data, int lData);
    void DeleteDeviceShl(std::uint16_t AddrDevice, std::uint8_t NumShlDevice);
    void DeleteDeviceA(std::uint16_t AddrDevice);
    void ClearDeviceA();

    // Polling thread: the queued changes, in order.
    void apply();
    TStructDeviceA* device(std::uint16_t address) noexcept;
    const std::vector<TStructDeviceA>& devices() const noexcept { return aDevices_; }
    std::vector<TStructDeviceA>& devices() noexcept { return aDevices_; }
    // Round-robin position over the devices (the analogue task).
    std::size_t PosDev = 0;

private:
    enum class Op { Add, DeleteZone, DeleteDevice, Clear };
    struct Change {
        Op op;
        std::uint16_t address = 0;
        std::uint8_t zone = 0;
        std::vector<std::uint8_t> data;
        int lData = 0;
    };
    std::mutex mutex_;
    std::vector<Change> pending_;
    std::vector<TStructDeviceA> aDevices_;
};

}  // namespace protocol
