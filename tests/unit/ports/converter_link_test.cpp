// The Ethernet converter link against converters played by plain UDP
// sockets on loopback addresses: datagram format and numbering, shared
// local sockets, which datagrams end a receive, address lists.

#include "ports/ethernet_com_simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "ports/converter_address.h"
#include "ports/converter_datagram.h"

namespace ports {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A UDP port free on every local address right now.
std::uint16_t freeUdpPort() {
    platform::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    socklen_t len = sizeof a;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

sockaddr_in loopback(const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A converter: a socket bound to its own loopback address and port,
// beside the link's socket on the same port.
class FakeConverter {
public:
    FakeConverter(const char* ip, std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in a = loopback(ip, port);
        bound_ = ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    }
    bool bound() const { return bound_; }

    // The next datagram and where it came from; nothing within 5 s.
    std::optional<Bytes> receive(sockaddr_in* from = nullptr) {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return std::nullopt;
        Bytes buf(512);
        sockaddr_in f{};
        socklen_t len = sizeof f;
        const ssize_t n = ::recvfrom(fd_.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&f), &len);
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        if (from) *from = f;
        return buf;
    }
    void sendTo(const sockaddr_in& to, const Bytes& datagram) {
        ::sendto(fd_.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    platform::UniqueFd fd_;
    bool bound_ = false;
};

Bytes answerDatagram(const Bytes& data, std::uint8_t type = 0x10, std::uint8_t version = 0x10) {
    Bytes d{version, static_cast<std::uint8_t>(data.size()), 0, 1, type};
    d.insert(d.end(), data.begin(), data.end());
    return d;
}

TEST(ConverterDatagramTest, EncodesHeaderAndRefusesOversizedData) {
    const auto d = encodeConverterDatagram(Bytes{0xA1, 0x06}, 0x1234);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (Bytes{0x10, 2, 0x12, 0x34, 0x10, 0xA1, 0x06}));
    EXPECT_TRUE(encodeConverterDatagram(Bytes(255, 1), 0));
    EXPECT_FALSE(encodeConverterDatagram(Bytes(256, 1), 0));
}

TEST(ConverterDatagramTest, ParsesOnlyWhatReallyCame) {
    struct Case {
        const char* what;
        Bytes datagram;
        ConverterDatagramKind kind;
        Bytes data;
    };
    const Case cases[] = {
        {"answer", {0x10, 3, 0, 7, 0x10, 1, 2, 3}, ConverterDatagramKind::Answer, {1, 2, 3}},
        {"length above the datagram", {0x10, 9, 0, 7, 0x10, 1, 2}, ConverterDatagramKind::Answer, {1, 2}},
        {"length below the datagram", {0x10, 1, 0, 7, 0x10, 1, 2}, ConverterDatagramKind::Answer, {1}},
        {"header only", {0x10, 4, 0, 7, 0x10}, ConverterDatagramKind::Answer, {}},
        {"other low nibble of version", {0x1F, 1, 0, 7, 0x13, 5}, ConverterDatagramKind::Answer, {5}},
        {"notice", {0x10, 1, 0, 7, 0x12, 5}, ConverterDatagramKind::Notice, {}},
        {"version 2", {0x20, 1, 0, 7, 0x10, 5}, ConverterDatagramKind::Foreign, {}},
        {"four bytes", {0x10, 1, 0, 7}, ConverterDatagramKind::Short, {}},
        {"nothing", {}, ConverterDatagramKind::Short, {}},
    };
    for (const auto& c : cases) {
        const ConverterDatagram d = parseConverterDatagram(c.datagram);
        EXPECT_EQ(d.kind, c.kind) << c.what;
        EXPECT_EQ(Bytes(d.data.begin(), d.data.end()), c.data) << c.what;
    }
}

TEST(ConverterAddressTest, AcceptsOnlyDottedAddressesAndPorts) {
    struct Case {
        const char* text;
        bool ok;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"127.0.0.2:4001", true, 4001},   {"10.0.0.5:65535", true, 65535}, {"127.0.0.300:4001", false, 0},
        {"127.0.0.2:0", false, 0},        {"127.0.0.2:65536", false, 0},  {"127.0.0.2:40x1", false, 0},
        {"127.0.0.2:", false, 0},         {"127.0.0.2", false, 0},        {"127.0.0:4001", false, 0},
        {"host.example:4001", false, 0},  {"127.0.0.2:-1", false, 0},     {":4001", false, 0},
        {"127.0.0.2:4001:5", false, 0},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto a = parseConverterAddress(c.text, error);
        EXPECT_EQ(a.has_value(), c.ok) << c.text;
        if (a) {
            EXPECT_EQ(a->Port, c.port) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
    std::string error;
    const auto a = parseConverterAddress("1.2.3.4:5", error);
    ASSERT_TRUE(a);
    // Network order: the first number in the lowest byte in memory.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&a->valueIP);
    EXPECT_EQ((Bytes{b[0], b[1], b[2], b[3]}), (Bytes{1, 2, 3, 4}));
}

TEST(ConverterListTest, ShortAndMalformedEntriesAreSkippedTheRestKept) {
    TEthernet_COM_Simulator link;
    std::vector<std::string> logged;
    link.setLogSink([&](const std::string& s) { logged.push_back(s); });
    // "1.2.3.4:5" has 9 characters: too short to be read at all.
    link.LoadAllIPLongFromStr("127.0.0.2:4001;1.2.3.4:5;127.0.0.3:40o1;127.0.0.300:4001;127.0.0.3:4002;");
    EXPECT_EQ(link.GetIPList(), "127.0.0.2:4001;127.0.0.3:4002;");
    EXPECT_EQ(logged.size(), 2u);  // the bad port and the bad address
    ASSERT_EQ(link.Sockets().size(), 2u);
    EXPECT_EQ(link.Addresses()[1].SocketIndex, 1u);
    link.LoadAllIPLongFromStr("127.0.0.4:4001");
    EXPECT_EQ(link.GetIPList(), "127.0.0.4:4001;");
    EXPECT_FALSE(link.IsAllSocketOpen());  // not opened
}

TEST(ConverterListTest, NoConverterMeansNotOpen) {
    TEthernet_COM_Simulator link;
    link.Open();
    EXPECT_FALSE(link.IsAllSocketOpen());
    EXPECT_FALSE(link.Send({1, 2, 3, 4, 5}));
    EXPECT_TRUE(link.Recv().empty());
}

// Two converters on one port behind the link's wildcard socket, and a
// stranger on the same port.
class ConverterLink : public ::testing::Test {
protected:
    void SetUp() override {
        port = freeUdpPort();
        ASSERT_NE(port, 0);
        a = std::make_unique<FakeConverter>("127.0.0.2", port);
        b = std::make_unique<FakeConverter>("127.0.0.3", port);
        stranger = std::make_unique<FakeConverter>("127.0.0.4", port);
        ASSERT_TRUE(a->bound() && b->bound() && stranger->bound());
        ASSERT_TRUE(link.AddStrAddress("127.0.0.2:" + std::to_string(port)));
        ASSERT_TRUE(link.AddStrAddress("127.0.0.3:" + std::to_string(port)));
        link.Open();
        ASSERT_TRUE(link.IsAllSocketOpen());
    }
    // Where the converters answer: the link's socket, seen from them.
    sockaddr_in linkAddress() { return loopback("127.0.0.1", port); }
    // Sends `request`; both converters get it.
    void send(const Bytes& request) {
        EXPECT_TRUE(link.Send(request));
        EXPECT_TRUE(a->receive());
        EXPECT_TRUE(b->receive());
    }

    std::uint16_t port = 0;
    TEthernet_COM_Simulator link;
    std::unique_ptr<FakeConverter> a, b, stranger;
};

TEST_F(ConverterLink, OneSocketTwoDatagramsWithConsecutiveNumbers) {
    EXPECT_EQ(link.Sockets().size(), 1u);
    EXPECT_EQ(link.NextNumber(), 0xFFFF);
    ASSERT_TRUE(link.Send({0x81, 0x06, 0x00, 0x01, 0x00}));
    sockaddr_in fromA{}, fromB{};
    const auto da = a->receive(&fromA);
    const auto db = b->receive(&fromB);
    ASSERT_TRUE(da && db);
    EXPECT_EQ(*da, (Bytes{0x10, 5, 0xFF, 0xFF, 0x10, 0x81, 0x06, 0x00, 0x01, 0x00}));
    EXPECT_EQ(*db, (Bytes{0x10, 5, 0x00, 0x00, 0x10, 0x81, 0x06, 0x00, 0x01, 0x00}));
    // Both left through the one local socket, on the converters' port.
    EXPECT_EQ(ntohs(fromA.sin_port), port);
    EXPECT_EQ(ntohs(fromB.sin_port), port);
    ASSERT_TRUE(link.Send({1, 2, 3, 4, 5}));
    EXPECT_EQ((*a->receive())[3], 1);
    EXPECT_EQ((*b->receive())[3], 2);
}

TEST_F(ConverterLink, AnswerFromAConverterEndsTheReceive) {
    link.SetWaitTime(5000);
    send({1, 2, 3, 4, 5});
    b->sendTo(linkAddress(), answerDatagram({0xA1, 0x06, 0x02}));
    EXPECT_EQ(link.Recv(), (Bytes{0xA1, 0x06, 0x02}));
}

TEST_F(ConverterLink, NoticeShortAndForeignDatagramsDoNotEndTheWait) {
    link.SetWaitTime(5000);
    send({1, 2, 3, 4, 5});
    auto answerLater = std::async(std::launch::async, [&] {
        a->sendTo(linkAddress(), answerDatagram({9, 9}, 0x12));         // a notice
        a->sendTo(linkAddress(), Bytes{0x10, 2, 0, 1});                  // no header
        a->sendTo(linkAddress(), answerDatagram({8, 8}, 0x10, 0x20));   // another version
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        a->sendTo(linkAddress(), answerDatagram({0xA1, 0x07}));
    });
    EXPECT_EQ(link.Recv(), (Bytes{0xA1, 0x07}));
    answerLater.get();
}

TEST_F(ConverterLink, HeaderLongerThanTheDatagramGivesOnlyTheBytesThatCame) {
    link.SetWaitTime(5000);
    send({1, 2, 3, 4, 5});
    a->sendTo(linkAddress(), Bytes{0x10, 200, 0, 1, 0x10, 0xA1, 0x06});
    EXPECT_EQ(link.Recv(), (Bytes{0xA1, 0x06}));
}

TEST_F(ConverterLink, DatagramsWaitingBeforeASendAreDropped) {
    link.SetWaitTime(300);
    a->sendTo(linkAddress(), answerDatagram({0xEE}));
    send({1, 2, 3, 4, 5});
    EXPECT_TRUE(link.Recv().empty());
}

// An answer from an unknown address restarts the wait. The pair of cases
// sits on both sides of the first round's end, with a third of a wait time
// as the margin everywhere (loaded machines wake late): the known answer
// comes 4/3 wait times after the request; alone it is too late, after a
// stranger's answer at 2/3 (a new round that ends at 5/3) it is in time.
TEST_F(ConverterLink, UnknownSenderStartsANewRound) {
    constexpr int kWaitMs = 1500;
    link.SetWaitTime(kWaitMs);
    for (const bool strangerAnswers : {false, true}) {
        send({1, 2, 3, 4, 5});
        auto answers = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs * 2 / 3));
            if (strangerAnswers) stranger->sendTo(linkAddress(), answerDatagram({0x55}));
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs * 2 / 3));
            a->sendTo(linkAddress(), answerDatagram({0xA1, 0x08}));
        });
        const Bytes got = link.Recv();
        answers.get();
        if (strangerAnswers) {
            EXPECT_EQ(got, (Bytes{0xA1, 0x08}));
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST_F(ConverterLink, CancelEndsAWaitAndEveryLaterOneUntilReset) {
    link.SetWaitTime(600000);
    send({1, 2, 3, 4, 5});
    auto cancel = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        link.Cancel();
    });
    EXPECT_TRUE(link.Recv().empty());
    cancel.get();
    EXPECT_TRUE(link.Recv().empty());
    link.ResetCancel();
    link.SetWaitTime(5000);
    send({1, 2, 3, 4, 5});
    a->sendTo(linkAddress(), answerDatagram({0xA1}));
    EXPECT_EQ(link.Recv(), (Bytes{0xA1}));
}

}  // namespace
}  // namespace ports
