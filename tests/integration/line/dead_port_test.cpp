// A line whose port dies for a few seconds under a working session: the
// simulator's pty is closed and its path removed, then both come back.
// While it is gone the session must lose every device once, in address
// order (after its 20th failed reopen, not before and not again), retry
// twenty times quickly and then once a second (a few dozen failed reopens,
// not hundreds), and write a bounded number of log lines: the port error,
// and the recovery once. When the port returns it finds every device again
// at its weight and its reopening is no longer failing.
//
// The polling thread's share of a core while the port is gone and the time
// to the line being back are figures, not behaviour: the polling benchmark
// measures them (bench/polling.cpp, deadPort).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/log_file.h"
#include "support/log_folder.h"
#include "support/session_line.h"
#include "platform/serial_port_names.h"
#include "platform/settings_store.h"
#include "protocol/owner_messages.h"
#include "protocol/polling_loop.h"
#include "protocol/rs_session.h"
#include "teral_sim/simulator_thread.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Surely past the 20 fast reopen attempts (10 ms apart) on a loaded
// machine, and a few of the slow ones (a second apart) after them.
constexpr auto kDeadFor = 3s;
constexpr std::uint8_t kAddresses[] = {3, 5, 9};

struct Report {
    int reason = 0;
    std::uint8_t address = 0;
    Clock::time_point at;
    int failedReopens = 0;  // the session's count when the report was made
};

// The owner's side. Without a main thread the reports run on the polling
// thread itself.
class Owner {
public:
    void add(const protocol::OwnerMessage& m, const protocol::TRSSession& session, bool onPollingThread) {
        std::lock_guard lock(mutex_);
        if (m.message != protocol::kMsgLoopReport) return;
        fromPollingThread_ = fromPollingThread_ || onPollingThread;
        reports_.push_back({m.reason, m.address, Clock::now(), session.counters.StatReInit});
        changed_.notify_all();
    }
    bool waitFor(int reason, std::uint8_t address, std::size_t times, Clock::duration limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return countLocked(reason, address) >= times; });
    }
    std::vector<Report> all() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    bool fromPollingThread() const {
        std::lock_guard lock(mutex_);
        return fromPollingThread_;
    }

private:
    std::size_t countLocked(int reason, std::uint8_t address) const {
        return static_cast<std::size_t>(std::count_if(reports_.begin(), reports_.end(), [&](const Report& r) {
            return r.reason == reason && r.address == address;
        }));
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
    bool fromPollingThread_ = false;
};

using testutil::fileLines;
using testutil::LogFolderForTest;

