// The configurator's object model: editing rows, device addresses, the
// display texts of tags and the list columns, applying templates.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "common/guid.h"
#include "linecraft/conf_utils.h"
#include "linecraft/tz_driver.h"
#include "linecraft/tz_line.h"
#include "linecraft/tz_template.h"

using namespace linecraft;

namespace {

// A Teral template with one analog output and two inputs, built in memory.
std::shared_ptr<TzTemplateTeral> modelTemplate() {
    // The template is shared so that a later edit of its tags can be carried to a device by
    // ForceFromTemplate; its name, version and type are expected on each device it is applied to.
    auto t = std::make_shared<TzTemplateTeral>();
    t->aName = "Модуль";
    t->aVer = 3;
    t->aType = 5;
    // The third tag has the type "any"; after applying, the first tag's address reads "1" and the
    // third's is empty.
    const struct { const char* dir; const char* type; int id; int indx; } tags[] = {
        {"output", "analog", 1, 1}, {"input", "discret", 2, 1}, {"input", "any", 3, 7}};
    for (const auto& d : tags) {
        // AddTag returns a base pointer; the cast relies on a Teral template adding Teral tags.
        auto* tag = static_cast<TzTagTempTeral*>(t->AddTag());
        tag->Direction = d.dir;
        tag->aType = d.type;
        tag->ID = d.id;
        tag->Index = d.indx;
        // The names run "Тег 1" to "Тег 3", one per ID, so each copied tag can be told apart.
        tag->OPCName = std::string("Тег ") + std::to_string(d.id);
    }
    return t;
}

}  // namespace

