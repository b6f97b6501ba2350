#pragma once
// The Modbus register dialog's rules without widgets: its lists (register
// type, value type, byte order, read, write) with their entries, selection
// and enabled state, the reactions each change sets off, what showing the
// dialog for a new or an existing register does, and "Применить". The
// dialog (linecraft/gui) copies these lists into its boxes after every
// reaction; the tests drive the rules directly.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace linecraft {

class TzTagModbus;

// An entry's attached values (only IntAttr and StrAttr are used).
struct TzComboObj {
    bool BoolAttr = false;
    std::int32_t IntAttr = 0;
    double FloatAttr = 0;
    std::string StrAttr;
};

struct RuleList {
    std::vector<std::string> items;
    std::vector<TzComboObj> objects;  // the byte-order list only
    int index = -1;                   // -1: nothing selected
    bool enabled = true;
};

inline constexpr const char* kRegTypeHint =
    "Тип регистра:\r\n  Входное состояние:\r   Read Discrete Input  (Команда: 2)\r\r\n  Выходное "
    "состояние:\r   Read/Write Single Coil  (Команды: 1, 5)\r\r\n  Входной регистр:\r   Read Input "
    "Register  (Команда: 4)\r\r\n  Выходной регистр:\r   Read/Write Holding Register  (Команды: 3, 6)";
inline constexpr const char* kValTypeHint =
    "Тип значения:\r\n  Целое 16 бит:\r   от 0 до 65 535\r\r\n  Целое 32 бита:\r   от 0 до 4 294 967 "
    "295\r\r\n  Целое 16 бит (со знаком):\r   от \u2013" "32 768 до 32 767\r\r\n  Целое 32 бита (со "
    "знаком):\r   от \u2013" "2 147 483 648 до 2 147 483 647\r\r\n  Младший/Старший байт: \r   от 0 до 255";

inline constexpr int kRegAddrMin = 0;
inline constexpr int kRegAddrMax = 65535;

// The fixed lists.
std::vector<std::string> modbusRegTypeItems();
std::vector<std::string> modbusValTypeItems();
// The byte orders offered for a value type (entries and their numbers).
RuleList modbusOrderList(int valType);
// The number a byte order's letters give: "DCBA" -> 4321.
std::int32_t orderNumber(std::string_view letters);

class ModbusTagRules {
public:
    ModbusTagRules();

    RuleList regType;
    RuleList valType;
    RuleList order;
    RuleList read;
    RuleList write;
    std::string name;
    std::int32_t address = 0;

    // Outputs, in the dialog's order.
    std::string RegName;
    std::string RegOrderAZ;
    std::int32_t ValType = 0;
    std::int32_t RegOrder = 0;
    std::int32_t RegAddr = 0;
    std::int32_t RegType = 0;
    std::int32_t SegSize = 0;
    std::int32_t BitPos = -1;
    std::int32_t ReadCmd = 0;
    std::int32_t WriteCmd = 0;
    std::int32_t WriteType = 0;
    std::int32_t Offset = 0;
    bool CanRead = false;
    bool CanWrite = false;
    std::int32_t DataType = 0;
    std::int32_t DataSize = 0;

    // A user's choice in a list, followed by its reactions.
    void regTypeChanged(int index);
    void valTypeChanged(int index);
    void orderChanged(int index);
    void readChanged(int index);
    void writeChanged(int index);

    // Showing the dialog for a new register (null) or for a register to
    // edit or clone.
    void show(const TzTagModbus* tag);

    enum class Apply { Accepted, FlashName, Nothing };
    // "Применить": the name is trimmed (and put back); neither read nor
    // write chosen does nothing.
    Apply apply();

private:
    void regTypeReaction();
    void valTypeReaction();
    void orderReaction();
    void readReaction();
    void writeReaction();
};

}  // namespace linecraft
