#pragma once
// The window program teral-driver-gui: the same DriverApp as teral-driver on
// the Qt event loop (gui::QtMainThread), with TfrmDriver, the tray, the
// client list and the port observers.
//
// One instance per base folder, on teral-driver's own lock: a second start
// asks the first to show itself and ends; when nothing answers, the box
// "Необходимо перезагрузить компьютер" / "Уведомление"; when the holder is
// the headless teral-driver (it answers that it has no window), a box says
// so. SIGTERM/SIGINT are "Выход", SIGHUP the reload.

namespace driver_gui {

// main(): the command line (--base, --help, --version, --screenshots DIR)
// and the program. Exit codes: 0 done, 1 failure, 2 bad command line or no
// display, 3 already running for this base folder.
int runDriverGui(int argc, char** argv);

}  // namespace driver_gui
