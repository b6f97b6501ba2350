/*
 * Turns a device's access or guard event into relay frames for other devices of the same line.
 * sameLineRelays picks the case from the source's stored type. It returns a relay request copied
 * from the event, one frame per present type-14 device, or the broadcast frame that
 * MakeTranslatedEvent allows. Every relay frame is built by buildRelay. The caller's
 * public-message counter is shared and stamped into each frame built.
 */
#include "protocol/event_relay.h"

#include <array>

#include "protocol/polling_schedule.h"

namespace protocol {

namespace {

constexpr std::uint8_t kMinRelayedEvent = 9;
constexpr int kFirstType16WithAccessRelay = 104;

std::uint8_t low(int v) noexcept { return static_cast<std::uint8_t>(v & 0xFF); }

std::optional<std::uint8_t> subCodeFor(std::uint8_t eventCode) noexcept {
    if (eventCode == kEventAccess) return kRelayAccess;
    if (eventCode == kEventGuard) return kRelayGuard;
    return std::nullopt;
}

// The relay frame once the event is known to be relayed.
common::TStringBytes buildRelay(const common::TStringBytes& event, std::uint8_t address, std::uint8_t subCode,
                                std::uint8_t counter, const ClockTime& now) {
    const std::uint8_t n = event.length();
    // put stops storing at 255 bytes, so anything past that is dropped.
    std::array<std::uint8_t, 255> b{};
    std::size_t len = 0;
    const auto put = [&](std::uint8_t v) {
        if (len < b.size()) b[len++] = v;
    };
    put(address);
    // Placeholder for the length byte, set once every byte is in.
    put(0);
    put(counter);
    put(kRequestRelay);
    put(subCode);
    put(event[1] & 0x7F);
    put(event[5]);
    put(event[6]);
    // i < n stops before the checksum, which is position n.
    if (event[7] != 0)
        for (std::uint8_t i = 7; i < n; ++i) put(event[i]);
    // This is the mark rebuildWithFullKey appends to an expanded event, which already carries its
    // own time.
    const bool expandedKey = event[n - 2] == 0xFF && event[n - 1] == 0xFF;
    if (event[3] == kAnswerEvent && !expandedKey) {
        put(low(now.hour));
        put(low(now.minute));
        put(low(now.second));
        put(low(now.day));
        put(low(now.month));
        put(low(now.year - 2000));
    }
    // The length excludes the checksum. For example, a 9-byte answer-code-4 event with byte 7 not
    // 0 gives 8 header bytes, positions 7 and 8, and 6 time bytes, so N is 16.
    b[1] = static_cast<std::uint8_t>(len);
    return common::TStringBytes(std::span<const std::uint8_t>(b.data(), len));
}

}  // namespace

std::optional<common::TStringBytes> MakeTranslatedEvent(const common::TStringBytes& event, std::uint16_t sourceType,
                                                        int sourceVersion, std::uint8_t counter,
                                                        const ClockTime& now) {
    if (event.length() < kMinRelayedEvent) return std::nullopt;
    const auto subCode = subCodeFor(event[4]);
    if (!subCode) return std::nullopt;
    // Guard events pass for any type, but access events pass only from type 16 at version 104 or
    // later. A type-4 source therefore relays only guard events.
    if (event[4] == kEventAccess && (sourceType != 16 || sourceVersion < kFirstType16WithAccessRelay))
        return std::nullopt;
    return buildRelay(event, 0, *subCode, counter, now);
}

std::vector<common::TStringBytes> sameLineRelays(const common::TStringBytes& event, const DeviceTable& devices,
                                                 const std::array<std::uint8_t, 129>& states,
                                                 const RelayRules& rules, std::uint8_t& counter,
                                                 const ClockTime& now) {
    std::vector<common::TStringBytes> out;
    if (event.length() < 6) return out;
    const std::uint8_t source = event[1] & 0x7F;
    const std::uint8_t eventCode = event[4];
    if (source == 0 || eventCode == kEventClockRequest) return out;
    const std::uint16_t type = devices.GetDeviceType(source);
    // The request form is copied from position 5 to the last position before the checksum. For
    // example, an 11-byte event gives 6 bytes, and b[1] must then be 6.
    if (type != 4 && type != 14 && type != 15 && type != 16) return out;

    if (event[3] == kAnswerEventInitiative && eventCode == kEventRelayRequest) {
        // Positions 5 up to the last but one (the checksum is last).
        const std::size_t dataLength = event.length() - 5;
        if (dataLength >= 5) {
            std::array<std::uint8_t, 255> b{};
            for (std::size_t i = 0; i < dataLength; ++i) b[i] = event[static_cast<std::uint8_t>(5 + i)];
            if (b[1] == dataLength) out.emplace_back(std::span<const std::uint8_t>(b.data(), dataLength));
        }
        return out;
    }
    if (event.length() < kMinRelayedEvent) return out;
    const auto subCode = subCodeFor(eventCode);
    if (!subCode) return out;

    // Each present type-14 device gets its own addressed frame, and each frame takes the next
    // counter value.
    if (type == 15) {
        for (std::uint8_t a = 1; a <= 127; ++a) {
            if (a == source || devices.GetDeviceType(a) != 14) continue;
            if (states[a] == kStateNotPolled || states[a] == kStateLost) continue;
            out.push_back(buildRelay(event, a, *subCode, ++counter, now));
        }
        return out;
    }
    // Type 14 gets no broadcast, and types 4 and 16 go through MakeTranslatedEvent's version
    // check.
    if (rules.NoTranslateWalk || type == 14) return out;
    // The counter is committed only when a frame is actually built.
    const auto next = static_cast<std::uint8_t>(counter + 1);
    if (auto frame = MakeTranslatedEvent(event, type, devices.GetDeviceVersion(source), next, now)) {
        ++counter;
        out.push_back(*frame);
    }
    return out;
}

}  // namespace protocol
