// A transport written in a few dozen lines carries the whole discovery and
// polling of a real session: the line is one end of a socket pair whose
// other end the line simulator holds. Whatever the session needs of a
// transport is in its operations and properties; a new kind of link is one
// more class like this one.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "platform/unique_fd.h"
#include "protocol/comm_teral.h"
#include "protocol/device_requests.h"
#include "protocol/owner_messages.h"
#include "protocol/rs_session.h"
#include "support/session_line.h"
#include "teral_sim/line_endpoint.h"
#include "teral_sim/simulator_thread.h"

namespace {

using namespace std::chrono;

// The transport: a byte stream with no modem lines and no serial settings;
// the far end needs no direction switching. Only the read's total wait of
// the time-out record is kept (the interval is not needed on a socket).
class LoopbackTransport final : public protocol::TCommTeralAbstract {
public:
    // The descriptor is not owned here: close() only clears the flag, and the socket stays open
    // until the test's UniqueFd closes it.
    explicit LoopbackTransport(int fd) : TCommTeralAbstract(nullptr), fd_(fd) {}

    protocol::TransportProperties properties() const noexcept override {
        return {.wholeMessages = false, .switchesDirection = false, .hasModemLines = false, .serialSettings = false};
    }
    // The name is ignored; opening only sets the flag and always succeeds.
    bool open(const std::string&) override { return open_ = true; }
    void close() noexcept override { open_ = false; }
    bool isOpen() const noexcept override { return open_; }
    bool write(std::span<const std::uint8_t> frame, const protocol::LineWaits&) override {
        // Succeeds only when one send takes the whole frame. The socket is non-blocking, so a full
        // buffer fails the write instead of waiting. MSG_NOSIGNAL turns a closed peer into a
        // failed send rather than SIGPIPE.
        return open_ && ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }
    std::size_t readAnswer(std::span<std::uint8_t> into, const protocol::LineWaits& w) override {
        // One deadline covers the whole read: the multiplier times the buffer size plus the
        // constant. For example, a multiplier of 2, a 9-byte buffer and a constant of 300 give 318
        // ms.
        const auto deadline = steady_clock::now() + milliseconds(std::uint64_t{w.ReadTotalTimeoutMultiplier} *
                                                                      into.size() +
                                                                  w.ReadTotalTimeoutConstant);
        std::size_t got = 0;
        // Reads in chunks until the buffer is full. The count returned may be short, and the
        // caller judges whether the answer is complete.
        while (open_ && got < into.size()) {
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            pollfd p[2] = {{fd_, POLLIN, 0}, {cancel_.get(), POLLIN, 0}};
            // Stops when time is up, when poll times out or fails, or when the cancel eventfd is
            // readable. Cancel wins even if answer bytes are waiting too.
            if (left <= 0 || ::poll(p, 2, static_cast<int>(left)) <= 0 || p[1].revents) break;
            const ssize_t n = ::recv(fd_, into.data() + got, into.size() - got, 0);
            // Zero means the peer closed. A negative result, such as EAGAIN on this non-blocking
            // socket, also ends the read.
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }
    // Nothing to switch on a socket, so reporting success is enough.
    bool setTransmit(bool) override { return true; }
    // Drains whatever is queued without waiting, whichever sides were asked for. The loop ends as
    // soon as the non-blocking recv finds nothing.
    bool purge(protocol::PurgeSides) override {
        std::uint8_t stale[64];
        while (::recv(fd_, stale, sizeof stale, MSG_DONTWAIT) > 0) {
        }
        return true;
    }
    std::error_code lastError() const override { return {}; }
    // Makes the eventfd readable, so a poll in readAnswer wakes at once. It stays readable until
    // resetCancel reads it.
    void cancel() noexcept override { [[maybe_unused]] auto n = ::eventfd_write(cancel_.get(), 1); }
    void resetCancel() noexcept override {
        eventfd_t v;
        // Reading zeroes the eventfd counter. Because of EFD_NONBLOCK, it returns at once when no
        // cancel was pending.
        [[maybe_unused]] auto n = ::eventfd_read(cancel_.get(), &v);
    }

private:
    int fd_;
    bool open_ = false;
    platform::UniqueFd cancel_{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
};

// The simulator's end of the pair.
class SocketEndpoint final : public teral_sim::LineEndpoint {
public:
    // The far end belongs to the test's UniqueFd, so open and close have nothing to do.
    explicit SocketEndpoint(int fd) : fd_(fd) {}
    bool open(std::string&) override { return true; }
    void close() noexcept override {}
    int fd() const noexcept override { return fd_; }
    std::string path() const override { return "loopback"; }

private:
    int fd_;
};

TEST(LoopbackTransport, DiscoveryPollingAndAnEventRunOverIt) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    // Declared before the simulator and the session, so both descriptors outlive them and close
    // last.
    const platform::UniqueFd near(pair[0]), far(pair[1]);

    teral_sim::SimConfig config;
    config.devices = {session_line::deviceOfType(2, 4, 159), session_line::deviceOfType(4, 14, 102)};
    std::string error;
    auto sim = teral_sim::SimulatorThread::start(config, std::make_unique<SocketEndpoint>(far.get()), {}, error);
    ASSERT_TRUE(sim) << error;

    const testutil::TempStore dir{"teral-loopback"};
    platform::SettingsStore store(dir.storeFile());
    ASSERT_TRUE(session_line::writeSessionTimings(store));
    protocol::TRSSessionOptions o;
    o.store = &store;
    // Every transport the session asks for wraps the same near end, whatever the exchange type.
    o.makeTransport = [&](protocol::TRSSession&, protocol::TObmenType) {
        return std::make_unique<LoopbackTransport>(near.get());
    };
    session_line::OwnerLog owner(std::chrono::seconds(30));
    // Guards events between the OnNewEvent callback and the checks below.
    std::mutex eventsMutex;
    std::vector<std::vector<std::uint8_t>> events;
    auto session = std::make_unique<protocol::TRSSession>(o);
    session->OnLoopMessage = [&](const protocol::OwnerMessage& m) { owner.add(m); };
    session->OnNewEvent = [&](const common::TStringBytes& e) {
        std::lock_guard lock(eventsMutex);
        events.push_back(e.AsBytes());
    };
    session->loss.FPSearchLostDevices = false;
    session->SetComPort(4);
    ASSERT_TRUE(session->OpenPort());

    session->SearchInBackground(1, 5);
    session->SetWork(true);
    // Both configured devices, at addresses 2 and 4, must be reported found before an event is
    // queued.
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 2));
    ASSERT_TRUE(owner.waitFor(protocol::kReasonDeviceFound, 4));

