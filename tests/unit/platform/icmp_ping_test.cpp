// The pinger: address parsing, the ping program's arguments and answers
// (through a stand-in program), and one real ping of 127.0.0.1 by whichever
// backend this machine allows. Nothing outside 127.0.0.0/8 is ever pinged.

#include "platform/icmp_ping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

// The only address the tests ping by default. The concurrent test changes just the last byte, to
// 1, 2 or 3, so each ping stays on loopback.
const Ipv4Address kLoopback{{127, 0, 0, 1}};

// Each case pairs input text with what toString prints for the parsed address, or with nullopt
// when parseDottedIpv4 must refuse it. A refused case only checks that nothing was returned.
TEST(DottedIpv4, ParsesOnlyFourDecimalParts) {
    struct Case {
        const char* text;
        std::optional<std::string> printed;  // nothing: refused
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        // Leading zeros are decimal here and gone once re-printed, so no
        // program downstream reads them as octal.
        {"127.000.000.010", "127.0.0.10"},
        {"", std::nullopt},
        {"localhost", std::nullopt},
        {"127.0.0", std::nullopt},
        {"127.0.0.1.5", std::nullopt},
        {"127.0.0.256", std::nullopt},
        {"127.0.0.0001", std::nullopt},
        {"127..0.1", std::nullopt},
        {" 127.0.0.1", std::nullopt},
        {"127.0.0.1 ", std::nullopt},
        {"127.0.0.1:4001", std::nullopt},
        {"-1.0.0.1", std::nullopt},
        {"+1.0.0.1", std::nullopt},
        {"0x7f.0.0.1", std::nullopt},
        {"127.0.0.1;reboot", std::nullopt},
        {"127.0.0.1\n", std::nullopt},
        {"2130706433", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseDottedIpv4(c.text);
        // ASSERT ends the whole test at the first mismatch, so *parsed and *c.printed below are
        // only read when both are present.
        ASSERT_EQ(parsed.has_value(), c.printed.has_value());
        if (parsed) {
            EXPECT_EQ(toString(*parsed), *c.printed);
        }
    }
}

// A stand-in for the system's ping program: a script written per case.
class PingProgram : public ::testing::Test {
protected:
    // The folder name carries the process id and the test name, so parallel processes and
    // consecutive tests never share a script or args file. remove_all first clears what an earlier
    // run left if it died before TearDown.
    void SetUp() override {
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("icmp_ping_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A program whose body is `body` (sh), with $ARGS_FILE receiving its
    // arguments one a line.
    std::string program(const std::string& body) {
        // Every call writes to the same folder_/ping, so the loop in AnswersBecomeReplies
        // overwrites the previous script before it builds the next pinger.
        const auto path = folder_ / "ping";
        std::ofstream out(path);
        // The first script line records the arguments before body runs, so arguments() shows what
        // the pinger passed even when the body fails or kills its own shell.
        out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << argsFile().string()
            << "'\n"
            << body << "\n";
        out.close();
        // owner_all sets the execute bit, which lets the script be started as a program.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }
    std::filesystem::path argsFile() const { return folder_ / "args"; }
    // Reads the whole args file as one string, one argument per line, so a test compares the full
    // argument list with a single literal.
    std::string arguments() const {
        std::ifstream in(argsFile());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path folder_;
};

TEST_F(PingProgram, GetsAnArgumentListWithTheReprintedAddress) {
    // The script prints the lines of one answered echo and exits 0.
    CommandPinger pinger(program(
        "echo 'PING 127.0.0.10 (127.0.0.10) 32(60) bytes of data.'\n"
        "echo '40 bytes from 127.0.0.10: icmp_seq=1 ttl=64 time=12.7 ms'\n"
        "echo '1 packets transmitted, 1 received, 0% packet loss, time 0ms'\nexit 0"));
    const auto reply = pinger.ping(*parseDottedIpv4("127.000.000.010"), 2500ms);
    EXPECT_TRUE(reply.success) << reply.error;
    // The reported time=12.7 ms becomes 12, so the fraction is cut off, not rounded.
    EXPECT_EQ(reply.timeMs, 12u);
    EXPECT_EQ(reply.error, "");
    // The time-out in whole seconds, rounded up; the address last, after
    // "--", in its plain form.
    EXPECT_EQ(arguments(), "-n\n-c\n1\n-s\n32\n-W\n3\n--\n127.0.0.10\n");
}

// Each case is a script and the reply tryPing must build from its output and exit status. A time
// under a millisecond gives 0. Exit 1 after a loss summary gives kPingTimedOut. stderr text
// becomes the error, with its tab turned into a space. Exit 0 with no time line fails with the
// output as error. A killed shell gives the general failure text.
TEST_F(PingProgram, AnswersBecomeReplies) {
    struct Case {
        const char* name;
        const char* body;
        bool success;
        std::uint32_t timeMs;
        std::string error;
    };
    const Case cases[] = {
        {"below a millisecond", "echo '40 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms'; exit 0",
         true, 0, ""},
        {"old style", "echo '40 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time<1 ms'; exit 0", true, 0, ""},
        {"no reply",
         "echo 'PING 127.0.0.1 (127.0.0.1) 32(60) bytes of data.'\n"
         "echo '1 packets transmitted, 0 received, 100% packet loss, time 0ms'; exit 1",
         false, 0, kPingTimedOut},
        {"error", "echo 'PING 127.0.0.1 (127.0.0.1) 32(60) bytes of data.'\necho 'ping: sendmsg: Network\tis unreachable' >&2; exit 2",
         false, 0, "ping: sendmsg: Network is unreachable"},
        {"success without a time", "echo 'something else'; exit 0", false, 0, "something else"},
        {"killed", "kill -9 $$", false, 0, "ping failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandPinger pinger(program(c.body));
        const auto result = pinger.tryPing(kLoopback, 1000ms);
        // usable stays true even for failed replies because a program ran and answered.
        // MissingProgramLeavesThePingToNoOne shows the opposite.
        EXPECT_TRUE(result.usable);
        EXPECT_EQ(result.reply.success, c.success);
        EXPECT_EQ(result.reply.timeMs, c.timeMs);
        EXPECT_EQ(result.reply.error, c.error);
    }
}

TEST_F(PingProgram, OverstayingProgramIsEndedAtTheTimeOut) {
    // exec swaps the shell for sleep, so the process the pinger started is the one that
    // oversleeps. With a 100 ms limit the reply must be kPingTimedOut.
    CommandPinger pinger(program("exec sleep 60"));
    const auto reply = pinger.ping(kLoopback, 100ms);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.error, kPingTimedOut);
}

// A program that cannot be started makes tryPing unusable. ping then reports kPingNoFacility
// instead of a time-out.
TEST(PingBackends, MissingProgramLeavesThePingToNoOne) {
    CommandPinger pinger("/nonexistent/ping");
    EXPECT_FALSE(pinger.tryPing(kLoopback, 100ms).usable);
    const auto reply = pinger.ping(kLoopback, 100ms);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.error, kPingNoFacility);
}

// Each backend on its own, where this machine allows it.
TEST(PingBackends, EachUsableBackendReachesLoopback) {
    // Wrapping each backend in a lambda lets one loop try all three in turn.
    struct Backend {
        const char* name;
        std::function<BackendReply()> run;
    };
    DatagramIcmpPinger datagram;
    RawIcmpPinger raw;
    CommandPinger command;
    const Backend backends[] = {
        {"datagram", [&] { return datagram.tryPing(kLoopback, 3000ms); }},
        {"raw", [&] { return raw.tryPing(kLoopback, 3000ms); }},
        {"command", [&] { return command.tryPing(kLoopback, 3000ms); }},
    };
    for (const auto& backend : backends) {
        SCOPED_TRACE(backend.name);
        const auto result = backend.run();
        // A backend this machine forbids is only noted, so the test still passes without the
        // needed permissions.
        if (!result.usable) {
            std::cout << "[ NOTE     ] the " << backend.name << " backend cannot run here\n";
            continue;
        }
        EXPECT_TRUE(result.reply.success) << result.reply.error;
        EXPECT_EQ(result.reply.error, "");
    }
}

TEST(PingBackends, SystemPingerReachesLoopback) {
    SystemPinger pinger;
    const auto reply = pinger.ping(kLoopback, 3000ms);
    // An empty lastBackend() after ping means no backend could run. Otherwise it names the one
    // that answered.
    if (pinger.lastBackend().empty()) {
        GTEST_SKIP() << "no ICMP datagram socket (net.ipv4.ping_group_range), no raw socket "
                        "(CAP_NET_RAW) and no ping program on this machine";
    }
    std::cout << "[ NOTE     ] pinged through the " << pinger.lastBackend() << " backend\n";
    EXPECT_TRUE(reply.success) << reply.error;
}

// Concurrent pings on raw sockets each see every reply: each must take its own.
TEST(PingBackends, ConcurrentPingsOfLoopbackAllSucceed) {
    SystemPinger pinger;
    // This first ping only finds out whether any backend runs; its reply is not checked.
    pinger.ping(kLoopback, 3000ms);
    if (pinger.lastBackend().empty()) GTEST_SKIP() << "no ping backend runs on this machine";
    std::vector<PingReply> replies(8);
    {
        // The jthreads join when this block ends, so every slot of replies is written before the
        // checks below.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            // 1 + i % 3 spreads the eight pings over three addresses; for example, i = 5 gives
            // 127.0.0.3.
            const Ipv4Address address{{127, 0, 0, static_cast<std::uint8_t>(1 + i % 3)}};
            // i and address are copied into each lambda. pinger and replies are shared, and each
            // thread writes only its own slot.
            threads.emplace_back([&, i, address] { replies[i] = pinger.ping(address, 3000ms); });
        }
    }
    for (const auto& reply : replies) EXPECT_TRUE(reply.success) << reply.error;
}

}  // namespace
}  // namespace platform
