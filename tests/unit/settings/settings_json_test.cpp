/*
 * Tests of the JSON export and import of settings records, and of the editor's file save and load
 * built on them. recordJson and fileJson build files in the fixed layout, where each value is a
 * decimal string, the flag is "0" or "-1" and the addresses form an array; fixtureValues holds the
 * same values as a struct. The bad-file suite makes each broken file from a good one with
 * withMember or withoutMember, and checks that refusal leaves the output alone. The editor tests
 * check that an import replaces the collection in memory and reaches the store only on save-all.
 */
#include "settings/settings_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp1251.h"
#include "settings/rs_settings_editor.h"
#include "settings_test_util.h"

using settings::TRSSetting;
using settings::TRSSettingsEditor;
using settingstest::kRs;

namespace {

using Strings = std::vector<std::string>;

// One record in the file's layout, every member given; `name` and the
// address list vary.
std::string recordJson(const std::string& name, const std::string& portNum,
                       const std::string& ipList = "[]") {
    // The members follow the export order, so a record built here can be compared byte for byte
    // with the exporter's output. "-1" is the true flag.
    return R"({"SettingName":")" + name + R"(","PortNum":")" + portNum +
           R"(","FCmdIntervalTimeout":"1","FCmdTimeOutConstant":"601","FCmdTimeoutMultiplier":"2",)"
           R"("FConfirmationTimeOut":"3","FIntervalTimeout":"4","FLOOPINTERFACE":"PKUINTERFACE1_0",)"
           R"("FSmartPI":"-1","FPI":"END_TO_END_Q5100","FTimeOutConstantant":"31","FStartTimeOut":"5",)"
           R"("FStopBits":"1","FPortBaud":"19200","FTailInUS":"401","FTimeoutMultiplier":"6",)"
           R"("FTotalWriteConstant":"1001","FCmdTotalWriteConstant":"1002","FETHWAITTIME":"101",)"
           R"("FPauseFromSession":"7","FPauseTotalCommand":"8","FWorkType":"ObmenEthernet","IPList":)" +
           ipList + "}";
}

// Records are joined with commas and no spaces; an empty list gives {"Settings":[]}.
std::string fileJson(const std::vector<std::string>& records) {
    std::string out = R"({"Settings":[)";
    for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
    return out + "]}";
}

// Mirrors every member that recordJson writes, so any record imported from recordJson should equal
// this.
settings::TComPortRegInfo fixtureValues() {
    settings::TComPortRegInfo v;
    v.FCmdIntervalTimeout = 1;
    v.FCmdTimeOutConstant = 601;
    v.FCmdTimeoutMultiplier = 2;
    v.FConfirmationTimeOut = 3;
    v.FIntervalTimeout = 4;
    v.FLOOPINTERFACE = "PKUINTERFACE1_0";
    v.FSmartPI = true;
    v.FPI = "END_TO_END_Q5100";
    v.FTimeOutConstantant = 31;
    v.FStartTimeOut = 5;
    v.FStopBits = 1;
    v.FPortBaud = 19200;
    v.FTailInUS = 401;
    v.FTimeoutMultiplier = 6;
    v.FTotalWriteConstant = 1001;
    v.FCmdTotalWriteConstant = 1002;
    v.FETHWAITTIME = 101;
    v.FPauseFromSession = 7;
    v.FPauseTotalCommand = 8;
    v.FWorkType = "ObmenEthernet";
    return v;
}

