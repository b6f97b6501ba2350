#pragma once
// TEthernetTeral: a Teral line reached through Ethernet-to-RS-485
// converters instead of a COM port.
//
// The transport offers the serial-port operations of TCommTeralAbstract so
// that the line exchange runs on it unchanged, apart from its Ethernet
// branch: writes collect in SendBuf and leave as one datagram per converter
// on Send(); Recv() waits for the first answer from a configured converter
// and reads then come out of RecvBuf. The serial parameters, RTS/DTR and
// purges mean nothing on a network link: they succeed and do nothing.
//
// CreateFile configures the converter link from the port's own key
// (PORT<n> under the line settings key, n = the owner's port number):
//   ETHWAITTIME   DWORD, ms; the converter wait (FLanTimeOut). 500 when it
//                 is missing, not a DWORD or above 2147483647 (the store
//                 tools read such values as negative).
//   ETHERNETIP\*  every string value, whatever its name: one converter
//                 "address:port" each (see TEthernet_COM_Simulator).
// and opens one local UDP socket per distinct converter port. The port is
// open (IsInvalidHandleValue() false) only when at least one converter is
// configured and every socket is bound.
//
// SetCommTimeOuts makes the converter wait the read total constant plus
// FLanTimeOut: the session's own time-outs then bound an Ethernet answer as
// they bound a serial one, plus the network's share.

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "ports/ethernet_com_simulator.h"
#include "protocol/comm_teral.h"

namespace platform {
class SettingsStore;
}

namespace protocol {
class TRSSession;
}

namespace ports {

// Converter wait when the port has no usable ETHWAITTIME.
inline constexpr std::uint32_t kDefaultEthWaitTime = 500;

class TEthernetTeral final : public protocol::TCommTeralAbstract {
public:
    // `store` must outlive the transport (the session's store).
    TEthernetTeral(protocol::TransportOwner* AOwner, platform::SettingsStore& store);
    ~TEthernetTeral() override;

    bool Send() override;
    bool Recv() override;
    void ClosePortFileHandle() override;
    bool IsInvalidHandleValue() const override;
    bool CreateFile(const std::string& FileName, std::uint32_t DesiredAccess, std::uint32_t ShareMode,
                    const void* SecurityAttributes, std::uint32_t CreationDisposition,
                    std::uint32_t FlagsAndAttributes, std::intptr_t TemplateFile) override;
    bool GetCommState(platform::DCB& dcb) override;
    bool SetCommState(const platform::DCB&) override { return true; }
    bool GetCommTimeOuts(platform::COMMTIMEOUTS& timeouts) override;
    bool SetCommTimeOuts(const platform::COMMTIMEOUTS& timeouts) override;
    bool SetupComm(std::uint32_t, std::uint32_t) override { return true; }
    bool EscapeCommFunction(std::uint32_t) override { return true; }
    bool PurgeComm(std::uint32_t) override { return true; }
    // Appends to SendBuf; false for an empty write.
    bool WriteFile(const std::uint8_t* Buffer, std::uint32_t Count, std::uint32_t& Written,
                   void* Overlapped) override;
    // Takes up to Count bytes of the last answer; false when none are left.
    bool ReadFile(std::uint8_t* Buffer, std::uint32_t Count, std::uint32_t& Read, void* Overlapped) override;
    bool ClearCommError(std::uint32_t& Errors, platform::COMSTAT* Stat) override;

    std::error_code LastError() const override { return lastError_; }
    void CancelWaits() noexcept override { ECS.Cancel(); }
    void ResetCancel() noexcept override { ECS.ResetCancel(); }

    // Where configuration and link notices go (the session's port log).
    void setLogSink(TEthernet_COM_Simulator::LogSink sink);

    // The network's share of an answer wait, ms (from ETHWAITTIME).
    std::uint32_t FLanTimeOut = kDefaultEthWaitTime;
    TEthernet_COM_Simulator ECS;

private:
    platform::SettingsStore& store_;
    platform::COMMTIMEOUTS timeouts_{};
    std::size_t recvPos_ = 0;
    std::error_code lastError_;
};

// The transport factory of the port services, for
// protocol::TRSSessionOptions::makeTransport: the Ethernet transport for
// ObmenEthernet (configured from the session's store and logging to its
// port log), nothing otherwise (the session then uses its serial port).
std::unique_ptr<protocol::TCommTeralAbstract> makeTeralTransport(protocol::TRSSession& session,
                                                                 protocol::TObmenType type);

}  // namespace ports
