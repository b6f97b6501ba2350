// The configurator's files and wire forms: template files (read and
// written), the structs of "SetLines" and "SetUsers", line documents as the
// driver sends them, ViziRiduz.xml and the configurator log.

#include <gtest/gtest.h>

#include "common/guid.h"
#include "common/xml_doc.h"
#include "linecraft/conf_status.h"
#include "linecraft/conf_utils.h"
#include "linecraft/driver_list_file.h"
#include "linecraft/tz_line.h"
#include "linecraft/tz_template.h"
#include "linecraft/tz_user.h"
#include "platform/cp1251.h"
#include "support/temp_dir.h"
#include "xmlrpc/rpc_members.h"

using namespace linecraft;

namespace {

// The fixture folder comes from the LINECRAFT_FIXTURES macro; teral_module.xml and
// modbus_meter_1251.xml are read from it.
const std::filesystem::path kConfFixtures = LINECRAFT_FIXTURES;

// SaveTo appends one struct per saved line or user, so index 0 is the first one saved into the
// array.
xmlrpc::IRpcStruct firstStruct(const xmlrpc::TRpcArray& a) { return a.Items(0).AsStruct(); }

}  // namespace

// The four counts sum to 5 while 6 tags load, so at least one loaded tag is counted in none of
// AICount, AOCount, DICount or DOCount.
TEST(TemplateFiles, TeralFixtureLoadsItsTagsAndCounts) {
    TemplateList list;
    std::string why;
    const auto t = list.loadFile(kConfFixtures / "teral_module.xml", &why);
    ASSERT_TRUE(t) << why;
    auto* teral = dynamic_cast<TzTemplateTeral*>(t.get());
    ASSERT_NE(teral, nullptr);
    EXPECT_EQ(teral->aName, "Модуль шлейфов");
    EXPECT_EQ(teral->aVer, 2);
    EXPECT_EQ(teral->aType, 5);
    EXPECT_EQ(teral->Tags.size(), 6u) << "the alarm element and the tag without indx are skipped";
    EXPECT_EQ(teral->AICount, 1);
    EXPECT_EQ(teral->AOCount, 1);
    EXPECT_EQ(teral->DICount, 2);
    EXPECT_EQ(teral->DOCount, 1);
    EXPECT_EQ(teral->GetImgIndex(), 8);
    // Tags keep file order, so index 5 is the last loaded tag. It must be a TzTagTempTeral
    // carrying its memory mode, its write flag and its command index.
    const auto* cmd = dynamic_cast<const TzTagTempTeral*>(teral->Tags[5].get());
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->MemMode, 1);
    EXPECT_TRUE(cmd->CanWrite);
    EXPECT_EQ(cmd->CmdIndex, 12);
    // FindTemplate matches name and version exactly, letter case included, and returns the same
    // pointer loadFile gave.
    EXPECT_EQ(list.FindTemplate("Модуль шлейфов", 2), t);
    EXPECT_EQ(list.FindTemplate("модуль шлейфов", 2), nullptr) << "names compare with case";
    // A second load of a name and version already in the list returns null instead of adding a
    // second entry.
    EXPECT_EQ(list.loadFile(kConfFixtures / "teral_module.xml", &why), nullptr) << "loaded twice";
}

TEST(TemplateFiles, RefusedTemplateFiles) {
    testutil::TempDir dir("linecraft-tpl");
    // Versions must be plain integers ('*' and '1.02' are refused), and proto 2 is refused while
    // protos 1 and 3 load elsewhere. A proto 1 template needs a type, and the root element must be
    // template.
    const struct {
        const char* what;
        const char* text;
    } cases[] = {
        {"any version", R"(<template proto="1" type="5" name="A" ver="*"/>)"},
        {"dotted version", R"(<template proto="1" type="5" name="A" ver="1.02"/>)"},
        {"unknown protocol", R"(<template proto="2" name="A" ver="1"/>)"},
        {"Teral without type", R"(<template proto="1" name="A" ver="1"/>)"},
        {"another root", R"(<line proto="3" name="A" ver="1"/>)"},
    };
    // All refused texts go through one list, reusing one file name. The list must stay empty
    // afterwards, so a refused or missing file adds nothing.
    TemplateList list;
    for (const auto& c : cases) {
        const auto file = dir.path() / "t.xml";
        testutil::writeFile(file, c.text);
        EXPECT_EQ(list.loadFile(file), nullptr) << c.what;
    }
    EXPECT_EQ(list.loadFile(dir.path() / "missing.xml"), nullptr);
    EXPECT_TRUE(list.items().empty());

    // A document type is skipped, never read: its entity stays unexpanded.
    testutil::writeFile(dir.path() / "e.xml", "<!DOCTYPE t [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
                                              "<template proto=\"3\" name=\"&x;\" ver=\"1\"/>");
    // The document loads as proto 3, so the name attribute is taken literally, reference
    // characters and all.
    const auto entity = list.loadFile(dir.path() / "e.xml");
    ASSERT_TRUE(entity);
    EXPECT_EQ(entity->aName, "&x;");
}

