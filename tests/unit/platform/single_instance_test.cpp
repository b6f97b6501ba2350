/*
 * Tests that only one instance runs per folder and that a later one can signal it. The first
 * `acquire` on a folder creates the folder and becomes primary. A later `acquire` on that folder
 * reports `AlreadyRunning` and gets the same socket name. Its `sendShow` reaches the primary's
 * callback over a Unix stream socket. The lock is released when the primary object goes away.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <future>

#include "support/temp_dir.h"

namespace {

using platform::SingleInstance;

TEST(SingleInstance, SecondAcquireOnTheSameFolderIsRefusedUntilTheFirstEnds) {
    testutil::TempDir dir;
    const auto base = dir.path() / "FieldGate";
    std::error_code ec;
    {
        SingleInstance first = SingleInstance::acquire(base, "x.lock", {}, ec);
        ASSERT_TRUE(first.primary()) << ec.message();
        EXPECT_TRUE(std::filesystem::is_directory(base));

        // The refusal is a normal outcome and not an error, so `ec` is expected to be clear.
        SingleInstance second = SingleInstance::acquire(base, "x.lock", {}, ec);
        EXPECT_EQ(second.outcome(), SingleInstance::Outcome::AlreadyRunning);
        EXPECT_FALSE(ec);

        // Another folder is another instance.
        SingleInstance other = SingleInstance::acquire(dir.path() / "Other", "x.lock", {}, ec);
        EXPECT_TRUE(other.primary());
    }
    // `first`, `second` and `other` are destroyed at the closing brace, so the lock on `base` is
    // free again.
    SingleInstance again = SingleInstance::acquire(base, "x.lock", {}, ec);
    EXPECT_TRUE(again.primary()) << "the lock must go with its holder";
}

TEST(SingleInstance, ShowReachesTheRunningInstanceOnly) {
    testutil::TempDir dir;
    std::error_code ec;
    std::promise<void> shown;
    std::atomic<int> shows{0};
    SingleInstance first = SingleInstance::acquire(
        dir.path(), "x.lock",
        [&] {
            // Only the first call sets the promise, because a `std::promise` can be set only once;
            // `shows` still counts every call.
            if (shows.fetch_add(1) == 0) shown.set_value();
        },
        ec);
    ASSERT_TRUE(first.primary()) << ec.message();

    SingleInstance second = SingleInstance::acquire(dir.path(), "x.lock", {}, ec);
    ASSERT_EQ(second.outcome(), SingleInstance::Outcome::AlreadyRunning);
    EXPECT_EQ(second.socketName(), first.socketName());
    EXPECT_TRUE(second.sendShow());
    EXPECT_EQ(shown.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // Anything but "SHOW" is ignored and not acknowledged.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = first.socketName();
    // `addr{}` leaves `sun_path[0]` zero, so the name goes into the Linux abstract namespace. The
    // length counts that leading zero byte and no terminator: for a 10-character name it is
    // `offsetof(sun_path) + 11`.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::send(fd, "HIDE\n", 5, MSG_NOSIGNAL), 5);
    char buf[8];
    // A `recv` result of 0 means the primary closed the connection without writing anything.
    EXPECT_EQ(::recv(fd, buf, sizeof buf, 0), 0) << "closed without an answer";
    ::close(fd);
    EXPECT_EQ(shows.load(), 1);
}

TEST(SingleInstance, ShowWithoutARunningInstanceFails) {
    testutil::TempDir dir;
    std::error_code ec;
    {
        SingleInstance first = SingleInstance::acquire(dir.path(), "x.lock", {}, ec);
        ASSERT_TRUE(first.primary());
        SingleInstance second = SingleInstance::acquire(dir.path(), "x.lock", {}, ec);
        ASSERT_FALSE(second.primary());
        // Move-assigning an empty object ends the primary, so `sendShow` finds nobody listening
        // and has to give up within its 500 limit.
        first = SingleInstance();  // the running one ends
        EXPECT_FALSE(second.sendShow(500));
    }
}

TEST(SingleInstance, AFolderThatCannotBeMadeFails) {
    testutil::TempDir dir;
    testutil::writeFile(dir.path() / "file", "x");
    std::error_code ec;
    // A directory can't be created under a regular file, so `acquire` reports `Failed` and sets
    // `ec`.
    SingleInstance inst = SingleInstance::acquire(dir.path() / "file" / "sub", "x.lock", {}, ec);
    EXPECT_EQ(inst.outcome(), SingleInstance::Outcome::Failed);
    EXPECT_TRUE(ec);
}

}  // namespace
