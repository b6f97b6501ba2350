// Session keys on a real session over a pty against the line simulator:
// a key agreed and then used (protected, masked frames in the simulator's
// frame log, still answered), a proposal echoed wrongly (key stays 0,
// the proposal comes back next round and holds the address's commands),
// protection switched off, keys dropped by a background search, and
// broadcast frames that nobody waits for.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <vector>

#include "line_test_util.h"
#include "platform/serial_port_names.h"
#include "platform/settings_store.h"
#include "protocol/command_queue.h"
#include "protocol/device_requests.h"
#include "protocol/owner_messages.h"
#include "protocol/rs_session.h"
#include "protocol/session_settings.h"
#include "teral_sim/simulator_thread.h"

namespace {

using protocol::OwnerMessage;
using protocol::TLoopMessage;
using teral_sim::FrameKind;
using teral_sim::FrameRecord;

constexpr std::uint8_t kFirst = 5;
constexpr std::uint8_t kSecond = 6;
constexpr std::uint8_t kCode = 33;
constexpr std::uint8_t kProtected = 0x80;
constexpr std::uintptr_t kOwnerHandle = 1;

teral_sim::DeviceConfig device(std::uint8_t address, bool acceptKeys = true) {
    teral_sim::DeviceConfig d;
    d.address = address;
    d.type = 4;
    d.version = 159;
    d.acceptKeys = acceptKeys;
    return d;
}

bool isRx(const FrameRecord& r, std::uint8_t address) {
    return r.kind == FrameKind::Rx && r.bytes.size() >= 4 && (r.bytes[0] & 0x7F) == address;
}
bool isTx(const FrameRecord& r, std::uint8_t address) {
    return r.kind == FrameKind::Tx && r.bytes.size() >= 4 && (r.bytes[0] & 0x7F) == address;
}
// The request code the device read, as its note names it after unmasking
// ("адрес 5, запрос 1, защищён"); -1 when the note names none.
int requestCodeOf(const FrameRecord& r) {
    static const std::string label = "запрос ";
    const auto at = r.note.find(label);
    return at == std::string::npos ? -1 : std::atoi(r.note.c_str() + at + label.size());
}
bool requestIs(const FrameRecord& r, int code) { return requestCodeOf(r) == code; }

class SessionKeys : public ::testing::Test {
protected:
    void start(std::vector<teral_sim::DeviceConfig> devices) {
        ASSERT_FALSE(dir.path().empty());
        teral_sim::SimConfig config;
        config.devices = devices;
        // Room for a loaded machine: the session reads with 300 ms totals.
        config.timing.answerDelayUs = 20000;
        teral_sim::SimulatorOptions options;
        options.link = dir.path() / "line";
        std::string error;
        sim = teral_sim::SimulatorThread::start(config, options, error);
        ASSERT_TRUE(sim) << error;

        const auto storePath = dir.path() / "store.ini";
        ::setenv("TERAL_SETTINGS_STORE", storePath.c_str(), 1);
        store = std::make_unique<platform::SettingsStore>(storePath);
        ASSERT_TRUE(store->writeString(platform::kSerialCommKey, options.link.string(), "COM4"));
        ASSERT_TRUE(store->writeDword(protocol::kLineSettingsKey, "PauseFromSession", 0));
        ASSERT_TRUE(store->writeDword(protocol::kLineSettingsKey, "TimeoutConstant", 300));
        ASSERT_TRUE(store->writeDword(protocol::kLineSettingsKey, "CmdTimeoutConstant", 300));
        ASSERT_TRUE(store->writeDword(protocol::kLineSettingsKey, "IntervalTimeout", 100));
        ASSERT_TRUE(store->writeDword(protocol::kLineSettingsKey, "CmdIntervalTimeout", 100));
        protocol::TRSSessionOptions o;
        o.store = store.get();
        session = std::make_unique<protocol::TRSSession>(o);
        session->OnLoopMessage = [this](const OwnerMessage& m) {
            std::lock_guard lock(mutex);
            messages.push_back(m);
            changed.notify_all();
        };
        session->OnAsynchAnswer = [this](const TLoopMessage& r) {
            std::lock_guard lock(mutex);
            answered.push_back(r);
            changed.notify_all();
        };
        session->FPSearchLostDevices = false;
        session->SetComPort(4);
        ASSERT_TRUE(session->OpenPort());
        for (const auto& d : config.devices) ASSERT_TRUE(session->SearchAddress(d.address));
    }

