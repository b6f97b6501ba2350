#pragma once
// Signals as a descriptor the caller's loop reads (or polls), so that no
// work is done in a signal handler. Made before any thread starts: every
// thread inherits the mask and the signals wait in the descriptor.
//
// The constructor blocks `delivered` and `blockedOnly` in the calling
// thread and opens a non-blocking descriptor that reports `delivered`.
// `blockedOnly` is for a signal that must neither kill nor be reported:
// SIGPIPE blocked makes a write to a closed pipe a write error, not a death.
//
// When the descriptor goes, the signals still waiting in it are taken and,
// with OnClose::RestoreMask, the old mask comes back. A service that runs
// until the process ends keeps its signals blocked instead: a late SIGTERM
// then never cuts its orderly exit short.

#include <signal.h>

#include <initializer_list>

#include "platform/unique_fd.h"

namespace platform {

class SignalDescriptor {
public:
    enum class OnClose { RestoreMask, KeepBlocked };

    explicit SignalDescriptor(std::initializer_list<int> delivered, std::initializer_list<int> blockedOnly = {},
                              OnClose onClose = OnClose::RestoreMask);
    ~SignalDescriptor();
    SignalDescriptor(const SignalDescriptor&) = delete;
    SignalDescriptor& operator=(const SignalDescriptor&) = delete;

    bool valid() const noexcept { return static_cast<bool>(fd_); }
    // Why the descriptor could not be made (an errno value); 0 when valid.
    int error() const noexcept { return error_; }
    // Readable while a signal waits; for poll().
    int fd() const noexcept { return fd_.get(); }

    // Takes one waiting signal and returns its number; 0 when none waits.
    int next() const noexcept;
    // True when any signal came since the last call; takes all that wait.
    bool arrived() const noexcept;

private:
    UniqueFd fd_;
    int error_ = 0;
    OnClose onClose_;
    sigset_t old_{};
};

}  // namespace platform
