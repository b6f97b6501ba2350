#pragma once
// TzValue and TzInspObject: every object the configurator edits (driver
// entries, lines, devices, tags, templates, users) shows itself as ordered
// rows of the property inspector and takes edits back through
// SetInspValue(). The window owns the grid; the model owns the rows and
// decides what an edit may be.
//
// A row's first value decides how edits are read: an integer row takes
// whole numbers only (within its range), a number row any decimal number
// ("," or "." as the separator), a text row a single line, a boolean row
// True/False or a number. An empty numeric row that is not required means
// "not set" (kNotSetMax, shown as an empty cell).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace linecraft {

// The two "not set" numbers of limits, dead bands and inspector values.
inline constexpr double kNotSetMax = 2147483647.0;
inline constexpr double kNotSetMin = -2147483647.0;
inline constexpr std::int32_t kNotSetInt = 2147483647;

// True for a number that means "not set".
constexpr bool isNotSet(double v) noexcept { return v == kNotSetMax || v == kNotSetMin; }

using TzVariant = std::variant<std::int32_t, double, std::string, bool>;

enum class TzValueType { Integer = 0, Float = 1, Text = 2, Boolean = 3 };

// One inspector row.
struct TzValue {
    TzVariant fValue;
    std::string Key;
    TzVariant ValueFirst;
    TzValueType ValueType = TzValueType::Text;
    bool Needfull = false;
    bool IsEmptyFloat = false;
    // Drawn grey; the grid offers no edit, and SetInspValue refuses one.
    bool ReadOnly = false;
    // The whole numbers an integer row takes.
    std::int64_t MinInt = -2147483647;
    std::int64_t MaxInt = 2147483647;

    // Stores a value as given; a number sets IsEmptyFloat exactly when it is
    // one of the two "not set" numbers.
    void setValue(TzVariant value);
    // The cell text: empty for a not-set number, numbers with ".".
    std::string text() const;
    // The value as a number (0 for a text that is not one, 1/0 for a boolean).
    double asDouble() const;
    std::int32_t asInt() const;
    std::string asText() const;
};

// A row as the grid shows it.
struct InspRow {
    std::string key;
    std::string value;
    bool readOnly = false;
};

class TzInspObject {
public:
    // Raised after an accepted edit: the object, the 1-based row, the text.
    using CallBack = std::function<void(TzInspObject& sender, int row, const std::string& value)>;

    TzInspObject() = default;
    virtual ~TzInspObject() = default;
    TzInspObject(const TzInspObject&) = delete;
    TzInspObject& operator=(const TzInspObject&) = delete;

    std::vector<TzValue> KeyValues;
    CallBack OnCallBack;

    // Validates and stores the text of 1-based row `aRow`; on success copies
    // the rows into the fields (KeysToVars) and raises OnCallBack. A refused
    // edit leaves the row as it was.
    virtual bool SetInspValue(const std::string& aValue, int aRow);
    // The rows for the grid, in order.
    virtual std::vector<InspRow> GetInspValues() const;
    virtual void VarsToKeys() {}
    virtual void KeysToVars() {}

    // Appends a row; the value's kind decides how the row is edited.
    TzValue& AddInspParam(std::string aKey, TzVariant aValue, bool aNeedfull, bool readOnly = false);
    void ClearKeyValues() { KeyValues.clear(); }

    // Row n (1-based); null outside the list.
    TzValue* row(int n);
    const TzValue* row(int n) const;
    // Sets row n's value (VarsToKeys); nothing outside the list.
    void setRow(int n, TzVariant value);
};

// Whole number with optional sign and blanks around it.
bool parseWholeNumber(std::string_view text, std::int64_t& out);
// A decimal number with "," or "." as the separator; no infinities.
bool parseDecimal(std::string_view text, double& out);
// Shortest text that reads back as the same double, with ".".
std::string formatDouble(double v);

}  // namespace linecraft
