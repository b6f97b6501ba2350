#pragma once
// Validators of the program's number boxes: decimal digits only (no sign,
// no blanks), never more than `max`, so a box can never show a number the
// store cannot hold. The stored numbers are read as signed 32-bit values by
// the driver, hence 0..2147483647; network ports are 1..65535.
//
// Text above `max` is refused as it is typed (the key is dropped). An empty
// box is either a complete entry (`emptyMeansZero`: the time-out boxes take
// it as 0) or not yet complete (port boxes); a number below `min` is not
// complete either, so QLineEdit does not report the editing as finished.

#include <QValidator>
#include <cstdint>
#include <optional>

namespace settings_gui {

class RangeValidator final : public QValidator {
public:
    RangeValidator(std::uint32_t min, std::uint32_t max, bool emptyMeansZero,
                   QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;

    std::uint32_t minimum() const { return min_; }
    std::uint32_t maximum() const { return max_; }

private:
    std::uint32_t min_;
    std::uint32_t max_;
    bool emptyMeansZero_;
};

// The largest value a time-out box takes.
inline constexpr std::uint32_t kMaxBoxNumber = 2147483647u;
inline constexpr std::uint32_t kMinPort = 1;
inline constexpr std::uint32_t kMaxPort = 65535;

// The number in a box's text: digits only and at most `max`, else nothing.
// An empty text is nothing too (callers decide what empty means).
std::optional<std::uint32_t> boxNumber(const QString& text, std::uint32_t max = kMaxBoxNumber);

}  // namespace settings_gui