// The export is a single line in cp1251. The general record comes first with its defaults,
// "PortNum":"0" and the false flag "0"; addresses follow in list order.
TEST(SettingsJson, ExportIsOneWindows1251LineInTheFixedLayout) {
    std::vector<std::unique_ptr<TRSSetting>> records;
    records.push_back(std::make_unique<TRSSetting>(settings::kGeneralName));
    records.push_back(std::make_unique<TRSSetting>("PORT12"));
    records[1]->values = fixtureValues();
    records[1]->FIPList = {"192.168.0.5:40000", "10.1.1.1:4001"};

    const std::string expected = platform::cp1251::encode(
        R"({"Settings":[{"SettingName":"Общие RS","PortNum":"0","FCmdIntervalTimeout":"0",)"
        R"("FCmdTimeOutConstant":"600","FCmdTimeoutMultiplier":"0","FConfirmationTimeOut":"2",)"
        R"("FIntervalTimeout":"0","FLOOPINTERFACE":"STANDART","FSmartPI":"0","FPI":"STANDARTPI",)"
        R"("FTimeOutConstantant":"30","FStartTimeOut":"4","FStopBits":"0","FPortBaud":"9600",)"
        R"("FTailInUS":"400","FTimeoutMultiplier":"0","FTotalWriteConstant":"1000",)"
        R"("FCmdTotalWriteConstant":"1000","FETHWAITTIME":"100","FPauseFromSession":"0",)"
        R"("FPauseTotalCommand":"0","FWorkType":"ObmenComPort","IPList":[]},)" +
        recordJson("PORT12", "12", R"(["192.168.0.5:40000","10.1.1.1:4001"])") + "]}");
    const std::string bytes = settings::exportSettingsJson(records);
    EXPECT_EQ(bytes, expected);
    EXPECT_NE(bytes.find("\xCE\xE1\xF9\xE8\xE5 RS"), std::string::npos) << "\"Общие RS\" in cp1251";
}

// The import accepts the same text as cp1251, as UTF-8 with or without a BOM, and with line
// breaks, including CR LF, between the tokens.
TEST(SettingsJson, HandMadeFilesInWindows1251AndUtf8AreRead) {
    const std::string utf8 =
        fileJson({recordJson("Общие RS", "0", R"(["10.0.0.1:4001"])"), recordJson("PORT3", "3")});
    // Spread over lines, as an editor may leave it: the whole file counts.
    std::string lines = utf8;
    lines.replace(lines.find("},{"), 3, "},\r\n  {");
    lines.replace(lines.find("[{"), 2, "[\n{");
    for (const std::string& bytes : {platform::cp1251::encode(utf8), utf8,
                                     std::string("\xEF\xBB\xBF") + utf8, lines + "\n"}) {
        std::vector<std::unique_ptr<TRSSetting>> records;
        std::string error;
        ASSERT_TRUE(settings::importSettingsJson(bytes, records, error)) << error;
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0]->Name, "Общие RS");
        EXPECT_EQ(records[0]->FIPList, (Strings{"10.0.0.1:4001"}));
        EXPECT_EQ(records[1]->Name, "PORT3");
        EXPECT_EQ(records[1]->FPortNum, 3);
        for (const auto& r : records) {
            EXPECT_EQ(r->values, fixtureValues());
            // Imported records are marked changed and keep a default snapshot. They count as
            // differing from the store until they are written.
            EXPECT_TRUE(r->FChanged);
            EXPECT_EQ(r->FComPortStoredRegInfo, settings::TComPortRegInfo{});
        }
    }
}

// Each case spoils one thing of an otherwise good file; the error must name
// what is wrong so the user can find it.
struct BadFile {
    // `what` names the case in the test name; `mentions` must appear in the error text.
    const char* what;
    std::string json;
    const char* mentions;
};

class SettingsJsonBadFile : public ::testing::TestWithParam<BadFile> {};

// Starting from one record shows that a refusal neither clears the output nor appends to it.
TEST_P(SettingsJsonBadFile, IsRefusedWithAnErrorNamingTheFault) {
    std::vector<std::unique_ptr<TRSSetting>> records;
    records.push_back(std::make_unique<TRSSetting>("PORT1"));
    std::string error;
    EXPECT_FALSE(settings::importSettingsJson(GetParam().json, records, error));
    EXPECT_NE(error.find(GetParam().mentions), std::string::npos) << error;
    ASSERT_EQ(records.size(), 1u) << "the output is untouched";
    EXPECT_EQ(records[0]->Name, "PORT1");
}

