// The polling loop of a whole session over a simulated line: polls per
// second against the ideal rate, and the polling thread's CPU time.
//
// The master is the driver's own session (TRSSession: weighted schedule,
// polling thread, loss rules) on a pty; the peer is teral-sim on its own
// thread with 32 devices, emulating the wire time of 115200 baud. The ideal
// time of one poll is what the line and the configured pauses allow:
//
//   PauseFromSession + wire(7 request bytes) + (200 + TailInUS) us
//   + answer delay + wire(6 answer bytes) + StartTimeOut
//
// so the ratio charges the loop with everything else it does: the 20 ms
// rest after every pass of the schedule, its bookkeeping, its wake-ups.
// The peer, measured in the same run on the same line, is the bare exchange
// (NewSessionSend in a tight loop over the same devices): `vs_exchange`
// shows what the loop itself costs, apart from how the machine serves the
// exchange. Goals: ratio >= 0.9; the polling thread below 2% of one core.
// Each case prints polls/s, the ideal, the ratio, the thread's CPU time per
// poll and its share of a core over the measured window, and the CPU time
// per poll beyond the end of the transmit hold, which the exchange spins on
// purpose (the last SteadyExchangeClock::kSpinNs of it, or the spin the
// case names; the rest is slept).
//
// deadPort: the same session with a few devices while its port is gone
// (the simulator's pty closed and its path removed for kDeadFor) and when
// it comes back. It reports the polling thread's share of a core while the
// port was gone (goal: below 5%; the peer is the same thread's share on the
// live line just before), the seconds from the port's return to every
// device found again (goal: about 2 s: a reopen a second, then a pass of
// the schedule), and the failed reopens (20 fast ones, then one a second).
// Run a Release build.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/serial_port_names.h"
#include "protocol/comm_teral.h"
#include "protocol/device_requests.h"
#include "protocol/exchange_clock.h"
#include "protocol/session_send.h"
#include "platform/settings_store.h"
#include "protocol/owner_messages.h"
#include "protocol/rs_session.h"
#include "protocol/session_settings.h"
#include "teral_sim/simulator_thread.h"

namespace {

constexpr std::uint32_t kBaud = 115200;
constexpr int kTailinUS = 400;
constexpr std::uint32_t kAnswerDelayUs = 3000;
constexpr int kRequestBytes = 7;  // poll + checksum
constexpr int kAnswerBytes = 6;   // "no new event" + checksum
constexpr int kDevices = 32;
constexpr auto kWindow = std::chrono::seconds(5);

struct Pauses {
    int PauseFromSession;
    int StartTimeOut;
};

double idealPollSeconds(const Pauses& p) {
    const double byte = 10.0 / kBaud;  // start, 8 data, 1 stop bit
    return p.PauseFromSession / 1000.0 + kRequestBytes * byte + (200 + kTailinUS) / 1e6 + kAnswerDelayUs / 1e6 +
           kAnswerBytes * byte + p.StartTimeOut / 1000.0;
}

// The end of the transmit hold the exchange spins per poll, at most.
double busyHoldSeconds(std::int64_t spinNs) { return static_cast<double>(spinNs) / 1e9; }

// The peer: polls of the same devices by the bare exchange for `window`;
// polls per second, or 0 when the line does not open.
double bareExchangeRate(const std::filesystem::path& link, platform::SettingsStore& store, const Pauses& pauses,
                        std::int64_t spinNs, std::chrono::seconds window) {
    protocol::TComTeral transport(nullptr, &store);
    transport.port().setLogSink([](const std::string&) {});
    protocol::SteadyExchangeClock clock(spinNs);
    protocol::SessionLine line;
    line.FCommTeral = &transport;
    line.clock = &clock;
    line.FCodeSession = false;
    line.TailinUS = kTailinUS;
    line.PauseFromSession = pauses.PauseFromSession;
    line.StartTimeOut = pauses.StartTimeOut;
    line.TimeoutConstant = 50;
    if (!protocol::OpenLinePort(line, link.string(), kBaud)) return 0.0;
    std::int64_t polls = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + window;
    for (std::uint8_t a = 1; std::chrono::steady_clock::now() < end; a = static_cast<std::uint8_t>(a % kDevices + 1)) {
        protocol::NewSessionSend(line, protocol::pollFrame(a), true, false, 0, false);
        ++polls;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    transport.close();
    return static_cast<double>(polls) / seconds;
}

double threadCpuSeconds(clockid_t clock) {
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) return 0.0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A temporary folder, removed with its contents.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/teral-bench-polling-XXXXXX";
        if (::mkdtemp(tmpl)) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Counts the devices the loop reports found, and remembers the polling
// thread: without a main thread the reports run on it.
class Owner {
public:
    void add(const protocol::OwnerMessage& m, bool onPollingThread) {
        std::lock_guard lock(mutex_);
        if (onPollingThread && !thread_) {
            thread_ = ::pthread_self();
            tid_ = ::gettid();
        }
        if (m.message == protocol::kMsgLoopReport && m.reason == protocol::kReasonDeviceFound) {
            ++found_;
            lastFound_ = std::chrono::steady_clock::now();
        }
        if (m.message == protocol::kMsgLoopReport && m.reason == protocol::kReasonDeviceLost) ++lost_;
        changed_.notify_all();
    }
    bool waitFound(int count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return found_ >= count && thread_; });
    }
    bool waitLost(int count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return lost_ >= count; });
    }
    std::chrono::steady_clock::time_point lastFound() const {
        std::lock_guard lock(mutex_);
        return lastFound_;
    }
    std::optional<pthread_t> thread() const {
        std::lock_guard lock(mutex_);
        return thread_;
    }
    pid_t tid() const {
        std::lock_guard lock(mutex_);
        return tid_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int found_ = 0;
    int lost_ = 0;
    std::chrono::steady_clock::time_point lastFound_;
    std::optional<pthread_t> thread_;
    pid_t tid_ = 0;
};

