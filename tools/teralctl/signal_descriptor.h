#pragma once
// SIGINT and SIGTERM as a descriptor the caller's loop reads (or polls), so
// that no work is done in a signal handler. Made before any thread starts:
// every thread inherits the mask and the signals wait in the descriptor.
// SIGPIPE is blocked too, so a closed standard output is a write error, not
// a death. The old mask comes back on destruction, after the signals
// still waiting were taken.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace teralctl {

class SignalDescriptor {
public:
    SignalDescriptor() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
        sigdelset(&set, SIGPIPE);
        fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    ~SignalDescriptor() {
        if (fd_ >= 0) {
            // A second signal that came after the one that ended the run
            // (Ctrl-C and a SIGTERM from a script) would otherwise strike
            // when the mask is restored and kill the finished program.
            arrived();
            ::close(fd_);
        }
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SignalDescriptor(const SignalDescriptor&) = delete;
    SignalDescriptor& operator=(const SignalDescriptor&) = delete;

    bool valid() const noexcept { return fd_ >= 0; }
    // Readable while a signal waits; for poll().
    int fd() const noexcept { return fd_; }
    // True when SIGINT or SIGTERM came since the last call.
    bool arrived() const noexcept {
        signalfd_siginfo info{};
        bool any = false;
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
        return any;
    }

private:
    int fd_ = -1;
    sigset_t old_{};
};

}  // namespace teralctl
