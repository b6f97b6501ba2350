/*
 * Checks how DriverModel loads device templates and line files from a base folder, and what it
 * reports and asks of the port services along the way. The LineLoadTest fixture writes XML under
 * Template/ and Port/ in a temporary folder and lists each file in Driver.ini under [Templates] or
 * [Lines]. Only then does it build the model, which the tests drive through load, reload,
 * loadTemplates, removeLine and clear. Results are read from the model's templates and lines, from
 * the captured screen log with each message's colour, from the calls FakeRuntime recorded, and
 * from the line files themselves where a load may write them back. The LineDocumentEncoding tests
 * call parseXmlBytes and serializeXml directly to check encoding detection, round trips and the
 * refusal of oversized or malformed bytes.
 */
#include <gtest/gtest.h>

#include "common/guid.h"
#include "driver/core/driver_model.h"
#include "driver/core/xml_doc.h"
#include "driver_test_util.h"

namespace {

namespace fs = std::filesystem;

// A base folder with Driver.ini, Template/ and Port/.
class LineLoadTest : public ::testing::Test {
protected:
    // The ini path lies in the temporary folder; dir must be declared before ini for dir.path() to
    // be valid here.
    LineLoadTest() : ini(dir.path() / "Driver.ini") {}

    // The model is made on the first call, after the test has written its files and ini entries.
    // Later calls return the same model, so reload, clear and removeLine act on what load built.
    driver::DriverModel& model() {
        if (!model_)
            model_ = std::make_unique<driver::DriverModel>(dir.path(), ini, &runtime,
                                                           driver::DriverLog(&log.screen));
        return *model_;
    }
    // n becomes the key Template<n>, so tests number the templates in the order they list them.
    void addTemplate(int n, const std::string& name, const std::string& content) {
        testutil::writeFile(dir.path() / "Template" / name, content);
        ini.writeString("Templates", "Template" + std::to_string(n), name);
    }
    // Copies the three sample templates from the data folder as Template1, Template2 and
    // Template3, in this order.
    void addSampleTemplates() {
        const fs::path data = fs::path(TERAL_DATA_DIR) / "templates";
        int n = 1;
        for (const char* name : {"input_module.xml", "relay_module.xml", "modbus_meter.xml"})
            addTemplate(n++, name, testutil::readFile(data / name));
    }
    // The key and the file name both carry the port, as Line<port> and ComPort<port>.xml. The
    // returned path lets a test read the file after load to see whether it was written back.
    fs::path addLine(int port, const std::string& content) {
        const std::string name = "ComPort" + std::to_string(port) + ".xml";
        testutil::writeFile(dir.path() / "Port" / name, content);
        ini.writeString("Lines", "Line" + std::to_string(port), name);
        return dir.path() / "Port" / name;
    }