TEST(InspectorRows, SetInspValueTakesWhatEachRowMayHold) {
    struct Case {
        const char* what;
        int row;          // of a Teral device: 2 Адрес, 5 Период; of a tag: 1 Минимум
        bool tagRow;
        std::string text;
        bool accepted;
        std::string shown;  // the cell afterwards
    };
    // The shown text is the cell after the call: a refused edit keeps the old text, so the address
    // row stays "0" and the period row keeps its default "2000"; 4294967296 is 2^32, one past the
    // 32-bit range.
    const Case cases[] = {
        {"required row left empty", 2, false, "  ", false, "0"},
        {"integer row takes a whole number", 2, false, " 17 ", true, "17"},
        {"integer row refuses a fraction", 5, false, "1,5", false, "2000"},
        {"integer row refuses text", 5, false, "abc", false, "2000"},
        {"integer row refuses more than 32 bits", 2, false, "4294967296", false, "0"},
        {"number row takes a comma", 1, true, "1,5", true, "1.5"},
        {"number row takes a point", 1, true, "-2.25", true, "-2.25"},
        {"empty number row is not set", 1, true, "", true, ""},
        {"number row refuses text", 1, true, "x1", false, ""},
        {"row past the end", 9, false, "1", false, ""},
        {"read-only row", 3, false, "4", false, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh device and tag per case keep an accepted edit from leaking into later cases; the
        // tag is bound to the device.
        TzDeviceTeral device;
        TzTagTeral tag(&device);
        // The cast gives both branches of the conditional the common type TzInspObject.
        TzInspObject& object = c.tagRow ? static_cast<TzInspObject&>(tag) : device;
        int called = 0;
        // On acceptance the callback must fire once with the sender, the row and the text exactly
        // as typed, so " 17 " arrives untrimmed while the cell shows "17".
        object.OnCallBack = [&](TzInspObject& sender, int row, const std::string& value) {
            EXPECT_EQ(&sender, &object);
            EXPECT_EQ(row, c.row);
            EXPECT_EQ(value, c.text);
            ++called;
        };
        EXPECT_EQ(object.SetInspValue(c.text, c.row), c.accepted);
        EXPECT_EQ(called, c.accepted ? 1 : 0);
        // row() yields null for row 9, so that case skips the cell check.
        if (const TzValue* v = object.row(c.row)) {
            EXPECT_EQ(v->text(), c.shown);
        }
    }
}

TEST(InspectorRows, EditsReachTheFieldsAndEmptyMakesNotSet) {
    TzDeviceTeral device;
    TzTagTeral tag(&device);
    // Rows 1 and 2 of a Teral tag feed MinValue and MaxValue; "99,75" is read with a comma as the
    // decimal sign.
    ASSERT_TRUE(tag.SetInspValue("10", 1));
    ASSERT_TRUE(tag.SetInspValue("99,75", 2));
    EXPECT_EQ(tag.MinValue, 10);
    EXPECT_EQ(tag.MaxValue, 99.75);
    // Empty text is accepted on a number row and marks the field not set, so the list's fourth
    // column then shows nothing.
    ASSERT_TRUE(tag.SetInspValue("", 2));
    EXPECT_TRUE(isNotSet(tag.MaxValue));
    EXPECT_TRUE(tag.row(2)->IsEmptyFloat);
    EXPECT_EQ(tag.UpdateTagListItem().columns[3], "");

    TzUser user;
    // Both CRLF and a bare LF are refused in the user's text rows; row 1, the login, must not be
    // empty, while row 2 may be.
    EXPECT_FALSE(user.SetInspValue("a\r\nb", 1)) << "a line break in a text row";
    EXPECT_FALSE(user.SetInspValue("b\n", 2));
    EXPECT_FALSE(user.SetInspValue("", 1)) << "the login is required";
    ASSERT_TRUE(user.SetInspValue("оператор", 1));
    ASSERT_TRUE(user.SetInspValue("", 2));
    EXPECT_EQ(user.Login, "оператор");
}

TEST(InspectorRows, PortRowTakesOnlyPortNumbers) {
    // The virtual clock lets the driver run on a loop that never waits on real time.
    platform::MainThread loop{platform::MainThread::Clock::Virtual};
    // A stub host: status() and view() abort, so the test fails loudly if an edit reaches them.
    struct NoHost : IDriverHost {
        bool closing() const override { return false; }
        std::mutex& connectionLock() override { return m; }
        ConfStatus& status() override { std::abort(); }
        IConfView& view() override { std::abort(); }
        const TemplateList& templates() const override { return t; }
        void disconnectAll() override {}
        const TzDevice* selectedDevice() const override { return nullptr; }
        std::uint64_t selectionSerial() const override { return 0; }
        void linesFreed(TzDriver&) override {}
        std::mutex m;
        TemplateList t;
    } host;
    TzDriver d(loop, host);
    // Row 2 refuses zero, values above 65535, fractions, negatives and empty text, and Port keeps
    // its default 30800.
    for (const char* bad : {"0", "65536", "80.5", "-1", ""}) EXPECT_FALSE(d.SetInspValue(bad, 2)) << bad;
    EXPECT_EQ(d.Port, 30800);
    EXPECT_TRUE(d.SetInspValue("65535", 2));
    EXPECT_EQ(d.Port, 65535);
    EXPECT_TRUE(d.SetInspValue("10.0.0.7", 1));
    EXPECT_EQ(d.Host, "10.0.0.7");
    // The RPC client is expected to take the newly accepted port.
    EXPECT_EQ(d.RpcClient().HostPort(), 65535);
}

// The line's COM port is set before any device is added, and every device below is expected to
// carry it as its Port.
TEST(LineDevices, AddDeviceKeepsFindsOrRefuses) {
    TzLineTeral line;
    line.SetComPort(4);
    ASSERT_NE(line.AddDevice(5), nullptr);
    struct Case {
        int asked;
        int expected;  // 0: none
        std::size_t count;
    };
    // Asking 5 again finds the existing device and the count stays 1; 0, 200 and -3 are out of
    // range and get the lowest free address, 1, 2 and 3 in turn; 127 is accepted as asked.
    const Case cases[] = {{5, 5, 1}, {0, 1, 2}, {200, 2, 3}, {-3, 3, 4}, {127, 127, 5}};
    for (const Case& c : cases) {
        TzDevice* d = line.AddDevice(c.asked);
        ASSERT_NE(d, nullptr) << c.asked;
        EXPECT_EQ(d->DevAddr, c.expected) << c.asked;
        EXPECT_EQ(d->Port, 4);
        EXPECT_EQ(line.Devices.size(), c.count) << c.asked;
    }
    TzLineModbus full;
    // With all 127 addresses taken, out-of-range requests find no free address and return null,
    // while an address already present is still returned without adding a device.
    for (int a = 1; a <= 127; ++a) ASSERT_NE(full.AddDevice(a), nullptr);
    EXPECT_EQ(full.AddDevice(0), nullptr);
    EXPECT_EQ(full.AddDevice(200), nullptr);
    EXPECT_EQ(full.AddDevice(64)->DevAddr, 64) << "an existing address is still found";
    EXPECT_EQ(full.Devices.size(), 127u);

    TzDeviceTeral master;
    ASSERT_NE(master.AddSlave(3), nullptr);
    // After two AddSlave(3) calls and RemoveSlave(3), one slave is left.
    EXPECT_EQ(master.AddSlave(3)->DevAddr, 1) << "a taken slave address takes the lowest free one";
    EXPECT_TRUE(master.Slaves.back()->IsSlave());
    master.RemoveSlave(3);
    EXPECT_EQ(master.Slaves.size(), 1u);
}

TEST(DisplayTexts, ModbusTagTextsAndListRows) {
    // orderText writes one letter per digit, so 21 gives "BA" and a 0 digit shows as "-";
    // valTypeText names 12 and 23 as bits 4 and 15, and 24 gives empty text.
    EXPECT_EQ(orderText(21), "BA");
    EXPECT_EQ(orderText(2143), "BADC");
    EXPECT_EQ(orderText(1204), "AB-D");
    EXPECT_EQ(valTypeText(12), "Бит4");
    EXPECT_EQ(valTypeText(23), "Бит15");
    EXPECT_EQ(valTypeText(24), "");
    EXPECT_EQ(regTypeText(2), "Входной регистр");
    EXPECT_EQ(cmdText(3), "Да (команда 3)");
    EXPECT_EQ(cmdText(0), "Нет");

    TzTagModbus tag;
    tag.Reg = 40;
    tag.OPCName = "Ток";
    // RegType 3 shows as "Выходной регистр", and ValType 0 with BitPos 2 shows as "Вещ32Бит2" in
    // the list.
    tag.RegType = 3;
    tag.ValType = 0;
    tag.Order = 2143;
    tag.ReadCmd = 3;
    tag.BitPos = 2;
    // DoKeyNames and then VarsToKeys must run before GetInspValues, which yields six rows with row
    // 0 read-only.
    tag.DoKeyNames();
    tag.VarsToKeys();
    const auto rows = tag.GetInspValues();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[3].value, "BADC");
    EXPECT_EQ(rows[4].value, "Да (команда 3)");
    EXPECT_TRUE(rows[0].readOnly);
    EXPECT_EQ(tag.registerListRow().columns,
              (std::vector<std::string>{"40", "Ток", "Выходной регистр", "Вещ32Бит2", "BADC", "3", "-"}));
    // ValType 9 together with Order -1 and BitPos -1 turns both the type and the order columns
    // into "-".
    tag.ValType = 9;
    tag.Order = -1;
    tag.BitPos = -1;
    EXPECT_EQ(tag.registerListRow().columns[3], "-");
    EXPECT_EQ(tag.registerListRow().columns[4], "-");
}

