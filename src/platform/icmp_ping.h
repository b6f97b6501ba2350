#pragma once
// ICMP echo ("ping") to an IPv4 address.
//
// IPinger is what the rest of the system programs against; tests put a
// scripted one behind it. Three backends do real pings, each usable only on
// some machines:
//   DatagramIcmpPinger  an unprivileged ICMP datagram socket (Linux allows it
//                       to the groups in net.ipv4.ping_group_range);
//   RawIcmpPinger       a raw ICMP socket (needs CAP_NET_RAW; never asked for,
//                       only used when the process already has it);
//   CommandPinger       the system's `ping` program, started with an argument
//                       list (no shell) on an address re-printed from its
//                       parsed value, so no input text reaches a command line.
// SystemPinger tries them in that order on every ping and uses the first that
// can run here.
//
// Only dotted IPv4 literals can be pinged: the address type has no way to
// hold a host name, so no ping ever starts a name look-up.
//
// Every ping is bounded by its time-out (the command backend kills the
// program when it overstays). All backends may be called from several
// threads at once; nothing throws to the caller.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Ipv4Address {
    std::array<std::uint8_t, 4> octets{};

    bool operator==(const Ipv4Address&) const = default;
};

// "a.b.c.d", each part 0..255 in decimal (at most three digits, no sign, no
// blanks, nothing before or after); nothing otherwise.
std::optional<Ipv4Address> parseDottedIpv4(std::string_view text);
// The dotted decimal form without leading zeros.
std::string toString(const Ipv4Address& address);

struct PingReply {
    bool success = false;
    std::uint32_t timeMs = 0;  // round trip, whole milliseconds (truncated)
    std::string error;         // why it failed, for the user; empty on success
};

// The error texts of the backends (shown to the user after "Error: ").
inline constexpr const char* kPingTimedOut = "Превышен интервал ожидания ответа";
inline constexpr const char* kPingNoFacility =
    "Проверка пинга недоступна: нет ICMP-сокета и программы ping";
inline constexpr const char* kPingNotIpv4 = "Адрес не является IPv4-адресом";

// The size of the echo data, as the Windows ping tools send it.
inline constexpr std::size_t kPingDataSize = 32;

class IPinger {
public:
    virtual ~IPinger() = default;
    // One echo request to `address`, waiting at most `timeout` for the reply
    // (a time-out below 1 ms counts as 1 ms).
    virtual PingReply ping(const Ipv4Address& address, std::chrono::milliseconds timeout) = 0;
};

// What a backend's ping found out besides the reply: whether the backend
// could run at all (a socket it may not open, a missing program). A backend
// that cannot run leaves the ping to the next one.
struct BackendReply {
    bool usable = false;
    PingReply reply;
};

class DatagramIcmpPinger final : public IPinger {
public:
    BackendReply tryPing(const Ipv4Address& address, std::chrono::milliseconds timeout);
    PingReply ping(const Ipv4Address& address, std::chrono::milliseconds timeout) override;
};

class RawIcmpPinger final : public IPinger {
public:
    BackendReply tryPing(const Ipv4Address& address, std::chrono::milliseconds timeout);
    PingReply ping(const Ipv4Address& address, std::chrono::milliseconds timeout) override;
};

class CommandPinger final : public IPinger {
public:
    // `program` is a path or a name looked up in PATH.
    explicit CommandPinger(std::string program = "ping");
    BackendReply tryPing(const Ipv4Address& address, std::chrono::milliseconds timeout);
    PingReply ping(const Ipv4Address& address, std::chrono::milliseconds timeout) override;

private:
    std::string program_;
};

class SystemPinger final : public IPinger {
public:
    PingReply ping(const Ipv4Address& address, std::chrono::milliseconds timeout) override;
    // The backend the last ping went through ("datagram", "raw", "command"),
    // or "" when none could run.
    std::string lastBackend() const;

private:
    DatagramIcmpPinger datagram_;
    RawIcmpPinger raw_;
    CommandPinger command_;
    mutable std::mutex mutex_;
    std::string lastBackend_;
};

}  // namespace platform
