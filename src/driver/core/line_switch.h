#pragma once
// The line list's check box of the driver's window: what switching a line
// on and off does, by line type. A plain function over the model, so that
// the window only calls it and the rules are tested without one.
//
//   Teral        on: the port's session is activated, the device search
//                and the line's device timer start. Off: the timer stops,
//                the session's port closes, and every device of the line
//                shows no status (none).
//   transparent  on: the line's free port opens. Off: it closes.
//   Modbus       the polling pauses while the line is off (the device timer
//                skips a line that is not enabled); its free port stays
//                open. A line that never ran (it was off when loaded) gets
//                its free port and timer when switched on, or it could
//                never poll.
//
// The line's Enabled follows the box. Switching to the state the line is
// in already does nothing. Main thread.

namespace driver {

class TzLine;

void setLineChecked(TzLine& line, bool checked);

}  // namespace driver
