/*
 * Builds the serial-port dialog's fixed lists and converts between a Modbus line's port settings
 * and the dialog's box state. serialBoxesFor maps stored values to list indices, leaving -1 where
 * a value has no entry, and clamps the three time-outs into the number boxes' range.
 * serialParamsFrom maps indices back to values. Where nothing is selected, it falls back to fixed
 * defaults or to the line's own value.
 */
#include "linecraft/serial_params.h"

#include <algorithm>

#include "linecraft/tz_line.h"

namespace linecraft {

namespace {

template <std::size_t N>
std::vector<std::string> numberItems(const std::array<std::int32_t, N>& values) {
    std::vector<std::string> out;
    for (const auto v : values) out.push_back(std::to_string(v));
    return out;
}

// Index of the first match, or -1.
template <std::size_t N>
int indexOf(const std::array<std::int32_t, N>& values, std::int32_t v) {
    const auto it = std::find(values.begin(), values.end(), v);
    return it == values.end() ? -1 : static_cast<int>(it - values.begin());
}

// The stored value is used directly as the list index; anything outside 0..count-1 gives -1.
int entryOrNone(std::int32_t value, std::size_t count) {
    return value >= 0 && static_cast<std::size_t>(value) < count ? value : -1;
}

// E.g. 0 becomes 1 and 250000 becomes 100000.
std::int32_t timeoutBox(std::int32_t v) { return std::clamp(v, kSerialTimeoutMin, kSerialTimeoutMax); }

}  // namespace

std::vector<std::string> serialPortItems() {
    std::vector<std::string> out;
    for (int i = 1; i <= kSerialPortCount; ++i) {
        std::string s = "COM";
        s += std::to_string(i);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::string> serialBaudItems() { return numberItems(kSerialBaudRates); }
std::vector<std::string> serialByteSizeItems() { return numberItems(kSerialByteSizes); }

std::vector<std::string> serialParityItems() {
    return {"None    (бит не используется)", "Odd      (нечет)", "Even     (чёт)", "Mark     (всегда 1)",
            "Space   (всегда 0)"};
}

std::vector<std::string> serialStopBitsItems() { return {"1", "1.5", "2"}; }

SerialBoxes serialBoxesFor(const TzLineModbus* line) {
    SerialBoxes boxes;
    if (line == nullptr) {
        // 9600 is index 6 and 8 is index 3. The other boxes keep SerialBoxes' defaults: COM1, the
        // first parity entry, stop bits "1" and time-outs of 5.
        boxes.baud = indexOf(kSerialBaudRates, 9600);
        boxes.byteSize = indexOf(kSerialByteSizes, 8);
        return boxes;
    }
    // fComPort is 1-based: COM3 gives index 2, and port 65 gives -1.
    boxes.port = entryOrNone(line->fComPort - 1, kSerialPortCount);
    boxes.baud = indexOf(kSerialBaudRates, line->BaudRate);
    boxes.byteSize = indexOf(kSerialByteSizes, line->ByteSize);
    // Parity 0..4 and stop bits 0..2 are stored as list indices.
    boxes.parity = entryOrNone(line->Parity, 5);
    boxes.stopBits = entryOrNone(line->StopBits, 3);
    // The number boxes hold 1..100000, as the user may type.
    boxes.readInterval = timeoutBox(line->ReadIntervalTimeout);
    boxes.readMultiplier = timeoutBox(line->ReadTotalTimeoutMultiplier);
    boxes.writeMultiplier = timeoutBox(line->WriteTotalTimeoutMultiplier);
    return boxes;
}

TzComParams serialParamsFrom(const SerialBoxes& boxes, const TzLineModbus* line) {
    TzComParams p;
    if (boxes.port >= 0 && boxes.port < kSerialPortCount)
        p.ComPort = boxes.port + 1;
    else
        p.ComPort = line != nullptr ? line->fComPort : 1;
    p.BaudRate = boxes.baud >= 0 && static_cast<std::size_t>(boxes.baud) < kSerialBaudRates.size()
                     ? kSerialBaudRates[static_cast<std::size_t>(boxes.baud)]
                     : 9600;
    p.ByteSize = boxes.byteSize >= 0 && static_cast<std::size_t>(boxes.byteSize) < kSerialByteSizes.size()
                     ? kSerialByteSizes[static_cast<std::size_t>(boxes.byteSize)]
                     : 8;
    // An unselected list (-1) gives the first entry, 0.
    p.Parity = std::max(boxes.parity, 0);
    p.StopBits = std::max(boxes.stopBits, 0);
    p.ReadIntervalTimeout = boxes.readInterval;
    p.ReadTotalTimeoutMultiplier = boxes.readMultiplier;
    p.WriteTotalTimeoutMultiplier = boxes.writeMultiplier;
    p.ReadTotalTimeoutConstant = line != nullptr ? line->ReadTotalTimeoutConstant : 0;
    p.WriteTotalTimeoutConstant = line != nullptr ? line->WriteTotalTimeoutConstant : 0;
    return p;
}

}  // namespace linecraft
