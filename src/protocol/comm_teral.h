#pragma once
// The transports of a Teral line.
//
// A session reaches its line through one transport object. All transports
// offer the port-like operations of a Windows COM port, so the exchange code
// above them (NewSessionSend, the console exchange) is written once against
// that model: write bytes, read bytes with time-outs, switch the RS-485
// direction with RTS/DTR. The serial transport is one such backend; the
// converter transport lives in ports/ and plugs in here.
//
// Operations return true on success, as the platform calls they stand for.
// LastError() is the platform's last error: the failure of the latest
// operation that failed, kept (as a thread's last error is) until a purge
// or a new open succeeds, so the next exchange can see that the line had
// trouble and purge it. A read that ends at its time-out with fewer bytes
// is a success with a short count.

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/serial_port.h"

namespace platform {
class SettingsStore;
}

namespace protocol {

// How the session exchanges frames with its line.
enum class TObmenType { ObmenComPort, ObmenEthernet };

// What a transport may ask of the session that owns it.
class TransportOwner {
public:
    virtual ~TransportOwner() = default;
    virtual int OwnerComPort() const = 0;
};

// CreateFile arguments the session passes (values of the Windows API).
inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
inline constexpr std::uint32_t FILE_FLAG_NO_BUFFERING = 0x20000000u;

// The closed handle: all ones.
inline constexpr std::intptr_t INVALID_HANDLE_VALUE = -1;

class TCommTeralAbstract {
public:
    explicit TCommTeralAbstract(TransportOwner* AOwner) : AOwner(AOwner) {}
    virtual ~TCommTeralAbstract() = default;
    TCommTeralAbstract(const TCommTeralAbstract&) = delete;
    TCommTeralAbstract& operator=(const TCommTeralAbstract&) = delete;

    // Hand SendBuf to the line / fetch an answer into RecvBuf (transports
    // that work by whole messages; the serial transport does nothing).
    virtual bool Send() = 0;
    virtual bool Recv() = 0;
    virtual void ClosePortFileHandle() = 0;
    virtual bool IsInvalidHandleValue() const = 0;
    virtual bool CreateFile(const std::string& FileName, std::uint32_t DesiredAccess, std::uint32_t ShareMode,
                            const void* SecurityAttributes, std::uint32_t CreationDisposition,
                            std::uint32_t FlagsAndAttributes, std::intptr_t TemplateFile) = 0;
    virtual bool GetCommState(platform::DCB& dcb) = 0;
    virtual bool SetCommState(const platform::DCB& dcb) = 0;
    virtual bool GetCommTimeOuts(platform::COMMTIMEOUTS& timeouts) = 0;
    virtual bool SetCommTimeOuts(const platform::COMMTIMEOUTS& timeouts) = 0;
    virtual bool SetupComm(std::uint32_t InQueue, std::uint32_t OutQueue) = 0;
    virtual bool EscapeCommFunction(std::uint32_t Function) = 0;
    virtual bool PurgeComm(std::uint32_t Flags) = 0;
    virtual bool WriteFile(const std::uint8_t* Buffer, std::uint32_t Count, std::uint32_t& Written,
                           void* Overlapped) = 0;
    virtual bool ReadFile(std::uint8_t* Buffer, std::uint32_t Count, std::uint32_t& Read, void* Overlapped) = 0;
    virtual bool ClearCommError(std::uint32_t& Errors, platform::COMSTAT* Stat) = 0;

    // The device's driver switches the RS-485 direction (the line setting
    // KernelRS485): the exchange then switches neither RTS nor DTR and does
    // not hold the transmit tail, the driver's delay after the last bit does.
    // No transport but the serial port has such a mode.
    virtual bool DirectionInKernel() const { return false; }
    // Asks the driver for that mode, with the tail in microseconds; false =
    // the device has none, and the exchange keeps switching as before.
    virtual bool SetDirectionInKernel(bool /*on*/, std::uint32_t /*tailUs*/) { return false; }

    // The platform's last error of this transport (empty = none).
    virtual std::error_code LastError() const = 0;
    // Wakes a wait on the line at once, and every later one, until
    // ResetCancel(): a stopping session never waits on a silent line.
    virtual void CancelWaits() noexcept = 0;
    virtual void ResetCancel() noexcept = 0;

    TransportOwner* AOwner = nullptr;
    std::vector<std::uint8_t> SendBuf;
    std::vector<std::uint8_t> RecvBuf;
    std::intptr_t PortFile = INVALID_HANDLE_VALUE;
};

// The serial port. CreateFile takes a COM name ("COM3", "\\.\COM12"),
// mapped to a device through the settings store, or a device path.
class TComTeral final : public TCommTeralAbstract {
public:
    // `store` maps COM names to devices; null = the default store, opened
    // when first needed.
    explicit TComTeral(TransportOwner* AOwner, platform::SettingsStore* store = nullptr);
    ~TComTeral() override;

    bool Send() override { return true; }
    bool Recv() override { return true; }
    void ClosePortFileHandle() override;
    bool IsInvalidHandleValue() const override { return PortFile == INVALID_HANDLE_VALUE; }
    bool CreateFile(const std::string& FileName, std::uint32_t DesiredAccess, std::uint32_t ShareMode,
                    const void* SecurityAttributes, std::uint32_t CreationDisposition,
                    std::uint32_t FlagsAndAttributes, std::intptr_t TemplateFile) override;
    bool GetCommState(platform::DCB& dcb) override;
    bool SetCommState(const platform::DCB& dcb) override;
    bool GetCommTimeOuts(platform::COMMTIMEOUTS& timeouts) override;
    bool SetCommTimeOuts(const platform::COMMTIMEOUTS& timeouts) override;
    bool SetupComm(std::uint32_t InQueue, std::uint32_t OutQueue) override;
    bool EscapeCommFunction(std::uint32_t Function) override;
    bool PurgeComm(std::uint32_t Flags) override;
    bool WriteFile(const std::uint8_t* Buffer, std::uint32_t Count, std::uint32_t& Written,
                   void* Overlapped) override;
    bool ReadFile(std::uint8_t* Buffer, std::uint32_t Count, std::uint32_t& Read, void* Overlapped) override;
    bool ClearCommError(std::uint32_t& Errors, platform::COMSTAT* Stat) override;
    bool DirectionInKernel() const override { return port_.kernelRs485(); }
    // A device without the mode is no line fault: LastError() stays as it was.
    bool SetDirectionInKernel(bool on, std::uint32_t tailUs) override { return !port_.setKernelRs485(on, tailUs); }

    std::error_code LastError() const override { return lastError_; }
    void CancelWaits() noexcept override { port_.cancel(); }
    void ResetCancel() noexcept override { port_.resetCancel(); }

    platform::SerialPort& port() noexcept { return port_; }
    // The device path of the last CreateFile.
    const std::string& devicePath() const noexcept { return devicePath_; }

private:
    bool result(std::error_code ec) {
        if (ec) lastError_ = ec;
        return !ec;
    }

    platform::SerialPort port_;
    platform::SettingsStore* store_;
    std::unique_ptr<platform::SettingsStore> ownStore_;
    std::string devicePath_;
    std::error_code lastError_;
};

}  // namespace protocol
