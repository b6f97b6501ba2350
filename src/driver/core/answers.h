#pragma once
// The driver's outstanding answers: device commands clients sent
// ("RSCommand": TzAnswer), raw requests on transparent lines ("FreeCmd":
// TzFreeAnswer) and the parameter reads the driver made itself
// (TzLocalAnswer). Every list lives on the main thread.
//
// Nothing stays forever: a local read whose answer has not come in 60 s is
// given up (its device's tags get quality 12, so one silent line cannot hold
// the reads of every other line), and a client's command or raw request
// unanswered for 10 minutes is dropped with a log line.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/teral_reads.h"

namespace driver {

class TzDevice;
class TzTag;

inline constexpr std::chrono::milliseconds kLocalAnswerLifetime{60'000};
inline constexpr std::chrono::milliseconds kClientAnswerLifetime{600'000};

struct TzAnswer {
    std::string GUID;
    std::int64_t Code = 0;  // session command number, or free-port request number
    std::string AnswerMethod;
    std::vector<std::uint8_t> Cmd;
    std::string IP;
    int Port = 0;
    int ErrCode = 0;
    std::int64_t TimeStamp = 0;  // ms, steady clock
    int ComPort = 0;             // the line it went to (request numbers are per port)
};
using TzFreeAnswer = TzAnswer;

struct TzLocalAnswer {
    TzTag* Tag = nullptr;  // single reads only
    TzDevice* Device = nullptr;
    int LinePort = 0;
    TzAnswerType AnswerType = TzAnswerType::atAny;
    std::int64_t Code = 0;
    std::vector<std::uint8_t> Cmd;
    int CmdIndx = 0;  // parameters asked for (group reads)
    int ErrCode = 0;
    std::int64_t TimeStamp = 0;
};

class AnswerLists {
public:
    void addAnswer(TzAnswer a) { answers_.push_back(std::move(a)); }
    std::optional<TzAnswer> takeAnswer(std::int64_t code) { return take(answers_, code); }
    void addFreeAnswer(TzFreeAnswer a) { free_.push_back(std::move(a)); }
    std::optional<TzFreeAnswer> takeFreeAnswer(int comPort, std::int64_t code);
    void addLocal(TzLocalAnswer a) { local_.push_back(std::move(a)); }
    std::optional<TzLocalAnswer> takeLocal(std::int64_t code);

    bool localOutstanding() const noexcept { return !local_.empty(); }
    // The commands and raw requests of API clients still waiting on the
    // line of `comPort` (the driver's own reads are not among them).
    std::size_t clientCommandsOf(int comPort) const noexcept;
    // A stopped line (or one whose port failed) answers nothing more: its
    // reads are taken out and returned.
    std::vector<TzLocalAnswer> dropLocalOfLine(int port);
    // The same for the reads of one device (lost by its line).
    std::vector<TzLocalAnswer> dropLocalOfDevice(const TzDevice* device);

    struct Expired {
        std::vector<TzLocalAnswer> local;
        std::vector<TzAnswer> answers;
        std::vector<TzFreeAnswer> freeAnswers;
    };
    // Removes and returns what outlived its lifetime at `nowMs`.
    Expired expire(std::int64_t nowMs);

    void clear();

    const std::vector<TzAnswer>& answers() const noexcept { return answers_; }
    const std::vector<TzFreeAnswer>& freeAnswers() const noexcept { return free_; }
    const std::vector<TzLocalAnswer>& local() const noexcept { return local_; }

private:
    static std::optional<TzAnswer> take(std::vector<TzAnswer>& list, std::int64_t code);

    std::vector<TzAnswer> answers_;
    std::vector<TzFreeAnswer> free_;
    std::vector<TzLocalAnswer> local_;
};

}  // namespace driver
