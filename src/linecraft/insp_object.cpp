/*
 * Parses and formats the numbers that inspector rows hold, and implements the row model behind the
 * property grid. Each TzValue keeps its current variant and flags the two not-set numbers, so its
 * cell shows as empty. TzInspObject appends rows, finds them by 1-based number and validates edits
 * against the kind fixed when the row was added. An edit is checked on a copy and written back
 * only if it passes. KeysToVars then runs before OnCallBack, so a subclass that copies rows into
 * its fields has already done so when the callback sees the object.
 */
#include "linecraft/insp_object.h"

#include <charconv>
#include <cmath>

#include "platform/ascii_text.h"

namespace linecraft {

// Blanks are trimmed and one leading '+' is dropped, because from_chars takes only '-'. The whole
// remaining text must be consumed, so "12abc" fails. A value beyond int64 fails as out of range;
// the row's own bounds are checked by the caller.
bool parseWholeNumber(std::string_view text, std::int64_t& out) {
    text = platform::trim(text, platform::kBlanks);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return false;
    out = v;
    return true;
}

// Commas become dots first, so "3,5" reads as 3.5 (from_chars always expects "."). A text such as
// "inf" or "nan" parses but is refused by the isfinite test.
bool parseDecimal(std::string_view text, double& out) {
    text = platform::trim(text, platform::kBlanks);
    std::string t(text);
    for (char& c : t)
        if (c == ',') c = '.';
    std::string_view s = t;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    double v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// to_chars with no format gives the shortest text that reads back exactly, e.g. 0.1 -> "0.1".
std::string formatDouble(double v) {
    char buf[64];
    const auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc()) return "0";
    return std::string(buf, p);
}

// IsEmptyFloat is updated only for int and double values; a string or bool leaves the flag as it
// was. An int32 kNotSetInt converts exactly to kNotSetMax, so storing kNotSetInt marks the row as
// not set.
void TzValue::setValue(TzVariant value) {
    fValue = std::move(value);
    if (const auto* i = std::get_if<std::int32_t>(&fValue))
        IsEmptyFloat = isNotSet(static_cast<double>(*i));
    else if (const auto* d = std::get_if<double>(&fValue))
        IsEmptyFloat = isNotSet(*d);
}

std::string TzValue::text() const {
    if (IsEmptyFloat) return {};
    return asText();
}

std::string TzValue::asText() const {
    if (const auto* i = std::get_if<std::int32_t>(&fValue)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&fValue)) return formatDouble(*d);
    if (const auto* b = std::get_if<bool>(&fValue)) return *b ? "True" : "False";
    return std::get<std::string>(fValue);
}

double TzValue::asDouble() const {
    if (const auto* i = std::get_if<std::int32_t>(&fValue)) return *i;
    if (const auto* d = std::get_if<double>(&fValue)) return *d;
    if (const auto* b = std::get_if<bool>(&fValue)) return *b ? 1 : 0;
    double v = 0;
    return parseDecimal(std::get<std::string>(fValue), v) ? v : 0;
}

// The negated range test is also true for NaN, so NaN and out-of-range values give 0. Within range
// the cast truncates toward zero: 2.9 gives 2, -2.9 gives -2.
std::int32_t TzValue::asInt() const {
    if (const auto* i = std::get_if<std::int32_t>(&fValue)) return *i;
    const double d = asDouble();
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return 0;
    return static_cast<std::int32_t>(d);
}

// ValueType comes from the variant index, whose order (int32, double, string, bool) matches
// TzValueType's numbering, so a double value makes a Float row. The returned reference lasts only
// until the next append, since push_back may reallocate.
TzValue& TzInspObject::AddInspParam(std::string aKey, TzVariant aValue, bool aNeedfull, bool readOnly) {
    TzValue v;
    v.Key = std::move(aKey);
    v.ValueFirst = aValue;
    v.ValueType = static_cast<TzValueType>(aValue.index());
    v.Needfull = aNeedfull;
    v.ReadOnly = readOnly;
    v.setValue(std::move(aValue));
    KeyValues.push_back(std::move(v));
    return KeyValues.back();
}

TzValue* TzInspObject::row(int n) {
    if (n < 1 || n > static_cast<int>(KeyValues.size())) return nullptr;
    return &KeyValues[static_cast<std::size_t>(n - 1)];
}

const TzValue* TzInspObject::row(int n) const {
    if (n < 1 || n > static_cast<int>(KeyValues.size())) return nullptr;
    return &KeyValues[static_cast<std::size_t>(n - 1)];
}

void TzInspObject::setRow(int n, TzVariant value) {
    if (TzValue* r = row(n)) r->setValue(std::move(value));
}

// Uses text(), so not-set numbers reach the grid as empty cells.
std::vector<InspRow> TzInspObject::GetInspValues() const {
    std::vector<InspRow> rows;
    rows.reserve(KeyValues.size());
    for (const TzValue& v : KeyValues) rows.push_back({v.Key, v.text(), v.ReadOnly});
    return rows;
}

bool TzInspObject::SetInspValue(const std::string& aValue, int aRow) {
    TzValue* target = row(aRow);
    if (target == nullptr || target->ReadOnly) return false;
    // Worked on a copy: a refused edit leaves the row as it was.
    TzValue r = *target;
    // Cleared first; setValue sets it again only for numbers, so a text or bool row ends with it
    // false.
    r.IsEmptyFloat = false;
    const std::string_view trimmed = platform::trim(aValue, platform::kBlanks);
    // A required row refuses blank input. In any other row, an empty numeric input stores
    // kNotSetInt, meaning "not set".
    if (r.Needfull && trimmed.empty()) return false;
    switch (r.ValueType) {
        case TzValueType::Integer: {
            if (trimmed.empty()) {
                r.setValue(kNotSetInt);
                break;
            }
            std::int64_t v = 0;
            // Parsed as int64 so that a text like 3000000000 is refused by MaxInt rather than by
            // int32 overflow. The cast is lossless while MinInt..MaxInt stay within int32.
            if (!parseWholeNumber(trimmed, v) || v < r.MinInt || v > r.MaxInt) return false;
            r.setValue(static_cast<std::int32_t>(v));
            break;
        }
        case TzValueType::Float: {
            if (trimmed.empty()) {
                // The variant becomes an int here, but ValueType stays Float, so the next edit
                // still parses as a decimal number.
                r.setValue(kNotSetInt);
                break;
            }
            double v = 0;
            if (!parseDecimal(trimmed, v)) return false;
            r.setValue(v);
            break;
        }
        case TzValueType::Boolean: {
            // "true" or "false" in any letter case; otherwise any number, with nonzero meaning
            // true: "2" gives true, "0,0" gives false, and empty is refused.
            if (platform::iequals(trimmed, "true")) {
                r.setValue(true);
            } else if (platform::iequals(trimmed, "false")) {
                r.setValue(false);
            } else {
                double v = 0;
                if (!parseDecimal(trimmed, v)) return false;
                r.setValue(v != 0);
            }
            break;
        }
        case TzValueType::Text:
            // The untrimmed text is stored, so surrounding blanks are kept; only line breaks are
            // refused.
            if (aValue.find_first_of("\r\n") != std::string::npos) return false;
            r.setValue(aValue);
            break;
    }
    *target = std::move(r);
    KeysToVars();
    // The callback receives the text as typed, not the parsed value.
    if (OnCallBack) OnCallBack(*this, aRow, aValue);
    return true;
}

}  // namespace linecraft