// Replaces one member's value in a PORT2 record. `start` is just past `"member":` (the name plus
// two quotes and a colon, hence +3). `end` is just past the closing quote of a string value, or at
// the next `,` or `}` for a bare one. Example: for "FPortBaud":"19200", start points at the
// opening quote of "19200" and end just past its closing quote; with IPList, the bare "[]" ends at
// the record's `}`.
std::string withMember(const std::string& member, const std::string& value) {
    std::string rec = recordJson("PORT2", "2");
    const auto at = rec.find("\"" + member + "\":");
    const auto start = at + member.size() + 3;
    const auto end =
        rec[start] == '"' ? rec.find('"', start + 1) + 1 : rec.find_first_of(",}", start);
    return fileJson({rec.substr(0, start) + value + rec.substr(end)});
}

// Cuts from the member's opening quote to the next `,"`. For the last member, IPList, no `,"`
// follows, so the comma before it is dropped and the record is closed again.
std::string withoutMember(const std::string& member) {
    std::string rec = recordJson("PORT2", "2");
    const auto at = rec.find("\"" + member + "\":");
    const auto end = rec.find(",\"", at + 1);
    if (end == std::string::npos) return fileJson({rec.substr(0, at - 1) + "}"});  // the last one
    return fileJson({rec.substr(0, at) + rec.substr(end + 1)});
}