// The fixture is read as Windows-1251, yet its names compare equal to the UTF-8 literals here, so
// the loader converts text from the file's encoding.
TEST(TemplateFiles, ModbusWindows1251FixtureWrittenAndReadBack) {
    testutil::TempDir dir("linecraft-mb");
    TemplateList list;
    std::string why;
    const auto t = list.loadFile(kConfFixtures / "modbus_meter_1251.xml", &why);
    ASSERT_TRUE(t) << why;
    auto* mb = dynamic_cast<TzTemplateModbus*>(t.get());
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(mb->aName, "Счётчик Modbus");
    ASSERT_EQ(mb->Tags.size(), 3u);
    // In file order, before Sort, the third tag is the one with bit position 4, byte order "BA"
    // and a valid GUID.
    const auto* third = dynamic_cast<const TzTagModbus*>(mb->Tags[2].get());
    EXPECT_EQ(third->OPCName, "Авария");
    EXPECT_EQ(third->BitPos, 4);
    EXPECT_TRUE(third->CanWrite);
    EXPECT_EQ(third->OrderAZ, "BA");
    EXPECT_TRUE(common::isGuid(third->GUID));

    // Sort orders tags by Reg ascending. The check at index 1 relies on tags with equal registers
    // keeping the order they had when loaded.
    mb->Sort();
    std::vector<int> regs;
    for (const auto& tag : mb->Tags) regs.push_back(dynamic_cast<const TzTagModbus&>(*tag).Reg);
    EXPECT_EQ(regs, (std::vector<int>{0, 4, 4}));
    EXPECT_EQ(mb->Tags[1]->OPCName, "Мощность") << "equal registers keep their order";

    const auto file = dir.path() / "Template" / "meter.xml";
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(mb->SaveToFile(file));
    const std::string written = testutil::readFile(file);
    // An unset minimum is written as -2147483647, and the file form has no bitpos or guid
    // attribute. Reading it back therefore gives BitPos -1, and GUIDs are not part of this round
    // trip.
    EXPECT_NE(written.find("min=\"-2147483647\""), std::string::npos) << written;
    EXPECT_EQ(written.find("bitpos"), std::string::npos);
    EXPECT_EQ(written.find("guid"), std::string::npos);

    TemplateList again;
    const auto back = again.loadFile(file, &why);
    ASSERT_TRUE(back) << why;
    ASSERT_EQ(back->Tags.size(), 3u);
    // The tags are compared by index, so the reload must also keep the sorted order the file was
    // written in.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& a = dynamic_cast<const TzTagModbus&>(*mb->Tags[i]);
        const auto& b = dynamic_cast<const TzTagModbus&>(*back->Tags[i]);
        EXPECT_EQ(a.OPCName, b.OPCName);
        EXPECT_EQ(a.Reg, b.Reg);
        EXPECT_EQ(a.ValType, b.ValType);
        EXPECT_EQ(a.Order, b.Order);
        EXPECT_EQ(a.Offset, b.Offset);
        EXPECT_EQ(a.ReadCmd, b.ReadCmd);
        EXPECT_EQ(a.WriteCmd, b.WriteCmd);
        EXPECT_EQ(b.BitPos, -1) << "a template file keeps no bit position";
    }
    EXPECT_FALSE(TzTemplateModbus().SaveToFile({})) << "no file name";
}

