// What this program writes is what the driver's readers see, although the
// two spell the key path and several value names differently.

#include <gtest/gtest.h>

#include "protocol/session_settings.h"
#include "settings/rs_settings_editor.h"
#include "settings_test_util.h"

namespace {

class DriverReaderTest : public settingstest::StoreFixture {};

TEST_F(DriverReaderTest, GeneralRecordAndPortBaudReachTheDriver) {
    settings::TRSSettingsEditor editor(store());
    ASSERT_TRUE(editor.LoadDataFromRegistry());
    auto& g = editor.GetGeneralRS()->values;
    g.FTimeOutConstantant = 77;   // "TimeOutConstant" here, "TimeoutConstant" there
    g.FCmdTimeOutConstant = 700;  // "CmdTimeOutConstant" / "CmdTimeoutConstant"
    g.FTailInUS = 123;            // "TailInUS" / "TailInUs" in the port reader
    g.FConfirmationTimeOut = 9;
    g.FPauseFromSession = 11;
    g.FPauseTotalCommand = 12;
    g.FStopBits = 2;
    g.FSmartPI = true;
    editor.find("PORT2")->values.FPortBaud = 19200;
    ASSERT_TRUE(editor.ReWriteAllListOfSettings());

    const auto read = protocol::readSessionSettings(store());
    ASSERT_TRUE(read.keyOpened);
    EXPECT_EQ(read.values.TimeoutConstant, 77);
    EXPECT_EQ(read.values.CmdTimeoutConstant, 700);
    EXPECT_EQ(read.values.TailinUS, 123);
    EXPECT_EQ(read.values.tmCONFIRMATION, 9);
    EXPECT_EQ(read.values.PauseFromSession, 11);
    EXPECT_EQ(read.values.PauseTotalCommand, 12);
    EXPECT_EQ(read.values.StopBits, 2);
    EXPECT_TRUE(read.values.SmartPI);
    EXPECT_EQ(protocol::readPortBaud(store(), 2), 19200u);
}

}  // namespace
