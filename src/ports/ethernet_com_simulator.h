#pragma once
// TEthernet_COM_Simulator: a set of Ethernet-to-RS-485 converters made to
// look like one serial line. A send goes to every converter of the line at
// once; a receive waits for the first answer from any of them.
//
// Converters sharing a UDP port share one local socket, bound to that port
// on every local address (SO_REUSEADDR): the converters answer to the port
// they were sent from.
//
// Send(ACommand): waiting datagrams are thrown away, then each converter,
// in the order added, gets its own datagram (see converter_datagram.h)
// numbered by the 16-bit counter, which starts at 0xFFFF and wraps to 0.
//
// Recv(): waits up to the wait time for an answer datagram (version 1, not
// a notice) from a configured converter (address and port) and returns its
// data. Before each wait it sleeps 15 ms, which lets the converter gather
// the whole answer. Notices and foreign datagrams do not end the wait. An
// answer from an unknown sender starts a new round with the full wait time
// (no more 15 ms sleeps) as long as twice the wait time has not passed
// since Recv began. Empty result: no answer (silence for the session).
//
// Every wait is cancellable: Cancel() (any thread) ends a wait at once and
// makes every later one return at once, until ResetCancel().
//
// One link serves one session and is used from its exchange thread only;
// Cancel() is the one call from elsewhere.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"
#include "ports/converter_address.h"

namespace ports {

// One converter.
struct TObjIPStrings {
    std::string IP;
    std::uint16_t Port = 0;
    std::uint32_t valueIP = 0;  // network byte order
    std::size_t SocketIndex = 0;
};

// One local socket.
struct TPropertySockets {
    std::uint16_t Port = 0;
    sockaddr_in RecvAddr{};  // bound address; after a receive, the sender
    bool RecvBind = false;
    bool Open = false;
};

inline constexpr std::uint32_t kDefaultConverterWait = 500;

class TEthernet_COM_Simulator {
public:
    using LogSink = std::function<void(const std::string&)>;

    TEthernet_COM_Simulator();
    ~TEthernet_COM_Simulator();
    TEthernet_COM_Simulator(const TEthernet_COM_Simulator&) = delete;
    TEthernet_COM_Simulator& operator=(const TEthernet_COM_Simulator&) = delete;

    // Appends a converter; false (logged, nothing added) for an address
    // that is no IPv4 dotted address. Add while closed.
    bool AddAddress(const std::string& IP, std::uint16_t Port);
    // "address:port"; false (logged, skipped) when either part is malformed.
    bool AddStrAddress(std::string_view Str);
    // ClearAdress, then every ";"-separated piece longer than 9 characters
    // (shorter ones cannot hold an address and a port) through AddStrAddress.
    void LoadAllIPLongFromStr(std::string_view Str);
    // "ip:port;" for each converter, in order.
    std::string GetIPList() const;
    // Forgets the converters and the socket slots (closing open sockets).
    void ClearAdress();

    // Creates and binds one socket per slot; a failure is logged and leaves
    // that slot's converters out.
    void Open();
    void Close() noexcept;
    // At least one converter, and every converter's socket open and bound.
    bool IsAllSocketOpen() const noexcept;

    // False when ACommand does not fit one datagram or no converter got it.
    bool Send(const std::vector<std::uint8_t>& ACommand);
    std::vector<std::uint8_t> Recv();
    // Reads and drops every datagram waiting on any socket.
    void ClearAllEvents();

    void SetWaitTime(std::uint32_t ms) noexcept { AWaitTime = ms; }
    std::uint32_t GetWaitTime() const noexcept { return AWaitTime; }

    void Cancel() noexcept;
    void ResetCancel() noexcept;

    void setLogSink(LogSink sink) { log_ = std::move(sink); }
    // The local address the sockets bind (network order); any address by
    // default.
    void setLocalAddress(std::uint32_t addr) noexcept { localAddr_ = addr; }

    const std::vector<TObjIPStrings>& Addresses() const noexcept { return AIPStrings; }
    const std::vector<TPropertySockets>& Sockets() const noexcept { return WorkSocketsPropertys; }
    // The number the next datagram will carry.
    std::uint16_t NextNumber() const noexcept { return Number; }
    // The error of the last socket that could not be opened (empty = none).
    std::error_code LastError() const noexcept { return lastError_; }

private:
    void log(const std::string& text) const;
    bool knownSender(const sockaddr_in& from) const noexcept;
    // Sleeps `ms`, or less when cancelled; false when cancelled.
    bool sleepCancellable(int ms) const;
    bool cancelled() const noexcept;

    std::vector<TObjIPStrings> AIPStrings;
    std::vector<platform::UniqueFd> WorkSockets;  // empty = not created
    std::vector<TPropertySockets> WorkSocketsPropertys;
    std::uint16_t Number = 0xFFFF;
    std::uint32_t AWaitTime = kDefaultConverterWait;
    std::uint32_t localAddr_ = INADDR_ANY;
    platform::UniqueFd cancelFd_;  // eventfd: readable while cancelled
    std::error_code lastError_;
    LogSink log_;
};

}  // namespace ports
