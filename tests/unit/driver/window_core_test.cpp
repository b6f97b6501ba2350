// What the driver's window relies on in the core, without a window: the
// line list's check box by line type, a Modbus line's type change, the
// model's revision, the device tree's texts and model names, and the port
// observers' list.

#include <gtest/gtest.h>

#include "driver/core/device_tree_text.h"
#include "driver/core/driver_model.h"
#include "driver/core/line_switch.h"
#include "driver/core/port_observers.h"
#include "driver/core/tz_line.h"
#include "driver_test_util.h"

namespace {

using driver::TzLine;

// Checks, with no window, the core behaviour the driver window relies on: what setLineChecked
// starts and stops for each line type, a Modbus line's type change, when DriverModel's revision
// moves, device tree node texts and model names, and the port observer list. The line tests build
// a TzLine over drivertest::FakeRuntime and then read back the port numbers it recorded as started
// or stopped, and how many device timers are running. The model test compares revision() before
// and after each call. The observer test has one observer remove another from inside a
// notification.
struct CheckBoxCase {
    const char* what;
    int type;
    bool before;  // Enabled and running as loaded
    bool checked;
    // Port numbers FakeRuntime must have recorded, in order, in each of its four lists by the end
    // of the case.
    std::vector<int> teralStarted, teralStopped, freeStarted, freeStopped;
    int timers;  // device timers running afterwards
    // Whether the case's one device, set to dsGood beforehand, ends up dsNone.
    bool statusesNone;
};

TEST(LineCheckBox, EachLineTypeStartsAndStopsWhatItsRulesSay) {
    // Example, "Teral off": the line is loaded enabled and started, so port 7 is in teralStarted;
    // switching it off adds 7 to teralStopped, leaves no timer and resets the device to dsNone.
    const CheckBoxCase cases[] = {
        {"Teral on", driver::kLineTeral, false, true, {7}, {}, {}, {}, 1, false},
        {"Teral off", driver::kLineTeral, true, false, {7}, {7}, {}, {}, 0, true},
        {"transparent on", driver::kLineTransparent, false, true, {}, {}, {7}, {}, 0, false},
        {"transparent off", driver::kLineTransparent, true, false, {}, {}, {7}, {7}, 0, false},
        // A running Modbus line only pauses: its port and timer stay.
        {"Modbus off", driver::kLineModbus, true, false, {}, {}, {7}, {}, 1, false},
        {"Modbus on again", driver::kLineModbus, true, true, {}, {}, {7}, {}, 1, false},
        // One loaded switched off never ran: switching it on starts it.
        {"Modbus never ran, on", driver::kLineModbus, false, true, {}, {}, {7}, {}, 1, false},
        {"Teral already on", driver::kLineTeral, true, true, {7}, {}, {}, {}, 1, false},
    };
    // Each case gets a fresh runtime and line, so every recorded list starts empty.
    for (const CheckBoxCase& c : cases) {
        drivertest::FakeRuntime runtime;
        TzLine line(&runtime);
        line.SetPort(7);
        // The expected lists hold only what LineStart and setLineChecked record, so setting the
        // type here must record nothing.
        line.SetLineTypeQuiet(c.type);
        line.Enabled = c.before;
        auto& d = line.AddDevice(3);
        d.Status = driver::TzDeviceStatus::dsGood;
        // Only cases loaded as enabled are started here; "Modbus never ran, on" gets its
        // freeStarted {7} from setLineChecked alone.
        if (c.before) line.LineStart();
        driver::setLineChecked(line, c.checked);
        // c.what is a C string, so it is wrapped in std::string to compare the text rather than
        // the pointer.
        if (c.what == std::string("Modbus on again")) {
            // off and on again: still one port, one timer
            driver::setLineChecked(line, false);
            driver::setLineChecked(line, true);
        }
        EXPECT_EQ(line.Enabled, c.checked) << c.what;
        EXPECT_EQ(runtime.teralStarted, c.teralStarted) << c.what;
        EXPECT_EQ(runtime.teralStopped, c.teralStopped) << c.what;
        EXPECT_EQ(runtime.freeStarted, c.freeStarted) << c.what;
        EXPECT_EQ(runtime.freeStopped, c.freeStopped) << c.what;
        EXPECT_EQ(runtime.timersRunning, c.timers) << c.what;
        // The status is compared, not read back, because d is a reference into the line's device
        // list.
        EXPECT_EQ(d.Status == driver::TzDeviceStatus::dsNone, c.statusesNone) << c.what;
    }
}

TEST(LineCheckBox, ATypeChangeOfAModbusLineClosesItsFreePortFirst) {
    // Each target type other than Modbus, from a Modbus line already started on port 2.
    for (const int to : {driver::kLineTeral, driver::kLineTransparent}) {
        drivertest::FakeRuntime runtime;
        TzLine line(&runtime);
        line.SetPort(2);
        line.SetLineTypeQuiet(driver::kLineModbus);
        line.Enabled = true;
        line.LineStart();
        ASSERT_EQ(runtime.freeStarted, std::vector<int>{2});
        line.SetLineType(to);
        // Closed before the new type starts (a transparent line opens it anew).
        ASSERT_FALSE(runtime.freeStopped.empty()) << to;
        EXPECT_EQ(runtime.freeStopped.front(), 2) << to;
        // To Teral: teralStarted {2} and freeStarted stays {2} from LineStart. To transparent:
        // teralStarted stays empty and freeStarted becomes {2, 2}, the second entry from reopening
        // the port.
        const std::vector<int> teral = to == driver::kLineTeral ? std::vector<int>{2} : std::vector<int>{};
        const std::vector<int> free = to == driver::kLineTransparent ? std::vector<int>{2, 2} : std::vector<int>{2};
        EXPECT_EQ(runtime.teralStarted, teral) << to;
        EXPECT_EQ(runtime.freeStarted, free) << to;
    }
}

TEST(ModelRevision, MovesWheneverLinesMayHaveBeenFreed) {
    testutil::TempDir dir;
    platform::IniFile ini(dir.path() / "Driver.ini");
    drivertest::writeSampleBase(dir.path(), ini);
    drivertest::FakeRuntime runtime;
    driver::DriverModel model(dir.path(), ini, &runtime);
    std::uint64_t seen = model.revision();
    // Reports whether the revision differs from the last value seen, then makes the current value
    // the new baseline for the next check.
    const auto moved = [&] {
        const bool m = model.revision() != seen;
        seen = model.revision();
        return m;
    };
    model.load();
    EXPECT_TRUE(moved());
    ASSERT_NE(model.findLine(1), nullptr);
    // Port 9 has no line: removeLine returns false and the revision must stay where it is.
    EXPECT_FALSE(model.removeLine(9));
    EXPECT_FALSE(moved());
    model.reload();
    EXPECT_TRUE(moved());
    EXPECT_TRUE(model.removeLine(1));
    EXPECT_TRUE(moved());
    model.clear();
    EXPECT_TRUE(moved());
}

TEST(DeviceTreeText, NodeTextsByLineTypeAndModelName) {
    driver::DeviceModelNames names;
    // Only code 5 has a model name, so type 18 falls back to its number.
    names.setName(5, "Модуль входов");
    struct Case {
        int lineType;
        int type;
        const char* devName;
        const char* expected;
    } cases[] = {
        {driver::kLineTeral, 5, "ignored", "Адрес[12]  Модуль входов  v1.02"},
        {driver::kLineTeral, 18, "", "Адрес[12]  Тип: 18 v1.02"},
        {driver::kLineModbus, 5, "Счётчик", "Адрес[12]  Счётчик  v1.02"},
        {driver::kLineModbus, 5, "", "Адрес[12]  Тип: 5 v1.02"},
    };
    for (const Case& c : cases) {
        driver::TzDevice d;
        d.Address = 12;
        d.DevType = c.type;
        d.DevName = c.devName;
        d.DevVersionStr = "1.02";
        EXPECT_EQ(driver::deviceNodeText(d, c.lineType, names), c.expected) << c.expected;
    }
}

TEST(DeviceTreeText, TheDataFileNamesEveryKnownCodeAndUndefined) {
    std::string error;
    const auto names = driver::DeviceModelNames::load(
        std::filesystem::path(TERAL_DATA_DIR) / driver::kDeviceTreeModelsFile, error);
    EXPECT_EQ(error, "");
    std::vector<int> codes;
    for (int c = 0; c <= 17; ++c) codes.push_back(c);
    for (int c : {19, 20, 22, 24, 25, 26, 28, 29, 30, 31, 32, 33, 34, 36, 37, 38, 39, 41, 43, 44, 45, 46, 47,
                  257, 260, 280, 400, 1024})
        codes.push_back(c);
    for (int c : codes) EXPECT_TRUE(names.name(c).has_value()) << c;
    // Code -1 is named "Undefined" by the data file.
    EXPECT_EQ(names.name(-1), "Undefined");
    for (int c : {18, 21, 23, 27, 35, 40, 42, 48, 256, 1025}) EXPECT_FALSE(names.name(c).has_value()) << c;
}

TEST(DeviceTreeText, ABadKeyOrAMissingFileIsNamed) {
    testutil::TempDir dir;
    // One valid key and one key, x5, that is not a number: the valid entry must still load, and
    // the error text must name x5.
    testutil::writeFile(dir.path() / "m.ini", "[Models]\n5 = A\nx5 = B\n");
    std::string error;
    const auto names = driver::DeviceModelNames::load(dir.path() / "m.ini", error);
    EXPECT_EQ(names.name(5), "A");
    EXPECT_NE(error.find("x5"), std::string::npos) << error;
    // The returned names are discarded; only the error, which must name the missing file, is
    // checked.
    driver::DeviceModelNames::load(dir.path() / "none.ini", error);
    EXPECT_NE(error.find("none.ini"), std::string::npos) << error;
}

// Records each notification as text in seen; onRequest lets a test act from inside PortRequest.
class RecordingObserver : public driver::IPortObserver {
public:
    void PortRequest(const driver::TzPortObsRec& rec) override {
        seen.push_back("request " + std::to_string(rec.Index));
        if (onRequest) onRequest();
    }
    void PortAnswer(const driver::TzPortObsRec& rec) override {
        seen.push_back("answer " + std::to_string(rec.Index) + " " + rec.Value);
    }
    std::vector<std::string> seen;
    std::function<void()> onRequest;
};

TEST(PortObserverList, ObserversMayLeaveWhileTheyAreTold) {
    driver::PortObservers list;
    RecordingObserver a, b;
    // Adding a twice keeps one entry, so size() is 2.
    list.add(&a);
    list.add(&a);
    list.add(&b);
    EXPECT_EQ(list.size(), 2u);
    // a closes b's window while it is told: b hears nothing more.
    a.onRequest = [&] { list.remove(&b); };
    driver::TzPortObsRec rec;
    rec.Index = 4;
    // a's onRequest removes b partway through this request; b.seen staying empty shows that b is
    // not told afterwards, either of this request or of the answer.
    list.request(rec);
    rec.Value = "10";
    list.answer(rec);
    EXPECT_EQ(a.seen, (std::vector<std::string>{"request 4", "answer 4 10"}));
    EXPECT_TRUE(b.seen.empty());
    list.remove(&a);
    EXPECT_TRUE(list.empty());
}

TEST(PortObserverList, ValueTexts) {
    // Whole values print with no fraction, and -0.0 prints as "0".
    EXPECT_EQ(driver::observedValueText(10.0), "10");
    EXPECT_EQ(driver::observedValueText(10.5), "10.5");
    EXPECT_EQ(driver::observedValueText(-0.25), "-0.25");
    EXPECT_EQ(driver::observedValueText(-0.0), "0");
    EXPECT_EQ(driver::observedValueText(65535), "65535");
    // A float register's value widened to double reads as the float.
    EXPECT_EQ(driver::observedValueText(static_cast<double>(49.6f), true), "49.6");
    EXPECT_EQ(driver::observedValueText(static_cast<double>(49.6f)), "49.599998474121094");
}

}  // namespace
