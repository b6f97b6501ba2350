// The free port's overrides applied to a port's parameters, its request
// numbers and device names, and its queue before the port is started.

#include "ports/free_port.h"

#include <gtest/gtest.h>

namespace ports {
namespace {

// The baseline every case starts from: the default DCB with the binary and abort-on-error flags,
// and the value 1 in the DTR control field.
platform::DCB portDCB() {
    platform::DCB d = platform::defaultDCB();
    d.Flags = platform::DCB::fBinary | platform::DCB::fAbortOnError | (1u << platform::DCB::fDtrControlShift);
    return d;
}

TEST(FreePortOverrideTest, OnlyTheSetFieldsChange) {
    struct Case {
        const char* what;
        void (*set)(TzDCB&);
        void (*expect)(platform::DCB&);
    };
    // Each case sets some override fields and repeats the same change by hand on a second
    // baseline, so every field a case leaves alone must come out unchanged. Flags are added to the
    // port's flags, unless OnlyMyFlags replaces them, with 0 when no flags were given. A character
    // applies only when its Set call turned its switch on, and 0 counts as a set value.
    const Case cases[] = {
        {"nothing set", [](TzDCB&) {}, [](platform::DCB&) {}},
        {"speed", [](TzDCB& o) { o.BaudRate = 19200; }, [](platform::DCB& d) { d.BaudRate = 19200; }},
        {"flags are added", [](TzDCB& o) { o.Flags = platform::DCB::fOutX; },
         [](platform::DCB& d) { d.Flags |= platform::DCB::fOutX; }},
        {"only my flags", [](TzDCB& o) { o.Flags = platform::DCB::fOutX, o.OnlyMyFlags = true; },
         [](platform::DCB& d) { d.Flags = platform::DCB::fOutX; }},
        {"only my flags without flags", [](TzDCB& o) { o.OnlyMyFlags = true; }, [](platform::DCB& d) { d.Flags = 0; }},
        {"frame", [](TzDCB& o) { o.ByteSize = 7, o.Parity = 2, o.StopBits = 2; },
         [](platform::DCB& d) { d.ByteSize = 7, d.Parity = 2, d.StopBits = 2; }},
        {"limits", [](TzDCB& o) { o.XonLim = 10, o.XoffLim = 20; }, [](platform::DCB& d) { d.XonLim = 10, d.XoffLim = 20; }},
        {"wReserved is never applied", [](TzDCB& o) { o.wReserved = 5; }, [](platform::DCB&) {}},
        {"a character needs its switch", [](TzDCB& o) { o.fXonChar = 0x21; }, [](platform::DCB&) {}},
        {"characters set",
         [](TzDCB& o) { o.SetXonChar(0x21), o.SetXoffChar(0x22), o.SetErrorChar(0x23), o.SetEofChar(0x24), o.SetEvtChar(0x25); },
         [](platform::DCB& d) { d.XonChar = 0x21, d.XoffChar = 0x22, d.ErrorChar = 0x23, d.EofChar = 0x24, d.EvtChar = 0x25; }},
        {"zero is a value", [](TzDCB& o) { o.Parity = 0, o.StopBits = 0; }, [](platform::DCB&) {}},
    };
    // A fresh TzDCB for each case, so fields set by an earlier case cannot carry over.
    for (const auto& c : cases) {
        TzDCB loc;
        c.set(loc);
        platform::DCB got = portDCB();
        ApplyLocDCB(got, loc);
        platform::DCB expected = portDCB();
        c.expect(expected);
        EXPECT_EQ(got, expected) << c.what;
    }
}

// Clear puts every field back in its unset state, equal to a default-constructed TzDCB. Numbers go
// back to kFreePortNotSet and character switches such as bEofChar go off. TzTimeouts behaves the
// same way, turning a set 0 back into kFreePortNotSet.
TEST(FreePortOverrideTest, ClearLeavesEverythingUnset) {
    TzDCB loc;
    loc.BaudRate = 1200;
    loc.OnlyMyFlags = true;
    loc.SetEofChar('x');
    loc.Clear();
    EXPECT_EQ(loc, TzDCB{});
    EXPECT_EQ(loc.BaudRate, kFreePortNotSet);
    EXPECT_FALSE(loc.bEofChar);
    TzTimeouts t;
    t.ReadIntervalTimeout = 0;
    t.Clear();
    EXPECT_EQ(t.ReadIntervalTimeout, kFreePortNotSet);
}

// A fresh TzTimeouts has no field set, so applying it changes nothing. Afterwards only the three
// set fields are copied, and the 0 in ReadIntervalTimeout counts as set.
TEST(FreePortOverrideTest, TimeoutsTakeEachSetField) {
    platform::COMMTIMEOUTS t{1, 2, 3, 4, 5};
    TzTimeouts loc;
    ApplyLocTimeouts(t, loc);
    EXPECT_EQ(t, (platform::COMMTIMEOUTS{1, 2, 3, 4, 5}));
    loc.ReadIntervalTimeout = 0;
    loc.ReadTotalTimeoutConstant = 250;
    loc.WriteTotalTimeoutConstant = 1000;
    ApplyLocTimeouts(t, loc);
    EXPECT_EQ(t, (platform::COMMTIMEOUTS{0, 2, 250, 4, 1000}));
}

// Request numbers count up to 20000000 and then start again at 0. Names up to COM9 are plain.
// COM12 gets the prefix that the literal "\\\\.\\COM12" spells as \\.\COM12.
TEST(FreePortNamesTest, NumbersWrapAfterTwentyMillionAndNamesFollowThePort) {
    EXPECT_EQ(NextFreePortUID(0), 1u);
    EXPECT_EQ(NextFreePortUID(19999999), 20000000u);
    EXPECT_EQ(NextFreePortUID(20000000), 0u);
    EXPECT_EQ(FreePortDeviceName(3), "COM3");
    EXPECT_EQ(FreePortDeviceName(9), "COM9");
    EXPECT_EQ(FreePortDeviceName(12), "\\\\.\\COM12");
}

// The port is made but never started, on a main thread with a virtual clock. SendCmd refuses an
// empty request and gives it no number. Each accepted request takes the next number, so LastUID
// goes 0, 1, 2.
TEST(FreePortQueueTest, RequestsAreNumberedBeforeThePortRuns) {
    platform::MainThread main(platform::MainThread::Clock::Virtual);
    TzFreePort port(3, main);
    EXPECT_FALSE(port.SendCmd(common::TStringBytes::of({}), 1));
    EXPECT_EQ(port.LastUID(), 0u);
    EXPECT_TRUE(port.SendCmd(common::TStringBytes::of({1, 2}), 1));
    EXPECT_EQ(port.LastUID(), 1u);
    EXPECT_TRUE(port.SendCmd(common::TStringBytes::of({3}), 2));
    EXPECT_EQ(port.LastUID(), 2u);
    // Not open: nothing to configure.
    TzDCB speed;
    speed.BaudRate = 19200;
    // The port was never opened, so AssignDCB, AssignCommTimeouts and GetDCB all fail.
    EXPECT_FALSE(port.AssignDCB(speed));
    EXPECT_FALSE(port.AssignCommTimeouts());
    platform::DCB dcb;
    EXPECT_FALSE(port.GetDCB(dcb));
}

}  // namespace
}  // namespace ports