    testutil::TempDir dir;
    platform::IniFile ini;
    drivertest::CapturedLog log;
    drivertest::FakeRuntime runtime;
    std::unique_ptr<driver::DriverModel> model_;
};

// COM1 is a Teral line and COM3 a Modbus line. Both load, both ports are prepared, COM1's
// addresses are configured and each line starts the service of its type.
TEST_F(LineLoadTest, SampleTemplatesAndLinesLoad) {
    addSampleTemplates();
    const fs::path data = fs::path(TERAL_DATA_DIR) / "lines";
    const std::string teral = testutil::readFile(data / "ComPort1.xml");
    const std::string modbus = testutil::readFile(data / "ComPort3.xml");
    const fs::path teralFile = addLine(1, teral);
    const fs::path modbusFile = addLine(3, modbus);
    model().load();

    // log.all() prints the whole log when a count fails, which shows why a file was refused.
    ASSERT_EQ(model().templates().size(), 3u) << log.all();
    EXPECT_TRUE(log.contains("Успешная загрузка шаблона: relay_module.xml"));
    ASSERT_EQ(model().lines().size(), 2u) << log.all();
    EXPECT_EQ(log.colourOf("Успешная загрузка линии COM1"), driver::kColorSuccess);

    // The test expects COM1 first and COM3 second in lines().
    driver::TzLine& line1 = *model().lines()[0];
    EXPECT_EQ(line1.Port(), 1);
    EXPECT_EQ(line1.OPCName, "COM1");
    ASSERT_EQ(line1.DeviceList.size(), 2u);
    driver::TzDevice& loop = *line1.DeviceList[0];
    EXPECT_EQ(loop.Address, 3);
    EXPECT_EQ(loop.Freq, 1000);
    EXPECT_EQ(loop.Tags.size(), 8u);
    EXPECT_TRUE(loop.NeedDI && loop.NeedAI && loop.NeedDO);
    EXPECT_FALSE(loop.NeedAO);
    const driver::TzTag* supply = loop.FindTagById(5);
    ASSERT_NE(supply, nullptr);
    EXPECT_TRUE(supply->IsNeed);
    EXPECT_EQ(supply->OPCName, "Питание");
    EXPECT_EQ(supply->MaxValue, 30);
    EXPECT_EQ(supply->Radius, 0.5);
    EXPECT_EQ(supply->GUID, "{6B1C2A70-3D0E-4C5F-9A51-2E4A7C1B0D05}");
    EXPECT_FALSE(loop.FindTagById(3)->IsNeed);  // not in the line file: unpublished
    // The relay module's template is for version 1.02, written 102 in the line.
    EXPECT_EQ(line1.DeviceList[1]->DevName, "Модуль реле");
    EXPECT_EQ(line1.DeviceList[1]->Tags.size(), 5u);
    // Each loaded device's address is marked configured on its port, here the two COM1 devices at
    // 3 and 9.
    EXPECT_EQ(runtime.configured[1], (std::set<int>{3, 9}));
    // A Teral line is rebuilt and its service started once; the Modbus line below gets its free
    // port started instead.
    EXPECT_EQ(runtime.rebuilt, std::vector<int>{1});
    EXPECT_EQ(runtime.teralStarted, std::vector<int>{1});

    driver::TzLine& line3 = *model().lines()[1];
    EXPECT_EQ(line3.LineType(), driver::kLineModbus);
    EXPECT_EQ(line3.ModbusMode, driver::TzModbusMode::mmRTU);
    EXPECT_EQ(line3.Dcb.baudrate, 9600);
    EXPECT_EQ(line3.Timeouts.rttc, 500);
    ASSERT_EQ(line3.DeviceList.size(), 1u);
    EXPECT_TRUE(line3.DeviceList[0]->Ready);
    EXPECT_EQ(line3.DeviceList[0]->Tags.size(), 2u);
    EXPECT_EQ(line3.DeviceList[0]->Tags[0]->BitPos, 0);  // missing bitpos counts as 0
    EXPECT_EQ(runtime.freeStarted, std::vector<int>{3});
    // Both ports are prepared, in the order the lines were loaded.
    EXPECT_EQ(runtime.prepared, (std::vector<int>{1, 3}));

    // Complete files are left as they are.
    EXPECT_EQ(testutil::readFile(teralFile), teral);
    // The sample files already carry every guid, so load has nothing to complete and writes
    // neither file back.
    EXPECT_EQ(testutil::readFile(modbusFile), modbus);
}

// A tag with no guid or an invalid one gets a generated GUID written into the line file, a valid
// one is kept, and a notice is logged. The model's tags then hold the same GUIDs as the file.
TEST_F(LineLoadTest, GuidsAreCompletedOnce) {
    addSampleTemplates();
    const fs::path file = addLine(2, R"(<?xml version="1.0" encoding="UTF-8"?>
<line type="1" enabled="1">
  <device addr="4" name="M" type="5" ver="1">
    <input enabled="1" type="discret" indx="1" id="1" name="a"/>
    <input enabled="1" type="discret" indx="2" id="2" name="b" guid="not-a-guid"/>
    <input enabled="1" type="discret" indx="3" id="3" name="c" guid="{6B1C2A70-3D0E-4C5F-9A51-2E4A7C1B0D03}"/>
  </device>
</line>
)");
    model().load();
    EXPECT_EQ(log.colourOf("Для конфигурации COM2, были сгенерированы атрибуты GUID"),
              driver::kColorNotice);
    const std::string completed = testutil::readFile(file);
    driver::XmlDocument doc;
    ASSERT_TRUE(driver::parseXmlBytes(completed, doc));
    // The device's children in document order: a, b, c.
    const pugi::xml_node device = doc.doc.document_element().child("device");
    std::vector<std::string> guids;
    for (pugi::xml_node t = device.first_child(); t; t = t.next_sibling())
        guids.push_back(t.attribute("guid").value());
    ASSERT_EQ(guids.size(), 3u);
    // "not-a-guid" fails the check, so it is replaced just like a missing guid, and each tag gets
    // its own value.
    EXPECT_TRUE(common::isGuid(guids[0]) && common::isGuid(guids[1]));
    EXPECT_NE(guids[0], guids[1]);
    EXPECT_EQ(guids[2], "{6B1C2A70-3D0E-4C5F-9A51-2E4A7C1B0D03}");
    driver::TzDevice& d = *model().lines()[0]->DeviceList[0];
    EXPECT_EQ(d.FindTagById(1)->GUID, guids[0]);
    // NeedSave is false because load has already written the completed file.
    EXPECT_FALSE(model().lines()[0]->NeedSave);

    // The next load finds nothing to complete and leaves the file alone.
    log.lines.clear();
    model().reload();
    EXPECT_FALSE(log.contains("сгенерированы"));
    // Every guid is now present, so the reload neither logs a notice nor rewrites the file.
    EXPECT_EQ(testutil::readFile(file), completed);
    EXPECT_EQ(model().lines()[0]->DeviceList[0]->FindTagById(1)->GUID, guids[0]);
}

// The tag has no guid, so load completes it and writes the file back. The saved bytes keep the
// Windows-1251 form and declaration rather than turning into UTF-8, while the model holds UTF-8
// text.
TEST_F(LineLoadTest, Windows1251LineFileIsReadAndWrittenBackAsWindows1251) {
    addSampleTemplates();
    // "Вход" in Windows-1251.
    const fs::path file = addLine(5,
                                  "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                                  "<line type=\"1\" enabled=\"0\"><device addr=\"1\" name=\"M\" "
                                  "type=\"5\" ver=\"1\"><input enabled=\"1\" type=\"discret\" "
                                  "indx=\"1\" id=\"1\" name=\"\xC2\xF5\xEE\xE4\"/></device></line>");
    model().load();
    ASSERT_EQ(model().lines().size(), 1u) << log.all();
    EXPECT_EQ(model().lines()[0]->DeviceList[0]->FindTagById(1)->OPCName, "Вход");
    const std::string saved = testutil::readFile(file);
    EXPECT_NE(saved.find("\xC2\xF5\xEE\xE4"), std::string::npos);
    EXPECT_EQ(saved.find("Вход"), std::string::npos);
    EXPECT_NE(saved.find("windows-1251"), std::string::npos);
    // A disabled line is loaded but not started.
    EXPECT_TRUE(runtime.teralStarted.empty());
}

// A device with no template for its type and version, or with no type at all, is skipped while its
// neighbours load. A line left with no devices is kept, but it is logged as an error, unchecked
// and not started.
TEST_F(LineLoadTest, DeviceWithoutTemplateIsNotCreated) {
    addSampleTemplates();
    addLine(2, R"(<line type="1" enabled="1">
  <device addr="6" name="unknown" type="99" ver="1"/>
  <device addr="7" name="M" type="5" ver="3"/>
  <device addr="8" name="lacks type" ver="3"/>
</line>)");
    addLine(4, R"(<line type="1" enabled="1"><device addr="6" name="unknown" type="99" ver="1"/></line>)");
    model().load();
    ASSERT_EQ(model().lines().size(), 2u);
    ASSERT_EQ(model().lines()[0]->DeviceList.size(), 1u);
    EXPECT_EQ(model().lines()[0]->DeviceList[0]->Address, 7);
    EXPECT_EQ(runtime.configured[2], std::set<int>{7});
    // operator[] yields an empty set for a port never touched, so this holds whether or not COM4's
    // addresses were cleared.
    EXPECT_TRUE(runtime.configured[4].empty());
    // A line whose devices all failed is loaded, not started, unchecked.
    EXPECT_EQ(log.colourOf("Устройства на COM4 не найдены"), driver::kColorError);
    EXPECT_TRUE(log.contains("Успешная загрузка линии COM4"));
    EXPECT_FALSE(model().lines()[1]->Enabled);
    // Only COM2 is started, since COM4 lost its Enabled flag.
    EXPECT_EQ(runtime.teralStarted, std::vector<int>{2});
}

// Each broken entry (no type, unclosed tag, missing file, Modbus without mode) is logged on its
// own, and later entries still load. COM6 loads even though its parity value does not convert.
TEST_F(LineLoadTest, BrokenLineEntriesFailAloneAndPortsAbove127AreIgnored) {
    addSampleTemplates();
    addLine(2, "<line enabled='1'/>");
    addLine(3, "<line type='1'");
    ini.writeString("Lines", "Line4", "missing.xml");
    addLine(5, "<line type='3' enabled='1'><device addr='1' ver='1' name='m'/></line>");  // no mode
    addLine(6, "<line type='2' enabled='1'><dcb baudrate='19200' parity='x'/></line>");
    // Port 200 lies above 127, so this entry is skipped silently even though its file loads as
    // COM6. The result is no COM200 message and only one free-port start.
    ini.writeString("Lines", "Line200", "ComPort6.xml");
    model().load();
    EXPECT_EQ(log.colourOf("Не задан тип линии для COM2"), driver::kColorError);
    for (int port : {2, 3, 4, 5})
        EXPECT_TRUE(log.contains("Ошибка загрузки линии COM" + std::to_string(port))) << port;
    EXPECT_FALSE(log.contains("COM200"));
    ASSERT_NE(model().findLine(6), nullptr);
    EXPECT_EQ(model().findLine(6)->Dcb.baudrate, 19200);
    EXPECT_FALSE(model().findLine(6)->Dcb.parity);  // does not convert: missing
    EXPECT_EQ(runtime.freeStarted, std::vector<int>{6});
}

// A refused line names its file, the line in it and the reason, after the
// words the operator knows; nothing of it reaches the model.
TEST_F(LineLoadTest, RefusedLineNamesFileLineAndReason) {
    addSampleTemplates();
    struct Case {
        int port;
        std::string bytes;  // empty: [Lines] names a file that is not there
        std::string said;   // after "Ошибка загрузки линии COM<n>: файл <path>"
    };
    const Case cases[] = {
        {2, "<?xml version=\"1.0\"?>\n<line type=\"1\" enabled=\"1\">\n  <device addr=\"3\" name=\"M\" type=\"5\" ver=\"1\"></devic>\n</line>\n",
         ", строка 3: закрывающий тег не соответствует открывающему (Start-end tags mismatch)"},
        // Windows-1251 text: the line counts in what the parser read.
        {3, "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<line type=\"1\" name=\"\xC2\xF5\">\r\n\r\n<device addr=\"1\" =\"\"/>\r\n</line>",
         ", строка 4: ошибка в открывающем теге элемента"},
        {4, "\xEF\xBB\xBF\n<template proto=\"1\" type=\"5\" ver=\"*\"/>", ", строка 2: корневой элемент <template>, ожидался <line>"},
        {5, "<line type=\"9\" enabled=\"1\">\n<device addr=\"1\" name=\"M\" type=\"5\" ver=\"1\"/></line>",
         ", строка 1: элемент line type=\"9\": неизвестный тип линии"},
        {6, "\n\n<line type=\"abc\" enabled=\"1\"/>", ", строка 3: атрибут type=\"abc\" элемента line не является целым числом"},
        {8, "<line type=\"3\" enabled=\"1\"><device addr=\"1\" ver=\"1\" name=\"m\"/></line>",
         ", строка 1: у элемента line линии Modbus нет атрибута mode"},
        {9, "<line type=\"1\"/>\n<line type=\"1\"/>", ", строка 2: второй корневой элемент <line>"},
        {10, "", ": не удалось прочитать: "},
    };
    // An empty bytes field lists missing.xml instead of writing a file, so that case fails on
    // reading.
    for (const Case& c : cases) {
        if (c.bytes.empty())
            ini.writeString("Lines", "Line" + std::to_string(c.port), "missing.xml");
        else
            addLine(c.port, c.bytes);
    }
    model().load();
    for (const Case& c : cases) {
        const std::string name = c.bytes.empty() ? "missing.xml" : "ComPort" + std::to_string(c.port) + ".xml";
        const std::string head = "Ошибка загрузки линии COM" + std::to_string(c.port) + ": файл " +
                                 (dir.path() / "Port" / name).string();
        // colourOf gives the colour of the first log line containing the text, or 0xFFFFFFFF if
        // none does, so a missing or reworded message also fails here.
        EXPECT_EQ(log.colourOf(head + c.said), driver::kColorError) << c.port << "\n" << log.all();
        // A refused line never enters the model.
        EXPECT_EQ(model().findLine(c.port), nullptr) << c.port;
    }
    // The line type's own text stays where the type is missing.
    EXPECT_EQ(log.colourOf("Не задан тип линии для COM6"), driver::kColorError);
    EXPECT_TRUE(runtime.prepared.empty()) << "no port of a refused line is touched";
}

// Devices that cannot be loaded are refused one by one, each with its line
// and reason; the good ones on the same line load and the line starts.
TEST_F(LineLoadTest, RefusedDevicesNameTheirLineAndReason) {
    addSampleTemplates();
    const fs::path teral = addLine(7, R"(<line type="1" enabled="1">
  <device addr="0" name="M" type="5" ver="1"/>
  <device addr="200" name="M" type="5" ver="1"/>
  <device addr="3" name="first" type="5" ver="1"/>
  <device addr="3" name="second" type="5" ver="1"/>
  <device addr="x" name="M" type="5" ver="1"/>
  <device name="M" type="5" ver="1"/>
  <device addr="9" name="M" type="99" ver="4"/>
  <device addr="127" name="last" type="5" ver="1"/>
</line>)");
    const fs::path modbus = addLine(8, R"(<line type="3" mode="0" enabled="1">
  <device addr="248" ver="1" name="m"/>
  <device addr="247" ver="1" name="top"/>
  <device addr="0" ver="1" name="m"/>
  <device addr="247" ver="1" name="again"/>
</line>)");
    model().load();
    struct Case {
        fs::path file;
        int port;
        int line;
        const char* reason;
    };
    const Case cases[] = {
        {teral, 7, 2, "элемент device addr=\"0\": адрес вне диапазона 1..127 протокола Teral"},
        {teral, 7, 3, "элемент device addr=\"200\": адрес вне диапазона 1..127 протокола Teral"},
        {teral, 7, 5, "элемент device addr=\"3\": адрес уже занят устройством в строке 4"},
        {teral, 7, 6, "атрибут addr=\"x\" элемента device не является целым числом"},
        {teral, 7, 7, "у элемента device нет обязательного атрибута addr"},
        {teral, 7, 8, "элемент device addr=\"9\" type=\"99\" ver=\"4\": нет шаблона устройства этого типа и версии"},
        {modbus, 8, 2, "элемент device addr=\"248\": адрес вне диапазона 1..247 протокола Modbus"},
        {modbus, 8, 4, "элемент device addr=\"0\": адрес вне диапазона 1..247 протокола Modbus"},
        {modbus, 8, 5, "элемент device addr=\"247\": адрес уже занят устройством в строке 3"},
    };
    for (const Case& c : cases) {
        // Each message names the port and the full path, then the line and the reason.
        const std::string said = "Устройство на COM" + std::to_string(c.port) + " не загружено: файл " +
                                 c.file.string() + ", строка " + std::to_string(c.line) + ": " + c.reason;
        EXPECT_EQ(log.colourOf(said), driver::kColorError) << said << "\n" << log.all();
    }
    ASSERT_NE(model().findLine(7), nullptr);
    const auto& devices = model().findLine(7)->DeviceList;
    ASSERT_EQ(devices.size(), 2u) << log.all();
    // Of the two devices at address 3 the first keeps it, and 127, the top of the Teral range,
    // loads.
    EXPECT_EQ(devices[0]->DevName, "first");
    EXPECT_EQ(devices[1]->Address, 127);
    EXPECT_EQ(runtime.configured[7], (std::set<int>{3, 127}));
    ASSERT_NE(model().findLine(8), nullptr);
    ASSERT_EQ(model().findLine(8)->DeviceList.size(), 1u);
    EXPECT_EQ(model().findLine(8)->DeviceList[0]->DevName, "top");
    EXPECT_TRUE(log.contains("Успешная загрузка линии COM7"));
    EXPECT_TRUE(log.contains("Успешная загрузка линии COM8"));
    // Refused devices stop neither line: COM7 starts its Teral service and COM8 its free port.
    EXPECT_EQ(runtime.teralStarted, std::vector<int>{7});
    EXPECT_EQ(runtime.freeStarted, std::vector<int>{8});
}

// With no [Templates] or [Lines] entries the load logs two notices and an error. A template that
// then appears fails on reload.
TEST_F(LineLoadTest, MissingListsAreReported) {
    model().load();
    EXPECT_EQ(log.colourOf("Возможно придётся переустановить драйвер"), driver::kColorNotice);
    EXPECT_EQ(log.colourOf("В файле Driver.ini отсутствуют шаблоны устройств"), driver::kColorError);
    EXPECT_EQ(log.colourOf("Необходимо произвести конфигурацию"), driver::kColorNotice);
    // proto alone: the template lacks a type, so loading it fails.
    addTemplate(1, "bad.xml", "<template proto='1'/>");
    model().reload();
    EXPECT_EQ(log.colourOf("Ошибка загрузки шаблона: bad.xml"), driver::kColorError);
}

// A template that cannot be used says which file, where and why; the
// others load.
TEST_F(LineLoadTest, RefusedTemplateNamesFileLineAndReason) {
    // loadTemplates runs alone here. Each case's message is checked separately, and only good.xml
    // reaches the model.
    struct Case {
        const char* name;
        const char* bytes;  // null: the file is not there
        const char* said;   // after "файл <path>"
    };
    const Case cases[] = {
        {"broken.xml", "<?xml version=\"1.0\"?>\n<template proto=\"1\" type=\"5\" ver=\"1\">\n<input id=\"1\"</template>",
         ", строка 3: ошибка в открывающем теге элемента (Error parsing start element tag)"},
        {"no_type.xml", "<?xml version=\"1.0\"?>\n<template proto=\"1\" ver=\"1\"/>", ", строка 2: у элемента template нет атрибута type"},
        {"bad_proto.xml", "<template proto=\"modbus\" ver=\"1\"/>",
         ", строка 1: атрибут proto=\"modbus\" элемента template не является целым числом"},
        {"line.xml", "<line type=\"1\"/>", ", строка 1: корневой элемент <line>, ожидался <template>"},
        {"gone.xml", nullptr, ": не удалось прочитать: "},
        {"good.xml", "<template proto=\"3\" ver=\"1\"/>", nullptr},
    };
    // Every case is listed, gone.xml included, numbered in case order.
    int n = 1;
    for (const Case& c : cases) {
        if (c.bytes) testutil::writeFile(dir.path() / "Template" / c.name, c.bytes);
        ini.writeString("Templates", "Template" + std::to_string(n++), c.name);
    }
    model().loadTemplates();
    for (const Case& c : cases) {
        // A null said marks the one template expected to load with a success message.
        if (c.said == nullptr) {
            EXPECT_EQ(log.colourOf(std::string("Успешная загрузка шаблона: ") + c.name), driver::kColorSuccess);
            continue;
        }
        const std::string said = std::string("Ошибка загрузки шаблона: ") + c.name + ": файл " +
                                 (dir.path() / "Template" / c.name).string() + c.said;
        EXPECT_EQ(log.colourOf(said), driver::kColorError) << said << "\n" << log.all();
    }
    EXPECT_EQ(model().templates().size(), 1u);
}

// Reload stops each running line before loading again, so the COM1 service is stopped once and
// started twice. Clear then stops the timer and empties the model.
TEST_F(LineLoadTest, ReloadStopsEveryLineFirst) {
    addSampleTemplates();
    addLine(1, testutil::readFile(fs::path(TERAL_DATA_DIR) / "lines" / "ComPort1.xml"));
    model().load();
    // FakeRuntime counts timers started minus those stopped; one is running after load.
    EXPECT_EQ(runtime.timersRunning, 1);
    model().reload();
    EXPECT_EQ(runtime.teralStopped, std::vector<int>{1});
    EXPECT_EQ(runtime.teralStarted, (std::vector<int>{1, 1}));
    // Still one: the timer from the first load was stopped before reload started another.
    EXPECT_EQ(runtime.timersRunning, 1);
    model().clear();
    EXPECT_EQ(runtime.timersRunning, 0);
    EXPECT_TRUE(model().lines().empty());
}

}  // namespace