// From these cases, numbers must be decimal strings from 0 to 2147483647. A name must be the
// general name or PORTn with n of 1 or more and no leading zero, and names must not repeat in any
// letter case. Addresses must pass the same IPv4-and-port rule as the record's own check.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsJsonBadFile,
    ::testing::Values(
        BadFile{"empty", "", "JSON"},
        BadFile{"truncated", fileJson({recordJson("PORT1", "1")}).substr(0, 100), "JSON"},
        BadFile{"no Settings", R"({"settings":[]})", "\"Settings\""},
        BadFile{"Settings not a list", R"({"Settings":{}})", "\"Settings\""},
        BadFile{"record not an object", R"({"Settings":[1]})", "запись 1"},
        BadFile{"deep nesting", std::string(100000, '[') + std::string(100000, ']'), "вложенность"},
        BadFile{"missing member", withoutMember("FTailInUS"), "\"FTailInUS\""},
        BadFile{"missing address list", withoutMember("IPList"), "\"IPList\""},
        BadFile{"number not decimal", withMember("FPortBaud", "\"9600x\""), "\"FPortBaud\""},
        BadFile{"negative number", withMember("FStopBits", "\"-1\""), "\"FStopBits\""},
        BadFile{"number above 31 bits", withMember("FTailInUS", "\"2147483648\""), "\"FTailInUS\""},
        BadFile{"ten digits", withMember("FTailInUS", "\"9999999999\""), "\"FTailInUS\""},
        BadFile{"json negative", withMember("FTailInUS", "-5"), "\"FTailInUS\""},
        BadFile{"text not a string", withMember("FPI", "7"), "\"FPI\""},
        BadFile{"long text", withMember("FWorkType", "\"" + std::string(300, 'A') + "\""),
                "\"FWorkType\""},
        BadFile{"flag not a string", withMember("FSmartPI", "true"), "\"FSmartPI\""},
        BadFile{"key path as name", fileJson({recordJson("PORT1\\\\..\\\\X", "1")}),
                "\"SettingName\""},
        BadFile{"other key name", fileJson({recordJson("Prog_Settings", "0")}), "\"SettingName\""},
        BadFile{"leading zero port", fileJson({recordJson("PORT01", "1")}), "\"SettingName\""},
        BadFile{"port zero", fileJson({recordJson("PORT0", "0")}), "\"SettingName\""},
        BadFile{"same name twice", fileJson({recordJson("PORT1", "1"), recordJson("port1", "1")}),
                "повторяется"},
        BadFile{"address without port", withMember("IPList", R"(["10.0.0.1"])"), "\"IPList\""},
        BadFile{"address port too big", withMember("IPList", R"(["10.0.0.1:65536"])"),
                "\"IPList\""},
        BadFile{"address not IPv4", withMember("IPList", R"(["host.local:4001"])"), "\"IPList\""},
        BadFile{"address octet too big", withMember("IPList", R"(["10.0.0.256:4001"])"),
                "\"IPList\""},
        BadFile{"address not a string", withMember("IPList", R"([17])"), "\"IPList\""},
        BadFile{"address list not a list", withMember("IPList", R"("10.0.0.1:1")"), "\"IPList\""}),
    [](const ::testing::TestParamInfo<BadFile>& info) {
        // gtest accepts only letters, digits and '_' in parameter names, so every other character
        // becomes '_'.
        std::string name;
        for (const char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

class EditorJsonTest : public settingstest::StoreFixture {};

TEST_F(EditorJsonTest, HandMadeWindows1251FileWithALineBreakIsImported) {
    TRSSettingsEditor editor(store());
    // The first message is streamed only when the assertion fails.
    ASSERT_TRUE(
        editor.LoadFromFileJSON(std::string(TERAL_SETTINGS_TEST_DATA) + "/settings_cp1251.json"))
        << editor.messages().front();
    // The file's records replace the collection, in the order shown.
    EXPECT_EQ(editor.names(), (Strings{"Общие RS", "PORT5", "PORT6"}));
    const TRSSetting* general = editor.GetGeneralRS();
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(general->FIPList, (Strings{"192.168.0.5:40000", "192.168.0.6:40000"}));
    EXPECT_EQ(general->values.FTimeOutConstantant, 45u);
    EXPECT_EQ(general->values.FWorkType, "ObmenEthernet");
    EXPECT_FALSE(general->values.FSmartPI);
    const TRSSetting* p5 = editor.find("PORT5");
    EXPECT_TRUE(p5->values.FSmartPI);
    EXPECT_EQ(p5->values.FPI, "END_TO_END_Q5100");
    EXPECT_EQ(p5->values.FPortBaud, 19200u);
    EXPECT_EQ(p5->values.FPauseFromSession, 30u);
    EXPECT_FALSE(editor.find("PORT6")->values.FSmartPI);
    // An import counts as unsaved changes.
    EXPECT_TRUE(editor.IsWasAnyChanges());
}

TEST_F(EditorJsonTest, ExportThenImportGivesTheSameRecords) {
    ASSERT_TRUE(store().writeDword(port(5), "PauseTotalCommand", 77));
    // An empty string flag must come back as true after the round trip.
    ASSERT_TRUE(store().writeString(port(5), "SmartPI", ""));
    ASSERT_TRUE(store().writeString(port(5) + "\\ETHERNETIP", "ETHERNETIP0", "10.0.0.1:4001"));
    ASSERT_TRUE(store().writeString(kRs, "WorkType", "ObmenEthernet"));
    TRSSettingsEditor editor(store());
    ASSERT_TRUE(editor.LoadDataFromRegistry());
    const auto file = dir_ / "Settings.json";
    ASSERT_TRUE(editor.SaveToFileJSON(file));

    TRSSettingsEditor other(store());
    // PORT8 is added first, yet the names afterwards match the exported file: the import replaces
    // the whole collection.
    ASSERT_TRUE(other.AddNewCOMPort(8));
    ASSERT_TRUE(other.LoadFromFileJSON(file)) << other.messages().front();
    EXPECT_EQ(other.names(), editor.names());
    for (const auto& r : editor.records()) {
        SCOPED_TRACE(r->Name);
        const TRSSetting* back = other.find(r->Name);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->values, r->values);
        EXPECT_EQ(back->FIPList, r->FIPList);
        EXPECT_EQ(back->FPortNum, r->FPortNum);
        EXPECT_TRUE(back->FChanged);
    }
    EXPECT_EQ(other.find("PORT5")->values.FPauseTotalCommand, 77u);
    EXPECT_TRUE(other.find("PORT5")->values.FSmartPI);
}

TEST_F(EditorJsonTest, FailedImportKeepsTheCollectionAndTheStore) {
    TRSSettingsEditor editor(store());
    ASSERT_TRUE(editor.LoadDataFromRegistry());
    editor.find("PORT2")->values.FPortBaud = 38400;
    // The store file's bytes are captured so that an unchanged store can be checked exactly.
    const std::string storeBefore = settingstest::readFile(storeFile_);

    // The first record is good; the second is not: nothing of the file counts.
    const auto file = dir_ / "bad.json";
    settingstest::writeFile(
        file, fileJson({recordJson("PORT1", "1"), recordJson("PORT9", "9", R"(["1.2.3.4"])")}));
    // Because the second record is bad, the whole file is refused, even its good first record. The
    // message names the record by its 1-based index and name.
    EXPECT_FALSE(editor.LoadFromFileJSON(file));
    ASSERT_EQ(editor.messages().size(), 1u);
    EXPECT_EQ(editor.messages()[0].rfind("Ошибка сохранения файла", 0), 0u);
    EXPECT_NE(editor.messages()[0].find("запись 2 (PORT9)"), std::string::npos);
    EXPECT_EQ(editor.names(), (Strings{"Общие RS", "PORT1", "PORT2", "PORT3", "PORT4"}));
    // PORT1 keeps its defaults from the store, and the unsaved 38400 for PORT2 survives the
    // refusal.
    EXPECT_EQ(editor.find("PORT1")->values, settings::TComPortRegInfo{});
    EXPECT_EQ(editor.find("PORT2")->values.FPortBaud, 38400u);
    EXPECT_EQ(settingstest::readFile(storeFile_), storeBefore);

    editor.clearMessages();
    // A missing file is refused as well, and the five records stay.
    EXPECT_FALSE(editor.LoadFromFileJSON(dir_ / "missing.json"));
    EXPECT_EQ(editor.names().size(), 5u);
}

TEST_F(EditorJsonTest, ImportedRecordsReachTheStoreWithSaveAll) {
    ASSERT_TRUE(store().writeDword(port(3), "CodeSession", 0));
    ASSERT_TRUE(store().writeDword(port(1), "PortBaud", 4800));
    TRSSettingsEditor editor(store());
    ASSERT_TRUE(editor.LoadDataFromRegistry());
    const auto file = dir_ / "in.json";
    settingstest::writeFile(
        file,
        platform::cp1251::encode(fileJson({recordJson("PORT3", "3", R"(["10.0.0.2:4002"])")})));
    ASSERT_TRUE(editor.LoadFromFileJSON(file));
    // After the import only PORT3 is listed, yet its key in the store still holds the old 9600.
    EXPECT_EQ(editor.names(), (Strings{"PORT3"}));
    EXPECT_EQ(store().readDword(port(3), "PortBaud"), 9600u) << "not written before save-all";

    // Save-all writes the imported PORT3 with its flag as an empty string and its address as
    // ETHERNETIP0. It keeps CodeSession, and leaves PORT1, which is no longer listed, as it was.
    ASSERT_TRUE(editor.ReWriteAllListOfSettings());
    EXPECT_EQ(store().readDword(port(3), "PortBaud"), 19200u);
    EXPECT_EQ(store().readString(port(3), "PI"), "END_TO_END_Q5100");
    EXPECT_EQ(store().readString(port(3), "SmartPI"), "");
    EXPECT_EQ(store().readString(port(3) + "\\ETHERNETIP", "ETHERNETIP0"), "10.0.0.2:4002");
    EXPECT_EQ(store().readDword(port(3), "CodeSession"), 0u);
    EXPECT_EQ(store().readDword(port(1), "PortBaud"), 4800u) << "keys of records not imported stay";
}

}  // namespace
