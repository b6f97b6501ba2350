/*
 * Tests ownership of file descriptors and the blocking and reporting of signals. `UniqueFd` is
 * checked for move, reset and release by probing raw descriptors with `fcntl` after each step.
 * `SignalDescriptor` is checked for three things: it blocks the listed signals while it lives, it
 * reports them through `next` or `arrived`, and it puts the mask back on close. `CountedSignals`
 * installs a counting handler for the signal tests. A signal that slips through then raises
 * `handled` instead of killing the process.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/signal_descriptor.h"

namespace {

using platform::SignalDescriptor;
using platform::UniqueFd;

// `F_GETFD` succeeds on any descriptor that is open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// True when `fd` is closed: F_GETFD fails with EBADF.
bool isClosed(int fd) {
    // `errno` is cleared so that the `EBADF` check can only see what this `fcntl` call set.
    errno = 0;
    return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// An eventfd is a real descriptor that needs no file or socket.
int newEventFd() { return ::eventfd(0, EFD_CLOEXEC); }

TEST(UniqueFd, MovingHandsTheDescriptorOverAndClosesWhatTheTargetHeld) {
    const UniqueFd none;
    EXPECT_EQ(none.get(), -1);
    EXPECT_FALSE(none);

    const int first = newEventFd();
    const int second = newEventFd();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    UniqueFd a(first);
    UniqueFd b(std::move(a));
    EXPECT_EQ(a.get(), -1);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), first);
    EXPECT_TRUE(b);
    EXPECT_TRUE(isOpen(first));

    UniqueFd c(second);
    // Move assignment must first close `second`, which `c` held, or that descriptor would leak.
    c = std::move(b);
    EXPECT_TRUE(isClosed(second)) << "the target's own descriptor is closed";
    EXPECT_EQ(c.get(), first);
    EXPECT_EQ(b.get(), -1);
    EXPECT_TRUE(isOpen(first));

    {
        // `last` is the only owner left, so its destructor at the end of the block closes `first`.
        const UniqueFd last(std::move(c));
    }
    EXPECT_TRUE(isClosed(first)) << "the last owner closes it";
}

TEST(UniqueFd, ResetClosesTheOldDescriptorAndKeepsErrno) {
    const int first = newEventFd();
    const int second = newEventFd();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    UniqueFd fd(first);
    fd.reset(second);
    EXPECT_TRUE(isClosed(first));
    EXPECT_EQ(fd.get(), second);

    // `errno` is preset so the test can show that `reset`'s close leaves it as it was.
    errno = ENOENT;
    fd.reset();
    EXPECT_EQ(errno, ENOENT) << "closing must not hide the error being reported";
    EXPECT_TRUE(isClosed(second));
    EXPECT_FALSE(fd);
}

TEST(UniqueFd, ReleaseGivesTheDescriptorUpWithoutClosingIt) {
    const int raw = newEventFd();
    ASSERT_GE(raw, 0);
    {
        UniqueFd fd(raw);
        // After `release` the object holds -1, so its destructor closes nothing and the test
        // closes `raw` itself.
        EXPECT_EQ(fd.release(), raw);
        EXPECT_EQ(fd.get(), -1);
    }
    EXPECT_TRUE(isOpen(raw));
    ::close(raw);
}

// The calling thread's mask.
sigset_t currentMask() {
    sigset_t mask;
    sigemptyset(&mask);
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

// `volatile sig_atomic_t` is the type a signal handler may write.
volatile sig_atomic_t handled = 0;
void countSignal(int) { handled = handled + 1; }

// SIGUSR1 and SIGUSR2 are counted, not fatal, while the object lives.
class CountedSignals {
public:
    // The old actions are saved so the destructor can put them back, and the counter is zeroed for
    // each test.
    CountedSignals() {
        struct sigaction action {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &oldUsr1_);
        ::sigaction(SIGUSR2, &action, &oldUsr2_);
        handled = 0;
    }
    ~CountedSignals() {
        ::sigaction(SIGUSR1, &oldUsr1_, nullptr);
        ::sigaction(SIGUSR2, &oldUsr2_, nullptr);
    }
    CountedSignals(const CountedSignals&) = delete;
    CountedSignals& operator=(const CountedSignals&) = delete;

private:
    struct sigaction oldUsr1_ {};
    struct sigaction oldUsr2_ {};
};

TEST(SignalDescriptor, ReportsWhichSignalCameAndRestoresTheMask) {
    const CountedSignals counted;
    const sigset_t before = currentMask();
    ASSERT_FALSE(sigismember(&before, SIGUSR1));
    ASSERT_FALSE(sigismember(&before, SIGUSR2));
    {
        const SignalDescriptor signals({SIGUSR1, SIGUSR2});
        ASSERT_TRUE(signals.valid()) << signals.error();
        EXPECT_EQ(signals.error(), 0);
        const sigset_t during = currentMask();
        EXPECT_TRUE(sigismember(&during, SIGUSR1));
        EXPECT_TRUE(sigismember(&during, SIGUSR2));

        EXPECT_EQ(signals.next(), 0) << "nothing waits yet";
        for (const int signo : {SIGUSR2, SIGUSR1}) {
            // `pthread_kill` aims the signal at this thread, whose mask blocks it, so it waits for
            // `next` to take it.
            ASSERT_EQ(::pthread_kill(::pthread_self(), signo), 0);
            EXPECT_EQ(signals.next(), signo);
            EXPECT_EQ(signals.next(), 0);
        }
        ::raise(SIGUSR1);
        ::raise(SIGUSR2);
        // Two different signals are waiting here; one call to `arrived` takes both, so the second
        // call finds none.
        EXPECT_TRUE(signals.arrived());
        EXPECT_FALSE(signals.arrived()) << "arrived() takes every waiting signal";

        // Left waiting: the destructor takes it before the mask comes back.
        ::raise(SIGUSR1);
    }
    const sigset_t after = currentMask();
    EXPECT_FALSE(sigismember(&after, SIGUSR1));
    EXPECT_FALSE(sigismember(&after, SIGUSR2));
    // A count of 0 shows that the destructor consumed the waiting `SIGUSR1` before unblocking it.
    EXPECT_EQ(handled, 0) << "a signal that waited struck when the mask came back";
}

TEST(SignalDescriptor, BlockedOnlySignalsAreNotReportedAndKeepBlockedLeavesTheMask) {
    const CountedSignals counted;
    const sigset_t before = currentMask();
    {
        // `SIGUSR1` is reported, `SIGUSR2` is only blocked, and `KeepBlocked` leaves both blocked
        // after the descriptor ends.
        const SignalDescriptor signals({SIGUSR1}, {SIGUSR2}, SignalDescriptor::OnClose::KeepBlocked);
        ASSERT_TRUE(signals.valid()) << signals.error();
        ::raise(SIGUSR2);
        EXPECT_EQ(signals.next(), 0) << "SIGUSR2 is blocked, not reported";
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        EXPECT_TRUE(sigismember(&pending, SIGUSR2));
        // Taken here so that it cannot strike when the mask is restored.
        sigset_t usr2;
        sigemptyset(&usr2);
        sigaddset(&usr2, SIGUSR2);
        // A zero timeout makes `sigtimedwait` return at once instead of waiting.
        const timespec now{};
        EXPECT_EQ(::sigtimedwait(&usr2, nullptr, &now), SIGUSR2);
    }
    const sigset_t after = currentMask();
    EXPECT_TRUE(sigismember(&after, SIGUSR1));
    EXPECT_TRUE(sigismember(&after, SIGUSR2));
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    EXPECT_EQ(handled, 0);
}

}  // namespace