namespace {

// parseXmlBytes marks Windows-1251 documents with or without a declaration, and serializeXml's
// output parses back to the same name attribute. Where a case names an encoding, the saved text
// must declare it exactly: WINDOWS-1251 keeps its capitals, an undeclared one is written
// windows-1251, and utf-8 comes back as UTF-8.
TEST(LineDocumentEncoding, CompletedDocumentsSayWhatTheyAre) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* declared;  // the encoding the saved document names
        bool cp1251;
    };
    const Case cases[] = {
        {"undeclared Windows-1251", "<line name=\"\xC2\xF5\xEE\xE4\"/>", "windows-1251", true},
        {"declared Windows-1251", "<?xml version=\"1.0\" encoding=\"WINDOWS-1251\"?><line name=\"\xC2\"/>",
         "WINDOWS-1251", true},
        {"UTF-16", std::string("\xFF\xFE<\0l\0i\0n\0e\0/\0>\0", 16), nullptr, false},
        {"UTF-8 with a mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><line name=\"Вход\"/>",
         "UTF-8", false},
    };
    for (const Case& c : cases) {
        driver::XmlDocument doc;
        ASSERT_TRUE(driver::parseXmlBytes(c.bytes, doc)) << c.what;
        EXPECT_EQ(doc.cp1251, c.cp1251) << c.what;
        const std::string saved = driver::serializeXml(doc);
        driver::XmlDocument again;
        // The saved text must parse again and give the same name value as the first parse.
        ASSERT_TRUE(driver::parseXmlBytes(saved, again)) << c.what << ": " << saved;
        EXPECT_EQ(std::string(again.doc.document_element().attribute("name").value()),
                  std::string(doc.doc.document_element().attribute("name").value()))
            << c.what;
        if (c.declared) {
            EXPECT_NE(saved.find(std::string("encoding=\"") + c.declared + "\""), std::string::npos)
                << c.what << ": " << saved;
        }
    }
}

