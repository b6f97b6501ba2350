#pragma once
// The parts of a line's state that the polling loop keeps, each with one
// owner. A part is written by its owner only; another thread reads or
// changes it only where its comment says so.
//
// The schedule and the loss-and-search part belong to the polling thread
// while work is on. The owner's thread (the driver's main thread, a test)
// changes them only with the loop parked at its safe point (Work off, or
// inside an owner callback while the loop waits for it), and then under
// the session lock, which the loop also takes when it reads the schedule.
// The counters are written by whoever exchanges on the line (the polling
// thread, or a synchronous command with the loop parked) and published to
// other threads as atomics by the port services. The owners' commands are
// a part of their own (CommandBuffers, its owners per field); the keys and
// the exchange's own state are SessionKeys and SessionLine.

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <vector>

#include "protocol/command_queue.h"
#include "protocol/polling_schedule.h"

namespace protocol {

// Loop statistics of one address: polls, unanswered polls, the last
// reported ratio and bad-loop report, the unanswered polls in a row and the
// last answer (monotonic milliseconds; wall time is kept apart for reports).
using TStatisticEntry = PollCounters;

// The polling schedule: weight and state per address, and the sequence of
// polls built from them.
struct PollSchedule {
    // Schedule weight and state per address: 0..16 weight, 128 not polled,
    // 255 lost; entry 128 is the search slot.
    std::array<std::uint8_t, 129> Devices{};
    std::array<std::uint8_t, 2500> MainSequence{};
    std::uint16_t MainSequenceCount = 0;
    int PrioritySum = 15;
    int LoopIndex = 0;
    std::uint8_t fSearchPriority = 0;
};

// The loss, return and bad-loop rules with what they count, and the
// position of the lost-device search.
struct LossAndSearch {
    int DeviceTimeout = 15;
    int ContractsNoAnswer = 15;
    int FPercentBadLoop = 11;
    int FCountNoAnswer = 0;
    int FTimeNoAnswer = 0;
    int FStateALLOWEDTIMENOLOOP = 5;
    bool FPSearchLostDevices = true;
    std::uint8_t LastSearchDev = 127;
    // Per address (1..127; entry 0 unused). The unanswered polls in a row
    // (NoAnswerCount, ContractNoAnswer) live here too.
    std::array<TStatisticEntry, 128> Statistic{};
    // Wall time of each address's last answer (for reports; the rules use
    // Statistic[a].lastAnswerMs).
    std::array<std::chrono::system_clock::time_point, 128> LastAnswerTime{};
};

// The line's counters for the statistics.
struct SessionCounters {
    int LoopProcCounter = 0;
    int StatSes = 0, StatBadSes = 0, StatDoubleBadSes = 0, StatTotalCommand = 0, StatCommand = 0,
        StatBadCommand = 0, StatCanceledCommand = 0;
    bool StatLastWasBad = false;
    // Failed reopens of the port (polling thread; read from anywhere).
    std::atomic<int> StatReInit{0};
};

// The owners' commands on their way to the line.
struct CommandBuffers {
    // Owners' side of the queue (filled by CommandRSS from any thread under
    // its own lock, taken off by the loop).
    CommandQueue LoopMessage;
    // Queued commands not yet answered (owners add, the loop takes off).
    std::atomic<int> CmdCount{0};
    // The ring that bounds the frames owners post between two polls (under
    // the session lock; the loop empties it every few polls).
    std::uint8_t QStart = 0, QStop = 0;
    // The loop's list of taken commands (polling thread only).
    std::vector<TLoopMessage> PostMessageLoop;
    // Addresses whose key proposal failed this round: their commands wait
    // for the next round (polling thread only; cleared when a round starts).
    std::bitset<128> keyFailedThisRound;
    // How many times the owner dropped the loop's list (ClearBuffers, with
    // the loop parked): a loop back from its safe point checks it before
    // touching a taken record again.
    std::atomic<unsigned> Dropped{0};
};

}  // namespace protocol
