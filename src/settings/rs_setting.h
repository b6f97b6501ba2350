#pragma once
// One record of the line time-outs store: the general record ("Общие RS",
// the values directly in the base key) or the record of COM port n (the
// subkey PORT<n>), with its list of Ethernet converter addresses.
//
// The values, their store names, kinds, defaults and JSON member names are
// one table (valueFields()), in the order the records are written. The
// driver reads the same values (names compare without regard to case).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// The base key; the driver spells it "Software", which is the same key.
inline constexpr const char* kBaseKey = "SOFTWARE\\PEXAM\\TERAL\\RS";
inline constexpr const char* kGeneralName = "Общие RS";
inline constexpr const char* kEthernetIpKey = "ETHERNETIP";
inline constexpr const char* kProgSettingsKey = "Prog_Settings";
inline constexpr const char* kSmartPIName = "SmartPI";
// Numbers the driver reads as signed 32-bit values.
inline constexpr std::uint32_t kMaxNumber = 2147483647u;

// Value sets.
inline constexpr const char* kWorkTypeComPort = "ObmenComPort";
inline constexpr const char* kWorkTypeEthernet = "ObmenEthernet";
inline constexpr const char* kLoopStandart = "STANDART";
inline constexpr const char* kLoopPku = "PKUINTERFACE1_0";
inline constexpr const char* kPiEndToEnd = "END_TO_END_Q5100";
inline constexpr const char* kPiStandart = "STANDARTPI";

// Every value of a record but the SmartPI flag.
struct TComPortRegInfo {
    std::uint32_t FCmdIntervalTimeout = 0;
    std::uint32_t FCmdTimeOutConstant = 600;
    std::uint32_t FCmdTimeoutMultiplier = 0;
    std::uint32_t FConfirmationTimeOut = 2;
    std::uint32_t FIntervalTimeout = 0;
    std::string FLOOPINTERFACE = kLoopStandart;
    std::string FPI = kPiStandart;
    std::uint32_t FStartTimeOut = 4;
    std::uint32_t FStopBits = 0;
    std::uint32_t FPortBaud = 9600;
    std::uint32_t FTailInUS = 400;
    std::uint32_t FTimeOutConstantant = 30;
    std::uint32_t FTimeoutMultiplier = 0;
    std::uint32_t FTotalWriteConstant = 1000;
    std::uint32_t FCmdTotalWriteConstant = 1000;
    std::uint32_t FPauseFromSession = 0;
    std::uint32_t FPauseTotalCommand = 0;
    bool FSmartPI = false;
    std::string FWorkType = kWorkTypeComPort;
    std::uint32_t FETHWAITTIME = 100;

    bool operator==(const TComPortRegInfo&) const = default;
};

// One integer or string value of the table (SmartPI, a presence flag, is
// not among them).
struct ValueField {
    const char* name;                        // value name in the store
    const char* member;                      // JSON member
    std::uint32_t TComPortRegInfo::*number;  // integer values, else nullptr
    std::string TComPortRegInfo::*text;      // string values, else nullptr
    const char* caption;
};

// The 19 integer and string values in the order a record is written.
const std::array<ValueField, 19>& valueFields();

class TRSSetting {
public:
    // A record with every value at its default, an empty address list, the
    // snapshot taken and nothing changed. FPortNum comes from a PORT<n> name.
    explicit TRSSetting(std::string name);

    void SetToDefault();
    // Appends "ip:port" unless that exact text is already listed or it is
    // not a dotted IPv4 address and a port 1..65535; true when appended.
    bool AddIPAndPort(std::string_view ip, std::uint32_t port);
    void StoreData();
    void RestoreData();

    // The record's key below the base key: "" for the general record.
    std::string keyPath() const;
    bool isGeneral() const { return Name == kGeneralName; }

    int FPortNum = 0;
    bool FChanged = false;
    std::string Name;
    TComPortRegInfo values;
    std::vector<std::string> FIPList;
    TComPortRegInfo FComPortStoredRegInfo;
    std::vector<std::string> FIPListStored;
};

// n when `name` is "PORT<n>" (prefix in any case, n in 1..2147483647 without
// leading zeros), else 0.
int portNumberOfName(std::string_view name);

// True when the text is "a.b.c.d:port" with each part 0..255 in decimal
// and a port 1..65535, no leading zeros, nothing else
// (platform::parseIpv4AndPort).
bool isIpv4AndPort(std::string_view text);

// Appends to `dest` the entries of `adding` that `dest` does not hold yet.
void ListsAddingDupIgnore(std::vector<std::string>& dest, const std::vector<std::string>& adding);

}  // namespace settings
