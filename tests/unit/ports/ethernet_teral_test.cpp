// The Ethernet transport: its configuration from the port's settings, the
// serial operations mapped onto whole datagrams, the converter wait, and
// the choice of transport by WORKTYPE.

#include "ports/ethernet_teral.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "platform/unique_fd.h"
#include "protocol/rs_session.h"
#include "protocol/session_settings.h"
#include "support/temp_store.h"

namespace ports {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The owner the transport is built with reports COM port 7, which is why every converter setting
// in these tests is written under portKey(7).
struct Owner : protocol::TransportOwner {
    int OwnerComPort() const override { return 7; }
};

// Builds the key of one port's settings: the line settings key, then "\PORT" and the number. For
// example, portKey(7) ends in "\PORT7", and the converter list lives one level below it under
// "\ETHERNETIP".
std::string portKey(int n) { return std::string(protocol::kLineSettingsKey) + "\\PORT" + std::to_string(n); }

class EthernetTransport : public ::testing::Test {
protected:
    // Each test gets a store file of its own from the temporary directory, so a value written by
    // one test can never reach another.
    void SetUp() override { store = std::make_unique<platform::SettingsStore>(tmp.storeFile()); }
    // The transport reads its converter list and its wait time when it is opened, so every test
    // writes the settings first and only then calls open.
    bool open(TEthernetTeral& t) {
        return t.open("COM7");
    }

    // tmp is declared before store, so the store object is destroyed before the temporary
    // directory that holds its file.
    const testutil::TempStore tmp{"teral-eth"};
    std::unique_ptr<platform::SettingsStore> store;
    Owner owner;
};

TEST_F(EthernetTransport, ConverterWaitIsTheReadConstantPlusEthWaitTime) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> ethWaitTime;
        bool asText;
        // lan is the converter wait expected from the settings: it must show both in FLanTimeOut
        // and in the wait the converter object was given.
        std::uint32_t lan;
    };
    // A missing value gives 500 and a stored DWORD is taken as it is, 0 included. A DWORD with its
    // top bit set, which is negative when read as signed, also falls back to 500. So does a
    // string, even one holding a valid number.
    const Case cases[] = {
        {"missing", std::nullopt, false, 500},
        {"set", 120, false, 120},
        {"zero", 0, false, 0},
        {"negative where it is edited", 0x80000000u, false, 500},
        {"text", 120, true, 500},
    };
    // One valid converter is enough for the open to succeed, and the wait time is read during that
    // open.
    ASSERT_TRUE(store->writeString(portKey(7) + "\\ETHERNETIP", "a", "127.0.0.2:4001"));
    for (const auto& c : cases) {
        // The value is deleted before each case, so a value left by the previous case cannot be
        // read as this case's setting.
        store->deleteValue(portKey(7), "ETHWAITTIME");
        if (c.ethWaitTime) {
            if (c.asText) {
                ASSERT_TRUE(store->writeString(portKey(7), "ETHWAITTIME", std::to_string(*c.ethWaitTime)));
            } else {
                ASSERT_TRUE(store->writeDword(portKey(7), "ETHWAITTIME", *c.ethWaitTime));
            }
        }
        TEthernetTeral t(&owner, *store);
        // The result is not checked here: what this case needs is the wait time that the open
        // loads.
        open(t);
        EXPECT_EQ(t.FLanTimeOut, c.lan) << c.what;
        EXPECT_EQ(t.ECS.GetWaitTime(), c.lan) << c.what;
        // An answer is waited for the read constant plus the converter's
        // share (cancelled here: nobody answers).
        protocol::LineWaits waits;
        waits.ReadTotalTimeoutConstant = 300;
        // After cancel the read gives up at once with 0 bytes, so the test does not block. The
        // wait it would have used is still visible afterwards: for "set", 300 + 120 = 420, and for
        // "missing", 300 + 500 = 800.
        t.cancel();
        std::uint8_t head[6];
        EXPECT_EQ(t.readAnswer(head, waits), 0u);
        EXPECT_EQ(t.ECS.GetWaitTime(), 300 + c.lan) << c.what;
    }
}

