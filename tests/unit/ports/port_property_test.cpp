// The port properties against a temporary settings store: what a port's key
// gives the session (defaults, replacements, mappings, the port baud rule),
// what goes back to the key when a property goes, and what the settings
// tool writes under its own spellings.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ports/port_property.h"
#include "ports/port_types.h"
#include "ports_test_util.h"
#include "settings/rs_settings_editor.h"

namespace {

using ports::TComPortProperty;
using ports::TInterfacePI;
using ports::TLoopInterface;
using ports::TLoopPriority;
using ports::TRebuildRss;

class PortPropertyTest : public portstest::StoreFixture {
protected:
    // The session of COM<n> with its property loaded from the store.
    void load(int n = 3) {
        // The fixture's session for COM n, with a property over it that is loaded from the port's
        // key.
        rs = session(n);
        property = std::make_unique<TComPortProperty>(rs.get());
        property->LoadParamFromReg();
    }
    // The property goes first, while its session still exists, then the session, then the
    // fixture's store.
    void TearDown() override {
        property.reset();
        rs.reset();
        portstest::StoreFixture::TearDown();
    }

    std::unique_ptr<TRebuildRss> rs;
    std::unique_ptr<TComPortProperty> property;
};

// The same 77 is written under the general key for several settings. None of those values may
// reach the session, because the port's own defaults replace them. PropIndex stays -1 for a
// property that no manager has placed.
TEST_F(PortPropertyTest, EmptyPortKeyGivesTheDeclaredDefaultsOverTheGeneralOnes) {
    // General values that the port's own defaults must replace.
    for (const char* name : {"TimeoutConstant", "CmdTimeoutConstant", "PauseFromSession", "SecLostDevice",
                             "TotalWriteConstant", "ConfirmationTimeOut", "IntervalTimeout"})
        ASSERT_TRUE(store().writeDword(protocol::kLineSettingsKey, name, 77));
    load();
    EXPECT_EQ(rs->CmdIntervalTimeout, 0);
    EXPECT_EQ(rs->CmdTimeoutConstant, 600);
    EXPECT_EQ(rs->CmdTimeoutMultiplier, 0);
    EXPECT_EQ(rs->IntervalTimeout, 0);
    EXPECT_EQ(rs->TimeoutConstant, 30);
    EXPECT_EQ(rs->TimeoutMultiplier, 0);
    EXPECT_EQ(rs->TailinUS, 400);
    EXPECT_EQ(rs->StartTimeOut, 4);
    EXPECT_EQ(rs->PauseFromSession, 5);
    EXPECT_EQ(rs->TotalWriteConstant, 1000);
    EXPECT_EQ(rs->CmdTotalWriteConstant, 1000);
    EXPECT_EQ(rs->PauseTotalCommand, 0);
    EXPECT_EQ(rs->tmCONFIRMATION, 2);
    EXPECT_EQ(rs->SecIsSilence, 0);
    EXPECT_TRUE(rs->loss.FPSearchLostDevices);
    EXPECT_TRUE(rs->FCodeSession);
    EXPECT_FALSE(rs->NoTime);
    EXPECT_FALSE(rs->NoTranslateWalk);
    EXPECT_EQ(rs->LoopInterface, ports::kLoopModeStandard);
    EXPECT_FALSE(rs->SmartPI);
    EXPECT_EQ(rs->SpeedRSS, 9600);
    EXPECT_EQ(rs->PortDC.BaudRate, 9600u);
    EXPECT_TRUE(rs->NotReloadParams);
    EXPECT_EQ(property->InterfacePI(), TInterfacePI::piSTANDARTPI);
    EXPECT_EQ(property->LoopInterface(), TLoopInterface::loopStandart);
    EXPECT_EQ(property->Number(), 3);
    EXPECT_FALSE(property->Active());
    EXPECT_EQ(property->PropIndex, -1);
    EXPECT_EQ(property->MinTimeRecodeSession(), 120);

    // The property's copies are what the session holds.
    auto& t = property->TimePortProperty();
    EXPECT_EQ(t.TimeoutConstant(), rs->TimeoutConstant);
    EXPECT_EQ(t.PauseFromSession(), rs->PauseFromSession);
    EXPECT_EQ(t.ConfirmationConstant(), rs->tmCONFIRMATION);
    EXPECT_EQ(t.StartTimeout(), rs->StartTimeOut);
}

// Each case stores one DWORD under the port key and reads the matching session field back.
struct StoredCase {
    const char* name;
    std::uint32_t stored;
    std::function<int(const TRebuildRss&)> read;
    int expected;
};

TEST_F(PortPropertyTest, StoredValuesAndTheirReplacements) {
    // Some stored values are replaced when read. A 0 or negative TotalWriteConstant gives 100, not
    // the empty-key default of 1000. StartTimeout is raised to at least 4 and OldTimeMin to at
    // least 2. A 0 confirmation time gives 2, while a 0 PauseFromSession is kept. SecLostDevice
    // lands in SecIsSilence.
    const std::vector<StoredCase> cases = {
        {"TotalWriteConstant", 0, [](const TRebuildRss& s) { return s.TotalWriteConstant; }, 100},
        {"TotalWriteConstant", static_cast<std::uint32_t>(-5), [](const TRebuildRss& s) { return s.TotalWriteConstant; }, 100},
        {"TotalWriteConstant", 250, [](const TRebuildRss& s) { return s.TotalWriteConstant; }, 250},
        {"CmdTotalWriteConstant", 0, [](const TRebuildRss& s) { return s.CmdTotalWriteConstant; }, 1000},
        {"CmdTimeoutConstant", 0, [](const TRebuildRss& s) { return s.CmdTimeoutConstant; }, 600},
        {"CmdTimeoutConstant", 450, [](const TRebuildRss& s) { return s.CmdTimeoutConstant; }, 450},
        {"TimeoutConstant", static_cast<std::uint32_t>(-1), [](const TRebuildRss& s) { return s.TimeoutConstant; }, 30},
        {"TimeoutConstant", 90, [](const TRebuildRss& s) { return s.TimeoutConstant; }, 90},
        {"StartTimeout", 2, [](const TRebuildRss& s) { return s.StartTimeOut; }, 4},
        {"StartTimeout", 9, [](const TRebuildRss& s) { return s.StartTimeOut; }, 9},
        {"TailInUs", 123, [](const TRebuildRss& s) { return s.TailinUS; }, 123},
        {"OldTimeMin", 1, [](const TRebuildRss& s) { return s.FOldTimeMin; }, 2},
        {"OldTimeMin", 7, [](const TRebuildRss& s) { return s.FOldTimeMin; }, 7},
        {"ConfirmationTimeOut", 0, [](const TRebuildRss& s) { return s.tmCONFIRMATION; }, 2},
        {"ConfirmationTimeOut", 7, [](const TRebuildRss& s) { return s.tmCONFIRMATION; }, 7},
        {"PauseFromSession", 0, [](const TRebuildRss& s) { return s.PauseFromSession; }, 0},
        {"PauseTotalCommand", 15, [](const TRebuildRss& s) { return s.PauseTotalCommand; }, 15},
        {"SecLostDevice", 30, [](const TRebuildRss& s) { return s.SecIsSilence; }, 30},
        {"IntervalTimeout", 20, [](const TRebuildRss& s) { return s.IntervalTimeout; }, 20},
    };
    for (const StoredCase& c : cases) {
        // The stored DWORD is shown as signed, so the trace reads -5 and -1 rather than large
        // numbers.
        SCOPED_TRACE(std::string(c.name) + "=" + std::to_string(static_cast<std::int32_t>(c.stored)));
        // The port key is deleted before each case, so only this case's value is stored.
        ASSERT_TRUE(store().deleteKey(portKey(3)));
        ASSERT_TRUE(store().writeDword(portKey(3), c.name, c.stored));
        load();
        EXPECT_EQ(c.read(*rs), c.expected);
    }
}

// Raising StartTimeout from 2 to 4 reaches the property's copy too, and it leaves the stored
// TailInUs of 250 as it was.
TEST_F(PortPropertyTest, StartTimeoutRaisedTo4KeepsTailInUs) {
    ASSERT_TRUE(store().writeDword(portKey(3), "StartTimeout", 2));
    ASSERT_TRUE(store().writeDword(portKey(3), "TailInUs", 250));
    load();
    EXPECT_EQ(rs->StartTimeOut, 4);
    EXPECT_EQ(property->TimePortProperty().StartTimeout(), 4);
    EXPECT_EQ(rs->TailinUS, 250);
}

// CodeSession and SearchLostDevices are read as values, so 0 turns them off. IsOneWriteFile is
// switched on by its stored 1.
TEST_F(PortPropertyTest, SwitchesAndPresenceFlags) {
    const std::string key = portKey(3);
    // Presence flags are on whatever the value holds, even a string or 0.
    ASSERT_TRUE(store().writeString(key, "NoTime", "no"));
    ASSERT_TRUE(store().writeDword(key, "LogCommand", 0));
    ASSERT_TRUE(store().writeDword(key, "NotTranslateAccess", 1));
    ASSERT_TRUE(store().writeDword(key, "CodeSession", 0));
    ASSERT_TRUE(store().writeDword(key, "SearchLostDevices", 0));
    ASSERT_TRUE(store().writeDword(key, "IsOneWriteFile", 1));
    load();
    EXPECT_TRUE(rs->NoTime);
    EXPECT_TRUE(rs->LogCommand);
    EXPECT_TRUE(rs->NoTranslateWalk);
    EXPECT_FALSE(rs->FCodeSession);
    EXPECT_FALSE(rs->loss.FPSearchLostDevices);
    EXPECT_TRUE(rs->IsOneWriteFile);
    // The property's own encryption copy is the owner's business.
    EXPECT_FALSE(property->CodeSession());
}

struct TextCase {
    const char* stored;
    int expected;
};

// Only the two spellings of each repeater are recognised. Anything else, the empty text included,
// gives the standard repeater. SmartPI is on exactly when the repeater is not the standard one.
TEST_F(PortPropertyTest, RepeaterTextsMapAsStored) {
    const std::vector<TextCase> cases = {
        {"END_TO_END_Q5100", static_cast<int>(TInterfacePI::piQ5100END_TO_END)},
        {"end_to_end_q5100", static_cast<int>(TInterfacePI::piQ5100END_TO_END)},
        {"Q5100-ПИ", static_cast<int>(TInterfacePI::pii7520)},
        {"q5100-ПИ", static_cast<int>(TInterfacePI::pii7520)},
        // Only ASCII letters are compared without case.
        {"Q5100-пи", static_cast<int>(TInterfacePI::piSTANDARTPI)},
        {"STANDARTPI", static_cast<int>(TInterfacePI::piSTANDARTPI)},
        {"Q5100", static_cast<int>(TInterfacePI::piSTANDARTPI)},
        {"", static_cast<int>(TInterfacePI::piSTANDARTPI)},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(store().writeString(portKey(3), "PI", c.stored));
        load();
        EXPECT_EQ(static_cast<int>(property->InterfacePI()), c.expected);
        EXPECT_EQ(rs->SmartPI, c.expected != static_cast<int>(TInterfacePI::piSTANDARTPI));
    }
    // Each repeater is written back in one canonical spelling, whatever case it was read in.
    EXPECT_EQ(ports::interfacePIText(TInterfacePI::piSTANDARTPI), "STANDARTPI");
    EXPECT_EQ(ports::interfacePIText(TInterfacePI::pii7520), "Q5100-ПИ");
    EXPECT_EQ(ports::interfacePIText(TInterfacePI::piQ5100END_TO_END), "END_TO_END_Q5100");
}

// Only PKUINTERFACE1_0, in any ASCII case, chooses the console loop. A text that merely starts
// with it does not. The session stores 2 for the console loop and 1 otherwise.
TEST_F(PortPropertyTest, LoopTextsMapAsStored) {
    const std::vector<TextCase> cases = {
        {"PKUINTERFACE1_0", static_cast<int>(TLoopInterface::loopPKU)},
        {"pkuInterface1_0", static_cast<int>(TLoopInterface::loopPKU)},
        {"STANDART", static_cast<int>(TLoopInterface::loopStandart)},
        {"PKUINTERFACE", static_cast<int>(TLoopInterface::loopStandart)},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(store().writeString(portKey(3), "LOOPINTERFACE", c.stored));
        load();
        EXPECT_EQ(static_cast<int>(property->LoopInterface()), c.expected);
        EXPECT_EQ(rs->LoopInterface, c.expected == static_cast<int>(TLoopInterface::loopPKU) ? 2 : 1);
    }
    EXPECT_EQ(ports::loopInterfaceText(TLoopInterface::loopPKU), "PKUINTERFACE1_0");
    EXPECT_EQ(ports::loopInterfaceText(TLoopInterface::loopStandart), "STANDART");
    // loopNone has no text of its own and is written as STANDART.
    EXPECT_EQ(ports::loopInterfaceText(TLoopInterface::loopNone), "STANDART");
}

// The general StopBits of 2 reaches the port. PortBaud is ignored on a standard loop, so the speed
// stays 9600.
TEST_F(PortPropertyTest, PortBaudCountsOnlyOnAConsoleLine) {
    ASSERT_TRUE(store().writeDword(protocol::kLineSettingsKey, "StopBits", 2));
    ASSERT_TRUE(store().writeDword(portKey(3), "PortBaud", 19200));
    load();
    EXPECT_EQ(rs->SpeedRSS, 9600);
    EXPECT_EQ(rs->PortDC.BaudRate, 9600u);
    EXPECT_EQ(rs->PortDC.StopBits, 2);

    // On the console loop PortBaud sets both the session speed and the DCB baud rate.
    ASSERT_TRUE(store().writeString(portKey(3), "LOOPINTERFACE", "PKUINTERFACE1_0"));
    load();
    EXPECT_EQ(rs->SpeedRSS, 19200);
    EXPECT_EQ(rs->PortDC.BaudRate, 19200u);
    EXPECT_EQ(rs->getPortBaud(), 19200);
    // The rest of the serial parameters stay those the line was made with.
    EXPECT_EQ(rs->PortDC.StopBits, 2);
    EXPECT_EQ(rs->PortDC.ByteSize, 8);
    EXPECT_EQ(rs->PortDC.Parity, 0);
}

// The key is deleted after the load, so every value found afterwards was written when the property
// was destroyed. The timeouts are written with the loaded or default values, and the repeater and
// loop in their canonical spellings. PauseFromSession, PauseTotalCommand and PortBaud are not
// written back at all.
TEST_F(PortPropertyTest, WriteBackWhenThePropertyGoesFirst) {
    const std::string key = portKey(4);
    ASSERT_TRUE(store().writeDword(key, "TimeoutConstant", 90));
    ASSERT_TRUE(store().writeDword(key, "ConfirmationTimeOut", 6));
    ASSERT_TRUE(store().writeDword(key, "SecLostDevice", 25));
    ASSERT_TRUE(store().writeString(key, "PI", "q5100-ПИ"));
    ASSERT_TRUE(store().writeString(key, "LOOPINTERFACE", "pkuinterface1_0"));
    ASSERT_TRUE(store().writeDword(key, "PauseFromSession", 0));
    load(4);
    ASSERT_TRUE(store().deleteKey(key));
    property.reset();

    struct Expected {
        const char* name;
        std::uint32_t value;
    };
    for (const Expected& e : std::vector<Expected>{{"CmdIntervalTimeout", 0},
                                                   {"CmdTimeoutConstant", 600},
                                                   {"CmdTimeoutMultiplier", 0},
                                                   {"IntervalTimeout", 0},
                                                   {"TimeoutConstant", 90},
                                                   {"TimeoutMultiplier", 0},
                                                   {"TailInUs", 400},
                                                   {"StartTimeout", 4},
                                                   {"ConfirmationTimeOut", 6},
                                                   {"TotalWriteConstant", 1000},
                                                   {"CmdTotalWriteConstant", 1000},
                                                   {"SecLostDevice", 25}}) {
        EXPECT_EQ(store().readDword(key, e.name), std::optional<std::uint32_t>(e.value)) << e.name;
    }
    EXPECT_EQ(store().readString(key, "PI"), std::optional<std::string>("Q5100-ПИ"));
    EXPECT_EQ(store().readString(key, "LOOPINTERFACE"), std::optional<std::string>("PKUINTERFACE1_0"));
    for (const char* notWritten : {"PauseFromSession", "PauseTotalCommand", "PortBaud"})
        EXPECT_FALSE(store().valueExists(key, notWritten)) << notWritten;
    EXPECT_FALSE(rs->Work());
}

// When the session goes first, setters called on the property afterwards have no effect.
// Destroying the property then does not recreate the deleted key.
TEST_F(PortPropertyTest, NothingWrittenWhenTheSessionWentFirst) {
    load(5);
    ASSERT_TRUE(store().deleteKey(portKey(5)));
    rs.reset();
    property->SetActive(true);  // ignored: no session any more
    property->TimePortProperty().SetTimeoutConstant(99);
    property.reset();
    EXPECT_FALSE(store().keyExists(portKey(5)));
}

// The settings tool stores values under its own spellings, such as TimeOutConstant, and the load
// still finds them. Later the value is written back under that same name, not as a second value.
// Reading TIMEOUTCONSTANT gives 77, so names are matched without regard to case.
TEST_F(PortPropertyTest, SettingsToolSpellingsReachTheSession) {
    settings::TRSSettingsEditor editor(store());
    ASSERT_TRUE(editor.LoadDataFromRegistry());
    auto& v = editor.find("PORT2")->values;
    v.FTimeOutConstantant = 77;  // "TimeOutConstant" there
    v.FCmdTimeOutConstant = 700;  // "CmdTimeOutConstant"
    v.FTailInUS = 123;            // "TailInUS"
    v.FStartTimeOut = 6;          // "StartTimeout"
    v.FConfirmationTimeOut = 5;
    v.FPI = "end_to_end_q5100";
    v.FLOOPINTERFACE = "PKUINTERFACE1_0";
    v.FPortBaud = 19200;
    v.FPauseFromSession = 0;
    // The tool's values are written to the store before the session loads them.
    ASSERT_TRUE(editor.ReWriteAllListOfSettings());

    load(2);
    EXPECT_EQ(rs->TimeoutConstant, 77);
    EXPECT_EQ(rs->CmdTimeoutConstant, 700);
    EXPECT_EQ(rs->TailinUS, 123);
    EXPECT_EQ(rs->StartTimeOut, 6);
    EXPECT_EQ(rs->tmCONFIRMATION, 5);
    EXPECT_EQ(rs->PauseFromSession, 0);
    EXPECT_EQ(property->InterfacePI(), TInterfacePI::piQ5100END_TO_END);
    EXPECT_EQ(rs->LoopInterface, ports::kLoopModeConsole);
    EXPECT_EQ(rs->SpeedRSS, 19200);

    // Written back under the names the tool spelled first.
    property.reset();
    const auto names = store().valueNames(portKey(2));
    EXPECT_NE(std::find(names.begin(), names.end(), "TimeOutConstant"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "TimeoutConstant"), names.end());
    EXPECT_EQ(store().readDword(portKey(2), "TIMEOUTCONSTANT"), std::optional<std::uint32_t>(77));
}

// Critical priority gives -1, and any value outside the enumeration gives the same 20 as normal.
// Setting a priority sets the session's loop pause. Setting the same priority again raises no
// second OnChange.
TEST_F(PortPropertyTest, PriorityGivesTheLoopPause) {
    const std::vector<std::pair<TLoopPriority, int>> table = {
        {TLoopPriority::lpCritPriority, -1},       {TLoopPriority::lpHighestPriority, 5},
        {TLoopPriority::lpHighPriority, 10},       {TLoopPriority::lpNormalPriority, 20},
        {TLoopPriority::lpLowPriority, 30},        {TLoopPriority::lpLowestPriority, 50},
        {TLoopPriority::lpLoopStoppedPriority, 150}, {static_cast<TLoopPriority>(9), 20},
    };
    for (const auto& [priority, pause] : table) EXPECT_EQ(ports::pauseOfPriority(priority), pause);

    load();
    int changes = 0;
    property->OnChange = [&](TComPortProperty&) { ++changes; };
    property->SetPriorityPort(TLoopPriority::lpHighPriority);
    EXPECT_EQ(rs->getPauseLoop(), 10);
    EXPECT_EQ(property->PriorityPort(), TLoopPriority::lpHighPriority);
    property->SetPriorityPort(TLoopPriority::lpHighPriority);
    EXPECT_EQ(changes, 1);
}

// A repeater value outside the enumeration is ignored: the previous repeater stays and no change
// is reported.
TEST_F(PortPropertyTest, RepeaterOutsideTheEnumerationIsIgnored) {
    load();
    int changes = 0;
    property->OnChange = [&](TComPortProperty&) { ++changes; };
    property->SetInterfacePI(TInterfacePI::pii7520);
    property->SetInterfacePI(static_cast<TInterfacePI>(3));
    EXPECT_EQ(property->InterfacePI(), TInterfacePI::pii7520);
    EXPECT_TRUE(rs->SmartPI);
    EXPECT_EQ(changes, 1);
}

// Going from the console loop to the standard loop marks every present device as lost, so it is
// searched for again. Device 6, with 0x80, is not marked. The protocol changes once and the speed
// goes back to 9600. Setting the same mode again, or loopNone, changes nothing.
TEST_F(PortPropertyTest, ConsoleToStandardLooksForEveryPresentDeviceAgain) {
    ASSERT_TRUE(store().writeString(portKey(3), "LOOPINTERFACE", "PKUINTERFACE1_0"));
    load();
    int protocolChanges = 0;
    rs->OnChangeProtocol = [&](protocol::TRSSession&) { ++protocolChanges; };
    rs->PostLostDevice.reset();
    rs->schedule.Devices[5] = 8;
    rs->schedule.Devices[6] = 0x80;
    property->SetLoopInterface(TLoopInterface::loopStandart);
    EXPECT_EQ(rs->LoopInterface, ports::kLoopModeStandard);
    EXPECT_TRUE(rs->PostLostDevice.test(5));
    EXPECT_FALSE(rs->PostLostDevice.test(6));
    EXPECT_EQ(protocolChanges, 1);
    EXPECT_EQ(rs->SpeedRSS, 9600);

    // The same mode again changes no protocol.
    property->SetLoopInterface(TLoopInterface::loopStandart);
    property->SetLoopInterface(TLoopInterface::loopNone);
    EXPECT_EQ(protocolChanges, 1);
    EXPECT_EQ(property->LoopInterface(), TLoopInterface::loopStandart);
}

// SetNumber(128) leaves the property reporting 0, while the session keeps COM3. A valid number is
// taken as given. A port set through the session shows in the property too.
TEST_F(PortPropertyTest, NumberFollowsTheSessionAndStaysWithin127) {
    load(3);
    property->SetNumber(128);
    EXPECT_EQ(property->Number(), 0);
    EXPECT_EQ(rs->ComPort(), 3);
    property->SetNumber(9);
    EXPECT_EQ(property->Number(), 9);
    rs->SetComPort(12);
    EXPECT_EQ(property->Number(), 12);
    // Through the interface a number out of range changes nothing either.
    for (int wrong : {0, 128, 255, -1}) {
        rs->setComport(wrong);
        EXPECT_EQ(rs->getComport(), 12) << wrong;
    }
}

struct NameCase {
    std::function<std::string(int language)> name;
    const char* russian;
    const char* english;
};

TEST(PortTexts, RussianAndEnglish) {
    using ports::nameLoop;
    using ports::namePI;
    using ports::namePriority;
    // Each name is asked for in language 1 and language 2. Loop mode 3 has no name in either
    // language.
    const std::vector<NameCase> cases = {
        {[](int l) { return namePI(false, l); }, "ПИ", "PI"},
        {[](int l) { return namePI(true, l); }, "Q5100", "Q5100"},
        {[](int l) { return ports::mrssText(ports::MrssText::Q5100PI, l); }, "Q5100-ПИ", "Q5100-PI"},
        {[](int l) { return namePriority(TLoopPriority::lpCritPriority, l); }, "самый высокий", "highest"},
        {[](int l) { return namePriority(TLoopPriority::lpHighestPriority, l); }, "очень высокий", "very high"},
        {[](int l) { return namePriority(TLoopPriority::lpHighPriority, l); }, "высокий", "high"},
        {[](int l) { return namePriority(TLoopPriority::lpNormalPriority, l); }, "нормальный", "normal"},
        {[](int l) { return namePriority(TLoopPriority::lpLowPriority, l); }, "низкий", "low"},
        {[](int l) { return namePriority(TLoopPriority::lpLowestPriority, l); }, "очень низкий", "very low"},
        {[](int l) { return namePriority(TLoopPriority::lpLoopStoppedPriority, l); }, "почти остановленный", "lowest"},
        {[](int l) { return nameLoop(1, l); }, "Обмен с приборами", "loop teral"},
        {[](int l) { return nameLoop(2, l); }, "ПКУ обмен с приборами", "loop Teral Pro"},
        {[](int l) { return nameLoop(3, l); }, "", ""},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(c.name(1), c.russian);
        EXPECT_EQ(c.name(2), c.english);
    }
}

}  // namespace
