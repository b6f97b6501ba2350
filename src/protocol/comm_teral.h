#pragma once
// The transports of a Teral line.
//
// A session reaches its line through one transport: a table of operations
// (open, close, write a frame, read an answer, switch the direction, purge,
// cancel) and a few properties that say what kind of link it is. The
// exchange above (NewSessionSend, the console exchange) is written once
// against these operations and asks the properties, never which transport
// it has. The serial port is one backend; the converter transport lives in
// ports/ and plugs in here; a test can write one in a few dozen lines.
//
// Operations report success as true. lastError() is the failure of the
// latest operation that failed, kept until a purge or a new open succeeds,
// so the next exchange can see that the line had trouble and purge it. A
// read that ends at its time-out with fewer bytes is a success with a short
// count. Buffers are the transport's own business.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "platform/serial_port.h"

namespace platform {
class SettingsStore;
}

namespace protocol {

// How the session exchanges frames with its line (the port's setting; it
// chooses which transport the session makes).
enum class TObmenType { ObmenComPort, ObmenEthernet };

// What a transport may ask of the session that owns it.
class TransportOwner {
public:
    virtual ~TransportOwner() = default;
    virtual int OwnerComPort() const = 0;
};

// What kind of link a transport is; the exchange's branches follow these.
struct TransportProperties {
    // A request leaves in one write as one message, and an answer comes back
    // as one message that the reads of that exchange take apart (a network
    // converter). False: a byte stream (a serial line).
    bool wholeMessages = false;
    // The exchange switches the RS-485 direction itself (RTS/DTR) and holds
    // the transmit tail. False when the link's far end does that.
    bool switchesDirection = true;
    // RTS and DTR exist (the direction, the kernel's RS-485 mode).
    bool hasModemLines = true;
    // Speed and byte format are set on open (configure()).
    bool serialSettings = true;
};

// The waits of one exchange, in milliseconds, by the rules of the line's
// time-out record: a read waits at most multiplier x count + constant, and
// at most the interval between two bytes once the first has come; a write
// at most its total.
using LineWaits = platform::COMMTIMEOUTS;

// Which queued bytes purge() throws away.
enum class PurgeSides { Receive, Both };

class TCommTeralAbstract {
public:
    explicit TCommTeralAbstract(TransportOwner* AOwner) : AOwner(AOwner) {}
    virtual ~TCommTeralAbstract() = default;
    TCommTeralAbstract(const TCommTeralAbstract&) = delete;
    TCommTeralAbstract& operator=(const TCommTeralAbstract&) = delete;

    virtual TransportProperties properties() const noexcept = 0;

    // Opens `portName` ("COMn" or a device path for a serial line; the
    // converter transport takes its converters from the owner's port key).
    virtual bool open(const std::string& portName) = 0;
    virtual void close() noexcept = 0;
    // Any thread (the owner asks while the polling thread may reopen).
    virtual bool isOpen() const noexcept = 0;
    // Speed and byte format (transports with serialSettings).
    virtual bool configure(const platform::DCB& /*dcb*/) { return true; }

    // Writes the whole frame within waits' write total; false when fewer
    // bytes went. A wholeMessages transport sends it as one message and
    // forgets any answer of the previous one.
    virtual bool write(std::span<const std::uint8_t> frame, const LineWaits& waits) = 0;
    // Reads up to into.size() bytes of the answer within the waits; the
    // count read. A wholeMessages transport waits (the read constant plus
    // its network share) for the answer only at the first read after a
    // write; later reads take the rest of that message.
    virtual std::size_t readAnswer(std::span<std::uint8_t> into, const LineWaits& waits) = 0;
    // The RS-485 direction through RTS/DTR: to transmit (DTR off, RTS on) or
    // to receive (RTS off, DTR on). Transports without modem lines do
    // nothing.
    virtual bool setTransmit(bool transmit) = 0;
    virtual bool purge(PurgeSides sides) = 0;
    // Line error flags (platform::CE_*) since the last call; 0 = none.
    virtual std::uint32_t takeLineErrors() { return 0; }

    // The device's driver switches the RS-485 direction (the line setting
    // KernelRS485): the exchange then switches neither RTS nor DTR and does
    // not hold the transmit tail, the driver's delay after the last bit does.
    virtual bool DirectionInKernel() const { return false; }
    // Asks the driver for that mode, with the tail in microseconds; false =
    // the device has none, and the exchange keeps switching as before.
    virtual bool SetDirectionInKernel(bool /*on*/, std::uint32_t /*tailUs*/) { return false; }

    // The latest failure (empty = none).
    virtual std::error_code lastError() const = 0;
    // Wakes a wait on the line at once, and every later one, until
    // resetCancel(): a stopping session never waits on a silent line.
    // Callable from any thread.
    virtual void cancel() noexcept = 0;
    virtual void resetCancel() noexcept = 0;

    TransportOwner* const AOwner;
};

// The serial port. open() takes a COM name ("COM3", "\\.\COM12"), mapped to
// a device through the settings store, or a device path.
class TComTeral final : public TCommTeralAbstract {
public:
    // `store` maps COM names to devices; null = the default store, opened
    // when first needed.
    explicit TComTeral(TransportOwner* AOwner, platform::SettingsStore* store = nullptr);
    ~TComTeral() override;

    TransportProperties properties() const noexcept override { return {}; }
    bool open(const std::string& portName) override;
    void close() noexcept override;
    bool isOpen() const noexcept override { return open_.load(); }
    // The DCB and the queue sizes the line asks for (300 in, 0 out).
    bool configure(const platform::DCB& dcb) override;
    bool write(std::span<const std::uint8_t> frame, const LineWaits& waits) override;
    std::size_t readAnswer(std::span<std::uint8_t> into, const LineWaits& waits) override;
    bool setTransmit(bool transmit) override;
    bool purge(PurgeSides sides) override;
    std::uint32_t takeLineErrors() override;
    bool DirectionInKernel() const override { return port_.kernelRs485(); }
    // A device without the mode is no line fault: lastError() stays as it was.
    bool SetDirectionInKernel(bool on, std::uint32_t tailUs) override { return !port_.setKernelRs485(on, tailUs); }

    std::error_code lastError() const override { return lastError_; }
    void cancel() noexcept override { port_.cancel(); }
    void resetCancel() noexcept override { port_.resetCancel(); }

    platform::SerialPort& port() noexcept { return port_; }
    // The device path of the last open().
    const std::string& devicePath() const noexcept { return devicePath_; }

private:
    bool result(std::error_code ec) {
        if (ec) lastError_ = ec;
        return !ec;
    }
    bool setWaits(const LineWaits& waits);

    platform::SerialPort port_;
    platform::SettingsStore* store_;
    std::unique_ptr<platform::SettingsStore> ownStore_;
    std::string devicePath_;
    std::error_code lastError_;
    LineWaits waits_{};
    bool waitsSet_ = false;
    std::atomic<bool> open_{false};
};

}  // namespace protocol
