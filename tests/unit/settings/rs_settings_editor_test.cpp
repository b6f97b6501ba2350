/*
 * Tests of the editor, which loads RS records from the settings store, lets them be changed,
 * writes them back, and adds or deletes port records. Each test runs on a fresh store from
 * StoreFixture, with key paths from kRs and port(n). The usual order is: construct over the store,
 * LoadDataFromRegistry, pick a record with find or setCurrent, change values and FChanged, then
 * WriteCurrentToReg or ReWriteAllListOfSettings. Problems come back as messages(), not as
 * exceptions.
 */
#include "settings/rs_settings_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_test_util.h"

using settings::TRSSettingsEditor;
using settingstest::kRs;

namespace {

using Strings = std::vector<std::string>;

class EditorTest : public settingstest::StoreFixture {};

// Loading an empty store creates the general record and PORT1–PORT4 and writes their defaults to
// the store, yet the editor reports no changes.
TEST_F(EditorTest, EmptyStoreGetsGeneralAndFourPortsWithDefaultsInTheStore) {
    TRSSettingsEditor editor(store());
    ASSERT_TRUE(editor.LoadDataFromRegistry());
    EXPECT_EQ(editor.names(), (Strings{"Общие RS", "PORT1", "PORT2", "PORT3", "PORT4"}));
    EXPECT_FALSE(editor.IsWasAnyChanges());
    const auto* general = editor.GetGeneralRS();
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(general->values, settings::TComPortRegInfo{});
    EXPECT_EQ(general->FPortNum, 0);
    EXPECT_EQ(editor.find("PORT3")->FPortNum, 3);

    // Each value written with its kind, so the driver reads what is shown.
    for (const std::string& key : {std::string(kRs), port(1), port(4)}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(store().readDword(key, "TailInUS"), 400u);
        EXPECT_EQ(store().readDword(key, "TimeOutConstant"), 30u);
        EXPECT_EQ(store().readDword(key, "PauseFromSession"), 0u);
        EXPECT_EQ(store().readDword(key, "ETHWAITTIME"), 100u);
        EXPECT_EQ(store().readString(key, "WorkType"), "ObmenComPort");
        EXPECT_EQ(store().readString(key, "PI"), "STANDARTPI");
        EXPECT_EQ(store().readString(key, "LOOPINTERFACE"), "STANDART");
        EXPECT_FALSE(store().valueExists(key, "SmartPI"));
        EXPECT_TRUE(store().keyExists(key + "\\ETHERNETIP"));
    }
    // The driver spells the names its own way; the store does not care.
    EXPECT_EQ(store().readDword("\\Software\\PEXAM\\TERAL\\RS\\PORT2", "TimeoutConstant"), 30u);
    EXPECT_EQ(store().readDword("\\Software\\PEXAM\\TERAL\\RS\\PORT2", "TailInUs"), 400u);
}

// The store is seeded with a port key holding a lower-case PI, a DWORD flag and address values
// under odd names. It also gets a lower-case port key, an unknown nested key, Prog_Settings and
// one general value.
TEST_F(EditorTest, LoadingReadsStoredValuesFillsMissingOnesAndCleansUpStrangeKeys) {
    ASSERT_TRUE(store().writeDword(port(7), "PortBaud", 19200));
    ASSERT_TRUE(store().writeString(port(7), "PI", "end_to_end"));
    ASSERT_TRUE(store().writeDword(port(7), "SmartPI", 5));
    ASSERT_TRUE(store().writeString(port(7) + "\\ETHERNETIP", "ETHERNETIP0", "10.0.0.1:4001"));
    ASSERT_TRUE(store().writeString(port(7) + "\\ETHERNETIP", "Other", "10.0.0.9:4001"));
    ASSERT_TRUE(store().writeString(port(7) + "\\ETHERNETIP", "xEthernetIp1", "10.0.0.2:4002"));
    ASSERT_TRUE(store().writeDword(std::string(kRs) + "\\port12", "PortBaud", 4800));
    ASSERT_TRUE(store().writeDword(std::string(kRs) + "\\Backup\\Deep", "X", 1));
    ASSERT_TRUE(
        store().writeDword(std::string(kRs) + "\\Prog_Settings", "SHOW_WELCOME_MESSAGE", 1));
    ASSERT_TRUE(store().writeDword(kRs, "StartTimeout", 9));

    TRSSettingsEditor editor(store());
    ASSERT_TRUE(editor.LoadDataFromRegistry());
    // The cleanup of unknown keys yields no messages.
    EXPECT_TRUE(editor.messages().empty());
    // A lower-case port key is the driver's PORT12 and is kept.
    EXPECT_EQ(editor.names(), (Strings{"Общие RS", "PORT7", "port12"}));
    // Backup goes together with its subkey, while Prog_Settings stays.
    EXPECT_FALSE(store().keyExists(std::string(kRs) + "\\Backup"));
    EXPECT_TRUE(store().keyExists(std::string(kRs) + "\\Prog_Settings"));

    const auto* p7 = editor.find("PORT7");
    ASSERT_NE(p7, nullptr);
    EXPECT_EQ(p7->values.FPortBaud, 19200u);
    EXPECT_EQ(p7->values.FPI, "END_TO_END_Q5100");
    // The stored DWORD 5 loads as true: for the flag, only its presence is checked.
    EXPECT_TRUE(p7->values.FSmartPI);
    // "Other" is dropped and "xEthernetIp1" is kept, in the order shown.
    EXPECT_EQ(p7->FIPList, (Strings{"10.0.0.1:4001", "10.0.0.2:4002"}));
    // After loading, the undo snapshot equals the loaded values.
    EXPECT_EQ(p7->FComPortStoredRegInfo, p7->values);
    EXPECT_EQ(editor.find("port12")->values.FPortBaud, 4800u);
    EXPECT_EQ(editor.find("port12")->FPortNum, 12);
    EXPECT_EQ(editor.GetGeneralRS()->values.FStartTimeOut, 9u);

    // Values missing from either port are filled into the store during loading, while the existing
    // flag value is left as it was.
    EXPECT_EQ(store().readDword(port(7), "TailInUS"), 400u);
    EXPECT_EQ(store().readDword(port(12), "TailInUS"), 400u);
    EXPECT_EQ(store().readDword(port(7), "SmartPI"), 5u) << "loading writes nothing for the flag";
}

TEST_F(EditorTest, ValueOfTheWrongKindDefaultsThatValueOnlyAndIsReportedOnce) {
    ASSERT_TRUE(store().writeString(port(2), "CmdTimeOutConstant", "fast"));
    ASSERT_TRUE(store().writeDword(port(2), "PI", 3));
    ASSERT_TRUE(store().writeDword(port(2), "TailInUS", 250));
    ASSERT_TRUE(store().writeString(port(2), "WorkType", "ObmenEthernet"));
    // 4294967295 does not fit the signed range, so StopBits takes 0.
    ASSERT_TRUE(store().writeDword(port(2), "StopBits", 4294967295u));

    TRSSettingsEditor editor(store());
    ASSERT_TRUE(editor.LoadDataFromRegistry());
    const auto* p2 = editor.find("PORT2");
    // Only the bad values fall back to their defaults, 600 and "STANDARTPI". The loading goes on
    // to the values after them.
    EXPECT_EQ(p2->values.FCmdTimeOutConstant, 600u);
    EXPECT_EQ(p2->values.FPI, "STANDARTPI");
    EXPECT_EQ(p2->values.FTailInUS, 250u) << "values after the bad one are still read";
    EXPECT_EQ(p2->values.FWorkType, "ObmenEthernet");
    EXPECT_EQ(p2->values.FStopBits, 0u) << "the driver would read -1";
    // There is one message per bad value, in reading order. For an out-of-range number, the
    // message also quotes the stored number.
    ASSERT_EQ(editor.messages().size(), 3u);
    EXPECT_NE(editor.messages()[0].find("CmdTimeOutConstant"), std::string::npos);
    EXPECT_NE(editor.messages()[1].find("PI"), std::string::npos);
    EXPECT_NE(editor.messages()[2].find("StopBits = 4294967295"), std::string::npos);
    // The wrong value is left for the user to see until the record is written.
    EXPECT_EQ(store().readString(port(2), "CmdTimeOutConstant"), "fast");

    // Writing the record replaces each wrong-kind value with the record's value, now stored with
    // the correct kind.
    editor.clearMessages();
    ASSERT_TRUE(editor.setCurrent("PORT2"));
    ASSERT_TRUE(editor.WriteCurrentToReg());
    EXPECT_EQ(store().readDword(port(2), "CmdTimeOutConstant"), 600u);
    EXPECT_EQ(store().readString(port(2), "PI"), "STANDARTPI");
}

TEST_F(EditorTest, WritingRecordHandlesFlagAndRewritesAddressListWhole) {
    TRSSettingsEditor editor(store());
    ASSERT_TRUE(editor.LoadDataFromRegistry());
    ASSERT_TRUE(editor.setCurrent("port3"));
    auto* p3 = editor.GetCurentSetting();
    ASSERT_NE(p3, nullptr);
    // AddIPAndPort returns true only when it adds. It refuses a duplicate, a port outside 1–65535,
    // a short address and text that already carries a port.
    EXPECT_TRUE(p3->AddIPAndPort("192.168.0.5", 40000));
    EXPECT_TRUE(p3->AddIPAndPort("192.168.0.6", 40000));
    EXPECT_TRUE(p3->AddIPAndPort("192.168.0.7", 40001));
    EXPECT_FALSE(p3->AddIPAndPort("192.168.0.7", 40001));
    EXPECT_FALSE(p3->AddIPAndPort("192.168.0.8", 0));
    EXPECT_FALSE(p3->AddIPAndPort("192.168.0.8", 65536));
    EXPECT_FALSE(p3->AddIPAndPort("192.168.0", 4001));
    EXPECT_FALSE(p3->AddIPAndPort("1.2.3.4:5", 4001));
    p3->values.FSmartPI = true;
    ASSERT_TRUE(editor.WriteCurrentToReg());
    // A true flag with no stored value is written as an empty string.
    EXPECT_EQ(store().readString(port(3), "SmartPI"), "");
    // Addresses are stored as ETHERNETIP0, ETHERNETIP1 and so on, in list order.
    EXPECT_EQ(store().valueNames(port(3) + "\\ETHERNETIP"),
              (Strings{"ETHERNETIP0", "ETHERNETIP1", "ETHERNETIP2"}));

    // An existing flag value of any content is left alone.
    ASSERT_TRUE(store().writeDword(port(3), "SmartPI", 1));
    // The list is rewritten whole: after the first entry is removed, the rest move down one name
    // and the top name disappears.
    p3->FIPList.erase(p3->FIPList.begin());
    ASSERT_TRUE(editor.WriteCurrentToReg());
    EXPECT_EQ(store().readDword(port(3), "SmartPI"), 1u);
    EXPECT_EQ(store().readString(port(3) + "\\ETHERNETIP", "ETHERNETIP1"), "192.168.0.7:40001");
    EXPECT_FALSE(store().valueExists(port(3) + "\\ETHERNETIP", "ETHERNETIP2"));

    // A false flag deletes the stored value.
    p3->values.FSmartPI = false;
    ASSERT_TRUE(editor.WriteCurrentToReg());
    EXPECT_FALSE(store().valueExists(port(3), "SmartPI"));

    TRSSettingsEditor again(store());
    ASSERT_TRUE(again.LoadDataFromRegistry());
    EXPECT_EQ(again.find("PORT3")->FIPList, (Strings{"192.168.0.6:40000", "192.168.0.7:40001"}));
}

// Values the editor has no field for (CodeSession, NoTime, LogCommand) survive save-all. Save-all
// also clears every record's change mark.
TEST_F(EditorTest, SaveAllKeepsValuesOnlyTheDriverUsesAndClearsChanges) {
    ASSERT_TRUE(store().writeDword(port(1), "CodeSession", 0));
    ASSERT_TRUE(store().writeDword(port(1), "NoTime", 1));
    ASSERT_TRUE(store().writeString(port(1), "LogCommand", ""));
    TRSSettingsEditor editor(store());
    ASSERT_TRUE(editor.LoadDataFromRegistry());
    editor.find("PORT1")->values.FPortBaud = 115200;
    editor.find("PORT1")->FChanged = true;
    editor.GetGeneralRS()->values.FWorkType = "ObmenEthernet";
    editor.GetGeneralRS()->FChanged = true;
    ASSERT_TRUE(editor.IsWasAnyChanges());

    ASSERT_TRUE(editor.ReWriteAllListOfSettings());
    EXPECT_FALSE(editor.IsWasAnyChanges());
    EXPECT_EQ(store().readDword(port(1), "PortBaud"), 115200u);
    EXPECT_EQ(store().readString(kRs, "WorkType"), "ObmenEthernet");
    EXPECT_EQ(store().readDword(port(1), "CodeSession"), 0u);
    EXPECT_EQ(store().readDword(port(1), "NoTime"), 1u);
    EXPECT_TRUE(store().valueExists(port(1), "LogCommand"));
}

// UndoCurrent returns to the snapshot from loading, here the defaults, and clears FChanged.
// UpdateCurrentFromReg rereads the store, writes back the missing TailInUS and leaves the record
// marked as changed.
TEST_F(EditorTest, UndoAndRereadFromTheStore) {
    TRSSettingsEditor editor(store());
    ASSERT_TRUE(editor.LoadDataFromRegistry());
    ASSERT_TRUE(editor.setCurrent("PORT2"));
    auto* p2 = editor.GetCurentSetting();
    p2->values.FStopBits = 2;
    p2->FIPList.push_back("1.2.3.4:5");
    p2->FChanged = true;
    ASSERT_TRUE(editor.UndoCurrent());
    EXPECT_EQ(p2->values, settings::TComPortRegInfo{});
    EXPECT_TRUE(p2->FIPList.empty());
    EXPECT_FALSE(p2->FChanged);

    ASSERT_TRUE(store().writeDword(port(2), "StopBits", 1));
    ASSERT_TRUE(store().deleteValue(port(2), "TailInUS"));
    ASSERT_TRUE(editor.UpdateCurrentFromReg());
    EXPECT_EQ(store().readDword(port(2), "TailInUS"), 400u);
    EXPECT_EQ(p2->values.FStopBits, 1u);
    EXPECT_TRUE(p2->FChanged);
}

// AddNewCOMPort refuses 0, negatives and ports already listed. A new port is selected, its
// defaults reach the store at once, and it sorts by number: PORT10 comes after PORT4, where text
// order would put it before PORT2.
TEST_F(EditorTest, AddingPorts) {
    TRSSettingsEditor editor(store());
    ASSERT_TRUE(editor.LoadDataFromRegistry());
    EXPECT_FALSE(editor.AddNewCOMPort(0));
    EXPECT_FALSE(editor.AddNewCOMPort(-3));
    EXPECT_FALSE(editor.AddNewCOMPort(2)) << "already listed";

    ASSERT_TRUE(editor.AddNewCOMPort(10));
    EXPECT_EQ(editor.currentName(), "PORT10");
    EXPECT_EQ(editor.names().back(), "PORT10") << "ports sort by number, not by text";
    EXPECT_EQ(store().readDword(port(10), "PortBaud"), 9600u);

    // A key the list does not show (left by the driver) is read, not reset.
    ASSERT_TRUE(store().writeDword(port(9), "PortBaud", 57600));
    ASSERT_TRUE(store().writeDword(port(9), "CodeSession", 0));
    ASSERT_TRUE(editor.AddNewCOMPort(9));
    EXPECT_EQ(editor.find("PORT9")->values.FPortBaud, 57600u);
    EXPECT_EQ(store().readDword(port(9), "PortBaud"), 57600u);
    EXPECT_EQ(store().readDword(port(9), "TailInUS"), 400u);
    EXPECT_EQ(store().readDword(port(9), "CodeSession"), 0u);
}

// Deleting the general record fails with a message and leaves its key. Deleting a port removes its
// key, and the selection moves to the general record.
TEST_F(EditorTest, DeletingRecords) {
    TRSSettingsEditor editor(store());
    ASSERT_TRUE(editor.LoadDataFromRegistry());
    ASSERT_TRUE(editor.setCurrent(settings::kGeneralName));
    EXPECT_FALSE(editor.DeleteCurrent());
    ASSERT_EQ(editor.messages().size(), 1u);
    EXPECT_EQ(editor.messages()[0], "Нельзя удалить \"Общие RS\".");
    EXPECT_TRUE(store().valueExists(kRs, "PortBaud"));

    ASSERT_TRUE(editor.setCurrent("PORT4"));
    ASSERT_TRUE(editor.DeleteCurrent());
    EXPECT_FALSE(store().keyExists(port(4)));
    EXPECT_EQ(editor.names(), (Strings{"Общие RS", "PORT1", "PORT2", "PORT3"}));
    EXPECT_EQ(editor.currentName(), "Общие RS");
}

TEST_F(EditorTest, StoreThatCannotBeWrittenIsReportedAndNothingIsLost) {
    // A folder in place of the store file: reads fail, so nothing is written.
    std::filesystem::create_directories(storeFile_);
    TRSSettingsEditor editor(store());
    // Loading fails, and the first message starts with the access-error prefix.
    EXPECT_FALSE(editor.LoadDataFromRegistry());
    ASSERT_FALSE(editor.messages().empty());
    EXPECT_EQ(editor.messages()[0].rfind("Ошибка доступа к реестру: ", 0), 0u);
}

}  // namespace
