#pragma once
// The value graph windows' rules without widgets: how "Выровнять графики"
// arranges the open windows on the work area, which line width or point
// size an input box gives, and the points one window keeps (newest first
// out when there are too many) with their colours.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linecraft/dialog_rules.h"

namespace linecraft {

enum class GraphSide { Left, Right, Top, Bottom };

inline constexpr int kGraphSideWidth = 300;   // "Слева" / "Справа"
inline constexpr int kGraphRowHeight = 130;   // "Вверху" / "Внизу"
inline constexpr int kGraphGap = 10;

// The places of `count` windows, in list order, on a work area.
std::vector<ScreenRect> arrangeGraphs(GraphSide side, int count, const ScreenRect& workArea);

inline constexpr int kGraphSizeMin = 1;
inline constexpr int kGraphSizeMax = 50;

// A line width or point size typed into the input box: nothing when the
// text is the one shown, is not a whole number or is outside 1..50.
std::optional<int> graphSizeInput(std::string_view typed, int shown);

// An RGB colour as 0xRRGGBB.
using GraphRgb = std::uint32_t;
inline constexpr GraphRgb kGraphColor = 0x008000;     // green (0, 128, 0)
inline constexpr GraphRgb kGraphColorErr = 0xFF0000;  // red

struct GraphPoint {
    double x = 0;  // time of day, milliseconds since the epoch
    double y = 0;
    GraphRgb color = kGraphColor;
};

// The points of one window; the oldest go when more than `limit` are kept.
class GraphPoints {
public:
    static constexpr std::size_t kDefaultLimit = 50000;
    explicit GraphPoints(std::size_t limit = kDefaultLimit) : limit_(limit) {}

    // Adds a point; answers how many old points went (0 or 1).
    std::size_t add(const GraphPoint& p);
    // Every point of colour `from` takes colour `to`; answers how many.
    std::size_t recolor(GraphRgb from, GraphRgb to);
    void clear() { points_.clear(); }
    const std::deque<GraphPoint>& points() const { return points_; }
    std::size_t limit() const { return limit_; }

private:
    std::size_t limit_;
    std::deque<GraphPoint> points_;
};

}  // namespace linecraft
