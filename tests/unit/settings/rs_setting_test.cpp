/*
 * Tests of a single settings record and its helpers, each building its own values with no store
 * involved. They cover which address entries are accepted, how a port number comes from a record's
 * name, and how a record's values are defaulted, saved as a snapshot and restored. They also cover
 * merging lists without duplicates, and the field table, which must map each row to its own member
 * of TComPortRegInfo.
 */
#include "settings/rs_setting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Accepted: four decimal octets of 0–255 with no leading zero or sign, a colon, then a port of
// 1–65535 with no leading zero. Surrounding spaces are rejected too.
TEST(RsSetting, AddressEntriesAreDottedIpv4AndAPort) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"192.168.0.5:40000", true},
        {"0.0.0.0:1", true},
        {"255.255.255.255:65535", true},
        {"192.168.0.5:0", false},
        {"192.168.0.5:65536", false},
        {"192.168.0.5:", false},
        {"192.168.0.5", false},
        {"192.168.0:1", false},
        {"1.2.3.4.5:1", false},
        {"256.1.1.1:1", false},
        {"01.2.3.4:1", false},
        {"1.2.3.4:01", false},
        {" 1.2.3.4:1", false},
        {"1.2.3.4:1 ", false},
        {"1..3.4:1", false},
        {"+1.2.3.4:1", false},
        {"a.b.c.d:1", false},
        {"::1:1", false},
        {"1.2.3.4:99999999999", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(settings::isIpv4AndPort(c.text), c.ok) << c.text;
}

// The rule: "PORT" in any letter case, then a positive decimal without a leading zero that fits an
// int. 2147483647 passes; 2147483648 gives 0, as does any other name.
TEST(RsSetting, PortNumberComesFromPortNamesOnly) {
    struct Case {
        const char* name;
        int number;
    } cases[] = {
        {"PORT1", 1},  {"PORT12", 12}, {"port3", 3},    {"PoRt2147483647", 2147483647},
        {"PORT", 0},   {"PORT0", 0},   {"PORT01", 0},   {"PORT2147483648", 0},
        {"PORT1a", 0}, {"PORT-1", 0},  {"Общие RS", 0}, {"ETHERNETIP", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(settings::portNumberOfName(c.name), c.number) << c.name;
    EXPECT_EQ(settings::TRSSetting("PORT7").FPortNum, 7);
}

// StoreData snapshots the values and the address list, and SetToDefault clears both. RestoreData
// brings the snapshot back and clears FChanged.
TEST(RsSetting, DefaultsSnapshotAndUndo) {
    settings::TRSSetting record("PORT1");
    record.values.FPortBaud = 115200;
    record.values.FSmartPI = true;
    ASSERT_TRUE(record.AddIPAndPort("10.0.0.1", 4001));
    record.FChanged = true;
    record.StoreData();
    record.SetToDefault();
    EXPECT_EQ(record.values, settings::TComPortRegInfo{});
    EXPECT_TRUE(record.FIPList.empty());
    record.RestoreData();
    EXPECT_EQ(record.values.FPortBaud, 115200u);
    EXPECT_TRUE(record.values.FSmartPI);
    EXPECT_EQ(record.FIPList, std::vector<std::string>{"10.0.0.1:4001"});
    EXPECT_FALSE(record.FChanged);
}

// New items are appended in source order; items already present, and the existing order, are left
// as they are.
TEST(RsSetting, ListsAddingDupIgnoreAppendsOnlyNewEntries) {
    std::vector<std::string> dest{"a", "b"};
    settings::ListsAddingDupIgnore(dest, {"b", "c", "a", "d"});
    EXPECT_EQ(dest, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(RsSetting, EveryTableRowHasItsOwnField) {
    // Two rows on one field would lose a value on every load and export.
    settings::TComPortRegInfo probe;
    // Numeric rows get distinct values from 1000001 upward and text rows get their own name. The
    // second pass then finds any row whose value another row overwrote.
    std::uint32_t n = 1000000;
    for (const auto& field : settings::valueFields()) {
        ASSERT_NE(field.number == nullptr, field.text == nullptr) << field.name;
        if (field.number != nullptr)
            probe.*field.number = ++n;
        else
            probe.*field.text = field.name;
    }
    n = 1000000;
    for (const auto& field : settings::valueFields()) {
        if (field.number != nullptr)
            EXPECT_EQ(probe.*field.number, ++n) << field.name;
        else
            EXPECT_EQ(probe.*field.text, field.name);
    }
}

}  // namespace
