// Wizard results turned into time-outs: every kind of result applied to the
// current and the general record of a loaded collection, with every other
// value and record left as it was.

#include "settings/auto_setup.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/rs_settings_editor.h"
#include "settings_test_util.h"

namespace {

using settings::TComPortRegInfo;
using settings::TQ5100_ProtocolType;
using settings::TQ5100WorkMode;
using Strings = std::vector<std::string>;

// Values unlike every default and every value a result sets, so that any
// value the result should not touch shows when it moves.
TComPortRegInfo startValues() {
    // Every field differs from its default and from every value a result sets, so any field that
    // moves by mistake breaks the equality check.
    TComPortRegInfo v;
    v.FCmdIntervalTimeout = 11;
    v.FCmdTimeOutConstant = 12;
    v.FCmdTimeoutMultiplier = 13;
    v.FConfirmationTimeOut = 14;
    v.FIntervalTimeout = 15;
    v.FLOOPINTERFACE = "PKUINTERFACE1_0";
    v.FPI = "END_TO_END_Q5100";
    v.FStartTimeOut = 16;
    v.FStopBits = 1;
    v.FPortBaud = 19200;
    v.FTailInUS = 17;
    v.FTimeOutConstantant = 18;
    v.FTimeoutMultiplier = 19;
    v.FTotalWriteConstant = 20;
    v.FCmdTotalWriteConstant = 21;
    v.FPauseFromSession = 22;
    v.FPauseTotalCommand = 23;
    v.FSmartPI = true;
    v.FWorkType = "ObmenEthernet";
    v.FETHWAITTIME = 24;
    return v;
}
// The record's own address; results that carry addresses are merged with it.
const Strings kStartAddresses = {"10.0.0.5:4001"};

// Builds a repeater result; its point count alone decides the time-out.
std::unique_ptr<settings::TBaseReturnable> rpi(int points) {
    auto r = std::make_unique<settings::TQ5100_RPI>();
    r->FCountRetranslatorPoints = points;
    return r;
}
std::unique_ptr<settings::TBaseReturnable> virt(TQ5100_ProtocolType protocol, std::uint32_t maxPing,
                                                Strings addresses) {
    auto r = std::make_unique<settings::TQ5100_EthrntVirt>();
    r->FProtocolType = protocol;
    r->FMaxPingTime = maxPing;
    r->FIPList = std::move(addresses);
    return r;
}
std::unique_ptr<settings::TBaseReturnable> phys(TQ5100WorkMode mode, std::uint32_t maxPing, int remote) {
    auto r = std::make_unique<settings::TQ5100_EthrntPhys>();
    r->FWorkMode = mode;
    r->FMaxPingTime = maxPing;
    r->FCountOfRemoteQ5100 = remote;
    return r;
}

// make builds a fresh result on each call. A null expect means the result must be refused with
// kWrongResultTypeError and leave every value unchanged.
struct Case {
    const char* name;
    std::function<std::unique_ptr<settings::TBaseReturnable>()> make;
    // What the result changes in the start values (nothing: refused).
    std::function<void(TComPortRegInfo&, Strings&)> expect;
};

// Time-out is 100 plus 100 per point, with points held to 0..4: 0 gives 100, 4 and 9 give 500, and
// -1 gives 100. Every repeater also sets pause 30 and the COM-port work type.
auto repeater(std::uint32_t timeOut) {
    return [timeOut](TComPortRegInfo& v, Strings&) {
        v.FTimeOutConstantant = timeOut;
        v.FPauseFromSession = 30;
        v.FWorkType = "ObmenComPort";
    };
}

const Case kCases[] = {
    {"repeater, 0 points", [] { return rpi(0); }, repeater(100)},
    {"repeater, 1 point", [] { return rpi(1); }, repeater(200)},
    {"repeater, 2 points", [] { return rpi(2); }, repeater(300)},
    {"repeater, 3 points", [] { return rpi(3); }, repeater(400)},
    {"repeater, 4 points", [] { return rpi(4); }, repeater(500)},
    {"repeater, 9 points taken as 4", [] { return rpi(9); }, repeater(500)},
    {"repeater, -1 points taken as 0", [] { return rpi(-1); }, repeater(100)},
    {"emulated, Teral",
     [] {
         return virt(TQ5100_ProtocolType::ptTeral, 40,
                     {"10.0.0.6:4002", "10.0.0.5:4001", "10.0.0.6:4002", "10.0.0.7:70000", "host:4001"});
     },
     [](TComPortRegInfo& v, Strings& ips) {
         v.FLOOPINTERFACE = "STANDART";
         v.FPauseTotalCommand = 10;
         v.FWorkType = "ObmenEthernet";
         v.FETHWAITTIME = 90;
         ips = {"10.0.0.5:4001", "10.0.0.6:4002"};
     }},
    {"emulated, Teral Pro", [] { return virt(TQ5100_ProtocolType::ptTeralPRO, 30, {"10.0.0.8:4001"}); },
     [](TComPortRegInfo& v, Strings& ips) {
         // Teral Pro keeps the start interface and PauseTotalCommand. Its ping of 30 gives
         // ETHWAITTIME 80, so the wait is the ping plus 50.
         v.FLOOPINTERFACE = "PKUINTERFACE1_0";
         v.FWorkType = "ObmenEthernet";
         v.FETHWAITTIME = 80;
         ips = {"10.0.0.5:4001", "10.0.0.8:4001"};
     }},
    {"wired, transparent, 20 ms, 2 converters",
     [] { return phys(TQ5100WorkMode::WorkMode_Transparent, 20, 2); },
     [](TComPortRegInfo& v, Strings&) {
         // Transparent mode with 20 ms and 2 converters gives 130, 100 and 700. Saving events with
         // the same inputs gives 80, 100 and 670, so only the mode changes the time-out and
         // command values.
         v.FTimeOutConstantant = 130;
         v.FPauseTotalCommand = 100;
         v.FCmdTimeOutConstant = 700;
         v.FWorkType = "ObmenEthernet";
     }},
    {"wired, saving events, 20 ms, 2 converters",
     [] { return phys(TQ5100WorkMode::WorkMode_EventsSave, 20, 2); },
     [](TComPortRegInfo& v, Strings&) {
         v.FTimeOutConstantant = 80;
         v.FPauseTotalCommand = 100;
         v.FCmdTimeOutConstant = 670;
         v.FWorkType = "ObmenEthernet";
     }},
    {"wired, transparent, 0 ms, 12 converters taken as 10",
     [] { return phys(TQ5100WorkMode::WorkMode_Transparent, 0, 12); },
     [](TComPortRegInfo& v, Strings&) {
         // Twelve converters are counted as 10, giving 230, 200 and 800 with a ping of 0.
         v.FTimeOutConstantant = 230;
         v.FPauseTotalCommand = 200;
         v.FCmdTimeOutConstant = 800;
         v.FWorkType = "ObmenEthernet";
     }},
    {"wired, a ping beyond what the driver reads",
     [] { return phys(TQ5100WorkMode::WorkMode_Transparent, 4294967295u, 1); },
     [](TComPortRegInfo& v, Strings&) {
         // A ping of 4294967295 saturates all three values at 2147483647, the largest 32-bit
         // signed int.
         v.FTimeOutConstantant = 2147483647;
         v.FPauseTotalCommand = 2147483647;
         v.FCmdTimeOutConstant = 2147483647;
         v.FWorkType = "ObmenEthernet";
     }},
    {"plain base", [] { return std::make_unique<settings::TBaseReturnable>(); }, nullptr},
};

class AutoSetupTest : public settingstest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        editor_ = std::make_unique<settings::TRSSettingsEditor>(store());
        // Loading from a fresh store fills the editor with default records, including the general
        // record, PORT1 and PORT2.
        ASSERT_TRUE(editor_->LoadDataFromRegistry());
    }
    // Start values in the general record and PORT2 (the current one).
    void prepare(const std::string& current) {
        for (const char* name : {"Общие RS", "PORT2"}) {
            auto* record = editor_->find(name);
            ASSERT_NE(record, nullptr);
            record->values = startValues();
            record->FIPList = kStartAddresses;
            // FChanged is cleared so that only the apply call can set it.
            record->FChanged = false;
        }
        ASSERT_TRUE(editor_->setCurrent(current));
    }

    std::unique_ptr<settings::TRSSettingsEditor> editor_;
};

