#pragma once
// The driver window's pictures, drawn rather than shipped: the program
// icon, the line icons per type and state (with the device-count badge of
// Teral and Modbus lines), the device status images and the client
// window's active/idle marks.

#include <QIcon>

namespace driver_gui {

QIcon programIcon();
// `type`: 1 Teral, 2 transparent, 3 Modbus; `on`: the line's check box.
// `badge` < 0: none.
QIcon lineIcon(int type, bool on, int badge);
// 0 none, 1 good, 2 bad (TzDeviceStatus).
QIcon statusIcon(int status);
QIcon clientIcon(bool active);

}  // namespace driver_gui
