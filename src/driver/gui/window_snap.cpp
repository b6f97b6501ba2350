#include "driver/gui/window_snap.h"

#include <cstdlib>

namespace driver_gui {

namespace {

// One axis: the frame spans [lo, lo + size), the area [areaLo, areaHi).
int snapAxis(int lo, int size, int areaLo, int areaHi, int within) {
    if (std::abs(lo - areaLo) <= within) return areaLo;
    const int hi = lo + size;
    if (std::abs(hi - areaHi) <= within) return areaHi - size;
    return lo;
}

}  // namespace

QPoint snapToEdges(const QRect& frame, const QRect& area, int within) {
    // QRect's right() and bottom() are the last pixel inside; the
    // exclusive ends make the arithmetic plain.
    return {snapAxis(frame.left(), frame.width(), area.left(), area.left() + area.width(), within),
            snapAxis(frame.top(), frame.height(), area.top(), area.top() + area.height(), within)};
}

}  // namespace driver_gui