    void TearDown() override {
        session.reset();
        if (HasFailure() && sim) {
            for (const FrameRecord& r : sim->log().snapshot()) std::cerr << teral_sim::formatFrameRecord(r) << "\n";
            std::lock_guard lock(mutex);
            for (const auto& m : messages)
                std::cerr << "owner: " << m.message << "/" << m.reason << " @" << int(m.address) << "\n";
        }
    }

    // The searched devices answered the loop and are no longer in the lost
    // set (reported found).
    bool waitFound(std::set<std::uint8_t> addresses, std::size_t afterMessage = 0) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] {
            std::set<std::uint8_t> found;
            for (std::size_t i = afterMessage; i < messages.size(); ++i)
                if (messages[i].message == protocol::kMsgLoopReport &&
                    messages[i].reason == protocol::kReasonDeviceFound)
                    found.insert(messages[i].address);
            return std::includes(found.begin(), found.end(), addresses.begin(), addresses.end());
        });
    }
    std::size_t messageCount() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    bool waitAnswer(int number) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::any_of(answered.begin(), answered.end(), [&](const auto& r) { return r.GUID == number; });
        });
    }
    TLoopMessage answerOf(int number) {
        std::lock_guard lock(mutex);
        for (const auto& r : answered)
            if (r.GUID == number) return r;
        return {};
    }
    bool waitLog(std::uint64_t after, const std::function<bool(const std::vector<FrameRecord>&)>& pred) {
        return sim->log().waitFor(after, pred, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    }
    // A protected request of `code` to `address` that the device answered
    // (its answer protected too).
    bool waitProtectedExchange(std::uint64_t after, std::uint8_t address, int code) {
        return waitLog(after, [&](const std::vector<FrameRecord>& rs) {
            for (std::size_t i = 0; i + 1 < rs.size(); ++i)
                if (isRx(rs[i], address) && (rs[i].bytes[0] & kProtected) && requestIs(rs[i], code) &&
                    isTx(rs[i + 1], address) && (rs[i + 1].bytes[0] & kProtected))
                    return true;
            return false;
        });
    }
    std::size_t count(std::uint64_t after, const std::function<bool(const FrameRecord&)>& pred) {
        const auto rs = sim->log().since(after);
        return static_cast<std::size_t>(std::count_if(rs.begin(), rs.end(), pred));
    }
    std::size_t proposalsHeard(std::uint64_t after, std::uint8_t address) {
        return count(after, [&](const FrameRecord& r) {
            return isRx(r, address) && requestIs(r, protocol::kRequestKeyDelivery);
        });
    }
    std::uint8_t deviceKey(std::uint8_t address) { return sim->simulator().deviceState(address)->key; }
    int queueCommand(std::uint8_t address) {
        return session->CommandRSS(kOwnerHandle, 2000, common::TStringBytes::of({address, 7, 0, kCode, 1, 2, 3}), 0,
                                   nullptr, (std::int64_t{4} << 24) | (std::int64_t{address} << 8), -1, 0);
    }

    line_test::TempFolder dir{"teral-keys"};
    std::unique_ptr<teral_sim::SimulatorThread> sim;
    std::unique_ptr<platform::SettingsStore> store;
    std::unique_ptr<protocol::TRSSession> session;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<OwnerMessage> messages;
    std::vector<TLoopMessage> answered;
};

// Queued (between polls) and sent at once (the loop parked).
class KeyProposal : public SessionKeys, public ::testing::WithParamInterface<bool> {};

TEST_P(KeyProposal, AgreedKeyProtectsTheTrafficAndTheDeviceStillAnswers) {
    const bool inLoop = GetParam();
    start({device(kFirst), device(kSecond)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst, kSecond}));
    const auto mark = sim->log().lastSeq();
    EXPECT_EQ(session->AproachingNewCryptCode(kFirst, false, inLoop), 1);
    ASSERT_TRUE(waitProtectedExchange(mark, kFirst, protocol::kRequestPoll));
    session->SetWork(false);

    const std::uint8_t key = deviceKey(kFirst);
    EXPECT_GE(key, 1);
    EXPECT_LE(key, 250);
    EXPECT_EQ(session->Keys.key(kFirst), key);
    EXPECT_EQ(session->Keys.key(kSecond), 0);
    EXPECT_EQ(proposalsHeard(mark, kFirst), 1u);
    // The proposal went out plain (no key before it); every later frame to
    // the address is protected and its data masked with key xor nonce.
    std::size_t protectedPolls = 0;
    bool afterProposal = false;
    for (const FrameRecord& r : sim->log().since(mark)) {
        if (isRx(r, kSecond)) {
            EXPECT_EQ(r.bytes[0] & kProtected, 0) << "the other device has no key";
        }
        if (!isRx(r, kFirst)) continue;
        if (requestIs(r, protocol::kRequestKeyDelivery)) {
            EXPECT_EQ(r.bytes[0], kFirst) << "a plain proposal";
            afterProposal = true;
            continue;
        }
        if (!afterProposal) continue;
        ASSERT_EQ(r.bytes[0], kFirst | kProtected) << teral_sim::formatFrameRecord(r);
        const std::uint8_t nonce = r.bytes[2];
        EXPECT_NE(nonce, 0);
        if (requestIs(r, protocol::kRequestPoll)) {
            ++protectedPolls;
            EXPECT_EQ(r.bytes[3], protocol::kRequestPoll ^ key ^ nonce);
        }
    }
    EXPECT_GE(protectedPolls, 1u);
    EXPECT_EQ(session->CmdCount.load(), 0);
}