// A device at address 9 on COM2 takes the Teral template's tags through AssignTo. One tag name is
// then blanked and limits are set on tag 3, to see how names and limits travel.
TEST(WireForms, GoldenTeralLineAndUserStructs) {
    TemplateList list;
    const auto tpl = list.loadFile(kConfFixtures / "teral_module.xml");
    ASSERT_TRUE(tpl);
    TzLineTeral line;
    line.SetComPort(2);
    TzDevice* device = line.AddDevice(9);
    ASSERT_TRUE(tpl->AssignTo(device));
    device->DevFreq = 1500;
    device->Tags[0]->OPCName = "  ";
    device->Tags[3]->MinValue = 0.0;
    device->Tags[3]->MaxValue = 1234567.1234;
    xmlrpc::TRpcArray lines;
    line.SaveTo(lines);
    ASSERT_EQ(lines.Count(), 1);
    // The line struct must carry exactly Line, LineType, Ethernet and devices in that order; the
    // shape check below holds it to that.
    const auto s = firstStruct(lines);
    EXPECT_EQ(xmlrpc::memberInt(*s, "Line"), 2);
    EXPECT_EQ(xmlrpc::memberInt(*s, "LineType"), 1);
    EXPECT_EQ(xmlrpc::memberBool(*s, "Ethernet"), false);
    const auto d = firstStruct(*xmlrpc::memberArray(*s, "devices"));
    EXPECT_EQ(xmlrpc::memberInt(*d, "Addr"), 9);
    EXPECT_EQ(xmlrpc::memberString(*d, "Name"), "Модуль шлейфов");
    EXPECT_EQ(xmlrpc::memberInt(*d, "Type"), 5);
    EXPECT_EQ(xmlrpc::memberInt(*d, "Ver"), 2);
    EXPECT_EQ(xmlrpc::memberInt(*d, "Freq"), 1500);
    EXPECT_EQ(xmlrpc::memberArray(*d, "slaves")->Count(), 0);
    // After SaveTo the device's OpcName is the template name followed by its address in the form
    // "(Addr.9)".
    EXPECT_EQ(device->OpcName, "Модуль шлейфов (Addr.9)");
    const auto tags = xmlrpc::memberArray(*d, "tags");
    ASSERT_EQ(tags->Count(), 6);
    const auto first = tags->Items(0).AsStruct();
    EXPECT_EQ(xmlrpc::memberBase64(*first, "Name"), "id1") << "a blank name travels as id + ID";
    // Tag 0 had no limits set: Min goes out as 0.0 while Max and Radius go out as 4294967294.0.
    // Tag 3's minimum of 0.0 goes out as 2147483647.0, so set limits travel with an offset added,
    // which DecodeOffsetValue takes off again.
    EXPECT_EQ(xmlrpc::memberDouble(*first, "Min"), 0.0);
    EXPECT_EQ(xmlrpc::memberDouble(*first, "Max"), 4294967294.0);
    EXPECT_EQ(xmlrpc::memberDouble(*first, "Radius"), 4294967294.0);
    EXPECT_EQ(xmlrpc::memberString(*first, "Direction"), "input");
    EXPECT_EQ(xmlrpc::memberString(*first, "Type"), "discret");
    EXPECT_EQ(xmlrpc::memberBool(*first, "Enabled"), true);
    EXPECT_TRUE(common::isGuid(*xmlrpc::memberString(*first, "GUID")));
    const auto set = tags->Items(3).AsStruct();
    EXPECT_EQ(xmlrpc::memberBase64(*set, "Name"), platform::cp1251::encode("Уставка"))
        << "names travel as Windows-1251 bytes";
    EXPECT_EQ(xmlrpc::memberDouble(*set, "Min"), 2147483647.0);
    EXPECT_DOUBLE_EQ(DecodeOffsetValue(*xmlrpc::memberDouble(*set, "Max")), 1234567.1234);
    // The whole shape: every member the driver reads, of its kind, and no other.
    using xmlrpc::TDataType;
    // shape lists the members in order together with their XML-RPC types. Comparing shapes
    // therefore fails on any member that is missing, extra, reordered or of another type.
    auto shape = [](const xmlrpc::IRpcStruct& st) {
        std::vector<std::pair<std::string, TDataType>> out;
        for (int i = 0; i < st->Count(); ++i) out.emplace_back(st->Items(i).Name(), st->Items(i).DataType());
        return out;
    };
    using Shape = std::vector<std::pair<std::string, TDataType>>;
    EXPECT_EQ(shape(s), (Shape{{"Line", TDataType::dtInteger},
                               {"LineType", TDataType::dtInteger},
                               {"Ethernet", TDataType::dtBoolean},
                               {"devices", TDataType::dtArray}}));
    EXPECT_EQ(shape(d), (Shape{{"Addr", TDataType::dtInteger},
                               {"Name", TDataType::dtString},
                               {"Type", TDataType::dtInteger},
                               {"Ver", TDataType::dtInteger},
                               {"Freq", TDataType::dtInteger},
                               {"tags", TDataType::dtArray},
                               {"slaves", TDataType::dtArray}}));
    const Shape tagShape{{"Direction", TDataType::dtString}, {"Type", TDataType::dtString},
                         {"Index", TDataType::dtInteger},    {"ID", TDataType::dtInteger},
                         {"Name", TDataType::dtBase64},      {"Min", TDataType::dtFloat},
                         {"Max", TDataType::dtFloat},        {"Radius", TDataType::dtFloat},
                         {"GUID", TDataType::dtString},      {"Enabled", TDataType::dtBoolean}};
    // All six tag structs, inputs and outputs alike, must have the same ten members in the same
    // order.
    for (int i = 0; i < tags->Count(); ++i) EXPECT_EQ(shape(tags->Items(i).AsStruct()), tagShape) << i;
    // Tag 3 has ID 3 but Index 1, so ID and Index are separate numbers and must not be swapped.
    EXPECT_EQ(xmlrpc::memberInt(*set, "ID"), 3);
    EXPECT_EQ(xmlrpc::memberInt(*set, "Index"), 1);
    EXPECT_EQ(xmlrpc::memberString(*set, "Direction"), "output");

    // Two users go into one array: first with mask 0x200 and no new password, then with PassNew
    // set and kAccessAll. Access travels as uppercase hexadecimal text without a prefix ("200",
    // "FFFFFFFF"). Pass is absent from the first struct and carries the new password's spaces
    // unchanged in the second.
    TzUser user;
    user.Login = "оператор";
    user.Title = "Смена";
    user.Access = 0x200;
    xmlrpc::TRpcArray users;
    user.SaveTo(users);
    user.PassNew = " п1 ";
    user.Access = kAccessAll;
    user.SaveTo(users);
    const auto u0 = firstStruct(users);
    EXPECT_EQ(xmlrpc::memberBase64Text(*u0, "Login"), "оператор");
    EXPECT_EQ(xmlrpc::memberBase64Text(*u0, "Access"), "200");
    EXPECT_EQ(xmlrpc::memberBase64Text(*u0, "Title"), "Смена");
    EXPECT_FALSE(u0->KeyExists("Pass"));
    const auto u1 = users.Items(1).AsStruct();
    EXPECT_EQ(xmlrpc::memberBase64Text(*u1, "Pass"), " п1 ");
    EXPECT_EQ(xmlrpc::memberBase64Text(*u1, "Access"), "FFFFFFFF");
}

