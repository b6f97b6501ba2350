#include "protocol/owner_channel.h"

namespace protocol {

namespace {

void runGuarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        // An owner's handler must not take the line's thread down with it.
    }
}

}  // namespace

bool OwnerChannel::send(std::function<void()> fn) {
    if (closed()) return false;
    if (!main_) {
        runGuarded(fn);
        return true;
    }
    return main_->invokeAndWait([&fn] { runGuarded(fn); }, stop_.get_token());
}

bool OwnerChannel::post(std::function<void()> fn) {
    if (closed()) return false;
    if (!main_) {
        runGuarded(fn);
        return true;
    }
    // The channel may close before the loop gets to it: then it is dropped.
    main_->post([token = stop_.get_token(), fn = std::move(fn)] {
        if (!token.stop_requested()) runGuarded(fn);
    });
    return true;
}

}  // namespace protocol
