/*
 * Keeps the three lists of outstanding answers and takes entries out of them: one entry by its
 * code when its answer arrives, or every entry that matches a line, a device or an age. Each
 * removal moves the entries out and returns them, so the caller can still act on what was dropped.
 */
#include "driver/core/answers.h"

#include <algorithm>

namespace driver {
namespace {

// Moves every element for which `pred` holds from `list` into the returned vector. Both the
// remaining and the removed elements keep their original relative order.
template <class T, class Pred>
std::vector<T> extract(std::vector<T>& list, Pred pred) {
    std::vector<T> out;
    // The stable partition puts the elements to keep first. The elements from `keep` to the end
    // are the ones to hand back.
    auto keep = std::stable_partition(list.begin(), list.end(), [&](const T& x) { return !pred(x); });
    std::move(keep, list.end(), std::back_inserter(out));
    list.erase(keep, list.end());
    return out;
}

}  // namespace

// Only the first entry with `code` is taken. Any later entry with the same code stays until a
// further call.
std::optional<TzAnswer> AnswerLists::take(std::vector<TzAnswer>& list, std::int64_t code) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const TzAnswer& a) { return a.Code == code; });
    if (it == list.end()) return std::nullopt;
    TzAnswer a = std::move(*it);
    list.erase(it);
    return a;
}

std::optional<TzFreeAnswer> AnswerLists::takeFreeAnswer(int comPort, std::int64_t code) {
    const auto it = std::find_if(free_.begin(), free_.end(),
                                 [&](const TzFreeAnswer& a) { return a.ComPort == comPort && a.Code == code; });
    if (it == free_.end()) return std::nullopt;
    TzFreeAnswer a = std::move(*it);
    free_.erase(it);
    return a;
}

std::optional<TzLocalAnswer> AnswerLists::takeLocal(std::int64_t code) {
    const auto it = std::find_if(local_.begin(), local_.end(), [&](const TzLocalAnswer& a) { return a.Code == code; });
    if (it == local_.end()) return std::nullopt;
    TzLocalAnswer a = std::move(*it);
    local_.erase(it);
    return a;
}

// The raw-request list holds the same type as the command list, so one predicate counts both.
std::size_t AnswerLists::clientCommandsOf(int comPort) const noexcept {
    auto ofLine = [&](const TzAnswer& a) { return a.ComPort == comPort; };
    return static_cast<std::size_t>(std::count_if(answers_.begin(), answers_.end(), ofLine) +
                                    std::count_if(free_.begin(), free_.end(), ofLine));
}

std::vector<TzLocalAnswer> AnswerLists::dropLocalOfLine(int port) {
    return extract(local_, [&](const TzLocalAnswer& a) { return a.LinePort == port; });
}

std::vector<TzLocalAnswer> AnswerLists::dropLocalOfDevice(const TzDevice* device) {
    return extract(local_, [&](const TzLocalAnswer& a) { return a.Device == device; });
}

// The test is `>=`, so an entry expires exactly at its lifetime. For example, a local read stamped
// 10000 is removed at nowMs 70000, because 70000 - 10000 = 60000.
AnswerLists::Expired AnswerLists::expire(std::int64_t nowMs) {
    Expired out;
    out.local = extract(local_, [&](const TzLocalAnswer& a) {
        return nowMs - a.TimeStamp >= kLocalAnswerLifetime.count();
    });
    auto old = [&](const TzAnswer& a) { return nowMs - a.TimeStamp >= kClientAnswerLifetime.count(); };
    out.answers = extract(answers_, old);
    out.freeAnswers = extract(free_, old);
    return out;
}

void AnswerLists::clear() {
    answers_.clear();
    free_.clear();
    local_.clear();
}

}  // namespace driver
