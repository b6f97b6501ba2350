/*
 * Tests TzTemplate: parsing a template from XML text, choosing one from a list by protocol, device
 * type and version, and copying its tags into a TzDevice with AssignTo. teral builds a template
 * from root attributes alone for the lookup tests. The file tests feed whole documents and check
 * which elements become tags, the per-direction counts, the required root attributes, nested
 * Modbus groups and Windows-1251 decoding.
 */
#include "driver/core/tz_template.h"

#include <gtest/gtest.h>

#include "driver/core/tz_device.h"

namespace {

// Marks the calling test failed if parse returns null, but still returns the pointer, so callers
// see null in that case.
std::unique_ptr<driver::TzTemplate> teral(int type, const std::string& ver,
                                          const std::string& name = "T") {
    auto t = driver::TzTemplate::parse("<template proto='1' type='" + std::to_string(type) +
                                       "' ver='" + ver + "' name='" + name + "'/>");
    EXPECT_TRUE(t) << ver;
    return t;
}

TEST(TemplateLookup, ExactVersionWinsOverStar) {
    std::vector<std::unique_ptr<driver::TzTemplate>> list;
    list.push_back(teral(5, "*", "any"));
    list.push_back(teral(5, "1.05", "v105"));
    list.push_back(teral(6, "1.05", "other type"));
    struct Case {
        int type, version;
        const char* expected;  // null: none
    };
    // Version "1.05" matches the number 105. Type 5 asked for version 7 falls back to its "*"
    // template, while type 6 has no "*" and finds nothing.
    const Case cases[] = {
        {5, 105, "v105"}, {5, 7, "any"}, {6, 105, "other type"}, {6, 7, nullptr}, {9, 105, nullptr},
    };
    for (const Case& c : cases) {
        const auto* t = driver::findTemplate(list, 1, c.type, c.version);
        if (c.expected == nullptr) {
            EXPECT_EQ(t, nullptr) << c.type << "/" << c.version;
        } else {
            ASSERT_NE(t, nullptr) << c.type << "/" << c.version;
            EXPECT_EQ(t->aName, c.expected);
        }
    }
    // Another protocol never matches.
    EXPECT_EQ(driver::findTemplate(list, 3, 5, 105), nullptr);
}

// versionNumber joins the digits in order, so "v2.1.3" gives 213. "beta" has no digits, gives an
// empty result and is not matched even by version 0.
TEST(TemplateLookup, VersionWithoutDigitsNeverMatchesANumber) {
    std::vector<std::unique_ptr<driver::TzTemplate>> list;
    list.push_back(teral(5, "beta"));
    EXPECT_EQ(driver::findTemplate(list, 1, 5, 0), nullptr);
    EXPECT_FALSE(list[0]->versionNumber());
    EXPECT_EQ(teral(5, "v2.1.3")->versionNumber(), 213);
}

// Element and attribute names are read without regard to case (TEMPLATE, Proto, VER, Output,
// Discret). Of the seven children, the input lacking datatype and the "other" element are skipped,
// leaving five tags. The tag of type "any" is in none of the four counts.
TEST(TemplateFile, TeralTagsCountsAndSkippedElements) {
    const auto t = driver::TzTemplate::parse(R"(<?xml version="1.0"?>
<TEMPLATE Proto="1" type="5" name="Модуль" VER="*">
  <input type="analog" id="1" name="A1" indx="1" datasize="4" datatype="4"/>
  <input type="discret" id="2" name="D1" indx="1" datasize="1" datatype="17"/>
  <Output type="Discret" id="3" name="R1" indx="1" datasize="1" datatype="17" canwrite="false" mem="2"/>
  <output type="analog" id="4" name="S1" indx="2" datasize="4" datatype="4"/>
  <tag type="any" id="5" name="P" indx="300" datasize="2" datatype="18"/>
  <input type="analog" id="6" name="no datatype" indx="2" datasize="4"/>
  <other type="analog" id="7" name="x" indx="1" datasize="4" datatype="4"/>
</TEMPLATE>)");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->aName, "Модуль");
    ASSERT_EQ(t->Tags.size(), 5u);
    EXPECT_EQ(t->AICount, 1);
    EXPECT_EQ(t->DICount, 1);
    EXPECT_EQ(t->AOCount, 1);
    EXPECT_EQ(t->DOCount, 1);
    // Tags[2] is R1: Direction comes out lower-cased, canwrite and mem fill CanWrite and MemMode,
    // and indx gives CmdIndex.
    const driver::TzTag& r1 = *t->Tags[2];
    EXPECT_EQ(r1.Direction, "output");
    EXPECT_FALSE(r1.CanWrite);
    EXPECT_EQ(r1.MemMode, 2);
    EXPECT_EQ(r1.CmdIndex, 1);

    driver::TzDevice d;
    // AssignTo copies the tags, fills the per-kind lists, marks the device Ready and points each
    // tag back at the device. OPCAddr comes from indx, for example "2" for S1.
    t->AssignTo(d);
    EXPECT_TRUE(d.Ready);
    ASSERT_EQ(d.Tags.size(), 5u);
    EXPECT_EQ(d.AIs.size(), 1u);
    EXPECT_EQ(d.DOs.size(), 1u);
    EXPECT_EQ(d.Tags[3]->OPCAddr, "2");
    EXPECT_EQ(d.Tags[4]->OPCAddr, "");  // type "any" has no address
    EXPECT_EQ(d.Tags[0]->Device, &d);
    EXPECT_EQ(d.Tags[0]->OPCName, "A1");
}

TEST(TemplateFile, RootWithoutRequiredAttributesIsNotLoaded) {
    // Each document lacks proto, type or ver, has another root, is cut short or is empty, and
    // every one must also fill problem.reason.
    for (const char* doc : {"<template type='5' ver='1'/>", "<template proto='1' ver='1'/>",
                            "<template proto='1' type='5'/>", "<line type='1'/>", "<template",
                            ""}) {
        driver::XmlProblem problem;
        EXPECT_FALSE(driver::TzTemplate::parse(doc, &problem)) << doc;
        EXPECT_FALSE(problem.reason.empty()) << doc;
    }
    // A Modbus template needs no device type.
    EXPECT_TRUE(driver::TzTemplate::parse("<template proto='3' ver='1'/>"));
}

TEST(TemplateFile, ModbusGroupsNest) {
    // Tags inside nested groups are collected, and tag 3, which has no order, is skipped. order
    // "1032" becomes {1, 0, 3, 2}, and tag b, with no read attribute, gets ReadCmd 0.
    const auto t = driver::TzTemplate::parse(R"(<template proto="3" ver="1" name="M">
  <group><tag id="1" reg="10" name="a" regtype="3" valtype="4" order="1032" segsize="2" datasize="4" datatype="4" read="3" write="16" offset="5"/>
    <group><tag id="2" reg="12" name="b" regtype="4" valtype="1" order="01" segsize="1" datasize="2" datatype="18"/></group>
  </group>
  <tag id="3" reg="1" name="lacks order" regtype="3" valtype="4" segsize="2" datasize="4" datatype="4"/>
</template>)");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->Tags.size(), 2u);
    EXPECT_EQ(t->Tags[0]->Reg, 10);
    EXPECT_EQ(t->Tags[0]->WriteCmd, 16);
    EXPECT_EQ(t->Tags[0]->Offset, 5);
    EXPECT_EQ(t->Tags[0]->OrderMas, (std::vector<std::uint8_t>{1, 0, 3, 2}));
    EXPECT_EQ(t->Tags[1]->ReadCmd, 0);
}

TEST(TemplateFile, Windows1251TemplateIsDecoded) {
    // "Реле" in Windows-1251.
    const std::string bytes =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
        "<template proto=\"1\" type=\"7\" ver=\"1\" name=\"\xD0\xE5\xEB\xE5\"/>";
    const auto t = driver::TzTemplate::parse(bytes);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->aName, "Реле");
    // The stored aXML holds the decoded text, not the Windows-1251 bytes.
    EXPECT_NE(t->aXML.find("Реле"), std::string::npos);
}

}  // namespace
