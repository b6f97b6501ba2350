#pragma once
// One request/answer exchange on a device line (NewSessionSend) and the
// state of a line it works on.
//
// SessionLine is the part of a session that the exchange reads and writes:
// the transport, the timing settings, the keys and lost set, the device
// table and the answer of the last exchange. The session (TRSSession) is a
// SessionLine; a tool that talks to one line without polling it (teralctl)
// fills one itself.
//
// Every exchange runs on one thread at a time per line (the polling thread
// or a synchronous caller serialised by the session).

#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/string_bytes.h"
#include "platform/serial_port.h"
#include "protocol/comm_teral.h"
#include "protocol/device_table.h"
#include "protocol/exchange_clock.h"
#include "protocol/nonce_source.h"
#include "protocol/session_keys.h"

namespace protocol {

struct SessionLine {
    // The transport and the clock; both must be set before an exchange.
    TCommTeralAbstract* FCommTeral = nullptr;
    ExchangeClock* clock = nullptr;
    // Marks receipts protected for devices with keys (CryptString); null =
    // receipts go plain.
    NonceSource* nonces = nullptr;

    // Which transport the session makes; the exchange asks the transport's
    // properties instead.
    TObmenType FWorkType = TObmenType::ObmenComPort;
    platform::DCB PortDC = platform::defaultDCB();

    // Timing (ms unless said otherwise); the built-in values.
    int IntervalTimeout = 0;
    int TimeoutMultiplier = 0;
    int TimeoutConstant = 30;
    int CmdIntervalTimeout = 0;
    int CmdTimeoutMultiplier = 0;
    int CmdTimeoutConstant = 600;
    int TotalWriteConstant = 1000;
    int CmdTotalWriteConstant = 1000;
    int StartTimeOut = 4;
    int TailinUS = 400;  // microseconds
    int PauseFromSession = 0;
    int PauseTotalCommand = 0;
    int tmCONFIRMATION = 2;

    bool SmartPI = false;         // the converter switches direction itself
    bool ALLPAUSE = false;        // pause before every exchange
    bool IsOneWriteFile = false;  // frame and checksum in one write
    bool OldNTTactic = false;     // idle-byte count without a counter
    bool KernelRS485 = false;     // ask the port's driver to switch direction
    bool LogCommand = false;
    bool FNoAcknowledge = false;
    bool FCodeSession = true;

    SessionKeys Keys;
    std::bitset<256> PostLostDevice;
    DeviceTable devices;

    common::TStringBytes AnswerString = common::TStringBytes::of({});
    // Why the last exchange's answer was refused (FrameErrc, frame_error.h);
    // empty when it was accepted or when no answer was read (broadcast, no
    // wait, write failure, exception).
    std::error_code LastAnswerCode;
    bool ISOnTimerSynchronize = false;
    std::chrono::system_clock::time_point LastAnswerLoop{};

    // Reopens the port after a failure (the session's own procedure, under
    // its lock). False = it stays closed.
    std::function<bool()> reopenPort;
    // An accepted answer asked for the time: queue this set-time frame.
    std::function<void(const common::TStringBytes&)> queueClockRequest;
    // Command-log lines (only called when LogCommand is on) and notices.
    std::function<void(const std::string&)> logLine;
};

// Sends one device request (without checksum) and, unless its address is 0,
// reads the answer into line.AnswerString (checksum last). True when an
// answer was accepted, or when nothing was to be read (address 0, or
// NeedWaitResult false). Every failure leaves AnswerString empty; a refused
// answer leaves its check's code in line.LastAnswerCode. An exception
// inside the exchange never leaves it: it is logged through line.logLine
// ("Исключение в обмене: ...") and the result is false.
// WaitTimeOut: the read total constant of a non-poll request, 0 = the
// configured one. StrongCmd: not shortened for a lost address.
bool NewSessionSend(SessionLine& line, common::TStringBytes Data, bool NeedWaitResult, bool NoSendConfirmation,
                    int WaitTimeOut, bool StrongCmd);

// The read and write time-outs an exchange sets for `request` (code at
// position 4; address at position 1).
platform::COMMTIMEOUTS exchangeTimeouts(const SessionLine& line, const common::TStringBytes& request,
                                        int WaitTimeOut, bool StrongCmd) noexcept;

// The serial part of opening a line port, after open() succeeded:
// PortDC.BaudRate := SpeedRSS, the DCB and the queues applied, and the
// kernel's RS-485 mode asked for as the line says. False when the port
// refused the settings.
bool ConfigureSerialPort(SessionLine& line, std::uint32_t SpeedRSS);

// Opens `portName` ("COMn" or a device path) on line.FCommTeral and, for a
// transport with serial settings, configures it. False when it could not
// be opened.
bool OpenLinePort(SessionLine& line, const std::string& portName, std::uint32_t SpeedRSS);

// "dd.mm.yyyy hh:nn:ss.zzz" local time: the first field of command-log
// lines.
std::string exchangeLogTime();

// The bytes of a frame as the command log shows them: hex, with the key
// bytes of a key delivery (request code 17, positions 5 on) and of its echo
// (answer to request 17, positions 4 on) replaced by "**", and so the bytes
// of a card code but its last two (card_code_redaction.h). For the wire
// form of a protected request, `plain` is its plain form: the code is found
// there.
std::string logFrameHex(std::span<const std::uint8_t> frame, bool keyDelivery, bool isAnswer,
                        std::span<const std::uint8_t> plain = {});

}  // namespace protocol
