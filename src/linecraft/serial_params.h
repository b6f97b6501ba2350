#pragma once
// The serial-port dialog's rules without widgets: its lists, what it shows
// for a Modbus line (or for a new one) and the port settings its "OK" gives
// back (TzComParams). The dialog (linecraft/gui) binds its boxes to them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace linecraft {

class TzLineModbus;

struct TzComParams {
    std::int32_t ComPort = 0;
    std::int32_t BaudRate = 0;
    std::int32_t ByteSize = 0;
    std::int32_t Parity = 0;
    std::int32_t StopBits = 0;
    std::int32_t FlowControl = 0;  // never set by the dialog
    std::int32_t ReadIntervalTimeout = 0;
    std::int32_t ReadTotalTimeoutMultiplier = 0;
    std::int32_t ReadTotalTimeoutConstant = 0;
    std::int32_t WriteTotalTimeoutMultiplier = 0;
    std::int32_t WriteTotalTimeoutConstant = 0;
    bool operator==(const TzComParams&) const = default;
};

inline constexpr int kSerialPortCount = 64;
inline constexpr std::array<std::int32_t, 15> kSerialBaudRates = {
    110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
inline constexpr std::array<std::int32_t, 4> kSerialByteSizes = {5, 6, 7, 8};
inline constexpr int kSerialTimeoutMin = 1;
inline constexpr int kSerialTimeoutMax = 100000;
inline constexpr int kSerialTimeoutStep = 100;
inline constexpr int kSerialTimeoutDefault = 5;

// "COM1" .. "COM64".
std::vector<std::string> serialPortItems();
// The baud rates and byte sizes as decimal texts.
std::vector<std::string> serialBaudItems();
std::vector<std::string> serialByteSizeItems();
// The parity entries with their inner blanks, and "1", "1.5", "2".
std::vector<std::string> serialParityItems();
std::vector<std::string> serialStopBitsItems();

inline constexpr const char* kHintReadInterval =
    "Максимальное время, в миллисекундах, допустимое между двумя последовательными символами "
    "считываемыми с коммуникационной линии.\r\nВо время операции чтения временной период начинает "
    "отсчитываться с момента приема первого символа.";
inline constexpr const char* kHintReadMultiplier =
    "Задает множитель, в миллисекундах, используемый для вычисления общего тайм-аута операции "
    "чтения.\r\nДля каждой операции чтения данное значение умножается на количество запрошеных для "
    "чтения символов.";
inline constexpr const char* kHintWriteMultiplier =
    "Задает множитель, в миллисекундах, используемый для вычисления общего тайм-аута операции "
    "записи.\r\nДля каждой операции записи данное значение умножается на количество записываемых "
    "символов.";

// What the boxes hold: list entries (-1: none selected) and the three
// number boxes.
struct SerialBoxes {
    int port = 0;
    int baud = -1;
    int byteSize = -1;
    int parity = 0;
    int stopBits = 0;
    std::int32_t readInterval = kSerialTimeoutDefault;
    std::int32_t readMultiplier = kSerialTimeoutDefault;
    std::int32_t writeMultiplier = kSerialTimeoutDefault;
    bool operator==(const SerialBoxes&) const = default;
};

// On show: the line's settings, or the defaults for a new line (null).
// An entry the line's value matches no item of is left unselected.
SerialBoxes serialBoxesFor(const TzLineModbus* line);

// "OK". A baud rate or byte size with no entry selected comes back as 9600
// or 8. The two total time-out constants the dialog does not show are the
// line's own (0 for a new line), so editing a line never loses them; a port
// with no entry (a line beyond COM64) stays the line's.
TzComParams serialParamsFrom(const SerialBoxes& boxes, const TzLineModbus* line);

}  // namespace linecraft
