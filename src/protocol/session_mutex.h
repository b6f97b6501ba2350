#pragma once
// The lock of a line's shared tables: a plain mutex that refuses to be
// taken twice by one thread. A path that would lock it again while holding
// it is a design fault (it used to be hidden by a recursive mutex); a debug
// build stops there (with the stack, in a sanitizer build) instead of
// deadlocking.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace protocol {

class SessionMutex {
public:
    void lock() {
#ifndef NDEBUG
        if (heldHere()) selfDeadlock();
#endif
        mutex_.lock();
        holder_ = std::this_thread::get_id();
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        holder_ = std::this_thread::get_id();
        return true;
    }
    void unlock() {
        holder_ = std::thread::id();
        mutex_.unlock();
    }
    // True on the thread that holds it.
    bool heldHere() const noexcept { return holder_.load() == std::this_thread::get_id(); }

private:
    [[noreturn]] static void selfDeadlock() noexcept {
        std::fputs("a session lock taken twice by one thread\n", stderr);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        __sanitizer_print_stack_trace();
#endif
        std::abort();
    }

    std::mutex mutex_;
    std::atomic<std::thread::id> holder_{};
};

}  // namespace protocol