// Only string values holding a valid IPv4 address and a numeric port become converters. The DWORD,
// the port "40a1" and the octet 256 are dropped, and the entry under PORT8 belongs to another
// port. That leaves two converters.
TEST_F(EthernetTransport, EveryStringUnderEthernetIpIsAConverter) {
    const std::string list = portKey(7) + "\\ETHERNETIP";
    ASSERT_TRUE(store->writeString(list, "first", "127.0.0.2:4001"));
    ASSERT_TRUE(store->writeDword(list, "number", 5));
    ASSERT_TRUE(store->writeString(list, "bad port", "127.0.0.3:40a1"));
    ASSERT_TRUE(store->writeString(list, "bad address", "127.0.0.256:4001"));
    ASSERT_TRUE(store->writeString(list, "second", "127.0.0.3:4002"));
    ASSERT_TRUE(store->writeString(portKey(8) + "\\ETHERNETIP", "other port", "127.0.0.9:4009"));
    TEthernetTeral t(&owner, *store);
    std::vector<std::string> logged;
    // The sink collects one line per accepted converter, and the check below expects exactly two.
    t.setLogSink([&](const std::string& s) { logged.push_back(s); });
    EXPECT_FALSE(t.isOpen());
    ASSERT_TRUE(open(t)) << t.lastError().message();
    EXPECT_TRUE(t.isOpen());
    // The list keeps the order in which the entries were read, and each "address:port" is followed
    // by ';', the last one included.
    EXPECT_EQ(t.ECS.GetIPList(), "127.0.0.2:4001;127.0.0.3:4002;");
    EXPECT_EQ(logged.size(), 2u);
    // Opening again reads the list again (nothing twice).
    ASSERT_TRUE(open(t));
    EXPECT_EQ(t.ECS.GetIPList(), "127.0.0.2:4001;127.0.0.3:4002;");
    t.close();
    EXPECT_FALSE(t.isOpen());
}

// Without an ETHERNETIP key there is no converter to talk to. The open fails, the port stays
// closed, and lastError holds the reason.
TEST_F(EthernetTransport, NoConverterLeavesThePortClosed) {
    TEthernetTeral t(&owner, *store);
    EXPECT_FALSE(open(t));
    EXPECT_FALSE(t.isOpen());
    EXPECT_TRUE(t.lastError());
}

TEST_F(EthernetTransport, WritesLeaveAsOneDatagramAndReadsComeFromTheAnswer) {
    // A converter on 127.0.0.2 and a free port for it.
    platform::UniqueFd conv(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // SO_REUSEADDR lets the test bind again at once, even while an earlier run's address is still
    // held by the system.
    const int on = 1;
    ::setsockopt(conv.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    // sin_port is still 0 from the value-initialisation, so the system picks a free port.
    // getsockname reads that port back, and it is then stored as the converter's address.
    ASSERT_EQ(::bind(conv.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(conv.get(), reinterpret_cast<sockaddr*>(&a), &len);
    // The port comes back in network byte order; ntohs turns it into the number that is written to
    // the store.
    const std::uint16_t port = ntohs(a.sin_port);
    ASSERT_TRUE(store->writeString(portKey(7) + "\\ETHERNETIP", "c", "127.0.0.2:" + std::to_string(port)));
    // A long converter wait, so the first read below has time to receive the answer the test
    // sends.
    ASSERT_TRUE(store->writeDword(portKey(7), "ETHWAITTIME", 5000));

    TEthernetTeral t(&owner, *store);
    ASSERT_TRUE(open(t)) << t.lastError().message();
    // wholeMessages is true, so every write leaves as one datagram and every read is served from
    // one received datagram.
    EXPECT_EQ(t.properties().wholeMessages, true);
    const protocol::LineWaits waits{};
    const std::uint8_t frame[] = {0x85, 0x06, 0x00, 0x01, 0x00, 0x7A};
    // An empty frame is refused. The first datagram the converter gets must be the 11-byte one
    // checked below, so nothing was sent for it.
    EXPECT_FALSE(t.write(std::span(frame, 0), waits));
    ASSERT_TRUE(t.write(frame, waits));

    Bytes got(300);
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    pollfd p{conv.get(), POLLIN, 0};
    // The test waits up to 5000 ms for the datagram instead of blocking in recvfrom without limit.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    const ssize_t r = ::recvfrom(conv.get(), got.data(), got.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // 11 = a 5-byte prefix + the 6-byte frame.
    ASSERT_EQ(r, 11);
    got.resize(11);
    // The prefix is {0x10, 6, 0xFF, 0xFF, 0x10}. Its second byte is the length of the frame that
    // follows, 6 here.
    EXPECT_EQ(got, (Bytes{0x10, 6, 0xFF, 0xFF, 0x10, 0x85, 0x06, 0x00, 0x01, 0x00, 0x7A}));

    // The answer is laid out the same way: a 5-byte prefix whose second byte, 8, counts the 13 - 5
    // = 8 bytes after it.
    const Bytes answer{0x10, 8, 0, 0, 0x10, 0x05, 0x07, 0x02, 0x00, 0x01, 0x00, 0x33, 0x44};
    ::sendto(conv.get(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    // The first read waits for the answer; the next ones take it apart and
    // never wait for another.
    std::uint8_t buf[16] = {};
    // This read receives the datagram, drops its 5-byte prefix and hands out the first 6 of its 8
    // payload bytes.
    EXPECT_EQ(t.readAnswer(std::span(buf, 6), waits), 6u);
    EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0x05, 0x07, 0x02, 0x00, 0x01, 0x00}));
    // The next read asks for 5 bytes but only 8 - 6 = 2 remain. The one after gets 0, and it does
    // not wait for another datagram.
    EXPECT_EQ(t.readAnswer(std::span(buf, 5), waits), 2u);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0x33, 0x44}));
    EXPECT_EQ(t.readAnswer(std::span(buf, 5), waits), 0u);

    // The whole exchange ran without a single line error being counted.
    EXPECT_EQ(t.takeLineErrors(), 0u);
}

