#pragma once
// Pictures of the configurator's dialogs and of a graph window in each
// style, for the documentation: the program's "--screenshots DIR" calls it.
// Each dialog is filled with sample entries (a Modbus line, a template, a
// register of each type, a test tag) and saved as a PNG; the written paths
// are returned in order. A QApplication must exist.

#include <QString>
#include <QStringList>

namespace linecraft_gui {

// False when a picture could not be written (the paths written so far are
// in `written`).
bool saveDialogScreenshots(const QString& dir, QStringList& written);

}  // namespace linecraft_gui
