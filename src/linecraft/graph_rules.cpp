/*
 * Layout and data rules for the value-graph windows. arrangeGraphs computes window rectangles on a
 * work area for one side, graphSizeInput turns an input box's text into a new line width or point
 * size, and GraphPoints holds one window's points with a size cap and bulk recolouring.
 */
#include "linecraft/graph_rules.h"

#include "platform/ascii_text.h"

namespace linecraft {

std::vector<ScreenRect> arrangeGraphs(GraphSide side, int count, const ScreenRect& workArea) {
    std::vector<ScreenRect> out;
    if (count <= 0) return out;
    const int w = workArea.width;
    const int h = workArea.height;
    if (side == GraphSide::Left || side == GraphSide::Right) {
        // The 80% share is split evenly with integer division. Height 1000 and three windows give
        // 800 / 3 = 266 each, with tops 100, 376 and 652 including the 10-pixel gaps, so the
        // column runs past 80% by the gaps.
        const int height = static_cast<int>(h * 0.8) / count;
        const int left = side == GraphSide::Left ? static_cast<int>(w * 0.1) : static_cast<int>(w * 0.7);
        int top = static_cast<int>(h * 0.1);
        for (int i = 0; i < count; ++i) {
            out.push_back({workArea.x + left, workArea.y + top, kGraphSideWidth, height});
            top += height + kGraphGap;
        }
        return out;
    }
    const int width = static_cast<int>(w * 0.8) / count;
    const int top = side == GraphSide::Top ? static_cast<int>(h * 0.1)
                                           : h - kGraphRowHeight - static_cast<int>(h * 0.05);
    int left = static_cast<int>(w * 0.1);
    for (int i = 0; i < count; ++i) {
        out.push_back({workArea.x + left, workArea.y + top, width, kGraphRowHeight});
        left += width + kGraphGap;
    }
    return out;
}

std::optional<int> graphSizeInput(std::string_view typed, int shown) {
    // Text identical to the shown number is no change; a padded form such as " 7 " is still parsed
    // after trimming.
    if (typed == std::to_string(shown)) return std::nullopt;
    const auto n = parseWholeNumber(platform::trim(typed, platform::kBlanks));
    if (!n || *n < kGraphSizeMin || *n > kGraphSizeMax || *n == shown) return std::nullopt;
    return *n;
}

std::size_t GraphPoints::add(const GraphPoint& p) {
    points_.push_back(p);
    std::size_t dropped = 0;
    // A loop rather than one pop, so a limit of 0 drops every point as soon as it is added.
    while (points_.size() > limit_) {
        points_.pop_front();
        ++dropped;
    }
    return dropped;
}

std::size_t GraphPoints::recolor(GraphRgb from, GraphRgb to) {
    std::size_t n = 0;
    for (GraphPoint& p : points_)
        if (p.color == from) {
            p.color = to;
            ++n;
        }
    return n;
}

}  // namespace linecraft
