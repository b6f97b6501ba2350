#pragma once
// ConverterEndpoint: the simulated line reached through Ethernet-to-RS-485
// converters, as the driver's converter link sees them.
//
// Each converter is a UDP socket bound to its own address and port (with
// SO_REUSEADDR, so that converters on several loopback addresses and the
// driver's socket on all addresses can share one port). The line side is a
// stream socket pair: the LineSimulator reads and writes one end as it
// would a pty; the converter's thread holds the other.
//
// A converter passes the data of a request datagram (version 1, not a
// notice; min(Length, received - 5) bytes; shorter than 5 bytes: dropped)
// to the line and answers its sender with whatever the line sends back,
// gathered until the line has been quiet for `gap`: one datagram
// 0x10, length, the request's number (high byte first), 0x10, the bytes.
// Like a real converter it is a pipe, not a protocol peer: a new request
// ends the gathering for the previous one (what came so far is sent
// first), and bytes from the line with nobody to send them to are dropped.
// All converters of one endpoint share its line: a request sent to two of
// them reaches the devices twice.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "teral_sim/line_endpoint.h"

namespace teral_sim {

struct ConverterAddress {
    std::string ip;  // dotted IPv4
    std::uint16_t port = 0;
};

// "ADDR:PORT" (IPv4 dotted address, port 1..65535); false and a Russian
// error text otherwise.
bool parseConverterArg(const std::string& text, ConverterAddress& out, std::string& error);

class ConverterEndpoint final : public LineEndpoint {
public:
    explicit ConverterEndpoint(std::vector<ConverterAddress> converters,
                               std::chrono::milliseconds gap = std::chrono::milliseconds(5));
    ~ConverterEndpoint() override { close(); }

    bool open(std::string& error) override;
    void close() noexcept override;
    int fd() const noexcept override { return line_.get(); }
    // "ADDR:PORT;..." of the converters, the list the driver's port takes.
    std::string path() const override;

private:
    void run() noexcept;

    std::vector<ConverterAddress> converters_;
    std::chrono::milliseconds gap_;
    platform::UniqueFd line_;  // the simulator's end
    platform::UniqueFd wire_;  // the converters' end
    platform::UniqueFd stop_;  // eventfd
    std::vector<platform::UniqueFd> sockets_;
    std::thread thread_;
};

}  // namespace teral_sim
