#include "settings/gui/number_validator.h"

namespace settings_gui {

RangeValidator::RangeValidator(std::uint32_t min, std::uint32_t max, bool emptyMeansZero,
                               QObject* parent)
    : QValidator(parent), min_(min), max_(max), emptyMeansZero_(emptyMeansZero) {}

// Sorts typed text with boxNumber. Invalid makes QLineEdit drop the key; Intermediate lets the
// text stay but marks it not yet finished.
QValidator::State RangeValidator::validate(QString& input, int&) const {
    if (input.isEmpty()) return emptyMeansZero_ ? Acceptable : Intermediate;
    const auto value = boxNumber(input, max_);
    if (!value) return Invalid;
    return *value < min_ ? Intermediate : Acceptable;
}

std::optional<std::uint32_t> boxNumber(const QString& text, std::uint32_t max) {
    // Ten digits at most, and the 64-bit sum holds 9999999999, so the value cannot overflow before
    // it is compared with max.
    if (text.isEmpty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c.unicode() - '0');
    }
    // With max 65535, "65535" passes and "65536" gives nothing.
    if (value > max) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace settings_gui
