#pragma once
// The timing and behaviour settings of a Teral line, as kept in the
// settings store under SOFTWARE\PEXAM\TERAL\RS, and the per-port baud rate
// under SOFTWARE\PEXAM\TERAL\RS\PORT<n>.
//
// Reading opens the key with creation allowed. When it can be neither
// opened nor created (a store that cannot be written), the built-in values
// apply. Otherwise every value has its default when missing, and
// "StartTimeout" (4) and "TailInUS" (400) are written back when missing.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/comm_teral.h"

namespace platform {
class SettingsStore;
}

namespace protocol {

inline constexpr const char* kLineSettingsKey = "\\Software\\PEXAM\\TERAL\\RS";

struct SessionSettings {
    int IntervalTimeout = 0;
    bool SmartPI = false;
    bool ALLPAUSE = false;
    int TimeoutMultiplier = 0;
    int TimeoutConstant = 50;
    int CmdIntervalTimeout = 0;
    int CmdTimeoutMultiplier = 0;
    int CmdTimeoutConstant = 600;
    int DeviceTimeout = 15;
    int SecIsSilence = 15;
    int ContractsNoAnswer = 5;
    int tmCONFIRMATION = 2;
    int SpeedRSS = 9600;
    int PauseFromSession = 5;
    int TotalWriteConstant = 1000;
    int CmdTotalWriteConstant = 1000;
    bool NoTime = false;
    bool IsOneWriteFile = false;
    int StartTimeOut = 4;
    int TailinUS = 400;
    std::uint8_t StopBits = 0;
    int PauseTotalCommand = 0;
    bool CheckTranslateCommand = true;
    bool LogCommand = false;
    bool NoTranslateWalk = false;
    // "KernelRS485" (DWORD, 0 = off): the device's driver switches the
    // RS-485 direction where it can (TIOCSRS485), the exchange elsewhere.
    bool KernelRS485 = false;
};

// The values read; `keyOpened` false means only the built-in values below
// are meaningful (the others keep what the session had).
struct SessionSettingsRead {
    bool keyOpened = false;
    SessionSettings values;
};

// The built-in values when the key cannot be opened: IntervalTimeout 0,
// TimeoutMultiplier 0, TimeoutConstant 30, CmdIntervalTimeout 0,
// CmdTimeoutMultiplier 0, CmdTimeoutConstant 600, DeviceTimeout 15,
// StartTimeOut 4, TailinUS 400, PauseFromSession 0, tmCONFIRMATION 2,
// TotalWriteConstant 1000, CmdTotalWriteConstant 1000.
struct BuiltInLineTimings {
    int IntervalTimeout = 0;
    int TimeoutMultiplier = 0;
    int TimeoutConstant = 30;
    int CmdIntervalTimeout = 0;
    int CmdTimeoutMultiplier = 0;
    int CmdTimeoutConstant = 600;
    int DeviceTimeout = 15;
    int StartTimeOut = 4;
    int TailinUS = 400;
    int PauseFromSession = 0;
    int tmCONFIRMATION = 2;
    int TotalWriteConstant = 1000;
    int CmdTotalWriteConstant = 1000;
};

SessionSettingsRead readSessionSettings(platform::SettingsStore& store);

// "PortBaud" of PORT<comPort>, 9600 when missing.
// The exchange device of a port: "ObmenEthernet" under PORT<n>\WORKTYPE
// selects the Ethernet converter; anything else, a missing value or an
// unreadable store, the serial port.
TObmenType readPortWorkType(const platform::SettingsStore& store, int comPort);

std::uint32_t readPortBaud(const platform::SettingsStore& store, int comPort);

}  // namespace protocol
