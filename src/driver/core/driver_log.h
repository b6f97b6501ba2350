#pragma once
// The driver's log lines go to the screen log (which copies them into the
// day log). Every part of the driver core logs through a DriverLog so that
// tests can read what was said and the core runs without a screen log.

#include <cstdint>
#include <string>

#include "common/screen_log.h"

namespace driver {

// 0x00BBGGRR: error dark red, success green, notice navy.
inline constexpr std::uint32_t kColorError = common::kColorError;
inline constexpr std::uint32_t kColorSuccess = common::kColorSuccess;
inline constexpr std::uint32_t kColorNotice = 0x800000;

class DriverLog {
public:
    explicit DriverLog(common::ScreenLog* screen = nullptr) : screen_(screen) {}
    void write(const std::string& text, std::uint32_t colour) const {
        if (screen_ != nullptr) screen_->write(text, colour);
    }
    void error(const std::string& text) const { write(text, kColorError); }
    void success(const std::string& text) const { write(text, kColorSuccess); }
    void notice(const std::string& text) const { write(text, kColorNotice); }

private:
    common::ScreenLog* screen_;
};

}  // namespace driver
