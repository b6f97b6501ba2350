/*
 * Sets up a session for line tests against a simulated serial line and watches what happens on
 * that line. startWith starts the simulator on a link in the test folder, writes that link and the
 * line timings into a settings store, and creates a TRSSession on it. It then sets the session's
 * handlers, opens port 4 and, if asked, searches each device address. The handlers append owner
 * messages and asynchronous answers under one mutex and wake any waiter. The wait helpers poll
 * these lists, or the simulator's frame log, until a deadline.
 */
#include "support/session_line.h"

#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <utility>

#include "platform/serial_port_names.h"
#include "protocol/session_settings.h"

namespace session_line {

teral_sim::DeviceConfig deviceOfType(std::uint8_t address, std::uint8_t type, int version) {
    teral_sim::DeviceConfig d;
    d.address = address;
    d.type = type;
    d.version = version;
    return d;
}

teral_sim::DeviceConfig device(std::uint8_t address, bool acceptKeys, std::uint8_t type) {
    teral_sim::DeviceConfig d = deviceOfType(address, type);
    d.acceptKeys = acceptKeys;
    return d;
}

// On failure it records a test failure and returns null, so the caller's ASSERT_TRUE stops the
// test.
std::unique_ptr<teral_sim::SimulatorThread> startSimulator(const teral_sim::SimConfig& config,
                                                           const std::filesystem::path& link) {
    teral_sim::SimulatorOptions options;
    options.link = link;
    std::string error;
    auto sim = teral_sim::SimulatorThread::start(config, options, error);
    if (!sim) ADD_FAILURE() << "the line simulator did not start: " << error;
    return sim;
}

namespace {

// Each value written, the first that fails named.
::testing::AssertionResult writeDwords(platform::SettingsStore& store,
                                       std::initializer_list<std::pair<const char*, std::uint32_t>> values) {
    // Stops at the first write the store refuses. Values written before it stay written.
    for (const auto& [name, value] : values)
        if (!store.writeDword(protocol::kLineSettingsKey, name, value))
            return ::testing::AssertionFailure() << "the store did not take " << name;
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult writeSessionTimings(platform::SettingsStore& store) {
    return writeDwords(store, {{"PauseFromSession", 0}, {"TimeoutConstant", 300}, {"CmdTimeoutConstant", 300}});
}

::testing::AssertionResult writeSerialLine(platform::SettingsStore& store, const std::filesystem::path& link) {
    // The link path is stored as the device of COM4. That is why startWith selects port 4.
    if (!store.writeString(platform::kSerialCommKey, link.string(), "COM4"))
        return ::testing::AssertionFailure() << "the store did not take the link of COM4";
    // A failed timing write is returned unchanged, with its own message.
    if (auto timings = writeSessionTimings(store); !timings) return timings;
    return writeDwords(store, {{"IntervalTimeout", 100}, {"CmdIntervalTimeout", 100}});
}

::testing::AssertionResult writeLossRule(platform::SettingsStore& store, int deviceTimeoutSec, int contractsNoAnswer) {
    // Both numbers are written as unsigned 32-bit values.
    return writeDwords(store, {{"DeviceTimeout", static_cast<std::uint32_t>(deviceTimeoutSec)},
                               {"ContractNoAnswer", static_cast<std::uint32_t>(contractsNoAnswer)}});
}

void printFrames(teral_sim::SimulatorThread& sim, std::string_view prefix) {
    // Prints every frame in the simulator's log, each line starting with the prefix.
    for (const FrameRecord& r : sim.log().snapshot()) std::cerr << prefix << teral_sim::formatFrameRecord(r) << "\n";
}

void printOwnerMessages(const std::vector<OwnerMessage>& messages) {
    for (const auto& m : messages) std::cerr << "owner: " << m.message << "/" << m.reason << " @" << int(m.address) << "\n";
}

void OwnerLog::add(const OwnerMessage& m) {
    std::lock_guard lock(mutex_);
    messages_.push_back(m);
    // notify_all runs while the lock is held, and each waiter re-checks its condition.
    changed_.notify_all();
}

std::vector<OwnerMessage> OwnerLog::all() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

// Works on a copy from all(), so the lock is held only while copying.
std::vector<int> OwnerLog::addresses(int reason) const {
    std::vector<int> out;
    for (const auto& m : all())
        if (m.reason == reason) out.push_back(m.address);
    return out;
}

bool OwnerLog::waitFor(int reason, std::uint8_t address, std::size_t times) {
    std::unique_lock lock(mutex_);
    // Counts matching messages on each wake-up and gives up after wait_. Calling with times of 0
    // returns true at once.
    return changed_.wait_for(lock, wait_, [&] {
        return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(), [&](const auto& m) {
                   return m.reason == reason && m.address == address;
               })) >= times;
    });
}

void SessionLineTest::start(std::vector<teral_sim::DeviceConfig> devices, bool search) {
    teral_sim::SimConfig config;
    config.devices = std::move(devices);
    // Every simulated device answers after the session's answer delay.
    config.timing.answerDelayUs = kSessionAnswerDelayUs;
    startWith(config, search);
}

void SessionLineTest::startWith(const teral_sim::SimConfig& config, bool search) {
    const auto link = dir.path() / "line";
    sim = startSimulator(config, link);
    ASSERT_TRUE(sim);

    // The store is filled before the session is created with it.
    store = std::make_unique<platform::SettingsStore>(dir.storeFile());
    ASSERT_TRUE(writeSerialLine(*store, link));
    protocol::TRSSessionOptions o;
    o.store = store.get();
    o.makeStatisticCollection = makeCollection;
    session = std::make_unique<protocol::TRSSession>(o);
    // Both handlers take mutex, which waitFound, waitAnswer and TearDown also use.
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
    // Set before OpenPort.
    session->loss.FPSearchLostDevices = false;
    session->SetComPort(4);
    ASSERT_TRUE(session->OpenPort());
    if (!search) return;
    // ASSERT_TRUE returns from this void function at the first address that is not found.
    for (const auto& d : config.devices) ASSERT_TRUE(session->SearchAddress(d.address));
}

void SessionLineTest::TearDown() {
    // The session is destroyed before the frames and messages are printed.
    session.reset();
    if (HasFailure() && sim) {
        printFrames(*sim);
        std::lock_guard lock(mutex);
        printOwnerMessages(messages);
    }
}

// Only messages from index afterMessage on are counted. For example, with addresses {1,2}, found
// devices {1,2,5} pass and {1} does not.
bool SessionLineTest::waitFound(std::set<std::uint8_t> addresses, std::size_t afterMessage) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] {
        std::set<std::uint8_t> found;
        for (std::size_t i = afterMessage; i < messages.size(); ++i)
            if (messages[i].message == protocol::kMsgLoopReport && messages[i].reason == protocol::kReasonDeviceFound)
                found.insert(messages[i].address);
        return std::includes(found.begin(), found.end(), addresses.begin(), addresses.end());
    });
}