TEST(DisplayTexts, FormatLimitAndDecodeOffsetValue) {
    struct Limit {
        double value;
        double empty;
        const char* text;
    };
    // Either not-set bound, or a value at the int32 maximum, formats as empty; other values show
    // one to two decimals, so 3.14159 gives "3.14" and -7 gives "-7.0".
    const Limit limits[] = {{kNotSetMax, kNotSetMin, ""}, {kNotSetMin, kNotSetMax, ""}, {2147483647.0000001, kNotSetMax, ""},
                            {0, kNotSetMax, "0.0"},       {12.5, kNotSetMax, "12.5"},   {3.14159, kNotSetMin, "3.14"},
                            {-7, kNotSetMin, "-7.0"},     {100000.3, kNotSetMax, "100000.3"}};
    for (const Limit& l : limits) EXPECT_EQ(FormatLimit(l.value, l.empty), l.text) << l.value;

    struct Decode {
        double wire;
        double value;
    };
    // The wire value is offset by 2147483647 and rounded to four decimals, so ±0.00005 comes back
    // as ±0.0001 and a wire value of 0 gives -2147483647.
    const Decode decodes[] = {{2147483647.0, 0},
                              {2147483647.0 + 1.5, 1.5},
                              {2147483647.0 - 2.5, -2.5},
                              {2147483647.0 + 1234567.1234, 1234567.1234},
                              {2147483647.0 + 0.00005, 0.0001},
                              {2147483647.0 - 0.00005, -0.0001},
                              {0.0, -2147483647.0}};
    for (const Decode& d : decodes) EXPECT_DOUBLE_EQ(DecodeOffsetValue(d.wire), d.value) << d.wire;
}

