#include "teral_sim/simulator_thread.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace teral_sim {

SimulatorThread::SimulatorThread(Key, std::unique_ptr<LineSimulator> sim) : sim_(std::move(sim)) {
    // run() never throws, so nothing can leave the thread.
    thread_ = std::thread([this] {
        try {
            result_ = sim_->run();
        } catch (...) {
            // run() never throws; only keeping its text could (no memory).
        }
        finished_.store(true);
    });
}

SimulatorThread::~SimulatorThread() { stop(); }

std::string SimulatorThread::stop() {
    if (thread_.joinable()) {
        sim_->stop();
        thread_.join();
    }
    return result_;
}

std::unique_ptr<SimulatorThread> SimulatorThread::start(const SimConfig& config, const SimulatorOptions& options,
                                                        std::string& error) {
    return start(config, std::make_unique<PtyEndpoint>(options.link), options, error);
}

std::unique_ptr<SimulatorThread> SimulatorThread::start(const SimConfig& config,
                                                        std::unique_ptr<LineEndpoint> endpoint,
                                                        const SimulatorOptions& options, std::string& error) {
    if (auto bad = validateSimConfig(config)) {
        error = *bad;
        return nullptr;
    }
    auto sim = std::make_unique<LineSimulator>(config, std::move(endpoint));
    if (!options.logFile.empty() && !sim->log().openFile(options.logFile, error)) return nullptr;
    if (options.logFile.empty()) {
        // Every simulator of a process may log to one folder (1.log, 2.log,
        // ... in the order they start): how the frames of a whole test run
        // are recorded and compared between two builds.
        if (const char* folder = std::getenv("TERAL_SIM_FRAME_DIR"); folder && *folder) {
            static std::atomic<int> started{0};
            std::string name = std::to_string(++started);
            name += ".log";
            if (!sim->log().openFile(std::filesystem::path(folder) / name, error)) return nullptr;
        }
    }
    sim->log().setEcho(options.echo);
    if (!sim->open(error)) return nullptr;
    return std::make_unique<SimulatorThread>(Key{}, std::move(sim));
}

}  // namespace teral_sim
