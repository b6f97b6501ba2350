#pragma once
// One running instance per folder: an exclusive flock on a lock file in that
// folder, plus a unix-domain socket on which the running instance accepts
// "SHOW" (the window program raises its window; the headless program only
// notes it).
//
// The lock belongs to the open file description, so the kernel drops it when
// the holder dies however it dies: a crashed driver never blocks the next
// start. The socket lives in the abstract namespace under a name derived from
// the lock file's canonical path, so nothing is left on disk and the length
// of the folder's path does not matter.
//
// The listener runs on a thread of its own and calls `onShow` there; the
// owner posts it on to its main thread. Destroying the object stops the
// listener, closes the socket and releases the lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "platform/unique_fd.h"

namespace platform {

class SingleInstance {
public:
    enum class Outcome {
        Primary,         // the lock is ours; the listener runs
        AlreadyRunning,  // another process holds the lock
        Failed,          // the folder or the lock file could not be made (ec set)
    };

    using ShowHandler = std::function<void()>;

    // What the running instance answered a "SHOW": it shows a window, or it
    // has none to show (the headless driver), or nothing came back.
    enum class ShowReply { None, Shown, NoWindow };

    SingleInstance() noexcept;
    SingleInstance(SingleInstance&&) noexcept;
    SingleInstance& operator=(SingleInstance&&) noexcept;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

    // Creates `folder` when missing and tries to lock `folder`/`lockName`
    // without waiting. As primary, starts the "SHOW" listener (a listener
    // that cannot start leaves the instance primary, with ec set).
    // `hasWindow` says which answer a "SHOW" gets.
    static SingleInstance acquire(const std::filesystem::path& folder, const std::string& lockName,
                                  ShowHandler onShow, std::error_code& ec, bool hasWindow = false);

    Outcome outcome() const noexcept { return outcome_; }
    bool primary() const noexcept { return outcome_ == Outcome::Primary; }

    // As a second instance: asks the running one to show itself. True when
    // it acknowledged within `timeoutMs`.
    bool sendShow(int timeoutMs = 2000) const { return askShow(timeoutMs) != ShowReply::None; }
    ShowReply askShow(int timeoutMs = 2000) const;

    // The socket name the running instance listens on (without the leading
    // zero byte of the abstract namespace).
    const std::string& socketName() const noexcept { return socketName_; }
    // The socket name for a lock file path (for tests and for sendShow()).
    static std::string socketNameFor(const std::filesystem::path& lockFile);

private:
    class Listener;

    Outcome outcome_ = Outcome::Failed;
    UniqueFd lockFd_;
    std::string socketName_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace platform
