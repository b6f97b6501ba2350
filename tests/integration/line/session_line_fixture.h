/*
 * Sets up a live session against a simulator thread and collects what it reports so tests can wait
 * on it. start launches the simulator, writes a settings store that names the simulator's link as
 * the session's port, then builds the TRSSession. Its two callbacks append owner messages and
 * asynchronous answers to vectors under one mutex and notify one condition variable. The wait
 * helpers block on that condition variable with a predicate over those vectors. The frame helpers
 * read the simulator's log from a sequence mark taken earlier. makeCollection must be set before
 * start, because start copies it into the session options.
 */
#pragma once
// A real session on a pty against the in-process line simulator, with the
// owner's reports and asynchronous answers collected for waiting: the
// fixture of the session-level line tests (keys, relays, searches).

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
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

namespace session_line {

using protocol::OwnerMessage;
using protocol::TLoopMessage;
using teral_sim::FrameKind;
using teral_sim::FrameRecord;

inline constexpr std::uint8_t kFirst = 5;
inline constexpr std::uint8_t kSecond = 6;
inline constexpr std::uint8_t kCode = 33;
// High bit of a frame's first byte, set on protected frames; isRx and isTx mask it off with 0x7F
// to get the address, so a first byte of 0x85 is address 5 protected and 0x05 is address 5 plain.
inline constexpr std::uint8_t kProtected = 0x80;
// Passed as the owner handle on every command that queueCommand places.
inline constexpr std::uintptr_t kOwnerHandle = 1;

// The version is always 159 and the type defaults to 4, which is the pair the statistics tests
// expect back as the device type.
inline teral_sim::DeviceConfig device(std::uint8_t address, bool acceptKeys = true, std::uint8_t type = 4) {
    teral_sim::DeviceConfig d;
    d.address = address;
    d.type = type;
    d.version = 159;
    d.acceptKeys = acceptKeys;
    return d;
}

// Rx frames are those the device read (waitProtectedExchange pairs an Rx request with the Tx
// answer that follows it); frames shorter than 4 bytes never match.
inline bool isRx(const FrameRecord& r, std::uint8_t address) {
    return r.kind == FrameKind::Rx && r.bytes.size() >= 4 && (r.bytes[0] & 0x7F) == address;
}
inline bool isTx(const FrameRecord& r, std::uint8_t address) {
    return r.kind == FrameKind::Tx && r.bytes.size() >= 4 && (r.bytes[0] & 0x7F) == address;
}
// The request code the device read, as its note names it after unmasking
// ("адрес 5, запрос 1, защищён"); -1 when the note names none.
inline int requestCodeOf(const FrameRecord& r) {
    // atoi reads the digits after the label and stops at the first non-digit, so the commented
    // note gives 1; a label followed by no digits gives 0, not -1.
    static const std::string label = "запрос ";
    const auto at = r.note.find(label);
    return at == std::string::npos ? -1 : std::atoi(r.note.c_str() + at + label.size());
}
inline bool requestIs(const FrameRecord& r, int code) { return requestCodeOf(r) == code; }

class SessionLineTest : public ::testing::Test {
protected:
    // `search`: each device found by a foreground search before the test
    // (it is then reported found at its first poll).
    void start(std::vector<teral_sim::DeviceConfig> devices, bool search = true) {
        // The simulator's link and the settings file are both created inside this temporary
        // folder.
        ASSERT_FALSE(dir.path().empty());
        teral_sim::SimConfig config;
        config.devices = devices;
        // Room for a loaded machine: the session reads with 300 ms totals.
        config.timing.answerDelayUs = 20000;
        teral_sim::SimulatorOptions options;
        // The session finds this path through the COM4 entry written at 89 and SetComPort(4) at
        // 110, so the store must be filled before the session is built.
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
        // A copy of makeCollection is taken here, so a factory assigned after start is never used.
        o.makeStatisticCollection = makeCollection;
        session = std::make_unique<protocol::TRSSession>(o);
        // The lock keeps these callbacks from racing the test thread's readers; notify_all wakes
        // every waiter so that each one rechecks its own predicate.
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
        // Without the search the session does not yet know the devices; the scenario tests use
        // this path to schedule devices themselves.
        if (!search) return;
        // A failing ASSERT returns from start only, not from the test, and the failure is already
        // recorded for TearDown.
        for (const auto& d : config.devices) ASSERT_TRUE(session->SearchAddress(d.address));
    }

