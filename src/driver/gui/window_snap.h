#pragma once
// Where the driver's main window lands when it is moved near the edges of
// the screen's work area: within `within` pixels of an edge it snaps to
// it, as the form-position component of the window did. A plain function
// so that the rule is tested without a window.

#include <QPoint>
#include <QRect>

namespace driver_gui {

inline constexpr int kSnapDistance = 16;

// The new top-left corner of the frame `frame` inside `area`: each side
// within `within` pixels of the matching edge of `area` (inside or out)
// is moved onto it; the left and top edges win over the right and bottom
// ones when the window is wider or taller than the area.
QPoint snapToEdges(const QRect& frame, const QRect& area, int within = kSnapDistance);

}  // namespace driver_gui
