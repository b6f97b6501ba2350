/*
 * Binds one line's session to its per-port settings, kept under the key from portKeyPath.
 * TTimeConstantPortProperty carries the time-outs and TComPortProperty the port number,
 * pulse-interface and loop mode, and the latter owns a time-out object bound to the same session.
 * Each session-bound setter pushes a value into the session and reads it back, so the cached field
 * holds what the session accepted. LoadParamFromReg reads the port's key and applies it through
 * those setters, and the destructors write the cached values back while the session is still
 * bound. Both classes register as owners of the session, and OwnerGone drops the pointer so that
 * later session-bound setters and the destructors do nothing.
 */
#include "ports/port_property.h"

#include <optional>

#include "platform/settings_store.h"
#include "protocol/session_settings.h"

namespace ports {

namespace {

// The per-port values as the driver reads them; names compare without
// regard to case, so the settings tool's spellings ("TimeOutConstant",
// "TailInUS") are the same values.
class PortValues {
public:
    // Only a reader: each call goes back to the store, nothing is cached, and the store must
    // outlive the object (it lives only inside LoadParamFromReg).
    PortValues(const platform::SettingsStore& store, std::string key) : store_(store), key_(std::move(key)) {}

    // The store keeps DWORDs; the driver has always read them as signed.
    int integer(const char* name, int absent) const {
        const auto v = store_.readDword(key_, name);
        // Going through int32 makes a stored 0xFFFFFFFF come back as -1, which the callers' "<= 0"
        // checks then replace with a default.
        return v ? static_cast<int>(static_cast<std::int32_t>(*v)) : absent;
    }
    // Unlike integer(), this keeps "absent" apart from any stored number, so a caller can fall
    // back to a value it only knows at run time.
    std::optional<int> maybe(const char* name) const {
        const auto v = store_.readDword(key_, name);
        if (!v) return std::nullopt;
        return static_cast<int>(static_cast<std::int32_t>(*v));
    }
    bool flag(const char* name, bool absent) const {
        const auto v = store_.readDword(key_, name);
        // Any nonzero DWORD counts as on.
        return v ? *v != 0 : absent;
    }
    // Presence switches: on when a value of that name exists at all.
    bool present(const char* name) const { return store_.valueExists(key_, name); }
    std::string text(const char* name, const char* absent) const {
        return store_.readString(key_, name).value_or(absent);
    }

private:
    const platform::SettingsStore& store_;
    std::string key_;
};

// Loading and writing back both use the session's own store, so a property reads and writes where
// its session keeps its settings.
platform::SettingsStore& storeOf(protocol::TRSSession& session) { return session.Store(); }

// Opens the port's key, creating it when missing.
bool openPortKey(platform::SettingsStore& store, const std::string& key) {
    // False only when the key neither exists nor can be made; the callers then neither read nor
    // write.
    return store.keyExists(key) || store.createKey(key);
}

// Negative values are stored as two's complement; for example -1 becomes 0xFFFFFFFF, which
// PortValues::integer reads back as -1.
std::uint32_t asStored(int value) { return static_cast<std::uint32_t>(value); }

}  // namespace

// For example, port 3 gives kLineSettingsKey followed by "\PORT3".
std::string portKeyPath(int comPort) { return std::string(protocol::kLineSettingsKey) + "\\PORT" + std::to_string(comPort); }

// --- time-outs ----------------------------------------------------------------

TTimeConstantPortProperty::TTimeConstantPortProperty(TRebuildRss* session) { Bind(session); }

// Unregisters before writing so the session no longer holds this object; with no session bound
// there is nothing to write to.
TTimeConstantPortProperty::~TTimeConstantPortProperty() {
    if (!session_) return;
    session_->RemoveOwner(this);
    writeBack();
}

// Rebinding detaches from the old session first. The defaults go through the setters so each
// cached field mirrors the value the session actually kept.
void TTimeConstantPortProperty::Bind(TRebuildRss* session) {
    if (session_) session_->RemoveOwner(this);
    session_ = session;
    FPauseFromSession = 0;
    if (!session_) return;
    session_->AddOwner(this);
    // The declared defaults, in the order the session has always got them.
    SetCmdIntervalTimeout(0);
    SetCmdTimeoutConstant(600);
    SetCmdTimeoutMultiplier(0);
    SetIntervalTimeout(0);
    SetTimeoutConstant(30);
    SetTimeoutMultiplier(0);
    SetTailInUs(400);
    SetStartTimeout(4);
    SetTotalWriteConstant(1000);
    SetCmdTotalWriteConstant(1000);
    // The per-port values win over the general key from now on.
    session_->setNotReloadParams(true);
    // These two are taken from the session as they stand rather than set, so the session's current
    // values survive the bind.
    FConfirmationConstant = session_->gettmCONFIRMATION();
    FPauseTotalCommand = session_->getPauseTotalCommand();
}

// Only the bound session clears the binding; afterwards every setter returns early and the
// destructor writes nothing.
void TTimeConstantPortProperty::OwnerGone(protocol::TRSSession& session) {
    if (&session == session_) {
        session_ = nullptr;
    }
}

// The listener is handed the session, not this property.
void TTimeConstantPortProperty::changed() {
    if (OnChange && session_) OnChange(*session_);
}

void TTimeConstantPortProperty::SetCmdIntervalTimeout(int Value) {
    if (!session_) return;
    session_->setCmdIntervalTimeout(Value);
    // Reading back rather than storing Value keeps the field equal to whatever the session made of
    // it.
    FCmdIntervalTimeout = session_->getCmdIntervalTimeout();
    changed();
}

void TTimeConstantPortProperty::SetCmdTimeoutConstant(int Value) {
    if (!session_) return;
    session_->setCmdTimeoutConstant(Value);
    FCmdTimeoutConstant = session_->getCmdTimeoutConstant();
    changed();
}

void TTimeConstantPortProperty::SetCmdTimeoutMultiplier(int Value) {
    if (!session_) return;
    session_->setCmdTimeoutMultiplier(Value);
    FCmdTimeoutMultiplier = session_->getCmdTimeoutMultiplier();
    changed();
}

void TTimeConstantPortProperty::SetIntervalTimeout(int Value) {
    if (!session_) return;
    session_->setIntervalTimeout(Value);
    FIntervalTimeout = session_->getIntervalTimeout();
    changed();
}

void TTimeConstantPortProperty::SetTimeoutConstant(int Value) {
    if (!session_) return;
    session_->setTimeoutConstant(Value);
    FTimeoutConstant = session_->getTimeoutConstant();
    changed();
}

void TTimeConstantPortProperty::SetTimeoutMultiplier(int Value) {
    if (!session_) return;
    session_->setTimeoutMultiplier(Value);
    FTimeoutMultiplier = session_->getTimeoutMultiplier();
    changed();
}

void TTimeConstantPortProperty::SetTailInUs(int Value) {
    if (!session_) return;
    session_->setTailInUs(Value);
    FTailInUs = session_->getTailInUs();
    changed();
}

void TTimeConstantPortProperty::SetStartTimeout(int Value) {
    if (!session_) return;
    session_->setStartTimeout(Value);
    FStartTimeout = session_->getStartTimeout();
    changed();
}

// Unlike the time-out setters above, this and the following setters raise no OnChange.
void TTimeConstantPortProperty::SetTotalWriteConstant(int Value) {
    if (!session_) return;
    session_->setTotalWriteConstant(Value);
    FTotalWriteConstant = session_->getTotalWriteConstant();
}

void TTimeConstantPortProperty::SetCmdTotalWriteConstant(int Value) {
    if (!session_) return;
    session_->setCmdTotalWriteConstant(Value);
    FCmdTotalWriteConstant = session_->getCmdTotalWriteConstant();
}

void TTimeConstantPortProperty::SetPauseTotalCommand(int Value) {
    if (!session_) return;
    session_->setPauseTotalCommand(Value);
    FPauseTotalCommand = session_->getPauseTotalCommand();
}

void TTimeConstantPortProperty::SetPauseFromSession(int Value) {
    if (!session_) return;
    session_->setPauseFromSession(Value);
    FPauseFromSession = session_->getPauseFromSession();
}

void TTimeConstantPortProperty::SetConfirmationConstant(int Value) {
    if (!session_) return;
    // The port's own value counts (the settings tool edits it per port); a
    // receipt is never sent sooner than 2 ms after the answer.
    session_->settmCONFIRMATION(Value < 2 ? 2 : Value);
    FConfirmationConstant = session_->gettmCONFIRMATION();
}

// Needs a bound session. SecLostDevice is taken live from the session, since this class keeps no
// copy of it. All values go in one batch.
void TTimeConstantPortProperty::writeBack() {
    platform::SettingsStore& store = storeOf(*session_);
    const std::string key = portKeyPath(session_->getComport());
    if (!openPortKey(store, key)) return;
    platform::SettingsStore::Batch batch;
    batch.writeDword(key, "CmdIntervalTimeout", asStored(FCmdIntervalTimeout))
        .writeDword(key, "CmdTimeoutConstant", asStored(FCmdTimeoutConstant))
        .writeDword(key, "CmdTimeoutMultiplier", asStored(FCmdTimeoutMultiplier))
        .writeDword(key, "IntervalTimeout", asStored(FIntervalTimeout))
        .writeDword(key, "TimeoutConstant", asStored(FTimeoutConstant))
        .writeDword(key, "TimeoutMultiplier", asStored(FTimeoutMultiplier))
        .writeDword(key, "TailInUs", asStored(FTailInUs))
        .writeDword(key, "StartTimeout", asStored(FStartTimeout))
        .writeDword(key, "ConfirmationTimeOut", asStored(FConfirmationConstant))
        .writeDword(key, "TotalWriteConstant", asStored(FTotalWriteConstant))
        .writeDword(key, "CmdTotalWriteConstant", asStored(FCmdTotalWriteConstant))
        .writeDword(key, "SecLostDevice", asStored(session_->getSecIsSilence()));
    std::error_code ec;
    // The error code is not inspected, so a failed write goes unreported.
    store.apply(batch, ec);
}

// --- port ------------------------------------------------------------------

TComPortProperty::TComPortProperty(TRebuildRss* session) : session_(session) {
    // The port property and its time-out object both register with the same session.
    // FChangeNumPort keeps FNumber in step when the session's port changes, and PropIndex stays -1
    // until the collection assigns it.
    if (session_) session_->AddOwner(this);
    FActive = false;
    FTimePortProperty = std::make_unique<TTimeConstantPortProperty>(session);
    FMinTimeRecodeSession = 120;
    if (session_) {
        FNumber = session_->getComport();
        session_->FChangeNumPort = [this](int Value) { FNumber = Value; };
    }
    PropIndex = -1;
}

// Order matters. The time-out object is destroyed first, so its values are written. The callback
// is cleared because it captures this. PI and LOOPINTERFACE are written before the session is
// stopped.
TComPortProperty::~TComPortProperty() {
    if (session_) session_->RemoveOwner(this);
    FTimePortProperty.reset();
    if (!session_) return;
    session_->FChangeNumPort = nullptr;
    writeBack();
    OnChange = nullptr;  // nobody is told about a port that is going away
    SetActive(false);
}

void TComPortProperty::OwnerGone(protocol::TRSSession& session) {
    if (&session == session_) {
        session_ = nullptr;
    }
}

void TComPortProperty::changed() {
    if (OnChange) OnChange(*this);
}

// A rejected number leaves FNumber at 0, for example SetNumber(200), and LoadParamFromReg then
// does nothing until a valid number is set.
void TComPortProperty::SetNumber(int Value) {
    FNumber = 0;
    if (!session_ || Value < 1 || Value > 127) return;
    session_->setComport(Value);
    FNumber = session_->getComport();
}

void TComPortProperty::SetActive(bool Value) {
    if (!session_) return;
    session_->setWork(Value);
    FActive = session_->getWork();
    changed();
}

void TComPortProperty::SetPriorityPort(TLoopPriority Value) {
    // An unchanged priority raises no OnChange.
    if (!session_ || Value == FPriorityPort) return;
    session_->SetPriorityPort(Value);
    FPriorityPort = session_->getPriorityPort();
    changed();
}

void TComPortProperty::SetInterfacePI(TInterfacePI Value) {
    if (!session_) return;
    // Any value outside the three known ones leaves both the session and FInterfacePI untouched.
    switch (Value) {
    case TInterfacePI::piSTANDARTPI:
        session_->setSmartPI(false);
        break;
    case TInterfacePI::pii7520:
    case TInterfacePI::piQ5100END_TO_END:
        session_->setSmartPI(true);
        break;
    default:
        return;
    }
    FInterfacePI = Value;
    changed();
}

int TComPortProperty::storedPortBaud() const {
    return static_cast<int>(protocol::readPortBaud(storeOf(*session_), session_->getComport()));
}

// Standard mode always runs at 9600 baud, while console mode uses the baud stored for this port.
void TComPortProperty::SetLoopInterface(TLoopInterface Value) {
    if (!session_) return;
    const int before = session_->getLoopInterface();
    int baud = 9600;
    if (Value == TLoopInterface::loopStandart) {
        session_->setLoopInterface(kLoopModeStandard);
    } else if (Value == TLoopInterface::loopPKU) {
        session_->setLoopInterface(kLoopModeConsole);
        baud = storedPortBaud();
    } else {
        return;
    }
    session_->SetPortBaud(baud);
    FLoopInterface = Value;
    const int now = session_->getLoopInterface();
    // The rest runs only on a real change of mode, so setting the same mode again does not
    // re-initialise the port.
    if (now != before) {
        if (now == kLoopModeStandard) {
            // Back to polling the devices directly: whatever was there is
            // looked for again.
            std::bitset<256> lost = session_->getPostLostDevice();
            for (int a = 1; a <= 128; ++a)
                if (session_->getDevices(a) != 0x80) lost.set(static_cast<std::size_t>(a));
            session_->setPostLostDevice(lost);
        }
        session_->setChangeTypeProtocol();
        // A stopped port is only marked; it is not re-initialised.
        if (FActive) session_->setInitPort();
    }
    changed();
}

void TComPortProperty::SetCodeSession(bool Value) {
    if (!session_) return;
    FCodeSession = Value;
    session_->setCodeSession(Value);
    // Turning coding on also assigns key 0. This setter raises no OnChange.
    if (Value) session_->AssignCryptKey(0);
}

void TComPortProperty::SetMinTimeRecodeSession(int Minutes) {
    FMinTimeRecodeSession = Minutes;
    changed();
}

// True once the session is stopped. With no session bound, SetActive does nothing and the result
// reflects the last known state.
bool TComPortProperty::ClosePort() {
    SetActive(false);
    return !FActive;
}

// PI and loop mode go first, because SetLoopInterface sets a baud that the stored PortBaud below
// overrides.
void TComPortProperty::LoadParamFromReg() {
    if (FNumber == 0 || !session_) return;
    platform::SettingsStore& store = storeOf(*session_);
    const std::string key = portKeyPath(FNumber);
    if (!openPortKey(store, key)) return;
    const PortValues r(store, key);
    TTimeConstantPortProperty& t = *FTimePortProperty;

    SetInterfacePI(interfacePIFromText(r.text("PI", "STANDARTPI")));
    SetLoopInterface(loopInterfaceFromText(r.text("LOOPINTERFACE", "STANDART")));
    t.SetCmdIntervalTimeout(r.integer("CmdIntervalTimeout", 0));
    const int cmdConstant = r.integer("CmdTimeoutConstant", 600);
    // Non-positive stored constants fall back to defaults; for example a stored TimeoutConstant of
    // 0 gives 30.
    t.SetCmdTimeoutConstant(cmdConstant <= 0 ? 600 : cmdConstant);
    t.SetCmdTimeoutMultiplier(r.integer("CmdTimeoutMultiplier", 0));
    t.SetIntervalTimeout(r.integer("IntervalTimeout", 0));
    const int constant = r.integer("TimeoutConstant", 30);
    t.SetTimeoutConstant(constant <= 0 ? 30 : constant);
    t.SetTimeoutMultiplier(r.integer("TimeoutMultiplier", 0));
    t.SetTailInUs(r.integer("TailInUs", 400));
    t.SetStartTimeout(r.integer("StartTimeout", 4));
    // NoTime and LogCommand are switched on by the value merely existing, whatever it holds.
    session_->setNoTime(r.present("NoTime"));
    t.SetConfirmationConstant(r.integer("ConfirmationTimeOut", 2));
    t.SetPauseFromSession(r.integer("PauseFromSession", 5));
    // The stored start time-out is raised to at least 4 after it is applied.
    if (t.StartTimeout() < 4) t.SetStartTimeout(4);
    const int totalWrite = r.integer("TotalWriteConstant", 1000);
    // A non-positive stored value gives 100 here, while a missing one gives 1000.
    t.SetTotalWriteConstant(totalWrite <= 0 ? 100 : totalWrite);
    const int cmdTotalWrite = r.integer("CmdTotalWriteConstant", 1000);
    t.SetCmdTotalWriteConstant(cmdTotalWrite <= 0 ? 1000 : cmdTotalWrite);
    t.SetPauseTotalCommand(r.integer("PauseTotalCommand", 0));
    // The stored baud wins over the one SetLoopInterface chose, and the line speed follows it.
    session_->SetPortBaud(r.integer("PortBaud", 9600));
    session_->setSpeedRSS(session_->getPortBaud());
    session_->setSecIsSilence(r.integer("SecLostDevice", 0));
    session_->setIsOneWriteFile(r.flag("IsOneWriteFile", false));
    session_->setfSearchLostDevices(r.flag("SearchLostDevices", true));
    session_->setLogCommand(r.present("LogCommand"));
    session_->setNoTranslateWalk(r.flag("NotTranslateAccess", false));
    session_->setCodeSession(r.flag("CodeSession", true));
    // A missing OldTimeMin keeps the session's current value; either way it is floored at 2.
    const int oldTime = r.maybe("OldTimeMin").value_or(session_->getOldTimeMin());
    session_->setOldTimeMin(oldTime < 2 ? 2 : oldTime);
}

// Only the two text settings are written here; the time-outs are written by FTimePortProperty's
// destructor.
void TComPortProperty::writeBack() {
    platform::SettingsStore& store = storeOf(*session_);
    const std::string key = portKeyPath(session_->getComport());
    if (!openPortKey(store, key)) return;
    platform::SettingsStore::Batch batch;
    batch.writeString(key, "PI", interfacePIText(FInterfacePI))
        .writeString(key, "LOOPINTERFACE", loopInterfaceText(FLoopInterface));
    std::error_code ec;
    store.apply(batch, ec);
}

}  // namespace ports