// How often a thread of this process has slept and been woken so far (its
// voluntary context switches: a wait that ended, a timer, a notify); -1
// when it cannot be read.
long wakeUps(pid_t tid) {
    std::string path = "/proc/self/task/";
    path += std::to_string(tid);
    path += "/status";
    std::ifstream in(path);
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

double perSecond(long count, std::chrono::steady_clock::time_point since) {
    return static_cast<double>(count) /
           std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// teral-sim on a pty at `link` with type-4 devices (weight 8: every device
// in every slot group) at addresses 1..devices, emulating the wire time.
std::unique_ptr<teral_sim::SimulatorThread> startSimulator(benchmark::State& state,
                                                           const std::filesystem::path& link, int devices) {
    teral_sim::SimConfig config;
    config.timing.baud = kBaud;
    config.timing.wireTime = true;
    config.timing.tailUs = 200 + kTailinUS;
    config.timing.answerDelayUs = kAnswerDelayUs;
    for (int a = 1; a <= devices; ++a) {
        teral_sim::DeviceConfig d;
        d.address = static_cast<std::uint8_t>(a);
        d.type = 4;
        d.version = 159;
        config.devices.push_back(d);
    }
    teral_sim::SimulatorOptions options;
    options.link = link;
    std::string error;
    auto sim = teral_sim::SimulatorThread::start(config, options, error);
    if (!sim) state.SkipWithError(error.c_str());
    return sim;
}

// A session polling the simulator's devices on COM4, with its own store in
// `dir`: running, every device found, the polling thread's CPU clock known.
// Members in the order they must be made (and the reverse of going).
struct RunningSession {
    std::optional<platform::SettingsStore> store;
    std::unique_ptr<protocol::SteadyExchangeClock> clock;
    Owner owner;
    std::unique_ptr<protocol::TRSSession> session;
    clockid_t cpuClock{};
};

using LineSettings = std::vector<std::pair<const char*, std::uint32_t>>;

// `settings`: line settings written besides the speed and the tail;
// `clock`: the exchange clock, or none for the session's own. Null (and
// the benchmark skipped) when the session cannot be had.
std::unique_ptr<RunningSession> startSession(benchmark::State& state, const std::filesystem::path& dir,
                                             const std::filesystem::path& link, int devices,
                                             const LineSettings& settings,
                                             std::unique_ptr<protocol::SteadyExchangeClock> clock) {
    auto run = std::make_unique<RunningSession>();
    const auto storePath = dir / "store.ini";
    ::setenv("TERAL_SETTINGS_STORE", storePath.c_str(), 1);
    platform::SettingsStore& store = run->store.emplace(storePath);
    bool stored = store.writeString(platform::kSerialCommKey, link.string(), "COM4");
    stored = stored && store.writeDword(protocol::kLineSettingsKey, "SpeedRSS", kBaud);
    stored = stored && store.writeDword(protocol::kLineSettingsKey, "TailInUS", kTailinUS);
    for (const auto& [name, value] : settings)
        stored = stored && store.writeDword(protocol::kLineSettingsKey, name, value);
    if (!stored) {
        state.SkipWithError("the settings store cannot be written");
        return nullptr;
    }

    run->clock = std::move(clock);
    protocol::TRSSessionOptions sessionOptions;
    sessionOptions.store = &store;
    sessionOptions.clock = run->clock.get();
    run->session = std::make_unique<protocol::TRSSession>(sessionOptions);
    protocol::TRSSession& session = *run->session;
    session.OnLoopMessage = [&owner = run->owner, &session](const protocol::OwnerMessage& m) {
        owner.add(m, session.Thread().OnThread());
    };
    session.loss.FPSearchLostDevices = false;
    session.SetComPort(4);
    if (!session.OpenPort()) {
        state.SkipWithError("the simulated line did not open");
        return nullptr;
    }
    for (int a = 1; a <= devices; ++a) session.SearchAddress(static_cast<std::uint8_t>(a));
    session.SetWork(true);
    if (!run->owner.waitFound(devices, std::chrono::seconds(60))) {
        state.SkipWithError("the loop did not find every device");
        return nullptr;
    }
    if (::pthread_getcpuclockid(*run->owner.thread(), &run->cpuClock) != 0) {
        state.SkipWithError("no CPU clock for the polling thread");
        return nullptr;
    }
    return run;
}

// `spinNs`: the end of each transmit hold that is spun rather than slept.
void pollLine(benchmark::State& state, Pauses pauses, std::int64_t spinNs) {
    const TempDir dir;
    if (dir.path().empty()) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const auto link = dir.path() / "line";
    auto sim = startSimulator(state, link, kDevices);
    if (!sim) return;
    auto run = startSession(state, dir.path(), link, kDevices,
                            {{"PauseFromSession", static_cast<std::uint32_t>(pauses.PauseFromSession)},
                             {"StartTimeout", static_cast<std::uint32_t>(pauses.StartTimeOut)}},
                            std::make_unique<protocol::SteadyExchangeClock>(spinNs));
    if (!run) return;
    auto& session = run->session;
    const clockid_t cpuClock = run->cpuClock;

    double polls = 0, answered = 0, seconds = 0, cpu = 0;
    for (auto _ : state) {
        const auto before = sim->simulator().stats();
        const double cpuBefore = threadCpuSeconds(cpuClock);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kWindow);
        const auto after = sim->simulator().stats();
        cpu += threadCpuSeconds(cpuClock) - cpuBefore;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        polls += static_cast<double>(after.requests - before.requests);
        answered += static_cast<double>(after.answers - before.answers);
    }
    session->SetWork(false);
    session.reset();
    const double exchangeRate = bareExchangeRate(link, *run->store, pauses, spinNs, kWindow);
    sim->stop();

    const double rate = polls / seconds;
    const double ideal = 1.0 / idealPollSeconds(pauses);
    state.counters["polls_per_s"] = rate;
    state.counters["ideal_per_s"] = ideal;
    state.counters["ratio"] = rate / ideal;
    state.counters["exchange_per_s"] = exchangeRate;
    state.counters["vs_exchange"] = exchangeRate > 0 ? rate / exchangeRate : 0.0;
    state.counters["answered"] = polls > 0 ? answered / polls : 0.0;
    state.counters["cpu_us_per_poll"] = polls > 0 ? cpu / polls * 1e6 : 0.0;
    state.counters["cpu_core_pct"] = cpu / seconds * 100.0;
    state.counters["cpu_us_beyond_hold"] = polls > 0 ? (cpu / polls - busyHoldSeconds(spinNs)) * 1e6 : 0.0;
}

constexpr int kDeadPortDevices = 3;
constexpr auto kDeadFor = std::chrono::seconds(5);
constexpr auto kLiveWindow = std::chrono::seconds(3);

// A session with its own settings on a few devices: a live window, then the
// port gone for kDeadFor and back, then the line stopped. For each, the
// polling thread's wake-ups per second; while the port is gone and while
// the line is stopped, the goal is none between the things that are due
// (the once-a-second reopen).
void deadPort(benchmark::State& state) {
    const TempDir dir;
    if (dir.path().empty()) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const auto link = dir.path() / "line";
    auto sim = startSimulator(state, link, kDeadPortDevices);
    if (!sim) return;
    auto run = startSession(state, dir.path(), link, kDeadPortDevices, {}, nullptr);
    if (!run) return;
    auto& session = run->session;
    Owner& owner = run->owner;
    const clockid_t cpuClock = run->cpuClock;

    const pid_t tid = owner.tid();
    double liveShare = 0, deadShare = 0, backSeconds = 0;
    double liveWakeUps = 0, deadWakeUps = 0, stoppedWakeUps = 0;
    int failedReopens = 0;
    for (auto _ : state) {
        double cpuBefore = threadCpuSeconds(cpuClock);
        long wakeUpsBefore = wakeUps(tid);
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kLiveWindow);
        liveShare = (threadCpuSeconds(cpuClock) - cpuBefore) /
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        liveWakeUps = perSecond(wakeUps(tid) - wakeUpsBefore, start);

        const int failedBefore = session->counters.StatReInit;
        const auto reopensBefore = sim->simulator().stats().reopens;
        cpuBefore = threadCpuSeconds(cpuClock);
        wakeUpsBefore = wakeUps(tid);
        start = std::chrono::steady_clock::now();
        sim->simulator().reopen(std::chrono::duration_cast<std::chrono::milliseconds>(kDeadFor));
        // Back when the simulator's line opens again.
        const auto limit = start + kDeadFor + std::chrono::seconds(30);
        while (sim->simulator().stats().reopens == reopensBefore && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto backAt = std::chrono::steady_clock::now();
        deadShare = (threadCpuSeconds(cpuClock) - cpuBefore) / std::chrono::duration<double>(backAt - start).count();
        deadWakeUps = perSecond(wakeUps(tid) - wakeUpsBefore, start);
        if (sim->simulator().stats().reopens == reopensBefore) {
            state.SkipWithError("the simulated line did not come back");
            break;
        }
        if (!owner.waitLost(kDeadPortDevices, std::chrono::seconds(30)) ||
            !owner.waitFound(2 * kDeadPortDevices, std::chrono::seconds(30))) {
            state.SkipWithError("the devices were not lost and found again");
            break;
        }
        backSeconds = std::chrono::duration<double>(owner.lastFound() - backAt).count();
        failedReopens = session->counters.StatReInit - failedBefore;

        // The line stopped (work off), its thread still there: nothing is
        // due, so ideally it never wakes.
        session->SetWork(false);
        wakeUpsBefore = wakeUps(tid);
        start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kLiveWindow);
        stoppedWakeUps = perSecond(wakeUps(tid) - wakeUpsBefore, start);
    }
    session->SetWork(false);
    session.reset();
    sim->stop();

    state.counters["dead_cpu_core_pct"] = deadShare * 100.0;
    state.counters["live_cpu_core_pct"] = liveShare * 100.0;
    state.counters["back_s"] = backSeconds;
    state.counters["failed_reopens"] = failedReopens;
    state.counters["live_wakeups_per_s"] = liveWakeUps;
    state.counters["dead_wakeups_per_s"] = deadWakeUps;
    state.counters["stopped_wakeups_per_s"] = stoppedWakeUps;
}

}  // namespace

// A session with its default pauses: PauseFromSession 5 ms, StartTimeOut 4 ms.
// No pause before the exchange: the line and StartTimeOut only.
// Each with the session's own spin at the end of the transmit hold, and for
// comparison in the same run 80 us of spin and none at all.
constexpr std::int64_t kDefaultSpin = protocol::SteadyExchangeClock::kSpinNs;
BENCHMARK_CAPTURE(pollLine, session_defaults, Pauses{5, 4}, kDefaultSpin)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pollLine, no_pause_before, Pauses{0, 4}, kDefaultSpin)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pollLine, no_pause_before_spin80us, Pauses{0, 4}, 80'000)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pollLine, no_pause_before_no_spin, Pauses{0, 4}, 0)
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The port gone for kDeadFor under a session with its own settings.
BENCHMARK(deadPort)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
