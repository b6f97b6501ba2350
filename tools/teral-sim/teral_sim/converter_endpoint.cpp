/*
 * Runs the converter side of a simulated line. open() makes a nonblocking Unix stream socket pair
 * (line_ for the simulator, wire_ for the converter thread), an eventfd for stopping and one bound
 * UDP socket per converter, then starts run() on its own thread. run() polls the eventfd, wire_
 * and every UDP socket together. Request data from a datagram is written into wire_, and bytes
 * read back from wire_ are gathered and sent as one reply datagram to the latest requester once
 * the line has been quiet for gap_. close() signals the eventfd, joins the thread and then
 * releases the descriptors; open() calls it first, so a reopen starts from nothing.
 */
#include "teral_sim/converter_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/ipv4_address.h"

namespace teral_sim {

namespace {

using Clock = std::chrono::steady_clock;

// Request and reply datagrams both start with five header bytes: byte 1 holds the data length,
// bytes 2 and 3 the request number.
constexpr std::size_t kHeader = 5;
// The reply length is a single byte, so gathered line bytes go out in datagrams of at most 255
// data bytes.
constexpr std::size_t kMaxData = 255;

std::string errnoText(int err) { return std::strerror(err); }

// Where the answer of the request being served goes.
struct ReplyTo {
    // The UDP socket the request came in on, so the reply leaves from the converter address that
    // was asked.
    int socket = -1;
    sockaddr_in peer{};
    std::uint8_t numberHigh = 0, numberLow = 0;
};

}  // namespace

// Splits at the first colon and hands everything after it to parsePort; out is written only when
// both halves parse.
bool parseConverterArg(const std::string& text, ConverterAddress& out, std::string& error) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        error = "конвертер задаётся как АДРЕС:ПОРТ: " + text;
        return false;
    }
    const std::string ip = text.substr(0, colon);
    if (!platform::parseIpv4(ip)) {
        error = "неверный адрес конвертера: " + ip;
        return false;
    }
    // Zero-padded ports are taken as written, as the driver's list takes them.
    const std::string portText = text.substr(colon + 1);
    const auto port = platform::parsePort(portText, platform::LeadingZeros::Decimal);
    if (!port) {
        error = "неверный порт конвертера: " + portText;
        return false;
    }
    out.ip = ip;
    out.port = *port;
    return true;
}

ConverterEndpoint::ConverterEndpoint(std::vector<ConverterAddress> converters, std::chrono::milliseconds gap)
    : converters_(std::move(converters)), gap_(gap) {}

std::string ConverterEndpoint::path() const {
    std::string out;
    for (const auto& c : converters_) out += c.ip + ":" + std::to_string(c.port) + ";";
    return out;
}

bool ConverterEndpoint::open(std::string& error) {
    close();
    int pair[2];
    // Both ends are nonblocking because run() reads wire_ until a read returns nothing, and it
    // must not block there.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        error = "пара сокетов не создаётся: " + errnoText(errno);
        return false;
    }
    line_.reset(pair[0]);
    wire_.reset(pair[1]);
    stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_) {
        error = "eventfd: " + errnoText(errno);
        close();
        return false;
    }
    for (const auto& c : converters_) {
        platform::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const int on = 1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(c.port);
        // Any failing step calls close(), which drops the sockets already bound, so a failed
        // open() holds no descriptors.
        if (!s || ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::inet_pton(AF_INET, c.ip.c_str(), &a.sin_addr) != 1 ||
            ::bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            error = "конвертер " + c.ip + ":" + std::to_string(c.port) + " не открывается: " + errnoText(errno);
            close();
            return false;
        }
        sockets_.push_back(std::move(s));
    }
    try {
        // The thread starts only after every socket exists, because run() builds its poll list
        // from sockets_ once, at its start.
        thread_ = std::thread([this] { run(); });
    } catch (const std::exception& e) {
        error = std::string("поток конвертера не запускается: ") + e.what();
        close();
        return false;
    }
    return true;
}

