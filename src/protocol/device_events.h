#pragma once
// Device events of a direct line: the check of an event's date and time,
// and the list of devices waiting for a key code to be read.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "common/string_bytes.h"

namespace protocol {

// A date and time as an event carries it (two-digit year: 2000 + Year).
struct EventDateTime {
    int Year = 0;
    int Month = 1;
    int Day = 1;
    int Hour = 0;
    int Min = 0;
    int Sec = 0;
};

// The time stamp of an event: the time it carries (local time), unless that
// is no valid date and time, has year 0, or lies more than 10 minutes after
// `now`; then `now`.
std::chrono::system_clock::time_point CheckCorrectDateTime(const EventDateTime& carried,
                                                           std::chrono::system_clock::time_point now);

// Full address of a reader: port in bits 24..31, console in bits 16..23,
// device in bits 8..15, reader number in bits 0..7.
constexpr std::int64_t fullReaderAddress(int port, int console, int device, int reader) noexcept {
    return (static_cast<std::int64_t>(port & 0xFF) << 24) | ((console & 0xFF) << 16) | ((device & 0xFF) << 8) |
           (reader & 0xFF);
}

struct TDeviceItem {
    int Index = 0;
    std::int64_t Address = 0;
    int DeviceType = 0;
    bool FReady = false;
    std::int64_t RPCCommandID = 0;
};

// Devices waiting for a key code (a reading asked for by the owner). Touched
// on the owner's thread and read by the loop: every member locks.
class TDeviceListForReading {
public:
    // The new entry's index, or -1 when the address is listed already.
    int Add(std::int64_t DeviceAddress, int DeviceType, std::int64_t RPCCommandID);
    // Removes every entry with that address.
    void Delete(std::int64_t DeviceAddress);
    // The first entry equal to the address (with FWithoutReader: equal but
    // for the low 8 bits), else -1.
    int GetItemIndexOfAddress(std::int64_t DeviceAddress, bool FWithoutReader) const;
    // The entry with that Index, if still listed.
    std::optional<TDeviceItem> GetItem(int Index) const;
    // Marks the matching entry ready (marker type 2 only); the low 8 bits are
    // ignored when the address has any of bits 8..15.
    void CheckAddrFromReady(std::int64_t Address, std::uint8_t markerType);
    int Count() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<TDeviceItem> items_;
    int nextIndex_ = 0;
};

// Event codes that complete a waiting key-code reading.
bool completesKeyReading(std::uint8_t answerCode, std::uint8_t eventCode) noexcept;

// The 8 code bytes of a direct key-code event: positions 14 down to 7
// (1-based, checksum last); empty when the event is too short.
std::vector<std::uint8_t> keyCodeOfDirectEvent(const std::vector<std::uint8_t>& event);

}  // namespace protocol
