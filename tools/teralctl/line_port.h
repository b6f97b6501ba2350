#pragma once
// One Teral line opened by teralctl: the serial transport, the exchange
// clock and the line's settings, ready for NewSessionSend.
//
// Settings come from the flags first, then from the settings store
// (SOFTWARE\PEXAM\TERAL\RS, and PORT<n>\PortBaud for a COM name), then the
// built-in values. The store is read as the driver reads it only when the
// line key exists (missing "StartTimeout"/"TailInUS" are then written back,
// as the driver does); without the key nothing is written and the
// built-in values apply.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/settings_store.h"
#include "protocol/comm_teral.h"
#include "protocol/exchange_clock.h"
#include "protocol/nonce_source.h"
#include "protocol/session_send.h"

namespace teralctl {

struct PortOptions {
    std::string port;                     // "COM3", "\\.\COM12" or a device path
    std::optional<std::uint32_t> baud;    // --baud
    std::optional<int> tailUs;            // --tail-us (TailInUS)
    std::optional<int> pauseMs;           // --pause (PauseFromSession)
    std::string settingsFile;             // --settings; empty = the default store
    bool verbose = false;                 // exchange log to standard error
};

class LinePort {
public:
    explicit LinePort(PortOptions options);
    ~LinePort();
    LinePort(const LinePort&) = delete;
    LinePort& operator=(const LinePort&) = delete;

    // False and a Russian error text when the port cannot be opened.
    bool open(std::string& error);

    protocol::SessionLine& line() noexcept { return line_; }
    std::uint32_t baud() const noexcept { return baud_; }
    // The device path actually opened.
    std::string devicePath() const { return transport_ ? transport_->devicePath() : std::string(); }
    const std::string& settingsSource() const noexcept { return settingsSource_; }

private:
    PortOptions options_;
    std::unique_ptr<platform::SettingsStore> store_;
    std::unique_ptr<protocol::TComTeral> transport_;
    protocol::SteadyExchangeClock clock_;
    protocol::RandomNonceSource nonces_;
    protocol::SessionLine line_;
    std::uint32_t baud_ = 9600;
    std::string settingsSource_;
};

}  // namespace teralctl
