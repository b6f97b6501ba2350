#include "driver/core/line_switch.h"

#include "driver/core/tz_line.h"

namespace driver {

void setLineChecked(TzLine& line, bool checked) {
    if (line.Enabled == checked) return;
    line.Enabled = checked;
    switch (line.LineType()) {
        case kLineTeral:
            if (checked) {
                line.LineStart();
            } else {
                line.LineStop();
                for (auto& d : line.DeviceList) d->Status = TzDeviceStatus::dsNone;
            }
            break;
        case kLineTransparent:
            if (checked)
                line.LineStart();
            else
                line.LineStop();
            break;
        case kLineModbus:
            // Starts only what is not running: a line that runs keeps its
            // port and timer, and only pauses while it is off.
            if (checked) line.LineStart();
            break;
        default:
            break;
    }
}

}  // namespace driver
