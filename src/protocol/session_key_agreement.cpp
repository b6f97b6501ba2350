// Session keys of a direct line: proposing a fresh key to each device and
// protecting requests with the keys the devices confirmed.

#include "protocol/device_protection.h"
#include "protocol/rs_session.h"
#include "protocol/session_keys.h"

namespace protocol {

namespace {

// Address, 6, 0, 17, k, k.
common::TStringBytes keyProposalFrame(std::uint8_t address, std::uint8_t key) {
    return common::TStringBytes::of({address, 6, 0, kRequestDeliverKey, key, key});
}

}  // namespace

common::TStringBytes TRSSession::Protected(common::TStringBytes frame) {
    if (nonces) CryptString(frame, FCodeSession, Keys, *nonces);
    return frame;
}

int TRSSession::AproachingNewCryptCode(std::uint8_t Addr, bool FromOldsCode, bool InLoopProc) {
    if (!FCodeSession || Addr > 127) return 0;
    // Sent at once: the loop stays parked over all the proposals rather
    // than restarting between two of them.
    const bool park = !InLoopProc && !Thread_->OnThread();
    const bool wasWorking = fWork;
    if (park) SetWork(false);
    int done = 0;
    const int from = Addr == 0 ? 1 : Addr;
    const int to = Addr == 0 ? 127 : Addr;
    for (int a = from; a <= to; ++a) {
        const auto address = static_cast<std::uint8_t>(a);
        if (schedule.Devices[address] == kStateNotPolled || PostLostDevice.test(address)) continue;
        std::uint8_t key = 0;
        try {
            key = DrawSessionKey();
        } catch (const std::exception&) {
            LogLine("нет источника случайных чисел: ключи не предложены");
            break;
        }
        const common::TStringBytes frame = keyProposalFrame(address, key);
        if (InLoopProc) {
            // A plain proposal's key is cleared by the loop just before it
            // goes out.
            if (PostRequest(frame, !FromOldsCode)) ++done;
        } else {
            if (!FromOldsCode) Keys.Keys[address] = 0;
            if (LongSession(frame, true) && Keys.keyByte(address) == key) ++done;
        }
    }
    if (park) SetWork(wasWorking);
    return done;
}

}  // namespace protocol
