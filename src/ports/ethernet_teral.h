#pragma once
// TEthernetTeral: a Teral line reached through Ethernet-to-RS-485
// converters instead of a COM port.
//
// The transport is a whole-message link: a request leaves as one datagram
// to every configured converter when it is written, and the first read of
// its answer waits for the first answer datagram from a configured
// converter; the reads of that exchange then take it apart. The serial
// settings, the direction and purges mean nothing on a network link.
//
// open() configures the converter link from the port's own key
// (PORT<n> under the line settings key, n = the owner's port number):
//   ETHWAITTIME   DWORD, ms; the converter wait (FLanTimeOut). 500 when it
//                 is missing, not a DWORD or above 2147483647 (the store
//                 tools read such values as negative).
//   ETHERNETIP\*  every string value, whatever its name: one converter
//                 "address:port" each (see TEthernet_COM_Simulator).
// and opens one local UDP socket per distinct converter port. The port is
// open only when at least one converter is configured and every socket is
// bound.
//
// An answer is waited for the read total constant plus FLanTimeOut: the
// session's own time-outs then bound an Ethernet answer as they bound a
// serial one, plus the network's share.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>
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

    protocol::TransportProperties properties() const noexcept override {
        return {.wholeMessages = true, .switchesDirection = false, .hasModemLines = false, .serialSettings = false};
    }
    bool open(const std::string& portName) override;
    void close() noexcept override;
    bool isOpen() const noexcept override;
    // Sends the frame as one datagram; false for an empty frame or when no
    // converter could be sent to.
    bool write(std::span<const std::uint8_t> frame, const protocol::LineWaits& waits) override;
    std::size_t readAnswer(std::span<std::uint8_t> into, const protocol::LineWaits& waits) override;
    bool setTransmit(bool) override { return true; }
    bool purge(protocol::PurgeSides) override { return true; }

    std::error_code lastError() const override { return lastError_; }
    void cancel() noexcept override { ECS.Cancel(); }
    void resetCancel() noexcept override { ECS.ResetCancel(); }

    // Where configuration and link notices go (the session's port log).
    void setLogSink(TEthernet_COM_Simulator::LogSink sink);

    // The network's share of an answer wait, ms (from ETHWAITTIME).
    std::uint32_t FLanTimeOut = kDefaultEthWaitTime;
    TEthernet_COM_Simulator ECS;

private:
    platform::SettingsStore& store_;
    // The answer of the latest request; fetched at its first read.
    std::vector<std::uint8_t> answer_;
    std::size_t answerPos_ = 0;
    bool answerFetched_ = false;
    std::atomic<bool> open_{false};
    std::error_code lastError_;
};

// The transport factory of the port services, for
// protocol::TRSSessionOptions::makeTransport: the Ethernet transport for
// ObmenEthernet (configured from the session's store and logging to its
// port log), nothing otherwise (the session then uses its serial port).
std::unique_ptr<protocol::TCommTeralAbstract> makeTeralTransport(protocol::TRSSession& session,
                                                                 protocol::TObmenType type);

}  // namespace ports