TEST(Templates, ApplyingATemplateGivesEveryDeviceItsOwnTags) {
    const auto tpl = modelTemplate();
    TzLineTeral line;
    TzDevice* a = line.AddDevice(1);
    TzDevice* b = line.AddDevice(2);
    // One device is filled through the template's AssignTo and the other through the device's
    // AssignTemplate; both must yield three tags owned by that device.
    ASSERT_TRUE(tpl->AssignTo(a));
    ASSERT_TRUE(b->AssignTemplate(tpl));
    ASSERT_EQ(a->Tags.size(), 3u);
    ASSERT_EQ(b->Tags.size(), 3u);
    std::set<std::string> guids;
    for (TzDevice* d : {a, b})
        for (const auto& t : d->Tags) {
            EXPECT_EQ(t->Device, d);
            EXPECT_TRUE(common::isGuid(t->GUID));
            guids.insert(t->GUID);
        }
    // Six distinct GUIDs show that each applied tag gets a new GUID rather than sharing one with
    // the other device.
    EXPECT_EQ(guids.size(), 6u) << "no two tags share a GUID";
    EXPECT_EQ(a->DevName, "Модуль");
    EXPECT_EQ(a->DevType, 5);
    EXPECT_EQ(a->Tags[0]->OPCAddr, "1");
    EXPECT_EQ(a->Tags[2]->OPCAddr, "") << "an \"any\" tag has no address";
    EXPECT_EQ(b->DevVer, 3);

    const std::string before = b->Tags[0]->GUID;
    tpl->Tags[0]->OPCName = "Новое имя";
    // Reapplying copies the changed name but keeps the tag's GUID and owning device.
    ASSERT_TRUE(b->ForceFromTemplate());
    EXPECT_EQ(b->Tags[0]->OPCName, "Новое имя");
    EXPECT_EQ(b->Tags[0]->GUID, before);
    EXPECT_EQ(b->Tags[0]->Device, b);

    // The weak pointer expires once SelfDestruct frees the tag, which also drops it from the
    // device's list.
    const std::weak_ptr<const void> alive = b->Tags[1]->liveness();
    b->Tags[1]->SelfDestruct();
    EXPECT_TRUE(alive.expired());
    EXPECT_EQ(b->Tags.size(), 2u);
    // GenID(1) is expected to give 4 for a template holding IDs 1 to 3, and GenID(0) to give 0.
    EXPECT_EQ(tpl->GenID(1), 4);
    EXPECT_EQ(tpl->GenID(0), 0);
}

