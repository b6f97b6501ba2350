#include "driver/core/port_observers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace driver {

void PortObservers::add(IPortObserver* observer) {
    if (observer == nullptr) return;
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void PortObservers::remove(IPortObserver* observer) { std::erase(observers_, observer); }

void PortObservers::request(const TzPortObsRec& rec) {
    // A copy: an observer that closes during the report leaves the list.
    const std::vector<IPortObserver*> now = observers_;
    for (IPortObserver* o : now)
        if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) o->PortRequest(rec);
}

void PortObservers::answer(const TzPortObsRec& rec) {
    const std::vector<IPortObserver*> now = observers_;
    for (IPortObserver* o : now)
        if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) o->PortAnswer(rec);
}

std::string observedValueText(double value, bool single) {
    if (std::isnan(value)) return "NaN";
    if (value == 0) value = 0;  // no "-0"
    char buffer[64];
    // A 32-bit float is shown as the float it is ("49.6"), not as the
    // double it widens to ("49.599998474121094").
    const auto r = single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value))
                          : std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

}  // namespace driver
