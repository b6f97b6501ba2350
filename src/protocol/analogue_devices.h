#pragma once
// The analogue devices of a direct line: the zones the owner wants to hear
// about, with the owner's data for each. The owner's changes are queued and
// applied on the polling thread, which alone reads the table.
//
// Reporting rules (the analogue task and the answers of queued analogue
// requests share them):
// - A value read for a zone is reported (OnNewADC) when it is the zone's
//   first, when it moved by more than the deviation from the value last
//   reported (OLDADC), or when the last report is older than the refresh
//   bound: a consumer then hears the value again even without a change, so
//   silence never stands for an old value. A bound of 0 turns that off.
// - LastDimension is the monotonic time (ms) of the zone's last report; 0 =
//   never reported.
// - IsQueryZone marks a zone that a queued request (request code 25) is
//   about to read: the mark is set when the loop takes the command and
//   cleared when the command is done or dropped. The analogue task passes
//   over a marked zone, so the task and the command do not both ask.

#include <cstdint>
#include <mutex>
#include <vector>

namespace protocol {

// One zone of an analogue device that the owner asked to hear about: the
// zone number, the owner's event number, type and data handed back with
// every report, and what the reporting rules above need (the value last
// reported and when). Owned by its TStructDeviceA; written by the polling
// thread alone, and copied before the owner is told.
struct TStructShlA {
    std::uint8_t NumShlDevice = 0;  // zone
    std::uint8_t NumEvent = 0;
    int TypeEvent = -1;
    int OLDADC = -1;
    std::vector<std::uint8_t> Data;  // the owner's data for the zone (a copy)
    int lData = 0;
    std::int64_t LastDimension = 0;  // monotonic ms of the last report; 0 = none yet
    bool IsQueryZone = false;        // a queued request is reading the zone
};

// An analogue device of the line: its address, its type once the analogue
// task has asked for it (again after the device was lost), and its
// registered zones with the one to read next. AnalogueDevices owns the
// list; the session's analogue task walks it on the polling thread.
struct TStructDeviceA {
    std::uint16_t NumDevice = 0;  // the address
    int TypeDevice = -1;          // -1 = unknown
    std::vector<TStructShlA> aShl;
    std::size_t PosShl = 0;       // the zone the analogue task reads next
};

// The request of a queued command that reads one zone: a, N, nonce, 25,
// zone, ...; its answer a, N, 26, zone, value, ... carries the value where
// the answer 28 to the task's own request 27 does.
inline constexpr std::uint8_t kRequestAnalogueQuery = 25;
inline constexpr std::uint8_t kAnswerAnalogueQuery = 26;

// Whether `value`, just read for `zone`, is reported (the rules above).
bool analogueValueWorthReporting(const TStructShlA& zone, int value, int deviation, std::int64_t nowMs,
                                 std::int64_t refreshMs) noexcept;
// Takes a reported value: OLDADC and LastDimension.
void analogueValueReported(TStructShlA& zone, int value, std::int64_t nowMs) noexcept;
// The zone the analogue task reads next in `device` (round robin from
// PosShl, which moves past it), passing over zones a queued request is
// reading; null when there is none to read.
TStructShlA* nextAnalogueZone(TStructDeviceA& device) noexcept;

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
    // The registered zone of a device, or null.
    TStructShlA* zone(std::uint16_t address, std::uint8_t zone) noexcept;
    // A queued command (without checksum) taken by the loop / done or
    // dropped: a request 25 marks / unmarks the zone it reads (when the
    // owner registered it). Returns the zone, or null when the command is
    // not such a request or the zone is not registered.
    TStructShlA* markQuery(const std::vector<std::uint8_t>& command, bool on) noexcept;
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
