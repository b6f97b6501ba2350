/*
 * Serial-port transport: each operation forwards to platform::SerialPort and passes its error code
 * through result(), which records any failure in lastError_ and turns it into a bool. open()
 * resolves a COM name to a device path through the settings store, creating a private store on
 * first use when none was given. Time-outs are cached so the port sees them only when they differ,
 * and close() drops that cache so a reopened port gets them again.
 */
#include "protocol/comm_teral.h"

#include "platform/serial_port_names.h"
#include "platform/settings_store.h"

namespace protocol {

TComTeral::TComTeral(TransportOwner* AOwner, platform::SettingsStore* store)
    : TCommTeralAbstract(AOwner), store_(store) {}

TComTeral::~TComTeral() { close(); }

void TComTeral::close() noexcept {
    // The line is marked closed before the port closes, so isOpen() on another thread stops
    // reporting an open line first.
    open_ = false;
    port_.close();
    waitsSet_ = false;
}

bool TComTeral::open(const std::string& portName) {
    if (!store_) {
        if (!ownStore_) ownStore_ = std::make_unique<platform::SettingsStore>();
        store_ = ownStore_.get();
    }
    close();
    devicePath_ = platform::serialDevicePath(*store_, portName);
    if (!result(port_.open(devicePath_))) return false;
    lastError_.clear();
    open_ = true;
    return true;
}

bool TComTeral::configure(const platform::DCB& dcb) {
    return result(port_.setState(dcb)) && result(port_.setupComm(300, 0));
}

// The port keeps the waits between operations; they are handed to it only
// when they change (most exchanges of a line use the same few).
bool TComTeral::setWaits(const LineWaits& waits) {
    if (waitsSet_ && waits == waits_) return true;
    if (!result(port_.setTimeouts(waits))) return false;
    waits_ = waits;
    waitsSet_ = true;
    return true;
}

bool TComTeral::write(std::span<const std::uint8_t> frame, const LineWaits& waits) {
    if (!setWaits(waits)) return false;
    std::size_t n = 0;
    // A short write returns false without an error code, so lastError() is left unchanged in that
    // case.
    return result(port_.write(frame, n)) && n == frame.size();
}

std::size_t TComTeral::readAnswer(std::span<std::uint8_t> into, const LineWaits& waits) {
    if (!setWaits(waits)) return 0;
    std::size_t n = 0;
    // A read error is recorded, but the bytes that did arrive are still counted.
    result(port_.read(into, n));
    return n;
}

bool TComTeral::setTransmit(bool transmit) {
    // Both lines are switched even when the first refuses.
    const bool first = result(port_.escape(transmit ? platform::CLRDTR : platform::CLRRTS));
    const bool second = result(port_.escape(transmit ? platform::SETRTS : platform::SETDTR));
    return first && second;
}

bool TComTeral::purge(PurgeSides sides) {
    const std::uint32_t flags = sides == PurgeSides::Both ? platform::PURGE_TXABORT | platform::PURGE_RXABORT |
                                                                platform::PURGE_TXCLEAR | platform::PURGE_RXCLEAR
                                                          : platform::PURGE_RXABORT | platform::PURGE_RXCLEAR;
    if (!result(port_.purge(flags))) return false;
    lastError_.clear();
    return true;
}

std::uint32_t TComTeral::takeLineErrors() {
    std::uint32_t errors = 0;
    if (!result(port_.clearError(errors, nullptr))) return 0;
    return errors;
}

}  // namespace protocol
