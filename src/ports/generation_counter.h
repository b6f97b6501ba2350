#pragma once
// The command numbers the manager hands out for all its ports: 1, 2, ...
// 2147483646, then 1 again (0 and negative numbers mean "take the next one"
// to the session, and 2147483647 is never handed out). Used on the main
// thread only, so it takes no lock.

#include <cstdint>
#include <limits>

namespace ports {

class GenerationCounter {
public:
    explicit GenerationCounter(int start = 0) noexcept : value_(start) {}
    int next() noexcept {
        ++value_;
        if (value_ >= std::numeric_limits<std::int32_t>::max() || value_ < 1) value_ = 1;
        return value_;
    }
    int current() const noexcept { return value_; }

private:
    int value_;
};

}  // namespace ports