// The Teral document is applied over the loaded template, matching tags by id. An empty name keeps
// the template's, a tag without a guid still ends with a valid one, and id 77, which the template
// lacks, does not stop the load or make the device bad.
TEST(LineDocuments, TeralAndModbusDocumentsAsTheDriverSendsThem) {
    TemplateList list;
    ASSERT_TRUE(list.loadFile(kConfFixtures / "teral_module.xml"));
    common::XmlDocument doc;
    ASSERT_TRUE(common::parseXmlBytes(R"(<line type="1" enabled="1">
  <device addr="3" name="Модуль шлейфов" type="5" ver="2" freq="1000">
    <input enabled="1" type="discret" indx="1" id="1" name="Вход 1" guid="{6B1C2A70-3D0E-4C5F-9A51-2E4A7C1B0D01}"/>
    <output enabled="1" type="analog" indx="1" id="3" name="" min="100000.3" max="1234567.1234"/>
    <input enabled="0" type="discret" indx="9" id="77" name="нет такого"/>
  </device>
</line>)",
                                      doc));
    TzLineTeral line;
    ASSERT_TRUE(line.LoadFrom(common::rootElement(doc.doc), list));
    ASSERT_EQ(line.Devices.size(), 1u);
    const TzDevice& d = *line.Devices[0];
    EXPECT_EQ(d.DevAddr, 3);
    EXPECT_EQ(d.DevFreq, 1000);
    EXPECT_TRUE(d.IsGood);
    const TzTag* in = d.GetTagByID(1);
    EXPECT_EQ(in->OPCName, "Вход 1");
    EXPECT_EQ(in->GUID, "{6B1C2A70-3D0E-4C5F-9A51-2E4A7C1B0D01}");
    const TzTag* out = d.GetTagByID(3);
    EXPECT_EQ(out->OPCName, "Уставка") << "an empty name keeps the template's";
    EXPECT_EQ(out->MinValue, 100000.3) << "limits keep 64 bits";
    EXPECT_EQ(out->MaxValue, 1234567.1234);
    EXPECT_TRUE(common::isGuid(out->GUID));
    EXPECT_TRUE(d.GetTagByID(2)->Enabled) << "tags not in the document keep the template's state";

    common::XmlDocument other;
    ASSERT_TRUE(common::parseXmlBytes(R"(<line type="1"><device addr="3" name="Модуль шлейфов" type="5" ver="7" freq="1"/></line>)",
                                      other));
    TzLineTeral missing;
    EXPECT_FALSE(missing.LoadFrom(common::rootElement(other.doc), list)) << "no template of that version";

    // Mode 1 reads as ASCII, wttc lands in WriteTotalTimeoutConstant, and a tag with only a read
    // command can read but not write. Order 1032 is shown as "A-CB".
    common::XmlDocument mdoc;
    ASSERT_TRUE(common::parseXmlBytes(R"(<line type="3" enabled="1" mode="1">
  <dcb baudrate="19200" bytesize="8" parity="2" stopbits="0"/>
  <timeouts rit="50" rttm="1" rttc="500" wttm="2" wttc="600"/>
  <device addr="200" ver="1" name="Счётчик" freq="1000">
    <tag enabled="True" id="1" reg="0" name="Мощность" regtype="3" valtype="4" order="1032" segsize="2" datasize="4" datatype="4" read="3"/>
  </device>
</line>)",
                                      mdoc));
    TzLineModbus mline;
    ASSERT_TRUE(mline.LoadFrom(common::rootElement(mdoc.doc), list));
    EXPECT_EQ(mline.ModbusMode, TzModbusMode::mmASCII);
    EXPECT_EQ(mline.WriteTotalTimeoutConstant, 600);
    ASSERT_EQ(mline.Devices.size(), 1u);
    EXPECT_EQ(mline.Devices[0]->DevAddr, 200);
    const auto& tag = dynamic_cast<const TzTagModbus&>(*mline.Devices[0]->Tags[0]);
    EXPECT_TRUE(tag.CanRead);
    EXPECT_FALSE(tag.CanWrite);
    EXPECT_EQ(tag.OrderAZ, "A-CB");

    // What goes back is what the driver reads.
    common::XmlDocument back;
    // lineDocument writes the loaded line back as XML. Reading it again must keep the baud rate
    // and the tag's GUID, so the GUID given on the first load is carried in the document.
    ASSERT_TRUE(common::parseXmlBytes(mline.lineDocument(), back));
    TzLineModbus again;
    ASSERT_TRUE(again.LoadFrom(common::rootElement(back.doc), list));
    EXPECT_EQ(again.BaudRate, 19200);
    EXPECT_EQ(again.Devices[0]->Tags[0]->GUID, tag.GUID);
}