// parseXmlBytes refuses input one byte over kMaxDocumentSize, giving a reason. It also refuses
// each malformed input: empty, unclosed, mismatched tags, text with no element, and two roots.
TEST(LineDocumentEncoding, OversizedOrBrokenBytesAreRefused) {
    driver::XmlDocument doc;
    driver::XmlProblem problem;
    EXPECT_FALSE(driver::parseXmlBytes(std::string(driver::kMaxDocumentSize + 1, ' '), doc, &problem));
    EXPECT_FALSE(problem.reason.empty());
    for (const char* bad : {"", "<line", "<a></b>", "text only", "<line/><line/>"})
        EXPECT_FALSE(driver::parseXmlBytes(bad, doc)) << bad;
}

// A removed line is stopped, released by the runtime and gone from the
// model; the others stay, and a reload brings it back from [Lines].
TEST_F(LineLoadTest, RemovedLineLeavesTheModelUntilTheNextReload) {
    addSampleTemplates();
    const fs::path data = fs::path(TERAL_DATA_DIR) / "lines";
    addLine(1, testutil::readFile(data / "ComPort1.xml"));
    addLine(3, testutil::readFile(data / "ComPort3.xml"));
    model().load();
    ASSERT_EQ(model().lines().size(), 2u) << log.all();

    // Port 2 was never loaded, so removing it returns false and nothing is released.
    EXPECT_FALSE(model().removeLine(2));
    EXPECT_TRUE(runtime.released.empty());

    ASSERT_TRUE(model().removeLine(1));
    EXPECT_EQ(model().findLine(1), nullptr);
    ASSERT_EQ(model().lines().size(), 1u);
    EXPECT_EQ(model().lines()[0]->Port(), 3);
    // Removing COM1 both stops its Teral service and has the runtime release the line.
    EXPECT_EQ(runtime.teralStopped, std::vector<int>{1});
    EXPECT_EQ(runtime.released, std::vector<int>{1});
    // A second removal of the same port finds nothing.
    EXPECT_FALSE(model().removeLine(1));

    // The Modbus line's stop leaves its free port open; the release frees it.
    ASSERT_TRUE(model().removeLine(3));
    EXPECT_EQ(runtime.released, (std::vector<int>{1, 3}));
    EXPECT_TRUE(model().lines().empty());
    // With both lines gone, no timer is counted as running.
    EXPECT_EQ(runtime.timersRunning, 0);

    // Driver.ini still lists both files, so reload loads both lines again.
    model().reload();
    EXPECT_EQ(model().lines().size(), 2u);
}

}  // namespace