// Gives the afterMessage index for a later waitFound.
std::size_t SessionLineTest::messageCount() {
    std::lock_guard lock(mutex);
    return messages.size();
}

bool SessionLineTest::waitAnswer(int number) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] {
        // An answer is matched by its GUID equal to the number.
        return std::any_of(answered.begin(), answered.end(), [&](const auto& r) { return r.GUID == number; });
    });
}

TLoopMessage SessionLineTest::answerOf(int number) {
    std::lock_guard lock(mutex);
    for (const auto& r : answered)
        if (r.GUID == number) return r;
    // With no such answer, a default TLoopMessage is returned.
    return {};
}

bool SessionLineTest::waitLog(std::uint64_t after, const std::function<bool(const std::vector<FrameRecord>&)>& pred) {
    return sim->log().waitFor(after, pred, std::chrono::steady_clock::now() + std::chrono::seconds(20));
}

bool SessionLineTest::waitProtectedExchange(std::uint64_t after, std::uint8_t address, int code) {
    return waitLog(after, [&](const std::vector<FrameRecord>& rs) {
        // Looks for a request with the protected bit received from the address, followed at once
        // by a protected frame sent by that address.
        for (std::size_t i = 0; i + 1 < rs.size(); ++i)
            if (isRx(rs[i], address) && (rs[i].bytes[0] & kProtected) && requestIs(rs[i], code) &&
                isTx(rs[i + 1], address) && (rs[i + 1].bytes[0] & kProtected))
                return true;
        return false;
    });
}

std::size_t SessionLineTest::count(std::uint64_t after, const std::function<bool(const FrameRecord&)>& pred) {
    // Only frames logged after the given point are counted.
    const auto rs = sim->log().since(after);
    return static_cast<std::size_t>(std::count_if(rs.begin(), rs.end(), pred));
}

std::size_t SessionLineTest::proposalsHeard(std::uint64_t after, std::uint8_t address) {
    return count(after,
                 [&](const FrameRecord& r) { return isRx(r, address) && requestIs(r, protocol::kRequestKeyDelivery); });
}

std::uint8_t SessionLineTest::deviceKey(std::uint8_t address) { return sim->simulator().deviceState(address)->key; }

int SessionLineTest::queueCommand(std::uint8_t address, int wParam) {
    // For address 5, the packed number is (4 << 24) | (5 << 8) = 0x04000500. The frame bytes are
    // the address, 7, 0, kCode and then 1, 2, 3.
    return session->CommandRSS(kOwnerHandle, 2000, common::TStringBytes::of({address, 7, 0, kCode, 1, 2, 3}), 0,
                               nullptr, (std::int64_t{4} << 24) | (std::int64_t{address} << 8), -1, wParam);
}

}  // namespace session_line