// Loading an absent file is not an error: it reports exists as false and gives no entries.
TEST(DriverList, FirstStartSectionsAndAnUnreadableFile) {
    testutil::TempDir dir("linecraft-list");
    const auto path = dir.path() / kDriverListFileName;
    DriverListFile file(path);
    const DriverListContent none = file.load();
    EXPECT_FALSE(none.exists);
    EXPECT_TRUE(none.drivers.empty());

    std::error_code ec;
    // saveTemplates and saveDrivers each rewrite one section and keep the other, which the later
    // load checks from both sides. The login name is stored, but nothing named Password is
    // written.
    ASSERT_TRUE(file.saveTemplates({"a.xml", "b.xml"}, ec)) << ec.message();
    const std::vector<DriverEntry> drivers = {{"127.0.0.1", 30800, "Локальная машина", "admin"},
                                              {"10.0.0.2", 30801, "Щит", ""}};
    ASSERT_TRUE(file.saveDrivers(drivers, ec)) << ec.message();
    ASSERT_TRUE(file.saveTemplates({"c.xml"}, ec));
    const DriverListContent read = file.load();
    EXPECT_EQ(read.drivers, drivers) << "saving the templates kept the drivers";
    EXPECT_EQ(read.templates, (std::vector<std::string>{"c.xml"}));
    EXPECT_EQ(testutil::readFile(path).find("Password"), std::string::npos);

    // A driver is read only when host, port, title and login are all present and the port is
    // numeric. The first driver lacks login and the second has port "x", so neither is kept.
    // Template entries are read in order up to the first one without a filename, so late.xml is
    // lost.
    testutil::writeFile(path, "<options><drivers><driver host=\"h\" port=\"1\" title=\"t\"/>"
                              "<driver host=\"h2\" port=\"x\" title=\"t\" login=\"\"/></drivers>"
                              "<templates><template filename=\"ok.xml\"/><template/><template filename=\"late.xml\"/>"
                              "</templates></options>");
    const DriverListContent partial = file.load();
    EXPECT_TRUE(partial.drivers.empty()) << "entries without all four attributes are skipped";
    EXPECT_EQ(partial.templates, (std::vector<std::string>{"ok.xml"})) << "the first template without a name stops";

    // A file that does not parse is renamed to ViziRiduz.xml.bak with its bytes unchanged. No list
    // file is left behind, and the caller gets a non-empty problem text.
    testutil::writeFile(path, "<options><drivers>");
    const DriverListContent broken = file.load();
    EXPECT_TRUE(broken.movedAside);
    EXPECT_FALSE(broken.problem.empty());
    EXPECT_EQ(testutil::readFile(dir.path() / "ViziRiduz.xml.bak"), "<options><drivers>");
    EXPECT_FALSE(std::filesystem::exists(path));

    // isBareFileName accepts only a single plain name. The empty name, dot names, any slash or
    // backslash and absolute paths are refused, while spaces are allowed.
    for (const char* bad : {"", ".", "..", "../x.xml", "a/b.xml", "a\\b.xml", "/etc/passwd"})
        EXPECT_FALSE(isBareFileName(bad)) << bad;
    EXPECT_TRUE(isBareFileName("meter v2.xml"));
}

