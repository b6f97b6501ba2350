// The check before the lines are sent: what it refuses, what it mends, and
// the boxes the window shows, word for word.

#include <gtest/gtest.h>

#include "linecraft/check_lines.h"
#include "linecraft/tz_line.h"

using namespace linecraft;

namespace {

// A line of the given kind and port with devices at `addresses`, each with
// one tag of the given type and direction.
std::unique_ptr<TzLine> checkedLine(int type, int port, std::vector<int> addresses,
                                    const char* tagType = "analog", const char* direction = "output") {
    // Only kLineTeral builds a TzLineTeral. Every other type, kLineModbus included, falls to
    // TzLineModbus, so a kind such as kLineTransparent would also become a Modbus line here.
    std::unique_ptr<TzLine> line;
    if (type == kLineTeral) line = std::make_unique<TzLineTeral>();
    else line = std::make_unique<TzLineModbus>();
    line->SetComPort(port);
    // Each address gets its own device with exactly one tag, so the cases reach that tag as
    // Devices[i]->Tags[0]. A repeated address yields two devices at the same address, which the
    // duplicate case relies on.
    for (int a : addresses) {
        TzDevice* d = line->AddDevice();
        d->DevAddr = a;
        TzTag* t = d->AddTag();
        t->aType = tagType;
        t->Direction = direction;
    }
    return line;
}

// Expected texts are compared whole, the \r\n breaks included, so any change of wording in
// CheckLines has to be matched here word for word.
const std::string kBadPorts =
    "Найдены недопустимые адреса СОМ-портов\r\nДопустимые значения находятся в диапазоне от 1 до 127\r\n"
    "Конфигурация не принята";
const std::string kBadAddresses =
    "Найдены недопустимые адреса устройств\r\nДопустимые значения находятся в диапазоне от 1 до 127\r\n"
    "Конфигурация не принята";
const std::string kDuplicates = "Найдены дублирующиеся идентификаторы\r\nКонфигурация не принята";
const std::string kCorrected = "Мин/Макс поддерживаются только аналоговыми выходами\r\nКонфигурация исправлена";

// Refusals are expected as warning boxes and corrections as information boxes, both under
// kCheckCaption; every expected box list in the cases is built from these two.
ConfBox warn(const std::string& text) { return {BoxIcon::Warning, kCheckCaption, text}; }
ConfBox inform(const std::string& text) { return {BoxIcon::Information, kCheckCaption, text}; }

}  // namespace

