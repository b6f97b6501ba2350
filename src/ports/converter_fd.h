#pragma once
// An owned file descriptor (a socket or an eventfd of the converter link
// and the free port).

#include <unistd.h>

#include <utility>

namespace ports {

class ConverterFd {
public:
    ConverterFd() noexcept = default;
    explicit ConverterFd(int fd) noexcept : fd_(fd) {}
    ConverterFd(ConverterFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    ConverterFd& operator=(ConverterFd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    ConverterFd(const ConverterFd&) = delete;
    ConverterFd& operator=(const ConverterFd&) = delete;
    ~ConverterFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace ports
