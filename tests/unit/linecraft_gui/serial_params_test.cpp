// The serial-port dialog's rules: its lists, what it shows for a line and
// what "OK" gives back.

#include <gtest/gtest.h>

#include "linecraft/serial_params.h"
#include "linecraft/tz_line.h"

namespace {

using linecraft::SerialBoxes;
using linecraft::serialBoxesFor;
using linecraft::serialParamsFrom;
using linecraft::TzComParams;

// Sixty-four ports, COM1..COM64, and fifteen rates ending with 256000. The parity texts carry
// padding spaces, and the comparison includes them.
TEST(SerialParams, ListsHoldThePortsRatesAndTexts) {
    const auto ports = linecraft::serialPortItems();
    ASSERT_EQ(ports.size(), 64u);
    EXPECT_EQ(ports.front(), "COM1");
    EXPECT_EQ(ports.back(), "COM64");
    EXPECT_EQ(linecraft::serialBaudItems().size(), 15u);
    EXPECT_EQ(linecraft::serialBaudItems().at(14), "256000");
    EXPECT_EQ(linecraft::serialParityItems().at(0), "None    (бит не используется)");
    EXPECT_EQ(linecraft::serialParityItems().at(4), "Space   (всегда 0)");
    EXPECT_EQ(linecraft::serialStopBitsItems(), (std::vector<std::string>{"1", "1.5", "2"}));
}

// Without a line, the boxes show the list defaults: first port, 9600, 8 bits, first parity and
// stop-bit entries, and 5 for each timeout box.
TEST(SerialParams, NewLineShowsTheDefaultsAndGetsZeroConstants) {
    const SerialBoxes boxes = serialBoxesFor(nullptr);
    EXPECT_EQ(boxes.port, 0);
    EXPECT_EQ(linecraft::serialBaudItems().at(static_cast<std::size_t>(boxes.baud)), "9600");
    EXPECT_EQ(linecraft::serialByteSizeItems().at(static_cast<std::size_t>(boxes.byteSize)), "8");
    EXPECT_EQ(boxes.parity, 0);
    EXPECT_EQ(boxes.stopBits, 0);
    EXPECT_EQ(boxes.readInterval, 5);
    EXPECT_EQ(boxes.readMultiplier, 5);
    EXPECT_EQ(boxes.writeMultiplier, 5);

    // ComPort is the port index plus one. The two total-timeout constants keep TzComParams'
    // defaults, as no box and no line supplies them.
    TzComParams want;
    want.ComPort = 1;
    want.BaudRate = 9600;
    want.ByteSize = 8;
    want.ReadIntervalTimeout = 5;
    want.ReadTotalTimeoutMultiplier = 5;
    want.WriteTotalTimeoutMultiplier = 5;
    EXPECT_EQ(serialParamsFrom(boxes, nullptr), want);
}

TEST(SerialParams, LineIsShownAndItsTwoConstantsAreKept) {
    linecraft::TzLineModbus line;
    line.SetComPort(7);
    line.BaudRate = 19200;
    line.ByteSize = 7;
    line.Parity = 2;
    line.StopBits = 2;
    line.ReadIntervalTimeout = 300;
    line.ReadTotalTimeoutMultiplier = 20;
    line.ReadTotalTimeoutConstant = 777;
    line.WriteTotalTimeoutMultiplier = 40;
    line.WriteTotalTimeoutConstant = 888;

    // Port 7 shows at index 6. Parity and stop bits are indexes equal to the line's values here.
    SerialBoxes boxes = serialBoxesFor(&line);
    EXPECT_EQ(boxes.port, 6);
    EXPECT_EQ(linecraft::serialBaudItems().at(static_cast<std::size_t>(boxes.baud)), "19200");
    EXPECT_EQ(boxes.parity, 2);
    EXPECT_EQ(boxes.stopBits, 2);
    EXPECT_EQ(boxes.readInterval, 300);

    // The two total-timeout constants have no box and are copied from the line. FlowControl comes
    // back as 0.
    const TzComParams p = serialParamsFrom(boxes, &line);
    EXPECT_EQ(p.ComPort, 7);
    EXPECT_EQ(p.BaudRate, 19200);
    EXPECT_EQ(p.ByteSize, 7);
    EXPECT_EQ(p.Parity, 2);
    EXPECT_EQ(p.StopBits, 2);
    EXPECT_EQ(p.ReadIntervalTimeout, 300);
    EXPECT_EQ(p.ReadTotalTimeoutMultiplier, 20);
    EXPECT_EQ(p.WriteTotalTimeoutMultiplier, 40);
    EXPECT_EQ(p.ReadTotalTimeoutConstant, 777);
    EXPECT_EQ(p.WriteTotalTimeoutConstant, 888);
    EXPECT_EQ(p.FlowControl, 0);
}

TEST(SerialParams, UnknownRateAndSizeShowNoEntryAndComeBackAsDefaults) {
    linecraft::TzLineModbus line;
    line.SetComPort(2);
    line.BaudRate = 31250;
    line.ByteSize = 9;
    const SerialBoxes boxes = serialBoxesFor(&line);
    // A rate or size missing from the lists gives index -1. It comes back as the default 9600 or
    // 8, not as the line's value.
    EXPECT_EQ(boxes.baud, -1);
    EXPECT_EQ(boxes.byteSize, -1);
    const TzComParams p = serialParamsFrom(boxes, &line);
    EXPECT_EQ(p.BaudRate, 9600);
    EXPECT_EQ(p.ByteSize, 8);
}

TEST(SerialParams, PortBeyondTheListStaysTheLines) {
    linecraft::TzLineModbus line;
    line.SetComPort(100);
    const SerialBoxes boxes = serialBoxesFor(&line);
    // Port 100 is past COM64, so no entry is shown. ComPort still keeps the line's 100, unlike the
    // rate and size above.
    EXPECT_EQ(boxes.port, -1);
    EXPECT_EQ(serialParamsFrom(boxes, &line).ComPort, 100);
}

}  // namespace