TEST(ModbusLine, TypeRowFollowsTheModeAndBitTypesNameTheirBit) {
    TzLineModbus line;
    line.ModbusMode = TzModbusMode::mmASCII;
    line.SetComPort(7);
    // Rows are filled only by VarsToKeys, so it runs again after Parity and StopBits change; row 1
    // follows ModbusMode and the node name joins the COM port and the mode.
    line.VarsToKeys();
    EXPECT_EQ(line.row(1)->asText(), "Modbus ASCII");
    EXPECT_EQ(line.GenNodeName(), "COM7 (Modbus ASCII)");
    line.Parity = 2;
    line.StopBits = 1;
    line.VarsToKeys();
    // Parity 2 shows as "Even (чёт)", and StopBits 1 shows as "1.5".
    EXPECT_EQ(line.row(5)->asText(), "Even (чёт)");
    EXPECT_EQ(line.row(6)->asText(), "1.5");

    auto* device = static_cast<TzDeviceModbus*>(line.AddDevice(3));
    auto* bit = static_cast<TzTagModbus*>(device->AddTag());
    // ValType 13 with no bit position saves bitpos "5"; word type 2 without BitPos writes no
    // attribute, read back here as "none"; an explicit BitPos 7 is saved as 7.
    bit->ValType = 13;
    auto* word = static_cast<TzTagModbus*>(device->AddTag());
    word->ValType = 2;
    auto* chosen = static_cast<TzTagModbus*>(device->AddTag());
    chosen->ValType = 2;
    chosen->BitPos = 7;
    pugi::xml_document doc;
    line.SaveTo(doc.append_child("line"));
    const auto tags = doc.child("line").child("device").children("tag");
    std::vector<std::string> bitpos;
    for (const auto& t : tags) bitpos.push_back(t.attribute("bitpos").as_string("none"));
    EXPECT_EQ(bitpos, (std::vector<std::string>{"5", "none", "7"}));
}

TEST(InspectorRows, IntegerRowsOfLinesDevicesAndTemplatesTakeWholeNumbersOnly) {
    // Each object is made afresh; `field` reads the number the row feeds.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<TzInspObject>()> make;
        int row;
        std::string text;
        bool accepted;
        std::function<std::int32_t(const TzInspObject&)> field;
        std::int32_t value;  // of the field afterwards
    };
    auto teralLine = [] { return std::make_unique<TzLineTeral>(); };
    auto modbusDevice = [] { return std::make_unique<TzDeviceModbus>(); };
    auto teralTemplate = [] { return std::make_unique<TzTemplateTeral>(); };
    auto comPort = [](const TzInspObject& o) { return static_cast<const TzLine&>(o).fComPort; };
    auto freq = [](const TzInspObject& o) { return static_cast<const TzDevice&>(o).DevFreq; };
    auto addr = [](const TzInspObject& o) { return static_cast<const TzDevice&>(o).DevAddr; };
    auto type = [](const TzInspObject& o) { return static_cast<const TzTemplateTeral&>(o).aType; };
    auto ai = [](const TzInspObject& o) { return static_cast<const TzTemplateTeral&>(o).AICount; };
    // A refused edit leaves each field at its default: COM port 0, poll period 2000, template type
    // 0, count 0; 65536 is over the count limit.
    const Case cases[] = {
        {"COM-порт takes a whole number", teralLine, 2, "12", true, comPort, 12},
        {"COM-порт refuses a fraction", teralLine, 2, "3,5", false, comPort, 0},
        {"COM-порт is required", teralLine, 2, " ", false, comPort, 0},
        {"the Teral line's type is read-only", teralLine, 1, "Modbus", false, comPort, 0},
        {"Modbus address takes a whole number", modbusDevice, 2, "200", true, addr, 200},
        {"Modbus poll period refuses a fraction", modbusDevice, 4, "100.5", false, freq, 2000},
        {"Modbus poll period takes a whole number", modbusDevice, 4, "250", true, freq, 250},
        {"template type refuses a fraction", teralTemplate, 2, "2.5", false, type, 0},
        {"template type takes a whole number", teralTemplate, 2, "7", true, type, 7},
        {"template type is required", teralTemplate, 2, "", false, type, 0},
        {"count refuses a fraction", teralTemplate, 4, "1,5", false, ai, 0},
        {"count refuses a negative number", teralTemplate, 4, "-1", false, ai, 0},
        {"count refuses more than the arrays may hold", teralTemplate, 4, "65536", false, ai, 0},
        {"count takes a whole number", teralTemplate, 4, "4", true, ai, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<TzInspObject> object = c.make();
        // VarsToKeys fills the rows first so that `before` holds the field's current text.
        object->VarsToKeys();
        const std::string before = object->row(c.row)->text();
        EXPECT_EQ(object->SetInspValue(c.text, c.row), c.accepted);
        EXPECT_EQ(c.field(*object), c.value);
        if (!c.accepted) {
            EXPECT_EQ(object->row(c.row)->text(), before) << "a refused edit leaves the row";
        }
    }
}
