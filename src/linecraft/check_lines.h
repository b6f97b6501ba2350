#pragma once
// CheckLines: the check made before the lines go to the driver. It mends
// what it may (limits on tags that cannot have them) and refuses what it
// may not: COM numbers and device addresses out of range, duplicates,
// minimums above maximums. The window shows the boxes in order.

#include <memory>
#include <string>
#include <vector>

namespace linecraft {

class TzLine;

enum class BoxIcon { Warning, Information, Question };

// One message box for the window: caption, text and icon.
struct ConfBox {
    BoxIcon icon = BoxIcon::Warning;
    std::string caption;
    std::string text;
    bool operator==(const ConfBox&) const = default;
};

inline constexpr const char* kCheckCaption = "Ошибки в конфигурации";

struct CheckResult {
    bool passed = false;
    std::vector<ConfBox> boxes;
};

CheckResult CheckLines(const std::vector<std::unique_ptr<TzLine>>& lines);

}  // namespace linecraft