TEST(DeadPort, ClosedForSecondsLosesEveryDeviceOnceAndComesBack) {
    const testutil::TempDir dir("teral-deadport");
    ASSERT_FALSE(dir.path().empty());
    const LogFolderForTest logFolder(dir.path() / "log");

    teral_sim::SimConfig config;
    for (std::uint8_t a : kAddresses) {
        teral_sim::DeviceConfig d;
        d.address = a;
        d.type = 4;
        d.version = 159;
        config.devices.push_back(d);
    }
    // Room for a loaded machine between the master's write and its purge.
    config.timing.answerDelayUs = 50000;
    teral_sim::SimulatorOptions simOptions;
    simOptions.link = dir.path() / "line";
    std::string error;
    auto sim = teral_sim::SimulatorThread::start(config, simOptions, error);
    ASSERT_TRUE(sim) << error;

    const auto storePath = dir.path() / "store.ini";
    ::setenv("TERAL_SETTINGS_STORE", storePath.c_str(), 1);
    platform::SettingsStore store(storePath);
    ASSERT_TRUE(store.writeString(platform::kSerialCommKey, simOptions.link.string(), "COM4"));
    const std::pair<const char*, std::uint32_t> timings[] = {{"PauseFromSession", 0},
                                                             {"TimeoutConstant", 300},
                                                             {"CmdTimeoutConstant", 300},
                                                             {"IntervalTimeout", 100},
                                                             {"CmdIntervalTimeout", 100}};
    for (const auto& [name, value] : timings) ASSERT_TRUE(store.writeDword(protocol::kLineSettingsKey, name, value));

    protocol::TRSSessionOptions options;
    options.store = &store;
    auto session = std::make_unique<protocol::TRSSession>(options);
    Owner owner;
    session->OnLoopMessage = [&](const protocol::OwnerMessage& m) {
        owner.add(m, *session, session->Thread().OnThread());
    };
    session->loss.FPSearchLostDevices = false;
    session->SetComPort(4);
    ASSERT_TRUE(session->OpenPort());
    for (std::uint8_t a : kAddresses) ASSERT_TRUE(session->SearchAddress(a)) << int(a);
    session->SetWork(true);
    for (std::uint8_t a : kAddresses) ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, a, 1, 20s)) << int(a);
    ASSERT_TRUE(owner.fromPollingThread()) << "no report came from the polling thread";

    const int failedBefore = session->counters.StatReInit;
    const auto reopensBefore = sim->simulator().stats().reopens;

    // The port goes away: the pty is closed and its path removed.
    const auto logPath = dir.path() / "log" / "comport4.txt";
    const std::size_t logLinesBefore = fileLines(logPath).size();
    const auto closedAt = Clock::now();
    sim->simulator().reopen(std::chrono::duration_cast<std::chrono::milliseconds>(kDeadFor));
    for (std::uint8_t a : kAddresses)
        ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceLost, a, 1, kDeadFor + 20s)) << int(a);

    // The port is back: seen from here as the simulator's line opening again.
    const auto backLimit = closedAt + kDeadFor + 30s;
    while (sim->simulator().stats().reopens == reopensBefore && Clock::now() < backLimit)
        std::this_thread::sleep_for(2ms);
    ASSERT_GT(sim->simulator().stats().reopens, reopensBefore) << "the simulated line did not come back";
    const std::size_t logLinesWhileDead = fileLines(logPath).size() - logLinesBefore;

    for (std::uint8_t a : kAddresses)
        ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, a, 2, 30s)) << int(a);
    session->SetWork(false);

    const std::vector<Report> reports = owner.all();
    const int failedReopens = session->counters.StatReInit - failedBefore;
    std::printf("dead port: %d failed reopens, %zu log lines while the port was gone\n", failedReopens,
                logLinesWhileDead);

    // Every device lost exactly once, in address order, and not before the
    // 20th failed reopen (20 in a row; a reopen that got the closing line's
    // old pty starts the count again).
    std::vector<int> lost;
    for (const Report& r : reports) {
        if (r.reason != protocol::kReasonDeviceLost) continue;
        lost.push_back(r.address);
        EXPECT_GE(r.failedReopens - failedBefore, 20) << "address " << int(r.address);
    }
    EXPECT_EQ(lost, std::vector<int>(std::begin(kAddresses), std::end(kAddresses)));
    // Twenty quick attempts, then one a second: a few dozen at most, where
    // a retry every 10 ms would make hundreds.
    EXPECT_GE(failedReopens, 20);
    EXPECT_LT(failedReopens, 40);
    EXPECT_FALSE(session->Loop().backoff().failing());
    // Found again by its poll: back at its weight (type 4 gets 8).
    for (std::uint8_t a : kAddresses) EXPECT_EQ(session->schedule.Devices[a], 8) << int(a);

    // The port's troubles in the log: the failed exchange, the first failed
    // reopen, at most one reminder a minute, and the recovery - not a line
    // per attempt.
    const std::vector<std::string> log = fileLines(logPath);
    std::size_t portErrors = 0, recoveries = 0;
    for (const std::string& line : log) {
        portErrors += line.starts_with("ошибка порта:");
        recoveries += line.starts_with("порт снова открыт после попыток:");
    }
    EXPECT_GE(portErrors, 1u);
    EXPECT_LE(portErrors, 2u);
    EXPECT_EQ(recoveries, 1u);
    // Counted when the simulator sees the line open again, by which time the
    // reopening may have written its own lines too (the port's two notes on
    // modem lines and error counters, the recovery): still nothing like one
    // line per failed attempt.
    EXPECT_LE(logLinesWhileDead, 6u);
    if (HasFailure()) {
        for (const std::string& line : log) std::fprintf(stderr, "log: %s\n", line.c_str());
        for (const Report& r : reports)
            std::fprintf(stderr, "report %d @%d after %d failed reopens, %.3f s after the close\n", r.reason,
                         r.address, r.failedReopens - failedBefore,
                         std::chrono::duration<double>(r.at - closedAt).count());
    }
}

}  // namespace
