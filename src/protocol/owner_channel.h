#pragma once
// How a session's threads reach its owner, whose handlers run on the main
// thread.
//
// send() runs a function on the main thread and waits for it; post() queues
// it. close() ends the channel for good: a send still waiting returns false
// at once without its function having run, and every later send or post
// returns false at once. A session closes its channel before it stops its
// threads, so a thread blocked in send() can never keep the destructor (on
// the main thread) waiting for it.
//
// Without a main thread (tools, some tests) functions run on the caller.

#include <functional>
#include <mutex>
#include <stop_token>

#include "platform/main_thread.h"

namespace protocol {

class OwnerChannel {
public:
    explicit OwnerChannel(platform::IMainThread* mainThread = nullptr) : main_(mainThread) {}
    OwnerChannel(const OwnerChannel&) = delete;
    OwnerChannel& operator=(const OwnerChannel&) = delete;

    // True when fn ran (its exceptions are caught and count as ran).
    bool send(std::function<void()> fn);
    // True when fn was queued (or, without a main thread, ran).
    bool post(std::function<void()> fn);

    void close() noexcept { stop_.request_stop(); }
    bool closed() const noexcept { return stop_.stop_requested(); }
    std::stop_token token() const noexcept { return stop_.get_token(); }

    platform::IMainThread* mainThread() const noexcept { return main_; }

private:
    platform::IMainThread* main_;
    std::stop_source stop_;
};

}  // namespace protocol
