// The XML-RPC form of a free port's serial settings and time-outs: what a
// client reads back is what it can send, and a member of the wrong kind or
// a character outside a byte refuses the whole change.

#include "driver/core/api_device_lines.h"

#include <gtest/gtest.h>

namespace {

TEST(FreePortSettingsForm, ReadBackIsAcceptedAsTheSameOverride) {
    platform::DCB d;
    d.BaudRate = 19200;
    d.Flags = 0x11;
    d.ByteSize = 7;
    d.Parity = 2;
    d.StopBits = 2;
    d.XonChar = 0x11;
    d.XoffChar = static_cast<char>(0x93);
    // The struct form of the DCB is read back through dcbFromStruct, and each field set on d must
    // return unchanged.
    const auto back = driver::dcbFromStruct(*driver::dcbToStruct(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->BaudRate, 19200);
    EXPECT_EQ(back->Flags, 0x11);
    EXPECT_EQ(back->ByteSize, 7);
    EXPECT_EQ(back->Parity, 2);
    EXPECT_EQ(back->StopBits, 2);
    // bXonChar is true because XonChar was present, and fXoffChar holds the 0x93 XoffChar byte.
    EXPECT_TRUE(back->bXonChar);
    EXPECT_EQ(back->fXoffChar, static_cast<char>(0x93));

    platform::COMMTIMEOUTS t;
    t.ReadIntervalTimeout = 50;
    t.ReadTotalTimeoutConstant = 500;
    const auto tb = driver::timeoutsFromStruct(*driver::timeoutsToStruct(t));
    ASSERT_TRUE(tb);
    EXPECT_EQ(tb->ReadIntervalTimeout, 50);
    EXPECT_EQ(tb->ReadTotalTimeoutConstant, 500);
    // WriteTotalTimeoutConstant was never set on t; the test relies on it reading back as 0.
    EXPECT_EQ(tb->WriteTotalTimeoutConstant, 0);
}

TEST(FreePortSettingsForm, MissingMembersKeepThePortsValuesBadOnesRefuse) {
    xmlrpc::TRpcStruct only;
    only.AddItem("BaudRate", std::int32_t{4800});
    // A struct holding only BaudRate is accepted. Other numeric fields stay at
    // ports::kFreePortNotSet and character flags stay false, so the port keeps its own values
    // there.
    const auto d = driver::dcbFromStruct(only);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->BaudRate, 4800);
    EXPECT_EQ(d->Parity, ports::kFreePortNotSet);
    EXPECT_FALSE(d->bEofChar);

    struct Case {
        const char* what;
        std::function<void(xmlrpc::TRpcStruct&)> fill;
    } cases[] = {
        {"baud rate as text", [](xmlrpc::TRpcStruct& s) { s.AddItem("BaudRate", "9600"); }},
        {"parity as double", [](xmlrpc::TRpcStruct& s) { s.AddItem("Parity", 1.0); }},
        {"character above a byte", [](xmlrpc::TRpcStruct& s) { s.AddItem("XonChar", std::int32_t{256}); }},
        {"negative character", [](xmlrpc::TRpcStruct& s) { s.AddItem("EvtChar", std::int32_t{-1}); }},
    };
    for (const auto& c : cases) {
        xmlrpc::TRpcStruct s;
        c.fill(s);
        // Each case holds one bad member alone, so the refusal comes from that member: the wrong
        // XML-RPC type, or a character outside 0..255.
        EXPECT_FALSE(driver::dcbFromStruct(s)) << c.what;
    }
    xmlrpc::TRpcStruct badTimeout;
    badTimeout.AddItem("ReadIntervalTimeout", "50");
    // Timeouts follow the same rule: a text value refuses the whole struct.
    EXPECT_FALSE(driver::timeoutsFromStruct(badTimeout));
}

}  // namespace