TEST_P(KeyProposal, WrongEchoLeavesTheKeyAtZero) {
    const bool inLoop = GetParam();
    start({device(kFirst, false)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}));
    const auto mark = sim->log().lastSeq();
    // Queued: one proposal queued; at once: none confirmed.
    EXPECT_EQ(session->AproachingNewCryptCode(kFirst, false, inLoop), inLoop ? 1 : 0);
    if (inLoop) {
        // Unconfirmed: proposed again round after round.
        ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
            return std::count_if(rs.begin(), rs.end(), [](const FrameRecord& r) {
                       return isRx(r, kFirst) && requestIs(r, protocol::kRequestKeyDelivery);
                   }) >= 3;
        }));
    }
    session->SetWork(false);
    EXPECT_EQ(session->Keys.key(kFirst), 0);
    if (!inLoop) {
        EXPECT_EQ(proposalsHeard(mark, kFirst), 1u) << "sent at once: one try";
    }
    EXPECT_EQ(count(mark, [](const FrameRecord& r) { return isRx(r, kFirst) && (r.bytes[0] & kProtected); }), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, KeyProposal, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Queued" : "AtOnce"; });

TEST_F(SessionKeys, UnconfirmedProposalHoldsTheAddressCommandsUntilAKeyIsAgreed) {
    start({device(kFirst, false), device(kSecond)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst, kSecond}));
    const auto mark = sim->log().lastSeq();
    ASSERT_EQ(session->AproachingNewCryptCode(kFirst, false, true), 1);
    const int held = queueCommand(kFirst);
    const int other = queueCommand(kSecond);
    ASSERT_GE(held, 0);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(waitAnswer(other));
    ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
        return std::count_if(rs.begin(), rs.end(), [](const FrameRecord& r) {
                   return isRx(r, kFirst) && requestIs(r, protocol::kRequestKeyDelivery);
               }) >= 3;
    }));
    EXPECT_EQ(count(mark, [](const FrameRecord& r) { return isRx(r, kFirst) && requestIs(r, kCode); }), 0u)
        << "held back while the key is unsettled";

    // The device learns to take keys: the queued proposal is confirmed in a
    // later round and the held command follows under the new key.
    sim->simulator().addDevice(device(kFirst, true));
    ASSERT_TRUE(waitAnswer(held));
    session->SetWork(false);
    const std::uint8_t key = deviceKey(kFirst);
    EXPECT_NE(key, 0);
    EXPECT_EQ(session->Keys.key(kFirst), key);
    EXPECT_GE(answerOf(held).Answer.size(), 5u);
    EXPECT_EQ(count(mark, [](const FrameRecord& f) { return isRx(f, kFirst) && requestIs(f, kCode); }), 1u);
    EXPECT_EQ(count(mark,
                    [](const FrameRecord& f) {
                        return isRx(f, kFirst) && requestIs(f, kCode) && (f.bytes[0] & kProtected);
                    }),
              1u);
    EXPECT_EQ(session->CmdCount.load(), 0);
}