// Only the exact text "ObmenEthernet" chooses Ethernet. A missing value, other text or the same
// word in lower case all give the serial exchange.
TEST_F(EthernetTransport, WorkTypeChoosesTheTransport) {
    struct Case {
        const char* what;
        std::optional<std::string> workType;
        protocol::TObmenType expected;
    };
    const Case cases[] = {
        {"missing", std::nullopt, protocol::TObmenType::ObmenComPort},
        {"serial", "ObmenComPort", protocol::TObmenType::ObmenComPort},
        {"other text", "Ethernet", protocol::TObmenType::ObmenComPort},
        {"other case", "obmenethernet", protocol::TObmenType::ObmenComPort},
        {"ethernet", "ObmenEthernet", protocol::TObmenType::ObmenEthernet},
    };
    for (const auto& c : cases) {
        // The value is deleted first, so that the "missing" case really finds no WORKTYPE.
        store->deleteValue(portKey(3), "WORKTYPE");
        if (c.workType) {
            ASSERT_TRUE(store->writeString(portKey(3), "WORKTYPE", *c.workType));
        }
        EXPECT_EQ(protocol::readPortWorkType(*store, 3), c.expected) << c.what;
    }

    protocol::TRSSessionOptions o;
    o.store = store.get();
    protocol::TRSSession session(o);
    // The factory gives no transport for the serial type. For the Ethernet type it gives a
    // TEthernetTeral.
    EXPECT_EQ(makeTeralTransport(session, protocol::TObmenType::ObmenComPort), nullptr);
    const auto t = makeTeralTransport(session, protocol::TObmenType::ObmenEthernet);
    EXPECT_NE(dynamic_cast<TEthernetTeral*>(t.get()), nullptr);
}

// SetComPort reads the port's WORKTYPE and asks makeTransport for a transport. Port 5 is set to
// Ethernet and gets the converter transport. Port 6 has no WORKTYPE, so it falls back to serial,
// and FCommTeral is then no TEthernetTeral.
TEST_F(EthernetTransport, SessionOnAnEthernetPortGetsTheConverterTransport) {
    ASSERT_TRUE(store->writeString(portKey(5), "WORKTYPE", "ObmenEthernet"));
    protocol::TRSSessionOptions o;
    o.store = store.get();
    o.makeTransport = makeTeralTransport;
    protocol::TRSSession session(o);
    session.SetComPort(5);
    EXPECT_EQ(session.WorkType(), protocol::TObmenType::ObmenEthernet);
    EXPECT_NE(dynamic_cast<TEthernetTeral*>(session.FCommTeral), nullptr);
    session.SetComPort(6);
    EXPECT_EQ(session.WorkType(), protocol::TObmenType::ObmenComPort);
    EXPECT_EQ(dynamic_cast<TEthernetTeral*>(session.FCommTeral), nullptr);
}

}  // namespace
}  // namespace ports