    teral_sim::ScriptedEvent e;
    e.answerCode = protocol::kAnswerEvent;
    e.eventCode = 17;
    e.zone = 2;
    // The event is held by device 4 until the session polls it. It must then reach the owner and
    // get exactly one receipt.
    ASSERT_TRUE(sim->simulator().queueEvent(4, e));
    ASSERT_TRUE(owner.waitFor(protocol::kReasonNewEvent, 4));
    session->SetWork(false);

    EXPECT_EQ(session->devices.GetDeviceType(2), 4);
    EXPECT_EQ(session->devices.GetDeviceVersion(4), 102);
    EXPECT_EQ(owner.addresses(protocol::kReasonDeviceFound), (std::vector<int>{2, 4}));
    EXPECT_EQ(owner.addresses(protocol::kReasonNewEvent), (std::vector<int>{4}));
    {
        std::lock_guard lock(eventsMutex);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0][3], 17);
    }
    int receipts = 0;
    for (const teral_sim::FrameRecord& r : sim->log().snapshot())
        receipts += r.kind == teral_sim::FrameKind::Rx && r.bytes.size() >= 4 && r.bytes[3] == protocol::kRequestReceipt;
    EXPECT_EQ(receipts, 1);
    // The session is destroyed first so its work on the near socket has ended before the frame log
    // is printed.
    session.reset();
    if (HasFailure()) session_line::printFrames(*sim, "loopback ");
}

}  // namespace
