/*
 * Reads the line's timing and behaviour settings from the settings store into a SessionSettings,
 * and reads one port's baud rate and exchange device from its PORT<n> subkey. readSessionSettings
 * opens the line key, creating it when absent, and gives up with keyOpened false when neither
 * works. Otherwise a private reader bound to that key fetches each value with its own fallback.
 * Some settings switch on by mere presence, some are clamped to a floor, and StartTimeout and
 * TailInUS are written back when missing.
 */
#include "protocol/session_settings.h"

#include "platform/settings_store.h"

namespace protocol {

namespace {

// Binds a store and one key so that each setting is a single call; it holds a reference, so the
// store must outlive it.
class ValueReader {
public:
    ValueReader(const platform::SettingsStore& store, const char* key) : store_(store), key_(key) {}

    int integer(const char* name, int fallback) const {
        const auto v = store_.readDword(key_, name);
        // The DWORD goes through int32_t, so stored values above 0x7FFFFFFF come back negative;
        // for example 0xFFFFFFFF reads as -1.
        return v ? static_cast<int>(static_cast<std::int32_t>(*v)) : fallback;
    }
    bool flag(const char* name, bool fallback) const {
        const auto v = store_.readDword(key_, name);
        // Any nonzero DWORD is true; only a missing value takes the fallback.
        return v ? *v != 0 : fallback;
    }
    // The presence switches: on when the value exists, whatever its kind.
    bool present(const char* name) const { return store_.valueExists(key_, name); }
    // Unlike present(), this asks readDword, so it tests for a readable DWORD rather than for any
    // value under that name.
    bool missing(const char* name) const { return !store_.readDword(key_, name); }

private:
    const platform::SettingsStore& store_;
    const char* key_;
};

}  // namespace

SessionSettingsRead readSessionSettings(platform::SettingsStore& store) {
    SessionSettingsRead out;
    // On failure `out` still holds the SessionSettings member defaults, and keyOpened stays false.
    if (!store.keyExists(kLineSettingsKey) && !store.createKey(kLineSettingsKey)) return out;
    out.keyOpened = true;

    const ValueReader r(store, kLineSettingsKey);
    SessionSettings& s = out.values;
    s.IntervalTimeout = r.integer("IntervalTimeout", 0);
    // Presence alone decides, so a stored 0 still turns SmartPI (and AllPause, NoTime, LogCommand)
    // on.
    s.SmartPI = r.present("SmartPI");
    s.ALLPAUSE = r.present("AllPause");
    s.TimeoutMultiplier = r.integer("TimeoutMultiplier", 0);
    s.TimeoutConstant = r.integer("TimeoutConstant", 50);
    s.CmdIntervalTimeout = r.integer("CmdIntervalTimeout", 0);
    s.CmdTimeoutMultiplier = r.integer("CmdTimeoutMultiplier", 0);
    s.CmdTimeoutConstant = r.integer("CmdTimeoutConstant", 600);
    s.DeviceTimeout = r.integer("DeviceTimeout", 15);
    // The stored names differ from the fields here: "SecLostDevice" fills SecIsSilence and
    // "ContractNoAnswer" fills ContractsNoAnswer.
    s.SecIsSilence = r.integer("SecLostDevice", 15);
    s.ContractsNoAnswer = r.integer("ContractNoAnswer", 5);
    s.tmCONFIRMATION = r.integer("ConfirmationTimeOut", 2);
    // Floor of 2: a stored 0, or 0xFFFFFFFF read as -1, both become 2.
    if (s.tmCONFIRMATION < 2) s.tmCONFIRMATION = 2;
    s.SpeedRSS = r.integer("SpeedRSS", 9600);
    s.PauseFromSession = r.integer("PauseFromSession", 5);
    s.TotalWriteConstant = r.integer("TotalWriteConstant", 1000);
    s.CmdTotalWriteConstant = r.integer("CmdTotalWriteConstant", 1000);
    s.NoTime = r.present("NoTime");
    s.IsOneWriteFile = r.flag("IsOneWriteFile", false);

    // When missing, the default is written back so the next read finds it; the write's result is
    // not checked.
    if (r.missing("StartTimeout")) {
        s.StartTimeOut = 4;
        store.writeDword(kLineSettingsKey, "StartTimeout", 4);
    } else {
        s.StartTimeOut = r.integer("StartTimeout", 4);
        // Floor of 4: a stored 1 becomes 4, while 10 stays 10.
        if (s.StartTimeOut < 4) s.StartTimeOut = 4;
    }
    if (r.missing("TailInUS")) {
        s.TailinUS = 400;
        store.writeDword(kLineSettingsKey, "TailInUS", 400);
    } else {
        // TailInUS has no floor, so a negative stored value passes through.
        s.TailinUS = r.integer("TailInUS", 400);
    }

    // Only the low 8 bits are kept: a stored 258 gives 2.
    s.StopBits = static_cast<std::uint8_t>(r.integer("StopBits", 0));
    s.PauseTotalCommand = r.integer("PauseTotalCommand", 0);
    // Defaults to true, so only an explicit 0 turns the command check off.
    s.CheckTranslateCommand = r.flag("CmdChecked", true);
    s.LogCommand = r.present("LogCommand");
    s.NoTranslateWalk = r.flag("NoTranslateWalk", false);
    s.KernelRS485 = r.flag("KernelRS485", false);
    return out;
}

std::uint32_t readPortBaud(const platform::SettingsStore& store, int comPort) {
    // For comPort 3 the key is the line key followed by "\PORT3".
    const std::string key = std::string(kLineSettingsKey) + "\\PORT" + std::to_string(comPort);
    return store.readDword(key, "PortBaud").value_or(9600);
}

TObmenType readPortWorkType(const platform::SettingsStore& store, int comPort) {
    const std::string key = std::string(kLineSettingsKey) + "\\PORT" + std::to_string(comPort);
    // Only an exact, case-sensitive "ObmenEthernet" selects Ethernet; a store exception is
    // swallowed and falls through to the serial port.
    try {
        if (store.readString(key, "WORKTYPE").value_or("") == "ObmenEthernet") return TObmenType::ObmenEthernet;
    } catch (const std::exception&) {
    }
    return TObmenType::ObmenComPort;
}

}  // namespace protocol
