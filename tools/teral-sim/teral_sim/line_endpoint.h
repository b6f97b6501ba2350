#pragma once
// The simulator's side of the line: a file descriptor to read requests
// from and write answers to, which can be closed and opened again.
//
// PtyEndpoint makes a new pseudo-terminal pair on every open(): the
// simulator holds the master side, the program under test opens the slave
// path (or a symlink to it). The line is set to raw mode through a slave
// descriptor opened only for that. No slave descriptor is kept: a kept one
// would keep the exclusive-use flag (TIOCEXCL) of the program under test
// alive after it closes, and an unprivileged program could never open the
// line again. The price is that the master reports a hang-up (POLLHUP, EIO
// on read) while nobody has the slave open; the simulator's loop treats
// that as an idle line. close() drops the master and removes the symlink:
// the program under test then gets EIO on its descriptor, as when a USB
// adapter is pulled; the next open() makes a new pair and points the
// symlink at it.
//
// SerialEndpoint opens a given serial device (raw, 8N1, exclusive) at a
// standard baud rate.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/unique_fd.h"

namespace teral_sim {

class LineEndpoint {
public:
    virtual ~LineEndpoint() = default;
    // False and a Russian error text when the line cannot be opened.
    virtual bool open(std::string& error) = 0;
    virtual void close() noexcept = 0;
    // Non-blocking descriptor, -1 while closed.
    virtual int fd() const noexcept = 0;
    // The path the program under test opens (symlink, slave or device).
    virtual std::string path() const = 0;
    // True when a hang-up only means that nobody has the other side open
    // (a pty): the line stays, the simulator waits. Otherwise a hang-up
    // means the device is gone and the line is opened again.
    virtual bool idleWhenHungUp() const noexcept { return false; }
};

class PtyEndpoint final : public LineEndpoint {
public:
    // `link`: when not empty, a symlink made (atomically replaced) at that
    // path on every open.
    explicit PtyEndpoint(std::filesystem::path link = {});
    ~PtyEndpoint() override { close(); }

    bool open(std::string& error) override;
    void close() noexcept override;
    int fd() const noexcept override { return master_.get(); }
    std::string path() const override;
    bool idleWhenHungUp() const noexcept override { return true; }
    // The slave device of the current pair (empty while closed).
    std::string slavePath() const { return slavePath_; }

private:
    std::filesystem::path link_;
    platform::UniqueFd master_;
    std::string slavePath_;
};

class SerialEndpoint final : public LineEndpoint {
public:
    SerialEndpoint(std::filesystem::path device, std::uint32_t baud);
    ~SerialEndpoint() override { close(); }

    bool open(std::string& error) override;
    void close() noexcept override { fd_.reset(); }
    int fd() const noexcept override { return fd_.get(); }
    std::string path() const override { return device_.string(); }

private:
    std::filesystem::path device_;
    std::uint32_t baud_;
    platform::UniqueFd fd_;
};

// Raw mode, 8 data bits, no parity, one stop bit, receiver on, no modem
// control; false and errno when the descriptor is no terminal.
bool makeRaw(int fd) noexcept;

}  // namespace teral_sim