// Each case builds fresh lines, runs CheckLines once and compares both the verdict and the ordered
// list of boxes. An empty list means no box may be shown at all.
TEST(CheckLines, RefusalsAndCorrectionsWithTheirBoxes) {
    struct Case {
        const char* what;
        std::function<void(std::vector<std::unique_ptr<TzLine>>&)> build;
        bool passed;
        std::vector<ConfBox> boxes;
    };
    // Port limits are 1 to 127 for both kinds: 0 and 128 are refused, 127 and 1 pass. Device
    // limits differ by kind: a Modbus device at 200 passes and 248 is refused, while a Teral
    // device at 200 is refused, and address 0 is refused.
    const Case cases[] = {
        {"no lines", [](auto&) {}, true, {}},
        {"COM 0", [](auto& l) { l.push_back(checkedLine(kLineTeral, 0, {1})); }, false, {warn(kBadPorts)}},
        {"COM 128", [](auto& l) { l.push_back(checkedLine(kLineModbus, 128, {1})); }, false, {warn(kBadPorts)}},
        {"COM 127 and 1", [](auto& l) {
             l.push_back(checkedLine(kLineModbus, 127, {1}));
             l.push_back(checkedLine(kLineTeral, 1, {1}));
         }, true, {}},
        {"two lines on one port", [](auto& l) {
             l.push_back(checkedLine(kLineTeral, 3, {1}));
             l.push_back(checkedLine(kLineModbus, 3, {2}));
         }, false, {warn(kDuplicates)}},
        {"two devices at one address", [](auto& l) { l.push_back(checkedLine(kLineTeral, 3, {4, 4})); }, false,
         {warn(kDuplicates)}},
        {"Modbus device at 200", [](auto& l) { l.push_back(checkedLine(kLineModbus, 3, {200})); }, true, {}},
        {"Teral device at 200", [](auto& l) { l.push_back(checkedLine(kLineTeral, 3, {200})); }, false,
         {warn(kBadAddresses)}},
        {"Modbus device at 248", [](auto& l) { l.push_back(checkedLine(kLineModbus, 3, {248})); }, false,
         {warn(kBadAddresses)}},
        {"device at 0", [](auto& l) { l.push_back(checkedLine(kLineTeral, 3, {0})); }, false, {warn(kBadAddresses)}},
        {"a digital tag with a maximum", [](auto& l) {
             // A discrete input given a maximum is mended, not refused: passed stays true and only
             // the information box appears.
             l.push_back(checkedLine(kLineTeral, 3, {1}, "discret", "input"));
             l[0]->Devices[0]->Tags[0]->MaxValue = 10;
         }, true, {inform(kCorrected)}},
        {"crossed limits of an analog output", [](auto& l) {
             l.push_back(checkedLine(kLineTeral, 3, {5}));
             l[0]->Devices[0]->Tags[0]->MinValue = 10;
             l[0]->Devices[0]->Tags[0]->MaxValue = 5;
         }, false,
         {warn("Перехлёст значений минимумов и максимумов\r\nУстройства: COM3(5)\r\nКонфигурация не принята")}},
        {"correction first, then crossed limits on two devices", [](auto& l) {
             l.push_back(checkedLine(kLineTeral, 3, {5, 6}));
             l.push_back(checkedLine(kLineTeral, 4, {1}, "discret", "output"));
             for (auto& d : l[0]->Devices) {
                 d->Tags[0]->MinValue = 10;
                 d->Tags[0]->MaxValue = 5;
             }
             l[1]->Devices[0]->Tags[0]->MinValue = 1;
         }, false,
         {inform(kCorrected),
          warn("Перехлёст значений минимумов и максимумов\r\nУстройства: COM3(5), COM3(6)\r\nКонфигурация не принята")}},
        {"an emptied minimum is not above any maximum", [](auto& l) {
             l.push_back(checkedLine(kLineTeral, 3, {5}));
             // The expected pass with no box shows that a not-set minimum is not compared as a
             // number against the maximum of 50.
             l[0]->Devices[0]->Tags[0]->MinValue = kNotSetMax;  // what an emptied row stores
             l[0]->Devices[0]->Tags[0]->MaxValue = 50;
         }, true, {}},
        {"both limits 0", [](auto& l) {
             // Equal limits, here both 0, do not count as crossed.
             l.push_back(checkedLine(kLineTeral, 3, {5}));
             l[0]->Devices[0]->Tags[0]->MinValue = 0;
             l[0]->Devices[0]->Tags[0]->MaxValue = 0;
         }, true, {}},
        {"a kept line counts for ports", [](auto& l) {
             // A kept transparent line on port 3 still takes part in the port duplicate check
             // against the Teral line on the same port.
             l.push_back(std::make_unique<TzLineKept>(3, kLineTransparent, "<line type=\"2\"/>"));
             l.push_back(checkedLine(kLineTeral, 3, {1}));
         }, false, {warn(kDuplicates)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<TzLine>> lines;
        c.build(lines);
        // CheckLines may change the lines it checks (the mend case), so the lines are built anew
        // for every case instead of being shared.
        const CheckResult r = CheckLines(lines);
        EXPECT_EQ(r.passed, c.passed);
        EXPECT_EQ(r.boxes, c.boxes);
    }
}

// After a mend, the limits hold the not-set pair kNotSetMin and kNotSetMax, and row 1 of the tag
// reports IsEmptyFloat. A digital tag whose limits are both 0 ends up the same as one with a
// minimum of 3.
TEST(CheckLines, MendedLimitsAreEmptyAfterwards) {
    std::vector<std::unique_ptr<TzLine>> lines;
    lines.push_back(checkedLine(kLineTeral, 3, {1, 2}, "discret", "input"));
    lines[0]->Devices[0]->Tags[0]->MinValue = 3;
    lines[0]->Devices[1]->Tags[0]->MinValue = 0;
    lines[0]->Devices[1]->Tags[0]->MaxValue = 0;
    ASSERT_TRUE(CheckLines(lines).passed);
    for (const auto& d : lines[0]->Devices) {
        EXPECT_EQ(d->Tags[0]->MinValue, kNotSetMin);
        EXPECT_EQ(d->Tags[0]->MaxValue, kNotSetMax);
        EXPECT_TRUE(d->Tags[0]->row(1)->IsEmptyFloat);
    }
}