// ShowStatus before createLog writes nothing to disk. Once the log exists, each run writes a
// header framed by ten '=' on each side, then numbers its entries from 1.
TEST(ConfLog, HeaderNumberingHintAndOneLineEntries) {
    testutil::TempDir dir("linecraft-log");
    const auto day = std::chrono::system_clock::now();
    const auto path = dir.path() / "Log" / confLogName(day);
    EXPECT_EQ(confLogName(day).rfind("LogConf_", 0), 0u);
    {
        ConfStatus before(path);
        before.ShowStatus("до создания", kColorError);
        EXPECT_FALSE(std::filesystem::exists(path)) << "the log is written only once it exists";
    }
    // The panel text gets two leading spaces. A fault is logged after the message as two spaces,
    // the quoted text with its \r\n shown as two spaces, two spaces and Код:code.
    ConfStatus status(path);
    ASSERT_TRUE(status.createLog());
    status.ShowStatus("Успешная авторизация", kColorSuccess);
    EXPECT_EQ(status.panelText(), "  Успешная авторизация");
    EXPECT_EQ(status.colour(), kColorSuccess);
    EXPECT_EQ(status.hint(), "") << "one message: no hint yet";
    xmlrpc::TRpcResult fault;
    fault.SetError(7, "bad\r\nthing");
    status.ShowStatusFault("Ошибка авторизации!", &fault);
    status.ShowStatus("", kColorNone);
    EXPECT_EQ(status.panelText(), "");
    // The empty message clears the panel but is not numbered in the log, so m0 is entry 3 and m11
    // is entry 14.
    for (int i = 0; i < 12; ++i) status.ShowStatus(std::string("m") + std::to_string(i), kColorNone);
    const std::string log = testutil::readFile(path);
    const auto header = log.find("\n========== ");
    ASSERT_EQ(header, 0u) << log;
    EXPECT_NE(log.find(" ==========\n\n1: Успешная авторизация\n2: Ошибка авторизации!  (\"bad  thing\"  Код:7)\n3: m0\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\n14: m11\n"), std::string::npos);
    // The hint joins the latest ten history entries with nine line breaks, so m0 and m1 have
    // dropped out of it by now.
    const std::string hint = status.hint();
    EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 9) << hint;
    EXPECT_NE(hint.find(": m11"), std::string::npos);
    EXPECT_EQ(hint.find(": m1\n"), std::string::npos) << "only the latest ten";

    // The second header comes from the first message of this run, so the log holds two headers: 2
    // × (10 + 10) = 40 '=' signs.
    ConfStatus nextRun(path);
    nextRun.ShowStatus("снова", kColorNone);
    const std::string both = testutil::readFile(path);
    EXPECT_NE(both.find("\n1: снова\n"), std::string::npos) << "each run numbers from 1 after its header";
    EXPECT_EQ(std::count(both.begin(), both.end(), '='), 40);
}