TEST_F(SessionKeys, WithCodeSessionOffNothingIsProtectedEvenWithAStoredKey) {
    start({device(kFirst)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}));
    auto mark = sim->log().lastSeq();
    ASSERT_EQ(session->AproachingNewCryptCode(kFirst, false, false), 1);
    ASSERT_TRUE(waitProtectedExchange(mark, kFirst, protocol::kRequestPoll));
    session->SetWork(false);
    const std::uint16_t key = session->Keys.key(kFirst);
    ASSERT_NE(key, 0);

    session->SetCodeSession(false);
    mark = sim->log().lastSeq();
    EXPECT_EQ(session->AproachingNewCryptCode(0, false, true), 0) << "no proposal without protection";
    teral_sim::ScriptedEvent event;
    event.eventCode = 26;
    event.zone = 1;
    ASSERT_TRUE(sim->simulator().queueEvent(kFirst, event));
    session->SetWork(true);
    // The event polled, receipted, and polls answered after it.
    ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
        bool receipt = false;
        int answeredPolls = 0;
        for (std::size_t i = 0; i + 1 < rs.size(); ++i) {
            receipt = receipt || (isRx(rs[i], kFirst) && requestIs(rs[i], protocol::kRequestReceipt));
            answeredPolls += receipt && isRx(rs[i], kFirst) && requestIs(rs[i], protocol::kRequestPoll) &&
                             isTx(rs[i + 1], kFirst);
        }
        return answeredPolls >= 3;
    }));
    session->SetWork(false);
    EXPECT_EQ(count(mark, [](const FrameRecord& r) { return r.kind == FrameKind::Rx && (r.bytes[0] & kProtected); }),
              0u);
    EXPECT_EQ(proposalsHeard(mark, kFirst), 0u);
    EXPECT_EQ(session->Keys.key(kFirst), key) << "kept, just not used";
}

TEST_F(SessionKeys, BackgroundSearchDropsTheKeysOfEverySearchedAddress) {
    start({device(kFirst), device(kSecond)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst, kSecond}));
    ASSERT_EQ(session->AproachingNewCryptCode(0, false, false), 2);
    session->SetWork(false);
    ASSERT_NE(session->Keys.key(kFirst), 0);
    ASSERT_NE(session->Keys.key(kSecond), 0);

    const std::size_t before = messageCount();
    const auto mark = sim->log().lastSeq();
    session->SearchInBackground(1, 10);
    session->SetWork(false);
    for (std::uint8_t a = 1; a <= 10; ++a) EXPECT_EQ(session->Keys.key(a), 0) << int(a);

    // Found again in plain frames (the devices still hold their old keys and
    // answer plain requests plainly).
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst, kSecond}, before));
    session->SetWork(false);
    EXPECT_EQ(count(mark, [](const FrameRecord& r) { return r.kind == FrameKind::Rx && (r.bytes[0] & kProtected); }),
              0u);
    EXPECT_EQ(session->Keys.key(kFirst), 0);
    EXPECT_EQ(session->Keys.key(kSecond), 0);
}

TEST_F(SessionKeys, BroadcastFramesGoOutOnceAndAreNotWaitedFor) {
    start({device(kFirst)});
    session->SetWork(true);
    ASSERT_TRUE(waitFound({kFirst}));
    const auto mark = sim->log().lastSeq();
    session->NoTime = true;  // refuses a device's clock, not the whole line's
    ASSERT_TRUE(session->PostSession(common::TStringBytes::of({0, 10, 0, 41, 12, 0, 0, 1, 1, 26})));
    const int number = queueCommand(0);
    ASSERT_GE(number, 0);
    ASSERT_TRUE(waitAnswer(number));
    // A poll after the broadcasts: both were on the line by then.
    ASSERT_TRUE(waitLog(mark, [](const std::vector<FrameRecord>& rs) {
        bool both = false;
        int broadcasts = 0;
        for (const auto& r : rs) {
            broadcasts += r.kind == FrameKind::Rx && r.bytes.size() >= 4 && r.bytes[0] == 0;
            both = both || (broadcasts >= 2 && isRx(r, kFirst) && requestIs(r, protocol::kRequestPoll));
        }
        return both;
    }));
    session->SetWork(false);

    const TLoopMessage r = answerOf(number);
    EXPECT_EQ(r.attempts, 1);
    EXPECT_TRUE(r.Answer.empty());
    const auto broadcastOf = [](int code) {
        return [code](const FrameRecord& f) {
            return f.kind == FrameKind::Rx && f.bytes.size() >= 4 && f.bytes[0] == 0 && f.bytes[3] == code;
        };
    };
    EXPECT_EQ(count(mark, broadcastOf(protocol::kRequestSetTime)), 1u) << "not resent for want of an answer";
    EXPECT_EQ(count(mark, broadcastOf(kCode)), 1u);
    EXPECT_EQ(count(mark, [](const FrameRecord& f) { return f.kind == FrameKind::Tx && f.bytes[0] == 0; }), 0u);
    EXPECT_EQ(session->CmdCount.load(), 0);
}

}  // namespace