TEST_F(AutoSetupTest, EachResultSetsTheCurrentAndTheGeneralRecordOnly) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        prepare("PORT2");
        TComPortRegInfo expected = startValues();
        Strings expectedIps = kStartAddresses;
        // The expected record is the start values with the case's changes applied; refused cases
        // leave it untouched.
        if (c.expect) c.expect(expected, expectedIps);

        const std::string error = settings::applyAutoSetupResult(*c.make(), *editor_);

        EXPECT_EQ(error, c.expect ? "" : settings::kWrongResultTypeError);
        for (const char* name : {"Общие RS", "PORT2"}) {
            SCOPED_TRACE(name);
            const auto* record = editor_->find(name);
            EXPECT_EQ(record->values, expected);
            EXPECT_EQ(record->FIPList, expectedIps);
            // Both differ from the store now: closing asks to save them.
            EXPECT_EQ(record->FChanged, c.expect != nullptr);
        }
        // PORT1 was never prepared, so it must still equal a default record and stay unchanged.
        EXPECT_EQ(editor_->find("PORT1")->values, TComPortRegInfo{});
        EXPECT_FALSE(editor_->find("PORT1")->FChanged);
    }
}

TEST_F(AutoSetupTest, GeneralRecordAsTheCurrentOneIsSetOnce) {
    prepare("Общие RS");
    settings::TQ5100_EthrntVirt result;
    result.FMaxPingTime = 12;
    result.FIPList = {"10.0.0.9:4001"};
    // With the general record as the current one, the result is applied only once: the address
    // appears a single time and ETHWAITTIME is 62, which is the ping of 12 plus 50.
    EXPECT_EQ(settings::applyAutoSetupResult(result, *editor_), "");
    const auto* general = editor_->find("Общие RS");
    EXPECT_EQ(general->FIPList, (Strings{"10.0.0.5:4001", "10.0.0.9:4001"}));
    EXPECT_EQ(general->values.FETHWAITTIME, 62u);
    EXPECT_EQ(editor_->find("PORT2")->values, startValues());
}

TEST_F(AutoSetupTest, NothingChangesWithoutACurrentRecord) {
    settings::TRSSettingsEditor empty(store());
    // The editor has loaded nothing and has no current record, so the call fails with this message
    // before changing anything.
    EXPECT_EQ(settings::applyAutoSetupResult(*rpi(2), empty), "Ошибка прямого доступа к выбранной настройке!");
}

// The result's kind decides, but a type field that lies is refused rather
// than read as the wrong class.
TEST(AutoSetupResult, MismatchedTypeFieldIsRefused) {
    settings::TRSSetting record("PORT1");
    settings::TQ5100_RPI lying;
    // The object is a repeater result whose type field claims the wired kind. The record overload
    // returns false and leaves the record default and unchanged.
    lying.FReturnType = settings::TReturnTypes::rtQ5100_Physical;
    EXPECT_FALSE(settings::applyAutoSetupResult(lying, record));
    EXPECT_EQ(record.values, TComPortRegInfo{});
    EXPECT_FALSE(record.FChanged);
}

}  // namespace
