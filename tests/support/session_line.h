#pragma once
// The shared set-up of the line tests: the line simulator on a pty (in the
// test's process, on its own thread), the settings a session reads from its
// store, the owner's side of a session, and the fixture of the
// session-level tests (keys, relays, searches, commands): a real session on
// a pty against the simulator, with the owner's reports and asynchronous
// answers collected for waiting.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_port_names.h"
#include "platform/settings_store.h"
#include "protocol/command_queue.h"
#include "protocol/device_requests.h"
#include "protocol/owner_messages.h"
#include "protocol/rs_session.h"
#include "protocol/session_settings.h"
#include "support/temp_dir.h"
#include "support/temp_store.h"
#include "teral_sim/simulator_thread.h"

namespace session_line {

using protocol::OwnerMessage;
using protocol::TLoopMessage;
using teral_sim::FrameKind;
using teral_sim::FrameRecord;

inline constexpr std::uint8_t kFirst = 5;
inline constexpr std::uint8_t kSecond = 6;
inline constexpr std::uint8_t kCode = 33;
inline constexpr std::uint8_t kProtected = 0x80;
inline constexpr std::uintptr_t kOwnerHandle = 1;

// The simulator's pause before it answers a session test: room for a loaded
// machine between the master's write and its purge of the receive side
// (the session reads with 300 ms totals).
inline constexpr std::uint32_t kSessionAnswerDelayUs = 20000;

// A device of `type` with firmware `version` at `address`.
teral_sim::DeviceConfig deviceOfType(std::uint8_t address, std::uint8_t type, int version = 159);

// The session tests' device: type 4, firmware 159, keys taken unless told
// otherwise.
teral_sim::DeviceConfig device(std::uint8_t address, bool acceptKeys = true, std::uint8_t type = 4);

inline bool isRx(const FrameRecord& r, std::uint8_t address) {
    return r.kind == FrameKind::Rx && r.bytes.size() >= 4 && (r.bytes[0] & 0x7F) == address;
}
inline bool isTx(const FrameRecord& r, std::uint8_t address) {
    return r.kind == FrameKind::Tx && r.bytes.size() >= 4 && (r.bytes[0] & 0x7F) == address;
}
// The request code the device read, as its note names it after unmasking
// ("адрес 5, запрос 1, защищён"); -1 when the note names none.
inline int requestCodeOf(const FrameRecord& r) {
    static const std::string label = "запрос ";
    const auto at = r.note.find(label);
    return at == std::string::npos ? -1 : std::atoi(r.note.c_str() + at + label.size());
}
inline bool requestIs(const FrameRecord& r, int code) { return requestCodeOf(r) == code; }

// The simulator of `config` on a pty reached through `link`. Null when it
// does not start, the reason recorded as a failure of the test.
std::unique_ptr<teral_sim::SimulatorThread> startSimulator(const teral_sim::SimConfig& config,
                                                           const std::filesystem::path& link);

// What every session test's store holds: no pause after a session, and a
// read (of an answer or of a command's answer) over after 300 ms.
::testing::AssertionResult writeSessionTimings(platform::SettingsStore& store);
// COM4 mapped to the pty at `link`, the session timings, and a read over
// 100 ms after its last byte.
::testing::AssertionResult writeSerialLine(platform::SettingsStore& store, const std::filesystem::path& link);
// The loss rule: a device is lost after `deviceTimeoutSec` seconds and
// `contractsNoAnswer` polls without an answer.
::testing::AssertionResult writeLossRule(platform::SettingsStore& store, int deviceTimeoutSec, int contractsNoAnswer);

// For a failed test, on stderr: every frame the simulator logged (each line
// after `prefix`), and what the owner was told.
void printFrames(teral_sim::SimulatorThread& sim, std::string_view prefix = {});
void printOwnerMessages(const std::vector<OwnerMessage>& messages);

// The owner's side of a session: every message it was sent, in order.
class OwnerLog {
public:
    // `wait`: how long waitFor waits at most.
    explicit OwnerLog(std::chrono::seconds wait = std::chrono::seconds(20)) : wait_(wait) {}

    void add(const OwnerMessage& m);
    std::vector<OwnerMessage> all() const;
    // The addresses reported with `reason`, in order.
    std::vector<int> addresses(int reason) const;
    // Until `address` has been reported with `reason` `times` times.
    bool waitFor(int reason, std::uint8_t address, std::size_t times = 1);

private:
    const std::chrono::seconds wait_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<OwnerMessage> messages_;
};

class SessionLineTest : public ::testing::Test {
protected:
    // `search`: each device found by a foreground search before the test
    // (it is then reported found at its first poll).
    void start(std::vector<teral_sim::DeviceConfig> devices, bool search = true);
    // The same with the simulator's configuration as it stands: its
    // devices, faults and timing.
    void startWith(const teral_sim::SimConfig& config, bool search = true);

    void TearDown() override;

    // The searched devices answered the loop and are no longer in the lost
    // set (reported found).
    bool waitFound(std::set<std::uint8_t> addresses, std::size_t afterMessage = 0);
    std::size_t messageCount();
    bool waitAnswer(int number);
    TLoopMessage answerOf(int number);
    bool waitLog(std::uint64_t after, const std::function<bool(const std::vector<FrameRecord>&)>& pred);
    // A protected request of `code` to `address` that the device answered
    // (its answer protected too).
    bool waitProtectedExchange(std::uint64_t after, std::uint8_t address, int code);
    std::size_t count(std::uint64_t after, const std::function<bool(const FrameRecord&)>& pred);
    std::size_t proposalsHeard(std::uint64_t after, std::uint8_t address);
    std::uint8_t deviceKey(std::uint8_t address);
    // Command kCode to `address` from kOwnerHandle, its answer due as
    // message 2000 with `wParam`.
    int queueCommand(std::uint8_t address, int wParam = 0);

    // The test's folder: the line's link, the logs, and the store named in
    // TERAL_SETTINGS_STORE.
    testutil::TempStore dir{"teral-session"};
    // The session's statistics zones (set before start; none by default).
    std::function<std::unique_ptr<protocol::IStatisticCollection>()> makeCollection;
    std::unique_ptr<teral_sim::SimulatorThread> sim;
    std::unique_ptr<platform::SettingsStore> store;
    std::unique_ptr<protocol::TRSSession> session;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<OwnerMessage> messages;
    std::vector<TLoopMessage> answered;
};

}  // namespace session_line
