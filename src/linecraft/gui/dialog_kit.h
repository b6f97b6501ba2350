#pragma once
// What the configurator's dialogs share: UTF-8 and QString, hints that
// appear after 200 ms and stay 999999 ms (with "\r\n" and "\r" as line
// breaks), a fixed frame, the Enter key on a box, placement on the screen
// and the information image beside a row.

#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "linecraft/dialog_rules.h"

class QDialog;
class QLabel;
class QPoint;
class QWidget;

namespace linecraft_gui {

inline QString q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
inline std::string u8(const QString& text) { return text.toUtf8().toStdString(); }

inline constexpr int kHintDelayMs = 200;
inline constexpr int kHintShowMs = 999999;

// The hint of a widget, with the dialogs' delays.
void setHint(QWidget* widget, std::string_view text);
// A dialog border that cannot be resized, and no default button (Enter is
// each dialog's own business).
void fixFrame(QDialog* dialog);
// Calls `fn` when Enter (or Return) is pressed, or released, in `box`.
enum class EnterOn { Press, Release };
void onEnter(QWidget* box, EnterOn when, std::function<void()> fn);
// The information image with a hint.
QLabel* infoImage(QWidget* parent, std::string_view hint);

// The work area of the screen under `at`.
linecraft::ScreenRect workAreaAt(const QPoint& at);
linecraft::ScreenPoint point(const QPoint& p);

}  // namespace linecraft_gui