    void TearDown() override {
        // The session goes first; the simulator stays alive until member destruction, which also
        // runs after the session because sim is declared earlier.
        session.reset();
        // The frame log and the owner messages are dumped only for a failed test.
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
        // The found set is rebuilt from index afterMessage on each wake; std::includes needs
        // sorted ranges, which std::set gives. With addresses {5, 6} and only 5 reported found, it
        // keeps waiting for up to 20 s and then returns false.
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
    // number is compared with the GUID of each collected answer; it waits up to 30 s.
    bool waitAnswer(int number) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::any_of(answered.begin(), answered.end(), [&](const auto& r) { return r.GUID == number; });
        });
    }
    // Returns a default-constructed TLoopMessage when no answer carries that GUID.
    TLoopMessage answerOf(int number) {
        std::lock_guard lock(mutex);
        for (const auto& r : answered)
            if (r.GUID == number) return r;
        return {};
    }
    // after is a sequence number such as lastSeq(); the predicate sees the records logged after
    // it, for up to 20 s.
    bool waitLog(std::uint64_t after, const std::function<bool(const std::vector<FrameRecord>&)>& pred) {
        return sim->log().waitFor(after, pred, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    }
    // A protected request of `code` to `address` that the device answered
    // (its answer protected too).
    bool waitProtectedExchange(std::uint64_t after, std::uint8_t address, int code) {
        return waitLog(after, [&](const std::vector<FrameRecord>& rs) {
            // Only adjacent records count, so the answer must directly follow the request; with
            // fewer than two records the loop does not run and the check is false.
            for (std::size_t i = 0; i + 1 < rs.size(); ++i)
                if (isRx(rs[i], address) && (rs[i].bytes[0] & kProtected) && requestIs(rs[i], code) &&
                    isTx(rs[i + 1], address) && (rs[i + 1].bytes[0] & kProtected))
                    return true;
            return false;
        });
    }
    // Counts a single snapshot without waiting.
    std::size_t count(std::uint64_t after, const std::function<bool(const FrameRecord&)>& pred) {
        const auto rs = sim->log().since(after);
        return static_cast<std::size_t>(std::count_if(rs.begin(), rs.end(), pred));
    }
    std::size_t proposalsHeard(std::uint64_t after, std::uint8_t address) {
        return count(after, [&](const FrameRecord& r) {
            return isRx(r, address) && requestIs(r, protocol::kRequestKeyDelivery);
        });
    }
    // The address must be a simulated device, because the state pointer is dereferenced directly.
    std::uint8_t deviceKey(std::uint8_t address) { return sim->simulator().deviceState(address)->key; }
    // The long argument packs 4 in bits 24 and up and the address in bits 8 to 15: for address 5
    // that is 0x04000500, or 67110144. The payload begins with the address and puts kCode fourth.
    int queueCommand(std::uint8_t address) {
        return session->CommandRSS(kOwnerHandle, 2000, common::TStringBytes::of({address, 7, 0, kCode, 1, 2, 3}), 0,
                                   nullptr, (std::int64_t{4} << 24) | (std::int64_t{address} << 8), -1, 0);
    }

    line_test::TempFolder dir{"teral-session"};
    // The session's statistics zones (set before start; none by default).
    std::function<std::unique_ptr<protocol::IStatisticCollection>()> makeCollection;
    std::unique_ptr<teral_sim::SimulatorThread> sim;
    std::unique_ptr<platform::SettingsStore> store;
    std::unique_ptr<protocol::TRSSession> session;
    // Guards messages and answered; changed is notified after each append to either.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<OwnerMessage> messages;
    std::vector<TLoopMessage> answered;
};

}  // namespace session_line
