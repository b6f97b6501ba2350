/*
 * Keeps the Modbus register dialog's five lists consistent and fills the output fields from the
 * user's choices. Each change sets a list's index and then runs that list's reaction. The
 * reactions cascade register type -> value type -> byte order -> read and write, so changing an
 * earlier list recomputes every later one. Fixed tables map each register type to its read and
 * write function numbers, and each value type to its data type, sizes and byte-order set. show()
 * replays the cascade for a register and then restores its order, read/write choice and bit
 * position; apply() checks the name and takes the address.
 */
#include "linecraft/modbus_tag_rules.h"

#include <array>

#include "linecraft/tz_tag.h"
#include "platform/ascii_text.h"

namespace linecraft {

namespace {

// One register-type entry: the read entry and its command, plus the write entry and its command
// when writes exist. A bitsOnly type fixes the value type to a bit.
struct RegTypeRow {
    const char* entry;
    const char* readYes;
    std::int32_t readCmd;
    const char* writeYes;  // null: no write entries
    std::int32_t writeCmd;
    bool bitsOnly;
};

constexpr std::array<RegTypeRow, 4> kRegTypes = {{
    {"Discrete Input (Входное состояние)", "Да (функция 2)", 2, nullptr, 0, true},
    {"Single Coil (Выходное состояние)", "Да (функция 1)", 1, "Да (функция 5)", 5, true},
    {"Input Register (Входной регистр)", "Да (функция 4)", 4, nullptr, 0, false},
    {"Holding Register (Выходной регистр)", "Да (функция 3)", 3, "Да (функция 6)", 6, false},
}};

enum class OrderSet { Two, Four, Eight };

// Copied into DataType, DataSize and SegSize; orders picks which byte-order list modbusOrderList
// builds.
struct ValTypeRow {
    std::int32_t dataType;
    std::int32_t dataSize;
    std::int32_t segSize;
    OrderSet orders;
};

// Indices 0..7 match kValTypes by position; indices 8..23 are bits, all served by kBitType.
constexpr std::array<const char*, 8> kValTypeNames = {
    "Вещественное 32 бита", "Вещественное 64 бита", "Целое 16 бит", "Целое 32 бита",
    "Целое 16 бит (со знаком)", "Целое 32 бита (со знаком)", "Младший байт", "Старший байт"};
constexpr std::array<ValTypeRow, 8> kValTypes = {{
    {4, 4, 2, OrderSet::Four},
    {5, 8, 4, OrderSet::Eight},
    {18, 2, 1, OrderSet::Two},
    {19, 4, 2, OrderSet::Four},
    {2, 2, 1, OrderSet::Two},
    {3, 4, 2, OrderSet::Four},
    {17, 1, 1, OrderSet::Two},
    {17, 1, 1, OrderSet::Two},
}};
constexpr ValTypeRow kBitType = {17, 1, 1, OrderSet::Two};
constexpr int kValTypeCount = 24;  // 8 kinds and "Бит0" .. "Бит15"
constexpr int kFirstBit = 8;

// Callers keep index within 0..kValTypeCount-1; every index from kFirstBit up gives kBitType.
ValTypeRow valTypeRow(int index) {
    return index < kFirstBit ? kValTypes[static_cast<std::size_t>(index)] : kBitType;
}

const RegTypeRow* regTypeRow(int index) {
    return index >= 0 && index < static_cast<int>(kRegTypes.size()) ? &kRegTypes[static_cast<std::size_t>(index)]
                                                                      : nullptr;
}

// Drops the blanks, so "DC BA" becomes "DCBA".
std::string lettersOf(std::string_view entry) {
    std::string out;
    for (const char c : entry)
        if (c != ' ') out += c;
    return out;
}

}  // namespace

std::vector<std::string> modbusRegTypeItems() {
    std::vector<std::string> out;
    for (const auto& r : kRegTypes) out.emplace_back(r.entry);
    return out;
}

std::vector<std::string> modbusValTypeItems() {
    std::vector<std::string> out(kValTypeNames.begin(), kValTypeNames.end());
    for (int bit = 0; bit < 16; ++bit) {
        std::string s = "Бит";
        s += std::to_string(bit);
        out.push_back(std::move(s));
    }
    return out;
}

// Each letter A..H adds its 1-based position as the next decimal digit, and other characters are
// skipped. "CDAB" gives 3412; "HGFEDCBA" gives 87654321, which fits in int32.
std::int32_t orderNumber(std::string_view letters) {
    static constexpr std::string_view kLetters = "ABCDEFGH";
    std::int32_t n = 0;
    for (const char c : letters) {
        const auto pos = kLetters.find(c);
        if (pos == std::string_view::npos) continue;
        n = n * 10 + static_cast<std::int32_t>(pos + 1);
    }
    return n;
}

// An out-of-range value type gives an empty list with index -1. Each entry carries its letters in
// StrAttr and their number in IntAttr, e.g. "DC BA" -> 4321; show() matches IntAttr against the
// tag's Order. The first entry starts selected.
RuleList modbusOrderList(int valType) {
    RuleList list;
    if (valType < 0 || valType >= kValTypeCount) return list;
    std::vector<const char*> entries;
    switch (valTypeRow(valType).orders) {
        case OrderSet::Two: entries = {"BA", "AB"}; break;
        case OrderSet::Four: entries = {"DC BA", "CD AB", "BA DC", "AB CD"}; break;
        case OrderSet::Eight: entries = {"HG FE DC BA", "BA DC FE HG", "GH EF CD AB", "AB CD EF GH"}; break;
    }
    for (const char* e : entries) {
        list.items.emplace_back(e);
        TzComboObj obj;
        obj.StrAttr = lettersOf(e);
        obj.IntAttr = orderNumber(obj.StrAttr);
        list.objects.push_back(std::move(obj));
    }
    list.index = 0;
    return list;
}

ModbusTagRules::ModbusTagRules() {
    regType.items = modbusRegTypeItems();
    valType.items = modbusValTypeItems();
}

void ModbusTagRules::regTypeChanged(int index) {
    regType.index = index;
    regTypeReaction();
}

void ModbusTagRules::valTypeChanged(int index) {
    valType.index = index;
    valTypeReaction();
}

void ModbusTagRules::orderChanged(int index) {
    order.index = index;
    orderReaction();
}

void ModbusTagRules::readChanged(int index) {
    read.index = index;
    readReaction();
}

void ModbusTagRules::writeChanged(int index) {
    write.index = index;
    writeReaction();
}

// All four dependent lists are reset to disabled and unselected, so no earlier choice survives a
// change of register type. Reading starts on its function entry, while writing starts at "Нет". A
// bit-only type selects Бит0 and leaves the value-type list disabled; valTypeReaction enables the
// order list again whenever a value type is selected.
void ModbusTagRules::regTypeReaction() {
    const RegTypeRow* row = regTypeRow(regType.index);
    for (RuleList* l : {&valType, &order, &read, &write}) {
        l->index = -1;
        l->enabled = false;
    }
    read.items.clear();
    write.items.clear();
    if (row == nullptr) return;
    read.items = {"Нет", row->readYes};
    read.index = 1;
    read.enabled = true;
    if (row->writeYes != nullptr) {
        write.items = {"Нет", row->writeYes};
        write.index = 0;
        write.enabled = true;
    } else {
        // With index -1, writeReaction changes nothing, so the old write command is cleared here.
        WriteCmd = 0;
    }
    if (row->bitsOnly) {
        valType.index = kFirstBit;
    } else {
        valType.index = 0;
        valType.enabled = true;
        order.enabled = true;
    }
    RegType = regType.index;
    valTypeReaction();
}

// The order list is rebuilt from scratch, so a previous order choice is lost and the first entry
// is selected.
void ModbusTagRules::valTypeReaction() {
    if (valType.index < 0 || valType.index >= kValTypeCount) {
        ValType = -1;
        order.items.clear();
        order.objects.clear();
        order.index = -1;
    } else {
        ValType = valType.index;
        const ValTypeRow row = valTypeRow(valType.index);
        DataType = row.dataType;
        DataSize = row.dataSize;
        SegSize = row.segSize;
        order = modbusOrderList(valType.index);
        order.enabled = true;
    }
    orderReaction();
}

// An unselected order sets RegOrder to -1 but leaves RegOrderAZ unchanged. Read and write are
// recomputed afterwards either way.
void ModbusTagRules::orderReaction() {
    if (order.index < 0 || order.index >= static_cast<int>(order.objects.size())) {
        RegOrder = -1;
    } else {
        const TzComboObj& obj = order.objects[static_cast<std::size_t>(order.index)];
        RegOrderAZ = obj.StrAttr;
        RegOrder = orderNumber(obj.StrAttr);
    }
    readReaction();
    writeReaction();
}

void ModbusTagRules::readReaction() {
    const RegTypeRow* row = regTypeRow(regType.index);
    // An unselected read list (-1) leaves ReadCmd as it was.
    if (read.index == 0) ReadCmd = 0;
    if (read.index == 1 && row != nullptr) ReadCmd = row->readCmd;
}

// Index 0 clears both command and type, index 1 takes the register type's write command, and -1
// changes neither.
void ModbusTagRules::writeReaction() {
    const RegTypeRow* row = regTypeRow(regType.index);
    if (write.index == 0) {
        WriteCmd = 0;
        WriteType = 0;
    }
    if (write.index == 1) {
        WriteType = 1;
        WriteCmd = row != nullptr ? row->writeCmd : 0;
    }
}

void ModbusTagRules::show(const TzTagModbus* tag) {
    BitPos = -1;
    if (tag == nullptr) {
        name.clear();
        regTypeChanged(0);
        address = kRegAddrMin;
        valTypeReaction();
        return;
    }
    name = tag->OPCName;
    address = tag->Reg;
    // An unknown stored register type falls back to entry 0. An unknown value type becomes -1,
    // which empties the order list.
    regTypeChanged(regTypeRow(tag->RegType) != nullptr ? tag->RegType : 0);
    valTypeChanged(tag->ValType >= 0 && tag->ValType < kValTypeCount ? tag->ValType : -1);
    // Picks the entry whose number equals tag->Order, or else the first one; e.g. Order 3412 on a
    // 32-bit value selects "CD AB" at index 1.
    int wanted = order.objects.empty() ? -1 : 0;
    for (std::size_t i = 0; i < order.objects.size(); ++i)
        if (order.objects[i].IntAttr == tag->Order) {
            wanted = static_cast<int>(i);
            break;
        }
    order.index = wanted;
    orderReaction();
    // Only whether the stored commands are positive is kept; the reactions then derive the actual
    // commands from the register type.
    if (read.enabled && !read.items.empty()) read.index = tag->ReadCmd > 0 ? 1 : 0;
    if (write.enabled && !write.items.empty()) write.index = tag->WriteCmd > 0 ? 1 : 0;
    readReaction();
    writeReaction();
    BitPos = tag->BitPos;
}

// Returns Nothing when both read and write are "Нет" or unselected. On acceptance, Offset is set
// to 0.
ModbusTagRules::Apply ModbusTagRules::apply() {
    name = std::string(platform::trim(name, platform::kBlanks));
    if (name.empty()) return Apply::FlashName;
    CanRead = read.index > 0;
    CanWrite = write.index > 0;
    if (!CanRead && !CanWrite) return Apply::Nothing;
    RegName = name;
    RegAddr = address;
    Offset = 0;
    return Apply::Accepted;
}

}  // namespace linecraft
