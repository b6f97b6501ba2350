#include "platform/signal_descriptor.h"

#include <pthread.h>
#include <sys/signalfd.h>

#include <cerrno>

namespace platform {

SignalDescriptor::SignalDescriptor(std::initializer_list<int> delivered, std::initializer_list<int> blockedOnly,
                                   OnClose onClose)
    : onClose_(onClose) {
    sigset_t reported;
    sigemptyset(&reported);
    for (const int signo : delivered) sigaddset(&reported, signo);
    sigset_t blocked = reported;
    for (const int signo : blockedOnly) sigaddset(&blocked, signo);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old_);
    fd_.reset(::signalfd(-1, &reported, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd_) error_ = errno;
}

SignalDescriptor::~SignalDescriptor() {
    if (fd_) {
        // A second signal that came after the one that ended the run
        // (Ctrl-C and a SIGTERM from a script) would otherwise strike when
        // the mask is restored and kill the finished program.
        arrived();
        fd_.reset();
    }
    if (onClose_ == OnClose::RestoreMask) ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

int SignalDescriptor::next() const noexcept {
    if (!fd_) return 0;
    signalfd_siginfo info{};
    if (::read(fd_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

bool SignalDescriptor::arrived() const noexcept {
    bool any = false;
    while (next() != 0) any = true;
    return any;
}

}  // namespace platform
