#pragma once
// The results of the auto-setup wizard and how a result becomes time-outs of
// the records.
//
// The wizard hands back one object of the TBaseReturnable family; its
// FReturnType says which kind it is. applyAutoSetupResult() computes the
// time-outs from it and puts them into the current record and into the
// general record ("Общие RS"), so a port set up this way and every port that
// falls back on the general values agree.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace settings {

class TRSSetting;
class TRSSettingsEditor;

enum class TReturnTypes { rtBase, rtQ5100_RPI, rtQ5100_Virtual, rtQ5100_Physical };
// Entry order of the wizard's protocol list.
enum class TQ5100_ProtocolType { ptTeral = 0, ptTeralPRO = 1 };
// Entry order of the wizard's work-mode choice.
enum class TQ5100WorkMode { WorkMode_Transparent = 0, WorkMode_EventsSave = 1 };

// The maximum ping time the wizard assumes when none was measured or typed.
inline constexpr std::uint32_t kDefaultMaxPingTime = 30;
// Repeater points on a radio line, and remote converters on a wired one.
inline constexpr int kMaxRetranslatorPoints = 4;
inline constexpr int kMinRemoteQ5100 = 1;
inline constexpr int kMaxRemoteQ5100 = 10;

inline constexpr const char* kWrongResultTypeError = "Попытка пересчета по некорректному типу";

// The plain base is what the wizard holds before "Применить": applying it
// is refused.
class TBaseReturnable {
public:
    TBaseReturnable() = default;
    virtual ~TBaseReturnable() = default;
    TBaseReturnable(const TBaseReturnable&) = default;
    TBaseReturnable& operator=(const TBaseReturnable&) = default;

    TReturnTypes FReturnType = TReturnTypes::rtBase;

protected:
    explicit TBaseReturnable(TReturnTypes type) : FReturnType(type) {}
};

// A line reached through a radio converter with repeater points.
class TQ5100_RPI final : public TBaseReturnable {
public:
    TQ5100_RPI() : TBaseReturnable(TReturnTypes::rtQ5100_RPI) {}
    int FCountRetranslatorPoints = 0;  // 0..4
};

// Converters on the local network: the largest round trip to them, ms.
class TQ5100_Ethernet : public TBaseReturnable {
public:
    std::uint32_t FMaxPingTime = kDefaultMaxPingTime;

protected:
    explicit TQ5100_Ethernet(TReturnTypes type) : TBaseReturnable(type) {}
};

// The driver emulates the converters: the port reaches them over TCP.
class TQ5100_EthrntVirt final : public TQ5100_Ethernet {
public:
    TQ5100_EthrntVirt() : TQ5100_Ethernet(TReturnTypes::rtQ5100_Virtual) {}
    std::vector<std::string> FIPList;  // "a.b.c.d:port" each
    TQ5100_ProtocolType FProtocolType = TQ5100_ProtocolType::ptTeral;
};

// Converters wired to the computer's serial port, talking to remote ones.
class TQ5100_EthrntPhys final : public TQ5100_Ethernet {
public:
    TQ5100_EthrntPhys() : TQ5100_Ethernet(TReturnTypes::rtQ5100_Physical) {}
    TQ5100WorkMode FWorkMode = TQ5100WorkMode::WorkMode_Transparent;
    int FCountOfRemoteQ5100 = kMinRemoteQ5100;  // 1..10
};

// Puts the time-outs computed from `result` into one record:
//   repeater line, P points:  TimeOutConstant = 100*P + 100, PauseFromSession
//                             = 30, WorkType ObmenComPort;
//   emulated converters, M:   protocol PKUINTERFACE1_0 (Teral Pro) or STANDART
//                             with PauseTotalCommand = 10 (Teral), WorkType
//                             ObmenEthernet, ETHWAITTIME = M + 50, the
//                             result's addresses not yet listed appended;
//   wired converters, M, N:   transparent: TimeOutConstant = M + 80 + 15N,
//                             PauseTotalCommand = M + 50 + 15N,
//                             CmdTimeOutConstant = M + 650 + 15N; saving
//                             events: TimeOutConstant = 80, PauseTotalCommand
//                             = M + 50 + 15N, CmdTimeOutConstant = M + 650;
//                             WorkType ObmenEthernet.
// Counts outside their ranges are taken at the nearest bound, and a value
// that would pass 2147483647 (the driver reads these signed) is stored as
// 2147483647. Addresses that are not "a.b.c.d:port" are not appended. The
// record is marked changed. False (nothing changed) for a result of another
// kind, the plain base included.
bool applyAutoSetupResult(const TBaseReturnable& result, TRSSetting& record);

// Applies `result` to the current record and to the general record, once
// each (once in all when the general record is the current one); both are
// marked changed, so closing the window asks to save them. Returns "" on
// success, else the text to show: kWrongResultTypeError, or the editor's
// message when the current or the general record is missing (then nothing
// is changed).
std::string applyAutoSetupResult(const TBaseReturnable& result, TRSSettingsEditor& editor);

}  // namespace settings
