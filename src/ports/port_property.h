#pragma once
// The settings of one Teral port as the driver keeps them: the time-outs
// (TTimeConstantPortProperty) and the port's other properties
// (TComPortProperty), read from the port's key SOFTWARE\PEXAM\TERAL\RS\PORT<n>
// of the settings store and written back there when the property goes.
//
// A property holds its session (TRebuildRss) and registers itself as an
// owner of the session: when the session is destroyed first,
// the property forgets it, ignores every later change and writes nothing
// back.
//
// Every value set through a property is passed to the session and the
// property's copy is then read back from the session, so the copy always
// equals what the session holds.
//
// Use on the owner's (main) thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ports/port_types.h"
#include "ports/rebuild_rss.h"

namespace platform {
class SettingsStore;
}

namespace ports {

// "\Software\PEXAM\TERAL\RS\PORT<n>".
std::string portKeyPath(int comPort);

class TTimeConstantPortProperty final : public IInterfaceOwner {
public:
    // With a session: the session gets the declared defaults (command and
    // poll read time-outs 0/600/0 and 0/30/0, TailInUs 400, StartTimeout 4,
    // write time-outs 1000 and 1000) and is told not to read the general key
    // again when its port is initialised.
    explicit TTimeConstantPortProperty(TRebuildRss* session);
    // Writes the time-outs back to the port's key (only while bound).
    ~TTimeConstantPortProperty() override;
    TTimeConstantPortProperty(const TTimeConstantPortProperty&) = delete;
    TTimeConstantPortProperty& operator=(const TTimeConstantPortProperty&) = delete;

    int CmdIntervalTimeout() const { return FCmdIntervalTimeout; }
    int CmdTimeoutConstant() const { return FCmdTimeoutConstant; }
    int CmdTimeoutMultiplier() const { return FCmdTimeoutMultiplier; }
    int IntervalTimeout() const { return FIntervalTimeout; }
    int TimeoutConstant() const { return FTimeoutConstant; }
    int TimeoutMultiplier() const { return FTimeoutMultiplier; }
    int TotalWriteConstant() const { return FTotalWriteConstant; }
    int CmdTotalWriteConstant() const { return FCmdTotalWriteConstant; }
    int PauseTotalCommand() const { return FPauseTotalCommand; }
    int TailInUs() const { return FTailInUs; }
    int StartTimeout() const { return FStartTimeout; }
    int ConfirmationConstant() const { return FConfirmationConstant; }
    int PauseFromSession() const { return FPauseFromSession; }

    // The setters below that raise OnChange say so.
    void SetCmdIntervalTimeout(int Value);    // OnChange
    void SetCmdTimeoutConstant(int Value);    // OnChange
    void SetCmdTimeoutMultiplier(int Value);  // OnChange
    void SetIntervalTimeout(int Value);       // OnChange
    void SetTimeoutConstant(int Value);       // OnChange
    void SetTimeoutMultiplier(int Value);     // OnChange
    void SetTailInUs(int Value);              // OnChange
    void SetStartTimeout(int Value);          // OnChange
    void SetTotalWriteConstant(int Value);
    void SetCmdTotalWriteConstant(int Value);
    void SetPauseTotalCommand(int Value);
    void SetPauseFromSession(int Value);
    // The value replaces the session's confirmation pause, raised to 2.
    void SetConfirmationConstant(int Value);

    // Raised with the session after a change of a read time-out.
    std::function<void(TRebuildRss& session)> OnChange;

    TRebuildRss* Session() const noexcept { return session_; }
    // Unbinds from the old session, binds to `session` (or to none) and, with
    // one, applies the declared defaults to it.
    void Bind(TRebuildRss* session);

    void OwnerGone(protocol::TRSSession& session) override;

private:
    void changed();
    void writeBack();

    TRebuildRss* session_ = nullptr;
    int FCmdIntervalTimeout = 0;
    int FCmdTimeoutConstant = 600;
    int FCmdTimeoutMultiplier = 0;
    int FIntervalTimeout = 0;
    int FTimeoutConstant = 30;
    int FTimeoutMultiplier = 0;
    int FTotalWriteConstant = 1000;
    int FCmdTotalWriteConstant = 1000;
    int FPauseTotalCommand = 0;
    int FTailInUs = 400;
    int FStartTimeout = 4;
    int FConfirmationConstant = 2;
    int FPauseFromSession = 0;
};

class TComPortProperty final : public IInterfaceOwner {
public:
    // Registers with the session (when given), creates the time-outs for it
    // (which apply their defaults), takes Number from the session and
    // follows the session's later port-number changes. Inactive, re-keying
    // every 120 minutes, PropIndex -1.
    explicit TComPortProperty(TRebuildRss* session);
    // While bound: the time-outs go first (writing themselves back), then
    // "PI" and "LOOPINTERFACE" are written and the port stops.
    ~TComPortProperty() override;
    TComPortProperty(const TComPortProperty&) = delete;
    TComPortProperty& operator=(const TComPortProperty&) = delete;

    int PropIndex = -1;
    int ProtokolType = 0;
    int PortType = 0;
    std::string AdaptorAddress;
    std::string IPAddress;

    int Number() const { return FNumber; }
    // 1..127 is passed to the session and Number becomes the session's port
    // number read back; anything else leaves Number at 0.
    void SetNumber(int Value);
    bool Active() const { return FActive; }
    void SetActive(bool Value);
    TLoopPriority PriorityPort() const { return FPriorityPort; }
    void SetPriorityPort(TLoopPriority Value);
    TInterfacePI InterfacePI() const { return FInterfacePI; }
    void SetInterfacePI(TInterfacePI Value);
    TLoopInterface LoopInterface() const { return FLoopInterface; }
    void SetLoopInterface(TLoopInterface Value);
    bool CodeSession() const { return FCodeSession; }
    // On: the session also sends fresh keys to all its devices.
    void SetCodeSession(bool Value);
    int MinTimeRecodeSession() const { return FMinTimeRecodeSession; }
    void SetMinTimeRecodeSession(int Minutes);
    // Milliseconds counted towards the next re-keying (the manager's timer
    // runs it).
    std::int64_t NowTimeCodeSession = 0;

    TTimeConstantPortProperty& TimePortProperty() { return *FTimePortProperty; }
    TRebuildRss* Session() const noexcept { return session_; }

    // Reads the port's key (creating it when missing) into the session.
    void LoadParamFromReg();
    // Active := false; true when the port is closed.
    bool ClosePort();

    // Raised after a change of Active, PriorityPort, InterfacePI,
    // LoopInterface or the re-keying period.
    std::function<void(TComPortProperty& property)> OnChange;

    void OwnerGone(protocol::TRSSession& session) override;

private:
    void changed();
    void writeBack();
    int storedPortBaud() const;

    TRebuildRss* session_ = nullptr;
    std::unique_ptr<TTimeConstantPortProperty> FTimePortProperty;
    int FNumber = 0;
    bool FActive = false;
    TLoopPriority FPriorityPort = TLoopPriority::lpNormalPriority;
    TInterfacePI FInterfacePI = TInterfacePI::piSTANDARTPI;
    TLoopInterface FLoopInterface = TLoopInterface::loopStandart;
    bool FCodeSession = false;
    int FMinTimeRecodeSession = 120;
};

}  // namespace ports
