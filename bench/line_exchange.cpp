// Polls per second over a simulated line, against the ideal rate.
//
// The master is the real exchange (NewSessionSend on TComTeral, a pty,
// the transmit tail busy-wait, purge, read with time-outs); the peer is
// teral-sim on its own thread, emulating the wire time of 115200 baud and
// answering after the master's tail plus its answer delay. The ideal time
// of one poll is what the line and the configured pauses allow and nothing
// else:
//
//   PauseFromSession + wire(7 request bytes) + (200 + TailInUS) us
//   + answer delay + wire(6 answer bytes) + StartTimeOut
//
// Each case prints polls/s, the ideal polls/s and their ratio (goal: at
// least 0.9), and where the time went: line_ms from request heard to
// answer written by the simulator (ideal: wire of both frames + tail +
// answer delay = 4.73 ms), master_ms from answer written to the next
// request heard (ideal: StartTimeOut + PauseFromSession). Run a Release
// build; sanitizers make the master slower.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "protocol/comm_teral.h"
#include "protocol/device_requests.h"
#include "protocol/exchange_clock.h"
#include "protocol/session_send.h"
#include "teral_sim/simulator_thread.h"

namespace {

constexpr std::uint32_t kBaud = 115200;
constexpr int kTailinUS = 400;
constexpr std::uint32_t kAnswerDelayUs = 3000;
constexpr int kRequestBytes = 7;  // poll + checksum
constexpr int kAnswerBytes = 6;   // "no new event" + checksum

struct Pauses {
    int PauseFromSession;
    int StartTimeOut;
};

double idealPollSeconds(const Pauses& p) {
    const double byte = 10.0 / kBaud;  // start, 8 data, 1 stop bit
    return p.PauseFromSession / 1000.0 + kRequestBytes * byte + (200 + kTailinUS) / 1e6 + kAnswerDelayUs / 1e6 +
           kAnswerBytes * byte + p.StartTimeOut / 1000.0;
}

void pollLine(benchmark::State& state, Pauses pauses) {
    char tmpl[] = "/tmp/teral-bench-line-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path dir = tmpl;

    teral_sim::SimConfig config;
    config.timing.baud = kBaud;
    config.timing.wireTime = true;
    config.timing.tailUs = 200 + kTailinUS;
    config.timing.answerDelayUs = kAnswerDelayUs;
    teral_sim::DeviceConfig device;
    device.address = 1;
    device.type = 4;
    device.version = 159;
    config.devices.push_back(device);
    teral_sim::SimulatorOptions options;
    options.link = dir / "line";
    std::string error;
    auto sim = teral_sim::SimulatorThread::start(config, options, error);
    if (!sim) {
        state.SkipWithError(error.c_str());
        return;
    }

    // The store only maps COM names; the line is opened by its path.
    platform::SettingsStore store(dir / "store.ini");
    protocol::TComTeral transport(nullptr, &store);
    protocol::SteadyExchangeClock clock;
    protocol::SessionLine line;
    line.FCommTeral = &transport;
    line.clock = &clock;
    line.FCodeSession = false;
    line.TailinUS = kTailinUS;
    line.PauseFromSession = pauses.PauseFromSession;
    line.StartTimeOut = pauses.StartTimeOut;
    line.TimeoutConstant = 50;
    if (!protocol::OpenLinePort(line, options.link.string(), kBaud)) {
        state.SkipWithError("the simulated line did not open");
        return;
    }

    std::int64_t answered = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (protocol::NewSessionSend(line, protocol::pollFrame(1), true, false, 0, false)) ++answered;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    transport.close();
    sim->stop();

    // Where the time goes, from the simulator's frame log: request heard ->
    // answer written (the line's share) and answer written -> next request
    // heard (the master's share).
    std::vector<double> simTurns, masterTurns;
    const teral_sim::FrameRecord* lastRx = nullptr;
    const teral_sim::FrameRecord* lastTx = nullptr;
    const auto records = sim->log().snapshot();
    for (const auto& r : records) {
        if (r.kind == teral_sim::FrameKind::Rx) {
            if (lastTx) {
                masterTurns.push_back(std::chrono::duration<double, std::milli>(r.at - lastTx->at).count());
            }
            lastRx = &r;
            lastTx = nullptr;
        } else if (r.kind == teral_sim::FrameKind::Tx && lastRx) {
            simTurns.push_back(std::chrono::duration<double, std::milli>(r.at - lastRx->at).count());
            lastTx = &r;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    const double rate = static_cast<double>(state.iterations()) / seconds;
    const double ideal = 1.0 / idealPollSeconds(pauses);
    state.counters["polls_per_s"] = rate;
    state.counters["ideal_per_s"] = ideal;
    state.counters["ratio"] = rate / ideal;
    state.counters["answered"] = static_cast<double>(answered) / static_cast<double>(state.iterations());
    // Mean and median: on a shared machine a few late wake-ups pull the
    // mean up while the median shows the usual poll.
    auto report = [&state](const char* name, std::vector<double> v) {
        if (v.empty()) return;
        std::sort(v.begin(), v.end());
        state.counters[std::string(name) + "_ms"] = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
        state.counters[std::string(name) + "_med_ms"] = v[v.size() / 2];
    };
    report("line", simTurns);
    report("master", masterTurns);
}

}  // namespace

// A session with its default pauses (an empty settings store):
// PauseFromSession 5 ms, StartTimeOut 4 ms.
BENCHMARK_CAPTURE(pollLine, session_defaults, Pauses{5, 4})->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);
// No pause before the exchange: the line and StartTimeOut only.
BENCHMARK_CAPTURE(pollLine, no_pause_before, Pauses{0, 4})->Iterations(400)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
