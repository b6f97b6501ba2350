/*
 * Opens a serial line for teralctl, taking its timing from stored line settings when they exist.
 * open() builds the settings store from the given file or the default, copies the stored values
 * into line_, and applies command-line overrides for speed, tail and pause. It then wires line_ to
 * the transport, clock, nonces and a reopen callback before opening the port. The transport
 * created by open() is closed by the destructor.
 */
#include "line_port.h"

#include <iostream>

#include "platform/serial_port_names.h"
#include "protocol/session_settings.h"

namespace teralctl {

LinePort::LinePort(PortOptions options) : options_(std::move(options)) {}

LinePort::~LinePort() {
    // transport_ is null when open() never ran.
    if (transport_) transport_->close();
}

bool LinePort::open(std::string& error) {
    // An empty settingsFile gives a default-constructed store.
    store_ = options_.settingsFile.empty() ? std::make_unique<platform::SettingsStore>()
                                           : std::make_unique<platform::SettingsStore>(options_.settingsFile);
    protocol::SessionLine& l = line_;
    // Without the line settings key, line_ keeps its defaults and baud_ its initial value, and the
    // source is reported as built-in values.
    if (store_->keyExists(protocol::kLineSettingsKey)) {
        const auto read = protocol::readSessionSettings(*store_);
        const protocol::SessionSettings& s = read.values;
        l.IntervalTimeout = s.IntervalTimeout;
        l.TimeoutMultiplier = s.TimeoutMultiplier;
        l.TimeoutConstant = s.TimeoutConstant;
        l.CmdIntervalTimeout = s.CmdIntervalTimeout;
        l.CmdTimeoutMultiplier = s.CmdTimeoutMultiplier;
        l.CmdTimeoutConstant = s.CmdTimeoutConstant;
        l.TotalWriteConstant = s.TotalWriteConstant;
        l.CmdTotalWriteConstant = s.CmdTotalWriteConstant;
        l.StartTimeOut = s.StartTimeOut;
        l.TailinUS = s.TailinUS;
        l.PauseFromSession = s.PauseFromSession;
        l.PauseTotalCommand = s.PauseTotalCommand;
        l.tmCONFIRMATION = s.tmCONFIRMATION;
        l.SmartPI = s.SmartPI;
        l.ALLPAUSE = s.ALLPAUSE;
        l.IsOneWriteFile = s.IsOneWriteFile;
        l.KernelRS485 = s.KernelRS485;
        l.PortDC.StopBits = s.StopBits;
        baud_ = static_cast<std::uint32_t>(s.SpeedRSS);
        // A port's own speed, when it has one, wins over the line default.
        if (const auto com = platform::comPortNumber(options_.port);
            com && store_->valueExists(std::string(protocol::kLineSettingsKey) + "\\PORT" + std::to_string(*com),
                                       "PortBaud"))
            baud_ = protocol::readPortBaud(*store_, *com);
        settingsSource_ = store_->path().string();
    } else {
        settingsSource_ = "встроенные значения";
    }
    // Command-line values win over both the stored line speed and the port's own speed.
    if (options_.baud) baud_ = *options_.baud;
    if (options_.tailUs) l.TailinUS = *options_.tailUs;
    if (options_.pauseMs) l.PauseFromSession = *options_.pauseMs;
    // A tool has no session keys: requests go plain unless asked otherwise.
    l.FCodeSession = false;
    l.nonces = &nonces_;

    transport_ = std::make_unique<protocol::TComTeral>(nullptr, store_.get());
    l.FCommTeral = transport_.get();
    l.clock = &clock_;
    // The callback reaches line_, the port name and baud_ through `this`, so it uses their values
    // at the time it runs.
    l.reopenPort = [this] { return protocol::OpenLinePort(line_, options_.port, baud_); };
    if (options_.verbose) {
        l.LogCommand = true;
        l.logLine = [](const std::string& text) { std::cerr << text << "\n"; };
    }
    if (!protocol::OpenLinePort(l, options_.port, baud_)) {
        // The message names the port, adds the device path when the transport knows one, and
        // appends the system error text when there is one.
        const auto ec = transport_->lastError();
        error = "порт " + options_.port + " не открылся" +
                (transport_->devicePath().empty() ? std::string() : " (" + transport_->devicePath() + ")") +
                (ec ? ": " + ec.message() : std::string());
        return false;
    }
    return true;
}

}  // namespace teralctl
