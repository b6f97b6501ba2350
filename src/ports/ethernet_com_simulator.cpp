/*
 * Drives a list of converters as one request/answer line over UDP. Parsed addresses become
 * converter entries, each pointing at a socket slot shared by converters with the same port. Open
 * creates and binds one socket per slot. Send writes one numbered datagram per converter. Recv
 * polls every bound socket plus a cancel eventfd until a known converter answers.
 */
#include "ports/ethernet_com_simulator.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "ports/converter_datagram.h"

namespace ports {

namespace {

using Clock = std::chrono::steady_clock;

// Lets the converter gather the whole answer before the wait looks.
constexpr int kGatherSleepMs = 15;
// Most waiting datagrams thrown away per socket before a send.
constexpr int kMaxDroppedPerSend = 1024;
// Longest ignored-address text in a log line.
constexpr std::size_t kMaxLoggedText = 64;

std::error_code lastOsError() { return {errno, std::generic_category()}; }

std::string shortText(std::string_view s) {
    return std::string(s.substr(0, kMaxLoggedText)) + (s.size() > kMaxLoggedText ? "..." : "");
}

}  // namespace

// If eventfd fails the descriptor is -1; Cancel and ResetCancel then do nothing and poll ignores
// the negative entry, so waits run to their time-out.
TEthernet_COM_Simulator::TEthernet_COM_Simulator()
    : cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TEthernet_COM_Simulator::~TEthernet_COM_Simulator() {
    Close();
    ClearAdress();
}

void TEthernet_COM_Simulator::log(const std::string& text) const {
    if (log_) log_(text);
}

bool TEthernet_COM_Simulator::AddAddress(const std::string& IP, std::uint16_t Port) {
    std::string error;
    // The port is turned back into text so that the same parser checks it; a port of 0 is rejected
    // there as outside 1..65535.
    const auto parsed = parseConverterAddress(IP, std::to_string(Port), error);
    if (!parsed) {
        log("Конвертер пропущен: " + error);
        return false;
    }
    TObjIPStrings entry;
    entry.IP = parsed->IP;
    entry.Port = parsed->Port;
    entry.valueIP = parsed->valueIP;
    // A converter reuses the first slot with its port; a new port appends a slot and an empty
    // socket, keeping WorkSockets and WorkSocketsPropertys the same length and in step.
    std::size_t slot = 0;
    while (slot < WorkSocketsPropertys.size() && WorkSocketsPropertys[slot].Port != Port) ++slot;
    if (slot == WorkSocketsPropertys.size()) {
        TPropertySockets p;
        p.Port = Port;
        WorkSocketsPropertys.push_back(p);
        WorkSockets.emplace_back();
    }
    entry.SocketIndex = slot;
    AIPStrings.push_back(std::move(entry));
    return true;
}

bool TEthernet_COM_Simulator::AddStrAddress(std::string_view Str) {
    std::string error;
    // A malformed entry of the list must not stop the others (nor the
    // thread that reads them): it is skipped and logged.
    const auto parsed = parseConverterAddress(Str, error);
    if (!parsed) {
        log("Конвертер пропущен (" + shortText(Str) + "): " + error);
        return false;
    }
    return AddAddress(parsed->IP, parsed->Port);
}

void TEthernet_COM_Simulator::LoadAllIPLongFromStr(std::string_view Str) {
    ClearAdress();
    while (!Str.empty()) {
        const auto semi = Str.find(';');
        const std::string_view piece = Str.substr(0, semi);
        if (piece.size() > 9) AddStrAddress(piece);
        if (semi == std::string_view::npos) break;
        Str.remove_prefix(semi + 1);
    }
}

std::string TEthernet_COM_Simulator::GetIPList() const {
    std::string out;
    for (const auto& a : AIPStrings) out += a.IP + ":" + std::to_string(a.Port) + ";";
    return out;
}

void TEthernet_COM_Simulator::ClearAdress() {
    Close();
    AIPStrings.clear();
    WorkSockets.clear();
    WorkSocketsPropertys.clear();
}

void TEthernet_COM_Simulator::Open() {
    for (std::size_t i = 0; i < WorkSocketsPropertys.size(); ++i) {
        TPropertySockets& p = WorkSocketsPropertys[i];
        WorkSockets[i].reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        p.Open = static_cast<bool>(WorkSockets[i]);
        p.RecvBind = false;
        if (!p.Open) {
            lastError_ = lastOsError();
            log("Конвертер: сокет не создан: " + lastError_.message());
            continue;
        }
        const int on = 1;
        ::setsockopt(WorkSockets[i].get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        p.RecvAddr = {};
        p.RecvAddr.sin_family = AF_INET;
        p.RecvAddr.sin_port = htons(p.Port);
        // Binding to the converters' own port makes datagrams leave from that port, the one the
        // converters answer to.
        p.RecvAddr.sin_addr.s_addr = localAddr_;
        p.RecvBind =
            ::bind(WorkSockets[i].get(), reinterpret_cast<const sockaddr*>(&p.RecvAddr), sizeof p.RecvAddr) == 0;
        if (!p.RecvBind) {
            lastError_ = lastOsError();
            log("Конвертер: порт " + std::to_string(p.Port) + " не открыт: " + lastError_.message());
        }
    }
}

void TEthernet_COM_Simulator::Close() noexcept {
    for (std::size_t i = 0; i < WorkSockets.size(); ++i) {
        WorkSockets[i].reset();
        WorkSocketsPropertys[i].Open = false;
        WorkSocketsPropertys[i].RecvBind = false;
    }
}

bool TEthernet_COM_Simulator::IsAllSocketOpen() const noexcept {
    if (AIPStrings.empty()) return false;
    for (const auto& a : AIPStrings) {
        const TPropertySockets& p = WorkSocketsPropertys[a.SocketIndex];
        // A socket that is not bound never hears an answer: not open.
        if (!p.Open || !p.RecvBind) return false;
    }
    return true;
}

bool TEthernet_COM_Simulator::Send(const std::vector<std::uint8_t>& ACommand) {
    ClearAllEvents();
    bool any = false;
    for (const auto& a : AIPStrings) {
        // The datagram is built per converter because each carries its own number: with two
        // converters and Number at 0xFFFF they get 0xFFFF and 0x0000, and Number ends at 1.
        const auto datagram = encodeConverterDatagram(ACommand, Number);
        if (!datagram) {
            log("Конвертер: кадр длиннее " + std::to_string(kConverterMaxData) + " байт не отправлен");
            // A command that is too long fails on the first converter, before any datagram is sent
            // or numbered.
            return false;
        }
        // Each converter gets its own number, whether it was sent or not.
        Number = static_cast<std::uint16_t>(Number + 1);
        const TPropertySockets& p = WorkSocketsPropertys[a.SocketIndex];
        if (!p.Open || !p.RecvBind) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(a.Port);
        to.sin_addr.s_addr = a.valueIP;
        const ssize_t n = ::sendto(WorkSockets[a.SocketIndex].get(), datagram->data(), datagram->size(),
                                   MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // A short or failed sendto only leaves any unset; Send is true once one converter got the
        // whole datagram.
        if (n == static_cast<ssize_t>(datagram->size())) any = true;
    }
    return any;
}

bool TEthernet_COM_Simulator::knownSender(const sockaddr_in& from) const noexcept {
    for (const auto& a : AIPStrings)
        if (a.valueIP == from.sin_addr.s_addr && htons(a.Port) == from.sin_port) return true;
    return false;
}

bool TEthernet_COM_Simulator::cancelled() const noexcept {
    pollfd p{cancelFd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool TEthernet_COM_Simulator::sleepCancellable(int ms) const {
    pollfd p{cancelFd_.get(), POLLIN, 0};
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Polls the cancel eventfd only for the time still left, so an interrupted poll does not
        // lengthen the sleep; a poll error other than EINTR ends it as if the time had run out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return true;
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r > 0) return false;
        if (r < 0 && errno != EINTR) return true;
    }
}

std::vector<std::uint8_t> TEthernet_COM_Simulator::Recv() {
    const auto start = Clock::now();
    const auto wait = std::chrono::milliseconds(AWaitTime);
    auto roundStart = start;
    bool unknownSeen = false;

    std::vector<pollfd> fds;
    fds.push_back({cancelFd_.get(), POLLIN, 0});
    for (std::size_t i = 0; i < WorkSockets.size(); ++i)
        if (WorkSocketsPropertys[i].Open && WorkSocketsPropertys[i].RecvBind)
            fds.push_back({WorkSockets[i].get(), POLLIN, 0});
    // With no socket open and bound nothing can answer, so the result is empty at once.
    if (fds.size() == 1) return {};

    std::array<std::uint8_t, kConverterMaxDatagram> buf{};
    for (;;) {
        // The gather sleep comes before each wait until an unknown sender is seen; a cancel during
        // it ends the receive.
        if (!unknownSeen && !sleepCancellable(kGatherSleepMs)) return {};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(roundStart + wait - Clock::now()).count();
        if (left <= 0) return {};
        for (auto& f : fds) f.revents = 0;
        const int r = ::poll(fds.data(), fds.size(), static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return {};
        if (fds[0].revents) return {};  // cancelled
        bool newRound = false;
        // Each pass reads at most one datagram per ready socket and stops after one that starts a
        // new round; the rest are read after the next poll.
        for (std::size_t k = 1; k < fds.size() && !newRound; ++k) {
            if (!(fds[k].revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            buf.fill(0);
            // A datagram longer than the buffer is cut to it (the rest is
            // dropped by the kernel): the header and 256 data bytes.
            const ssize_t n =
                ::recvfrom(fds[k].fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0) continue;
            const ConverterDatagram d = parseConverterDatagram({buf.data(), static_cast<std::size_t>(n)});
            if (d.kind != ConverterDatagramKind::Answer) continue;
            if (fromLen == sizeof from && from.sin_family == AF_INET && knownSender(from))
                return {d.data.begin(), d.data.end()};
            // Someone else's answer: the round starts again, within twice
            // the wait since the receive began.
            if (Clock::now() - start > 2 * wait) return {};
            roundStart = Clock::now();
            unknownSeen = true;
            newRound = true;
        }
    }
}

void TEthernet_COM_Simulator::ClearAllEvents() {
    std::array<std::uint8_t, kConverterMaxDatagram> buf{};
    for (std::size_t i = 0; i < WorkSockets.size(); ++i) {
        if (!WorkSockets[i]) continue;
        // Bounded: a peer flooding the port cannot keep a send from leaving.
        for (int n = 0; n < kMaxDroppedPerSend; ++n)
            if (::recv(WorkSockets[i].get(), buf.data(), buf.size(), MSG_DONTWAIT) < 0) break;
    }
}

void TEthernet_COM_Simulator::Cancel() noexcept {
    const std::uint64_t one = 1;
    // Writing adds to the eventfd counter, so the cancel stays readable for every later wait.
    if (cancelFd_) [[maybe_unused]] auto n = ::write(cancelFd_.get(), &one, sizeof one);
}

void TEthernet_COM_Simulator::ResetCancel() noexcept {
    std::uint64_t value = 0;
    // One read returns the counter and sets it to zero, however many Cancel calls came; on a zero
    // counter the non-blocking read just fails.
    if (cancelFd_) [[maybe_unused]] auto n = ::read(cancelFd_.get(), &value, sizeof value);
}

}  // namespace ports
