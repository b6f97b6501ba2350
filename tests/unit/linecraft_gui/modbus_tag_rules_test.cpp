// The register dialog's rules without widgets: the tables, the reactions
// and "Применить", as the dialog runs them.

#include <gtest/gtest.h>

#include <string>

#include "linecraft/modbus_tag_rules.h"
#include "linecraft/tz_tag.h"

namespace {

using linecraft::ModbusTagRules;

// show(nullptr) resets the earlier name and address. Register type 0 locks the value list on
// "Бит0", preselects read function 2 and offers no write list.
TEST(ModbusTagRules, NewRegisterIsADiscreteInputReadByFunctionTwo) {
    ModbusTagRules r;
    r.name = "old";
    r.address = 77;
    r.show(nullptr);
    EXPECT_EQ(r.name, "");
    EXPECT_EQ(r.address, 0);
    EXPECT_EQ(r.regType.index, 0);
    EXPECT_EQ(r.valType.items.at(static_cast<std::size_t>(r.valType.index)), "Бит0");
    EXPECT_FALSE(r.valType.enabled);
    EXPECT_EQ(r.read.items, (std::vector<std::string>{"Нет", "Да (функция 2)"}));
    EXPECT_EQ(r.read.index, 1);
    EXPECT_TRUE(r.write.items.empty());
    EXPECT_FALSE(r.write.enabled);

    r.name = "  Door  ";
    ASSERT_EQ(r.apply(), ModbusTagRules::Apply::Accepted);
    EXPECT_EQ(r.name, "Door");
    EXPECT_EQ(r.RegName, "Door");
    EXPECT_EQ(r.ReadCmd, 2);
    EXPECT_EQ(r.WriteCmd, 0);
    EXPECT_TRUE(r.CanRead);
    EXPECT_FALSE(r.CanWrite);
    EXPECT_EQ(r.DataType, 17);
    EXPECT_EQ(r.DataSize, 1);
    EXPECT_EQ(r.SegSize, 1);
    // 21 is the number of "BA". ValType 8 is the index of "Бит0", because the value list holds
    // eight non-bit entries before the sixteen bit entries.
    EXPECT_EQ(r.RegOrder, 21);
    EXPECT_EQ(r.RegOrderAZ, "BA");
    // A new register has no bit position, so BitPos is -1.
    EXPECT_EQ(r.BitPos, -1);
    EXPECT_EQ(r.Offset, 0);
    EXPECT_EQ(r.RegType, 0);
    EXPECT_EQ(r.ValType, 8);
}

// Every register type with every value type it allows: what the outputs
// become once the user picks them (read "Да", write "Да" where offered).
TEST(ModbusTagRules, EachRegisterTypeAndValueTypeGiveTheirCodesAndSizes) {
    // Expected outputs for one value-type index: data type code, data size, segment size, the
    // order list's texts and their numbers.
    struct ValRow {
        int dataType, dataSize, segSize;
        std::vector<std::string> orders;
        std::vector<int> numbers;
    };
    const std::vector<std::string> two = {"BA", "AB"};
    const std::vector<std::string> four = {"DC BA", "CD AB", "BA DC", "AB CD"};
    const std::vector<std::string> eight = {"HG FE DC BA", "BA DC FE HG", "GH EF CD AB", "AB CD EF GH"};
    const std::vector<int> twoN = {21, 12};
    const std::vector<int> fourN = {4321, 3412, 2143, 1234};
    const std::vector<int> eightN = {87654321, 21436587, 78563412, 12345678};
    // Indexes 0..7 are listed by hand, and the loop below appends indexes 8..23.
    std::vector<ValRow> vals = {
        {4, 4, 2, four, fourN},  {5, 8, 4, eight, eightN}, {18, 2, 1, two, twoN}, {19, 4, 2, four, fourN},
        {2, 2, 1, two, twoN},    {3, 4, 2, four, fourN},   {17, 1, 1, two, twoN}, {17, 1, 1, two, twoN},
    };
    // The sixteen bit entries, all with code 17 and size 1.
    for (int bit = 0; bit < 16; ++bit) vals.push_back({17, 1, 1, two, twoN});
    struct RegRow {
        int readCmd, writeCmd;
        bool bitsOnly;
    };
    // One row per register type index: its read function, its write function (0 when no write list
    // is offered) and whether only bit value types are allowed.
    const RegRow regs[] = {{2, 0, true}, {1, 5, true}, {4, 0, false}, {3, 6, false}};

    for (int reg = 0; reg < 4; ++reg) {
        for (int val = 0; val < 24; ++val) {
            SCOPED_TRACE("register type " + std::to_string(reg) + ", value type " + std::to_string(val));
            ModbusTagRules r;
            r.show(nullptr);
            r.regTypeChanged(reg);
            EXPECT_EQ(r.valType.enabled, !regs[reg].bitsOnly);
            // Bit-only register types disable the value list and put it on index 8, the first bit
            // entry. Indexes 0..7 then cannot be chosen, so they are not tried.
            EXPECT_EQ(r.valType.index, regs[reg].bitsOnly ? 8 : 0);
            if (regs[reg].bitsOnly && val < 8) continue;  // the list is locked on the bits
            r.valTypeChanged(val);
            const ValRow& v = vals[static_cast<std::size_t>(val)];
            EXPECT_EQ(r.ValType, val);
            EXPECT_EQ(r.DataType, v.dataType);
            EXPECT_EQ(r.DataSize, v.dataSize);
            EXPECT_EQ(r.SegSize, v.segSize);
            EXPECT_EQ(r.order.items, v.orders);
            EXPECT_EQ(r.order.index, 0);
            EXPECT_TRUE(r.order.enabled);
            // Each order index sets RegOrder and carries the same number as IntAttr on its list
            // entry. For example, "CD AB" at index 1 gives 3412.
            for (std::size_t i = 0; i < v.numbers.size(); ++i) {
                r.orderChanged(static_cast<int>(i));
                EXPECT_EQ(r.RegOrder, v.numbers[i]);
                EXPECT_EQ(r.order.objects[i].IntAttr, v.numbers[i]);
            }
            // Read index 1 ("Да") gives the register type's function, and index 0 gives 0.
            r.readChanged(1);
            EXPECT_EQ(r.ReadCmd, regs[reg].readCmd);
            r.readChanged(0);
            EXPECT_EQ(r.ReadCmd, 0);
            // A write list exists only for types with a write function. WriteType follows the
            // chosen write index.
            if (regs[reg].writeCmd != 0) {
                ASSERT_EQ(r.write.items.size(), 2u);
                r.writeChanged(1);
                EXPECT_EQ(r.WriteCmd, regs[reg].writeCmd);
                EXPECT_EQ(r.WriteType, 1);
                r.writeChanged(0);
                EXPECT_EQ(r.WriteCmd, 0);
                EXPECT_EQ(r.WriteType, 0);
            } else {
                EXPECT_TRUE(r.write.items.empty());
                EXPECT_EQ(r.WriteCmd, 0);
            }
        }
    }
}

// Index 3 with value type 1 gives 8 data bytes in segments of 4. RegOrderAZ is the chosen order
// text with its spaces removed.
TEST(ModbusTagRules, HoldingRegisterOfSixtyFourBitsInWordSwappedOrder) {
    ModbusTagRules r;
    r.show(nullptr);
    r.regTypeChanged(3);
    r.valTypeChanged(1);  // "Вещественное 64 бита"
    r.orderChanged(1);    // "BA DC FE HG"
    EXPECT_EQ(r.order.items.at(1), "BA DC FE HG");
    EXPECT_EQ(r.RegOrder, 21436587);
    EXPECT_EQ(r.RegOrderAZ, "BADCFEHG");
    EXPECT_EQ(r.DataSize, 8);
    EXPECT_EQ(r.SegSize, 4);
    // The write list starts on "Нет", the read list on "Да".
    EXPECT_EQ(r.write.index, 0);
    // ReadCmd is 3 without any readChanged call, so regTypeChanged sets the read output as well as
    // the read list.
    EXPECT_EQ(r.ReadCmd, 3);
    EXPECT_EQ(r.WriteCmd, 0);
}

TEST(ModbusTagRules, ApplyRefusesAnEmptyNameAndDoesNothingWithoutReadOrWrite) {
    ModbusTagRules r;
    r.show(nullptr);
    r.name = "   ";
    // A name of only blanks trims to nothing. apply then asks for the name box to flash and leaves
    // the trimmed, empty name in name.
    EXPECT_EQ(r.apply(), ModbusTagRules::Apply::FlashName);
    EXPECT_EQ(r.name, "");

    r.regTypeChanged(3);
    r.name = "Level";
    r.readChanged(0);
    r.writeChanged(0);
    EXPECT_EQ(r.apply(), ModbusTagRules::Apply::Nothing);
    EXPECT_EQ(r.RegName, "");  // nothing taken

    r.writeChanged(1);
    r.address = 40001 - 40000;
    // Write alone is enough to accept. RegAddr takes address unchanged, here 1.
    EXPECT_EQ(r.apply(), ModbusTagRules::Apply::Accepted);
    EXPECT_FALSE(r.CanRead);
    EXPECT_TRUE(r.CanWrite);
    EXPECT_EQ(r.WriteCmd, 6);
    EXPECT_EQ(r.RegAddr, 1);
}

// Order 2143 must match "BA DC" (B=2, A=1, D=4, C=3), and BitPos is copied from the tag.
TEST(ModbusTagRules, EditingARegisterShowsItsValues) {
    linecraft::TzTagTempModbus tag(nullptr);
    tag.OPCName = "Pressure";
    tag.Reg = 120;
    tag.RegType = 3;
    tag.ValType = 5;  // "Целое 32 бита (со знаком)"
    tag.Order = 2143;
    tag.ReadCmd = 0;
    tag.WriteCmd = 6;
    tag.BitPos = 3;

    ModbusTagRules r;
    r.show(&tag);
    EXPECT_EQ(r.name, "Pressure");
    EXPECT_EQ(r.address, 120);
    EXPECT_EQ(r.regType.index, 3);
    EXPECT_EQ(r.valType.index, 5);
    EXPECT_EQ(r.order.items.at(static_cast<std::size_t>(r.order.index)), "BA DC");
    EXPECT_EQ(r.read.items.at(static_cast<std::size_t>(r.read.index)), "Нет");
    EXPECT_EQ(r.write.items.at(static_cast<std::size_t>(r.write.index)), "Да (функция 6)");
    EXPECT_EQ(r.ReadCmd, 0);
    EXPECT_EQ(r.WriteCmd, 6);
    EXPECT_EQ(r.BitPos, 3);
    EXPECT_EQ(r.RegOrder, 2143);

    // An order the list does not offer falls back to its first entry; the
    // write list of an input register stays empty whatever the tag says.
    tag.RegType = 2;
    tag.ValType = 2;
    tag.Order = 4321;
    tag.ReadCmd = 4;
    // Register type 2 with value type 2 offers only "BA" and "AB" (21 and 12), so 4321 is not
    // found and index 0 gives RegOrder 21. ReadCmd 4 is type 2's read function.
    r.show(&tag);
    EXPECT_EQ(r.order.index, 0);
    EXPECT_EQ(r.RegOrder, 21);
    EXPECT_TRUE(r.write.items.empty());
    EXPECT_EQ(r.WriteCmd, 0);
    EXPECT_EQ(r.ReadCmd, 4);
}

TEST(ModbusTagRules, RegisterTypeChangeResetsTheListsAndTheBitPositionStays) {
    linecraft::TzTagTempModbus tag(nullptr);
    tag.RegType = 1;
    tag.ValType = 12;  // "Бит4"
    tag.WriteCmd = 5;
    tag.BitPos = 4;
    ModbusTagRules r;
    r.show(&tag);
    EXPECT_EQ(r.valType.items.at(static_cast<std::size_t>(r.valType.index)), "Бит4");
    EXPECT_EQ(r.WriteCmd, 5);

    // The change resets the value index to 0 and unlocks it, empties the write list, zeroes
    // WriteCmd and moves read to "Да" (function 4). BitPos is not reset.
    r.regTypeChanged(2);
    EXPECT_EQ(r.valType.index, 0);
    EXPECT_TRUE(r.valType.enabled);
    EXPECT_EQ(r.WriteCmd, 0);
    EXPECT_TRUE(r.write.items.empty());
    EXPECT_EQ(r.read.index, 1);
    EXPECT_EQ(r.ReadCmd, 4);
    EXPECT_EQ(r.BitPos, 4);
    EXPECT_EQ(r.RegType, 2);

    // No value type chosen: the order list empties and the order is unset.
    r.valTypeChanged(-1);
    EXPECT_EQ(r.ValType, -1);
    EXPECT_TRUE(r.order.items.empty());
    EXPECT_EQ(r.RegOrder, -1);
}

TEST(ModbusTagRules, OrderNumberWritesEachLettersPlace) {
    // Each letter's alphabet position becomes one decimal digit, left to right: "DCBA" gives 4, 3,
    // 2, 1, so 4321.
    EXPECT_EQ(linecraft::orderNumber("DCBA"), 4321);
    EXPECT_EQ(linecraft::orderNumber("BADCFEHG"), 21436587);
    EXPECT_EQ(linecraft::orderNumber("AB"), 12);
}

}  // namespace
