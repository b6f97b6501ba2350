#pragma once
// SignalWatcher: reads SIGTERM/SIGINT/SIGHUP from a signal descriptor on a
// thread of its own and hands each to the main loop, so that no work is
// done in a signal handler. Both driver programs use it: SIGHUP is the
// reload ("Перезагрузить драйвер"), SIGTERM and SIGINT are "Выход".
//
// The callbacks run on the main thread (posted). The descriptor and the
// loop outlive the watcher; destroying it stops and joins its thread.

#include <functional>
#include <thread>

#include "platform/main_thread.h"
#include "platform/signal_descriptor.h"
#include "platform/unique_fd.h"

namespace driver {

class SignalWatcher {
public:
    SignalWatcher(const platform::SignalDescriptor& descriptor, platform::IMainThread& main,
                  std::function<void()> onReload, std::function<void()> onExit);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // False when the descriptor or the watcher's wake-up could not be made:
    // no signal would be heard.
    bool ok() const noexcept { return signals_.valid() && wake_; }

private:
    void run() noexcept;

    const platform::SignalDescriptor& signals_;
    platform::IMainThread& main_;
    std::function<void()> onReload_;
    std::function<void()> onExit_;
    platform::UniqueFd wake_;
    std::thread thread_;
};

}  // namespace driver
