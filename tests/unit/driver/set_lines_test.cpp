/*
 * Tests SetLines, which turns a configurator's list of lines into Port/ComPortN.xml files and a
 * new Lines section in Driver.ini, and GetLines, which reports the lines back. The fixture builds
 * a temp directory with two templates listed in the ini, plus XML-RPC builders for lines given
 * either as raw LineData bytes or as a tree of devices and tags. SetLines checks every element
 * before it writes anything; when the list cannot be saved, it puts back the line files it wrote.
 * A written file affects the model only at its next load or reload.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "driver/core/api_lines.h"
#include "driver/core/driver_model.h"
#include "driver/core/xml_doc.h"
#include "driver_test_util.h"

namespace {

namespace fs = std::filesystem;
using drivertest::addText64;
using drivertest::answerStruct;
using drivertest::makeArray;
using drivertest::makeStruct;

// Numeric members on the wire carry this offset, so the builders add K to every real value. In the
// first test, decoded values of K and of -K leave the attribute out, while 0 is written.
constexpr double K = driver::kEmptyNumber;  // the offset of values on the wire

class SetLinesTest : public ::testing::Test {
protected:
    // Copies both template files into the Template folder and lists them in the ini as Template1
    // and Template2, numbered in this order.
    SetLinesTest() : ini(dir.path() / "Driver.ini") {
        const fs::path data = fs::path(TERAL_DATA_DIR) / "templates";
        int n = 1;
        for (const char* name : {"input_module.xml", "relay_module.xml"}) {
            testutil::writeFile(dir.path() / "Template" / name, testutil::readFile(data / name));
            ini.writeString("Templates", "Template" + std::to_string(n++), name);
        }
    }

    // Built on first use, so a test can prepare the ini and port files before the model reads
    // them. Everything it logs goes to log.screen.
    driver::DriverModel& model() {
        if (!model_)
            model_ = std::make_unique<driver::DriverModel>(dir.path(), ini, &runtime,
                                                           driver::DriverLog(&log.screen));
        return *model_;
    }
    fs::path portFile(int port) const {
        return dir.path() / "Port" / ("ComPort" + std::to_string(port) + ".xml");
    }

    // SetLines reads the array from a "Lines" member of the argument struct.
    xmlrpc::TRpcFunction setLines(xmlrpc::IRpcArray lines) {
        xmlrpc::TRpcStruct args;
        args.AddItem("Lines", lines);
        xmlrpc::TRpcFunction ret;
        driver::SetLines(model(), args, ret);
        return ret;
    }

    // A line given as a finished document: the bytes go in LineData as base64.
    static xmlrpc::IRpcStruct lineData(int port, const std::string& bytes) {
        auto s = makeStruct();
        s->AddItem("Line", std::int32_t{port});
        s->AddItem("LineType", std::int32_t{1});
        s->AddItem("Ethernet", false);
        s->AddItemBase64Str("LineData", bytes);
        return s;
    }

    // min, max and radius are real values here and are offset by K on the way out. Name is added
    // with addText64.
    static xmlrpc::IRpcStruct tag(const std::string& direction, int id, const std::string& name,
                                  double min, double max, double radius, const std::string& guid) {
        auto t = makeStruct();
        t->AddItem("Enabled", true);
        t->AddItem("Direction", direction);
        t->AddItem("Type", "discret");
        t->AddItem("Index", std::int32_t{id});
        t->AddItem("ID", std::int32_t{id});
        addText64(*t, "Name", name);
        t->AddItem("Min", min + K);
        t->AddItem("Max", max + K);
        t->AddItem("Radius", radius + K);
        t->AddItem("GUID", guid);
        return t;
    }

    static xmlrpc::IRpcStruct device(int addr, int type, int ver, xmlrpc::IRpcArray tags,
                                     xmlrpc::IRpcArray slaves = makeArray()) {
        auto d = makeStruct();
        d->AddItem("Addr", std::int32_t{addr});
        d->AddItem("Name", "Модуль " + std::to_string(addr));
        d->AddItem("Type", std::int32_t{type});
        d->AddItem("Ver", std::int32_t{ver});
        d->AddItem("tags", tags);
        d->AddItem("slaves", slaves);
        return d;
    }

    // A line described by a device tree instead of LineData.
    static xmlrpc::IRpcStruct deviceLine(int port, xmlrpc::IRpcArray devices) {
        auto s = makeStruct();
        s->AddItem("Line", std::int32_t{port});
        s->AddItem("LineType", std::int32_t{1});
        s->AddItem("devices", devices);
        return s;
    }

    testutil::TempDir dir;
    platform::IniFile ini;
    drivertest::CapturedLog log;
    drivertest::FakeRuntime runtime;
    std::unique_ptr<driver::DriverModel> model_;
};

TEST_F(SetLinesTest, DeviceTreeBecomesALineDocument) {
    const std::string g1 = "{11111111-2222-4333-8444-555555555555}";
    auto tags = makeArray();
    // Tags g1 and the noGuid tag share one GUID, but both of the later ones are dropped before any
    // clash could matter.
    tags->AddItem(tag("input", 1, "Вход", 0, 30.123456, K, g1));
    tags->AddItem(tag("Output", 6, "Реле", -K, K, 2.5, "{11111111-2222-4333-8444-555555555556}"));
    // A Direction that is not a tag name would shape the document: left out.
    tags->AddItem(tag("script", 2, "x", 0, 0, 0, g1));
    auto noGuid = tag("input", 3, "y", 0, 0, 0, g1);
    noGuid->Delete("GUID");
    tags->AddItem(noGuid);  // lacks a member: left out
    auto slaves = makeArray();
    slaves->AddItem(device(5, 5, 1, makeArray()));
    auto devices = makeArray();
    devices->AddItem(device(4, 5, 1, tags, slaves));
    // A device without Ver is left out, so the root keeps only device 4.
    auto noVer = device(6, 5, 1, makeArray());
    noVer->Delete("Ver");
    devices->AddItem(noVer);
    auto lines = makeArray();
    lines->AddItem(deviceLine(2, devices));
    // This entry is not in the list sent, and the call removes it, since the Lines section is
    // replaced as a whole.
    ini.writeString("Lines", "Line7", "ComPort7.xml");

    auto ret = setLines(lines);
    ASSERT_EQ(ret.ErrorCode(), 0) << ret.ErrorMsg();
    EXPECT_EQ(ret.Count(), 0);

    driver::XmlDocument doc;
    ASSERT_TRUE(driver::parseXmlBytes(testutil::readFile(portFile(2)), doc));
    const pugi::xml_node root = doc.doc.document_element();
    EXPECT_STREQ(root.name(), "line");
    EXPECT_STREQ(root.attribute("enabled").value(), "1");
    EXPECT_STREQ(root.attribute("type").value(), "1");
    ASSERT_EQ(std::distance(root.children().begin(), root.children().end()), 1);
    const pugi::xml_node dev = root.child("device");
    // Device 4 gives no frequency, so this value is the one the writer supplies.
    EXPECT_STREQ(dev.attribute("freq").value(), "2000");
    EXPECT_STREQ(dev.attribute("name").value(), "Модуль 4");
    std::vector<std::string> children;
    for (pugi::xml_node c : dev.children()) children.push_back(c.name());
    // Tags come first in their given order, and slave devices come after them.
    EXPECT_EQ(children, (std::vector<std::string>{"input", "output", "device"}));
    const pugi::xml_node in = dev.child("input");
    std::vector<std::string> attrs;
    for (pugi::xml_attribute a : in.attributes()) attrs.push_back(a.name());
    EXPECT_EQ(attrs, (std::vector<std::string>{"enabled", "type", "indx", "id", "name", "min", "max", "guid"}));
    EXPECT_STREQ(in.attribute("name").value(), "Вход");
    EXPECT_STREQ(in.attribute("min").value(), "0");
    // 30.123456 is written with six significant digits.
    EXPECT_STREQ(in.attribute("max").value(), "30.1235");
    EXPECT_STREQ(in.attribute("guid").value(), g1.c_str());
    const pugi::xml_node out = dev.child("output");
    EXPECT_FALSE(out.attribute("min"));
    EXPECT_FALSE(out.attribute("max"));
    EXPECT_STREQ(out.attribute("radius").value(), "2.5");

    EXPECT_FALSE(ini.valueExists("Lines", "Line7"));
    EXPECT_EQ(ini.readString("Lines", "Line2"), "ComPort2.xml");
    struct stat st {};
    ASSERT_EQ(::stat(ini.path().c_str(), &st), 0);
    // The rewritten Driver.ini is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The new file takes effect at the next load.
    EXPECT_TRUE(model().lines().empty());
    model().reload();
    ASSERT_NE(model().findLine(2), nullptr) << log.all();
    EXPECT_EQ(model().findLine(2)->DeviceList[0]->FindTagById(1)->OPCName, "Вход");
}

TEST_F(SetLinesTest, LineDataIsStoredAndReturnedByteForByte) {
    // Windows-1251, CR LF, odd spacing: the bytes are the configurator's.
    const std::string given =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<line   type=\"1\" enabled=\"1\">\r\n"
        "  <device addr=\"3\" name=\"\xCC\xEE\xE4\xF3\xEB\xFC\" type=\"5\" ver=\"1\">\r\n"
        "    <input enabled=\"1\" type=\"discret\" indx=\"1\" id=\"1\" name=\"a\" "
        "guid=\"{6B1C2A70-3D0E-4C5F-9A51-2E4A7C1B0D01}\"/>\r\n  </device>\r\n</line>\r\n";
    auto lines = makeArray();
    auto both = lineData(1, given);
    // When both LineData and devices are present, LineData is used.
    both->AddItem("devices", makeArray());  // LineData wins
    lines->AddItem(both);
    auto tags = makeArray();
    tags->AddItem(tag("input", 2, "b", 0, 1, 0.5, "{6B1C2A70-3D0E-4C5F-9A51-2E4A7C1B0D02}"));
    auto devices = makeArray();
    devices->AddItem(device(7, 5, 1, tags));
    lines->AddItem(deviceLine(3, devices));
    ASSERT_EQ(setLines(lines).ErrorCode(), 0);
    EXPECT_EQ(testutil::readFile(portFile(1)), given);
    const std::string generated = testutil::readFile(portFile(3));

    // Reloading writes nothing back, because neither file lacked anything.
    model().reload();
    ASSERT_EQ(model().lines().size(), 2u) << log.all();
    // Nothing needed completing: the files are still as sent.
    EXPECT_EQ(testutil::readFile(portFile(1)), given);
    EXPECT_EQ(testutil::readFile(portFile(3)), generated);

    // With ForConf, GetLines returns each line's stored file bytes as LineData, and echoes the
    // token as base64.
    xmlrpc::TRpcStruct args;
    args.AddItem("ForConf", true);
    xmlrpc::TRpcFunction ret;
    driver::GetLines(model(), args, "{TOKEN}", ret);
    const auto& a = answerStruct(ret);
    EXPECT_EQ(a.Keys("Token").AsBase64Str(), "{TOKEN}");
    const auto list = a.Keys("Lines").AsArray();
    ASSERT_EQ(list->Count(), 2);
    const auto& l1 = *list->Items(0).AsStruct();
    EXPECT_EQ(l1.Keys("Line").AsInteger(), 1);
    EXPECT_EQ(l1.Keys("LineType").AsInteger(), 1);
    EXPECT_EQ(l1.Keys("LineData").AsBase64Str(), given);
    EXPECT_EQ(list->Items(1).AsStruct()->Keys("LineData").AsBase64Str(), generated);
}

// Each bad element follows a good one, so the good line would be written if checking and writing
// went element by element. The checks show that no file and no ini entry changes: port 1 keeps its
// old text, port 9 is never created, and Driver.ini stays byte for byte the same.
TEST_F(SetLinesTest, BadElementChangesNothing) {
    const std::string oldLine = "<line type='1' enabled='0'/>";
    testutil::writeFile(portFile(1), oldLine);
    ini.writeString("Lines", "Line1", "ComPort1.xml");
    ini.writeString("Connect", "Port", "30800");
    std::error_code ec;
    ASSERT_TRUE(ini.save(ec));
    const std::string iniBefore = testutil::readFile(ini.path());

    const auto withMember = [](auto&&... add) {
        auto s = makeStruct();
        s->AddItem("Line", std::int32_t{9});
        s->AddItem("LineType", std::int32_t{1});
        (add(*s), ...);
        return s;
    };
    struct Case {
        const char* what;
        xmlrpc::TRpcArrayItem bad;
    };
    std::vector<Case> cases;
    // Wraps either a struct or a plain integer as an array item, so a non-struct element can be
    // sent as well.
    const auto add = [&](const char* what, auto value) {
        Case c{what, {}};
        if constexpr (std::is_same_v<decltype(value), xmlrpc::IRpcStruct>)
            c.bad.SetAsStruct(value);
        else
            c.bad.SetAsInteger(value);
        cases.push_back(c);
    };
    add("not a struct", 5);
    add("neither devices nor LineData", withMember());
    add("devices not an array", withMember([](auto& s) { s.AddItem("devices", "x"); }));
    // LineData must come as base64; a plain string is refused.
    add("LineData as a string", withMember([](auto& s) { s.AddItem("LineData", "<line type='1'/>"); }));
    add("LineData not XML", withMember([](auto& s) { s.AddItemBase64Str("LineData", "<line type="); }));
    add("LineData not a line", withMember([](auto& s) { s.AddItemBase64Str("LineData", "<template proto='1'/>"); }));
    add("LineData without type", withMember([](auto& s) { s.AddItemBase64Str("LineData", "<line/>"); }));
    // Line numbers 0, 128, -1 and 200 are all outside the accepted range.
    for (const int port : {0, 128, -1, 200}) {
        auto s = withMember([](auto& st) { st.AddItem("devices", makeArray()); });
        s->Keys("Line").SetAsInteger(port);
        add("Line out of range", s);
    }
    auto noLine = withMember([](auto& s) { s.AddItem("devices", makeArray()); });
    noLine->Delete("Line");
    add("no Line", noLine);
    auto lineAsText = withMember([](auto& s) { s.AddItem("devices", makeArray()); });
    lineAsText->Keys("Line").SetAsString("9");
    add("Line as text", lineAsText);
    auto noType = withMember([](auto& s) { s.AddItem("devices", makeArray()); });
    noType->Delete("LineType");
    add("no LineType", noType);

    for (const Case& c : cases) {
        auto lines = makeArray();
        lines->AddItem(lineData(1, "<line type='1' enabled='1'/>"));  // good, before the bad one
        lines->Add(c.bad);
        auto ret = setLines(lines);
        EXPECT_EQ(ret.ErrorCode(), 1) << c.what;
        EXPECT_EQ(ret.ErrorMsg(), "SetLines error") << c.what;
        EXPECT_EQ(testutil::readFile(ini.path()), iniBefore) << c.what;
        EXPECT_EQ(testutil::readFile(portFile(1)), oldLine) << c.what;
        EXPECT_FALSE(fs::exists(portFile(9))) << c.what;
        EXPECT_EQ(ini.readString("Lines", "Line1"), "ComPort1.xml") << c.what;
    }
    xmlrpc::TRpcFunction ret;
    // An argument struct without Lines also fails with error 1.
    driver::SetLines(model(), xmlrpc::TRpcStruct(), ret);
    EXPECT_EQ(ret.ErrorCode(), 1);
}

TEST_F(SetLinesTest, FailedListWriteTakesTheLineFilesBack) {
    const std::string oldLine = "<line type='1' enabled='0'/>";
    testutil::writeFile(portFile(1), oldLine);
    // Driver.ini is a folder: it can be neither read nor replaced.
    fs::remove(dir.path() / "Driver.ini");
    fs::create_directories(dir.path() / "Driver.ini");
    platform::IniFile broken(dir.path() / "Driver.ini");
    driver::DriverModel m(dir.path(), broken, &runtime);
    auto lines = makeArray();
    lines->AddItem(lineData(1, "<line type='1' enabled='1'/>"));
    lines->AddItem(lineData(2, "<line type='1' enabled='1'/>"));
    xmlrpc::TRpcStruct args;
    args.AddItem("Lines", lines);
    xmlrpc::TRpcFunction ret;
    // Both line files are written before the list save fails. Port 1 then gets its old text back,
    // and port 2, which did not exist before, is removed.
    driver::SetLines(m, args, ret);
    EXPECT_EQ(ret.ErrorCode(), 1);
    EXPECT_EQ(testutil::readFile(portFile(1)), oldLine);
    EXPECT_FALSE(fs::exists(portFile(2)));
}

// An empty array is valid and leaves the Lines section empty.
TEST_F(SetLinesTest, EmptyArrayEmptiesTheLineList) {
    ini.writeString("Lines", "Line1", "ComPort1.xml");
    ASSERT_EQ(setLines(makeArray()).ErrorCode(), 0);
    EXPECT_TRUE(ini.keys("Lines").empty());
}

TEST_F(SetLinesTest, GetLinesGivesTheModelAndGetTemplatesNothing) {
    testutil::writeFile(portFile(1),
                        testutil::readFile(fs::path(TERAL_DATA_DIR) / "lines" / "ComPort1.xml"));
    ini.writeString("Lines", "Line1", "ComPort1.xml");
    // Uses load, not reload, because the port file and the ini entry are in place before the model
    // first reads them.
    model().load();
    driver::TzTag* supply = model().findLine(1)->DeviceList[0]->FindTagById(5);
    supply->SetValue(12.5);

    xmlrpc::TRpcFunction ret;
    // Without ForConf, the answer describes the loaded model: line, devices and tags, each with
    // OPC names.
    driver::GetLines(model(), xmlrpc::TRpcStruct(), "{T}", ret);
    const auto list = answerStruct(ret).Keys("Lines").AsArray();
    ASSERT_EQ(list->Count(), 1);
    const auto& line = *list->Items(0).AsStruct();
    EXPECT_EQ(line.Keys("OpcName").AsString(), "COM1");
    EXPECT_EQ(line.Keys("OpcType").AsInteger(), 0);
    const auto devices = line.Keys("items").AsArray();
    ASSERT_EQ(devices->Count(), 2);
    const auto& dev = *devices->Items(0).AsStruct();
    EXPECT_EQ(dev.Keys("OpcName").AsString(), "Модуль шлейфов (Addr.3)");
    EXPECT_EQ(dev.Keys("Status").AsInteger(), 0);
    const auto tags = dev.Keys("items").AsArray();
    // The line file holds more tags than this; only the published ones are listed.
    ASSERT_EQ(tags->Count(), 4);  // only the published ones
    const auto& t = *tags->Items(2).AsStruct();
    EXPECT_EQ(drivertest::text64(t, "OpcName"), "Питание");
    EXPECT_EQ(t.Keys("GUID").AsString(), "{6B1C2A70-3D0E-4C5F-9A51-2E4A7C1B0D05}");
    EXPECT_EQ(t.Keys("Quality").AsInteger(), 192);
    // Value, Max and Radius go out with the K offset added.
    EXPECT_DOUBLE_EQ(t.Keys("Value").AsFloat(), 12.5 + K);
    EXPECT_DOUBLE_EQ(t.Keys("Max").AsFloat(), 30 + K);
    EXPECT_DOUBLE_EQ(t.Keys("Radius").AsFloat(), 0.5 + K);
    EXPECT_EQ(t.Keys("Data").AsArray()->Count(), 1);
    EXPECT_FALSE(supply->IsChanged);

    xmlrpc::TRpcFunction templates;
    // GetTemplates takes no model, and its answer holds an empty Templates array even though two
    // templates are listed in the ini.
    driver::GetTemplates("{T}", templates);
    EXPECT_EQ(answerStruct(templates).Keys("Templates").AsArray()->Count(), 0);
}

}  // namespace
