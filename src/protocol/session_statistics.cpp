// The statistics task of a direct line: analogue zones read one after
// another in the background and handed to the owner (message 1724).

#include <cstdio>
#include <ctime>

#include "protocol/device_requests.h"
#include "protocol/rs_session.h"

namespace protocol {

namespace {

// Milliseconds since local midnight: the statistics interval is measured
// in them.
int msOfDay() {
    // Local wall-clock time converted to milliseconds; it falls back to 0 at midnight, which
    // RunStatisticStep handles.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm has whole seconds only, so the milliseconds come from the epoch count modulo 1000;
    // 01:02:03.456 gives ((1*60+2)*60+3)*1000+456 = 3723456.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000 + static_cast<int>(ms);
}

// A released statistics step (a failed command): no answer to take.
constexpr int kStatisticReleased = 123123;
constexpr int kZoneTypeSigned = 7;

}  // namespace

std::string StatisticZoneAddress(int console, int device, int zone) {
    char buf[48];
    // Four dots and three ints of at most 11 characters each fit well within 48 bytes.
    std::snprintf(buf, sizeof buf, ".%d.%d.%d.", console, device, zone);
    return buf;
}

bool TRSSession::RunStatisticStep() {
    // StatisticWork is false while an answer is pending; TakeStatisticAnswer sets it again.
    if (!StatisticWork || !StatisticCollection_) return true;
    const int now = msOfDay();
    // After midnight `now` drops below the interval start; moving the start down (say from
    // 86399000 to 500) avoids waiting a whole day.
    if (now < StatisticCurrentInterval) StatisticCurrentInterval = now;
    if (now - StatisticCurrentInterval < StatisticInterval) return true;
    StatisticCurrentInterval = now;

    std::optional<IStatisticCollection::Step> step;
    {
        std::lock_guard lock(PostCritSect_);
        // The collection is reached only under PostCritSect_, as the interface requires.
        step = StatisticCollection_->NextStep();
    }
    // Zones behind consoles are read through the consoles.
    if (!step || step->console != 0 || step->device < 1 || step->device > 127) return true;
    const auto device = static_cast<std::uint8_t>(step->device);
    const auto zone = static_cast<std::uint8_t>(step->zone);
    if (PostLostDevice.test(device)) return true;
    // When the zone's device type is still unknown, the type and version are asked first;
    // otherwise the analogue value is read.
    const common::TStringBytes frame = step->needType ? typeAndVersionFrame(device) : analogueFrame(device, zone);
    NewSessionSend(Protected(frame), true);
    if (step->needType) {
        std::lock_guard lock(PostCritSect_);
        StatisticCollection_->TypeAsked(StatisticZoneAddress(0, device, zone));
    }
    // The task is paused until the owner hands the answer back; device and zone travel in the
    // message so the answer can be matched to its zone.
    StatisticWork = false;
    OwnerMessage m;
    m.message = kMsgStatisticAnswer;
    m.address = device;
    m.value = zone;
    m.bytes = AnswerString.AsBytes();
    return ReportToOwner(m);
}

void TRSSession::TakeStatisticAnswer(const OwnerMessage& message) {
    if (!StatisticCollection_) return;
    std::vector<int> indexes;
    {
        std::lock_guard lock(PostCritSect_);
        if (StatisticCollection_->Count() == 0) return;
        // A released step carries no answer, but it still re-enables the task below.
        if (message.value != kStatisticReleased) {
            const std::string address = StatisticZoneAddress(0, message.address, message.value);
            const std::vector<std::uint8_t>& a = message.bytes;
            // Byte 2 holds the answer code and byte 4 the value; answers shorter than 6 bytes are
            // ignored.
            if (a.size() >= 6 && a[2] == kAnswerAnalogue) {
                int value = a[4];
                // Bytes 129..255 become -127..-1; 128 itself stays 128.
                if (StatisticCollection_->ZoneType(address) == kZoneTypeSigned && value > 128) value -= 256;
                const int index = StatisticCollection_->TakeValue(address, value, std::chrono::system_clock::now());
                if (index >= 0) indexes.push_back(index);
            } else if (a.size() >= 6 && a[2] == kAnswerTypeAndVersion) {
                const DeviceIdentity id = parseTypeAndVersionAnswer(common::TStringBytes(a));
                StatisticCollection_->TakeDeviceType(address, id.typeCode, id.version);
            }
        }
        // An empty collection returns before this line, so the task stays paused.
        StatisticWork = true;
    }
    // Called outside the lock, with zero or one index.
    if (OnStatisticAnswer) OnStatisticAnswer(indexes, static_cast<int>(indexes.size()));
}

}  // namespace protocol
