#pragma once
// The window side of teral-settings: the QApplication, the main window, the
// wizard with the system's pinger, and the event loop. The command line
// (--show, --export, --import) never gets here and needs no display.

#include <string>

namespace settings_gui {

// Opens the window on the default settings store; the exit status.
int runSettingsWindow(int argc, char** argv);

// Saves pictures of the main window, each wizard page and the ping check
// window as PNG files into `dir` (created when missing), then exits; for
// looking at the windows without clicking through them. 0 when every
// picture was saved.
int saveSettingsScreenshots(int argc, char** argv, const std::string& dir);

}  // namespace settings_gui