void ConverterEndpoint::close() noexcept {
    if (thread_.joinable()) {
        // Writing to the eventfd makes poll() in run() return on fds[0]; the join comes before any
        // descriptor is closed, so run() never polls a closed one.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
    sockets_.clear();
    stop_.reset();
    wire_.reset();
    line_.reset();
}

void ConverterEndpoint::run() noexcept {
    std::optional<ReplyTo> replyTo;
    std::vector<std::uint8_t> answer;
    Clock::time_point lastByte{};

    // Sends the gathered bytes as one datagram to the current requester, then clears them; with no
    // requester only the clearing happens. E.g. answer 01 05 02 for request number 0x0007 goes out
    // as 10 03 00 07 10 01 05 02.
    auto flush = [&] {
        if (replyTo && !answer.empty()) {
            std::vector<std::uint8_t> d{0x10, static_cast<std::uint8_t>(answer.size()), replyTo->numberHigh,
                                        replyTo->numberLow, 0x10};
            d.insert(d.end(), answer.begin(), answer.end());
            ::sendto(replyTo->socket, d.data(), d.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&replyTo->peer), sizeof replyTo->peer);
        }
        answer.clear();
    };

    // Index 0 is the stop eventfd, 1 is wire_, 2 onward are the converter sockets; the loop below
    // relies on these positions.
    std::vector<pollfd> fds;
    fds.push_back({stop_.get(), POLLIN, 0});
    fds.push_back({wire_.get(), POLLIN, 0});
    for (const auto& s : sockets_) fds.push_back({s.get(), POLLIN, 0});

    std::array<std::uint8_t, 1024> buf{};
    for (;;) {
        // With nothing gathered poll waits without limit; otherwise it wakes when the gap runs
        // out, e.g. gap 5 ms and last byte 3 ms ago give a timeout of 2.
        int timeout = -1;
        if (!answer.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastByte + gap_ - Clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        for (auto& f : fds) f.revents = 0;
        const int r = ::poll(fds.data(), fds.size(), timeout);
        // Any poll error other than an interruption ends the thread.
        if (r < 0 && errno != EINTR) return;
        if (fds[0].revents) return;

        // POLLHUP is included so the read loop also runs when the simulator's end has closed.
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            for (;;) {
                const ssize_t n = ::read(wire_.get(), buf.data(), buf.size());
                if (n <= 0) break;
                // The socket is still read to empty so the line does not back up.
                if (!replyTo) continue;  // nobody asked: the line's bytes go nowhere
                for (ssize_t i = 0; i < n; ++i) {
                    // A full 255-byte piece is sent before the next byte is taken.
                    if (answer.size() == kMaxData) flush();
                    answer.push_back(buf[static_cast<std::size_t>(i)]);
                }
                // Stamped after each read, so the gap is measured from the latest byte.
                lastByte = Clock::now();
            }
        }
        if (!answer.empty() && Clock::now() >= lastByte + gap_) flush();

        for (std::size_t k = 2; k < fds.size(); ++k) {
            if (!(fds[k].revents & POLLIN)) continue;
            for (;;) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n =
                    ::recvfrom(fds[k].fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 0) break;
                const auto size = static_cast<std::size_t>(n);
                // Drops datagrams shorter than the header, with a high nibble of byte 0 other than
                // 1, or with 2 in the low nibble of byte 4.
                if (size < kHeader || (buf[0] >> 4) != 1 || (buf[4] & 0x0F) == 2) continue;
                // Takes the smaller of the stated length and what arrived: Length 10 in a 12-byte
                // datagram passes 7 bytes.
                const std::size_t data = std::min<std::size_t>(buf[1], size - kHeader);
                // Whatever was gathered for the previous request goes to its sender before this
                // request takes over the reply.
                flush();
                replyTo = ReplyTo{fds[k].fd, from, buf[2], buf[3]};
                std::size_t off = 0;
                // The line end takes far more than a frame; a simulator
                // that stopped reading is given up on after a while.
                for (int tries = 0; off < data && tries < 20; ++tries) {
                    // Partial writes advance off and reset the try count; 20 waits in a row on a
                    // full socket, up to 100 ms each, give up on the rest of the frame.
                    const ssize_t w = ::write(wire_.get(), buf.data() + kHeader + off, data - off);
                    if (w > 0) {
                        off += static_cast<std::size_t>(w);
                        tries = 0;
                    } else if (w < 0 && errno == EAGAIN) {
                        pollfd p{wire_.get(), POLLOUT, 0};
                        ::poll(&p, 1, 100);
                    } else if (!(w < 0 && errno == EINTR)) {
                        break;
                    }
                }
            }
        }
    }
}

}  // namespace teral_sim
