#pragma once
// SimulatorThread: a LineSimulator on a pty, run on its own thread, for
// tests that want a simulated line without a child process.
//
//     teral_sim::SimConfig cfg = ...;
//     std::string error;
//     auto sim = teral_sim::SimulatorThread::start(cfg, {}, error);
//     ASSERT_TRUE(sim) << error;
//     open(sim->linePath(), ...);      // the master side under test
//     sim->simulator().queueEvent(5, event);
//     sim->simulator().log().waitFor(...);
//
// The destructor stops the loop and joins the thread; the pty (and its
// symlink, when one was asked for) is gone afterwards.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "teral_sim/line_simulator.h"

namespace teral_sim {

struct SimulatorOptions {
    std::filesystem::path link;     // symlink to the slave, made on every open; empty = none
    std::filesystem::path logFile;  // frame log file; empty = in memory only
    bool echo = false;              // frame log lines also to standard error
};

class SimulatorThread {
public:
    // Nothing (and `error`) when the pty or the log file cannot be opened.
    static std::unique_ptr<SimulatorThread> start(const SimConfig& config, const SimulatorOptions& options,
                                                  std::string& error);
    // Runs on a given line instead of a new pty (a serial device, or any
    // endpoint a later transport brings).
    static std::unique_ptr<SimulatorThread> start(const SimConfig& config, std::unique_ptr<LineEndpoint> endpoint,
                                                  const SimulatorOptions& options, std::string& error);
    ~SimulatorThread();
    SimulatorThread(const SimulatorThread&) = delete;
    SimulatorThread& operator=(const SimulatorThread&) = delete;

    LineSimulator& simulator() noexcept { return *sim_; }
    FrameLog& log() noexcept { return sim_->log(); }
    // The path the master opens (the symlink when one was asked for).
    std::string linePath() const { return sim_->linePath(); }

    // Stops the loop and joins; idempotent. Returns what run() returned.
    std::string stop();
    // True once the loop has ended (stopped, or the line failed for good).
    bool finished() const noexcept { return finished_.load(); }

    // Only start() can make the key; public so that make_unique reaches it.
    struct Key {
    private:
        friend class SimulatorThread;
        Key() = default;
    };
    SimulatorThread(Key, std::unique_ptr<LineSimulator> sim);

private:
    std::unique_ptr<LineSimulator> sim_;
    std::thread thread_;
    std::string result_;
    std::atomic<bool> finished_{false};
};

}  // namespace teral_sim
