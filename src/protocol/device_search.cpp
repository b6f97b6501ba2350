// Discovery and loss of devices on a direct line: identification of an
// address, the foreground, background and one-address searches, and the
// loss of every device when the port stays dead.

#include "protocol/device_requests.h"
#include "protocol/polling_loop.h"
#include "protocol/rs_session.h"

namespace protocol {

namespace {

void storeIdentity(TRSSession& s, std::uint8_t address, const common::TStringBytes& answer) {
    const DeviceIdentity id = parseTypeAndVersionAnswer(answer);
    s.devices.SetDeviceType(address, id.typeCode);
    s.devices.SetDeviceVersion(address, id.version);
}

bool isTypeAnswer(const common::TStringBytes& answer) {
    return answer.length() > 5 && answer[3] == kAnswerTypeAndVersion;
}

}  // namespace

bool TRSSession::TestAddress(std::uint8_t Address, bool /*ReadLastEvent*/) {
    if (Address == 0 || Address > 127) return false;
    const bool wasWorking = fWork;
    SetWork(false);
    bool found = false;
    // Not shortened for an address in the lost set: a search puts the
    // address there before it asks.
    if (NewSessionSend(Protected(typeAndVersionFrame(Address)), true, false, 0, true) && isTypeAnswer(AnswerString)) {
        storeIdentity(*this, Address, AnswerString);
        if (const auto w = searchWeightForType(devices.GetDeviceType(Address))) schedule.Devices[Address] = *w;
        found = true;
    }
    Rebuild();
    SetWork(wasWorking);
    return found;
}

bool TRSSession::IdentifyAgain(std::uint8_t Address) {
    if (Address == 0 || Address > 127) return false;
    if (devices.GetDeviceType(Address) >= 256) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!NewSessionSend(Protected(typeAndVersionFrame(Address)), true)) continue;
        if (AnswerString.length() < 6) {
            Rebuild();
            return false;
        }
        if (AnswerString[3] != kAnswerTypeAndVersion) continue;
        storeIdentity(*this, Address, AnswerString);
        schedule.Devices[Address] = returnWeightForType(devices.GetDeviceType(Address));
        Rebuild();
        return true;
    }
    return false;
}

bool TRSSession::SearchAddress(std::uint8_t Address) {
    if (Address == 0 || Address > 127) return false;
    Keys.Keys[Address] = 0;
    PostLostDevice.set(Address);
    if (!NewSessionSend(pollFrame(Address), true, false, 0, true) || AnswerString.length() <= 5) return false;
    return TestAddress(Address);
}

void TRSSession::SearchInBackground(std::uint8_t from, std::uint8_t to) {
    if (from == 0) from = 1;
    if (to > 127) to = 127;
    // The loop reads these tables between polls: it is parked meanwhile.
    const bool wasWorking = fWork;
    SetWork(false);
    {
        std::lock_guard lock(PostCritSect_);
        for (int a = from; a <= to; ++a) {
            const auto address = static_cast<std::uint8_t>(a);
            PostLostDevice.set(address);
            schedule.Devices[address] = kStateBackgroundSearch;
            Keys.Keys[address] = 0;
            devices.SetDeviceVersion(address, kVersionBackgroundSearch);
        }
    }
    Rebuild();
    SetWork(wasWorking);
}

void TRSSession::SearchLostDevice() {
    int a = loss.LastSearchDev;
    if (a < 1) a = 1;
    while (a <= 127 && schedule.Devices[static_cast<std::size_t>(a)] != kStateNotPolled) ++a;
    if (a > 127) {
        loss.LastSearchDev = 1;
        return;
    }
    const auto address = static_cast<std::uint8_t>(a);
    loss.LastSearchDev = address;
    bool answered = false;
    if (fWork) answered = NewSessionSend(Protected(pollFrame(address)), true) && AnswerString.length() > 5;
    if (!answered) {
        PostLostDevice.set(address);
    } else {
        const common::TStringBytes answer = AnswerString;
        PostLostDevice.reset(address);
        if (IdentifyAgain(address)) {
            PostLostDevice.reset(address);
            clearPollStatistic(loss.Statistic[address]);
            OwnerMessage m;
            m.reason = kReasonDeviceFound;
            m.address = address;
            ReportToOwner(m);
        }
        const std::uint8_t code = answer[3];
        if (code == kAnswerEvent || code == kAnswerEventAlt || code == kAnswerEventInitiative)
            HandOverEvent(address, answer);
    }
    loss.LastSearchDev = static_cast<std::uint8_t>(loss.LastSearchDev >= 127 ? 1 : loss.LastSearchDev + 1);
}

bool TRSSession::CheckAnLostDevice() const {
    for (std::size_t a = 1; a <= 127; ++a)
        if (schedule.Devices[a] != kStateNotPolled && !PostLostDevice.test(a)) return true;
    return false;
}

void TRSSession::LostAllDevices() {
    // On the polling thread the loop is already away from the line; switching
    // work off there would wait for the loop's own safe point.
    const bool onLoop = Thread_->OnThread();
    const bool wasWorking = fWork;
    if (!onLoop) SetWork(false);
    for (std::size_t a = 1; a <= 127; ++a) {
        const std::uint8_t state = schedule.Devices[a];
        if (state == kStateNotPolled) continue;
        // Addresses in the lost set were reported when they were lost (or are
        // a search that never found anything): reported once only.
        if (PostLostDevice.test(a)) continue;
        schedule.Devices[a] = kStateLost;
        PostLostDevice.set(a);
        clearPollStatistic(loss.Statistic[a]);
        Rebuild();
        OwnerMessage m;
        m.reason = kReasonDeviceLost;
        m.address = static_cast<std::uint8_t>(a);
        ReportToOwner(m);
    }
    if (!onLoop) SetWork(wasWorking);
}

}  // namespace protocol
