/*
 * Writes PNG pictures of every configurator dialog and of one graph window in three styles. Each
 * dialog is built on the stack, filled with sample data, shown and grabbed by save, then hidden
 * before it goes out of scope. One TBlinkTimerObj is shared by the dialogs that need one, as in
 * the running program. A failed picture clears the result but does not stop the later pictures.
 */
#include "linecraft/gui/dialog_screenshots.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <memory>

#include "gui/prompts.h"
#include "linecraft/gui/about_dialog.h"
#include "linecraft/gui/auth_dialog.h"
#include "linecraft/gui/blink_edit.h"
#include "linecraft/gui/device_add_dialog.h"
#include "linecraft/gui/graph_window.h"
#include "linecraft/gui/modbus_tag_dialog.h"
#include "linecraft/gui/serial_dialog.h"
#include "linecraft/gui/template_add_dialog.h"
#include "linecraft/gui/user_dialog.h"
#include "linecraft/tz_line.h"
#include "linecraft/tz_tag.h"
#include "linecraft/tz_template.h"

namespace linecraft_gui {

namespace {

// Showing the widget and processing events lets showEvent fill the fields and lets layouts settle
// before grab() copies the pixels.
bool save(QWidget& w, const QDir& dir, const QString& name, QStringList& written) {
    w.show();
    w.raise();
    QApplication::processEvents();
    const QString path = dir.filePath(name);
    // A failed write leaves `written` unchanged, so it lists only files that exist.
    if (!w.grab().save(path, "PNG")) return false;
    written << path;
    return true;
}

}  // namespace

bool saveDialogScreenshots(const QString& dirPath, QStringList& written) {
    QDir dir(dirPath);
    // mkpath(".") creates the folder and any missing parents; the call fails only when the folder
    // can't be made.
    if (!dir.mkpath(QStringLiteral("."))) return false;
    TBlinkTimerObj blink;
    bool ok = true;

    {
        TfrmAuth auth;
        auth.User = "admin";
        // save is called before `&& ok`, so it runs even after an earlier failure.
        ok = save(auth, dir, QStringLiteral("linecraft-auth.png"), written) && ok;
        auth.hide();
    }
    {
        TfrmUser user(blink);
        // One TfrmUser is shot twice, once in each mode; it is hidden between the shots so the
        // second show runs showEvent again.
        user.SetMode(linecraft::TUserFrmMode::ufmNewUser);
        user.User = "operator";
        ok = save(user, dir, QStringLiteral("linecraft-user-new.png"), written) && ok;
        user.hide();
        user.SetMode(linecraft::TUserFrmMode::ufmNewPass);
        ok = save(user, dir, QStringLiteral("linecraft-user-password.png"), written) && ok;
        user.hide();
    }
    {
        linecraft::TzLineModbus line;
        line.SetComPort(3);
        line.BaudRate = 19200;
        line.Parity = 2;
        line.ReadIntervalTimeout = 100;
        line.ReadTotalTimeoutMultiplier = 10;
        line.WriteTotalTimeoutMultiplier = 10;
        TfrmSerial serial;
        // The dialog keeps a pointer to the stack line, which outlives it because the line is
        // declared first in the block.
        serial.Line = &line;
        ok = save(serial, dir, QStringLiteral("linecraft-serial.png"), written) && ok;
        serial.hide();
    }
    {
        auto meter = std::make_shared<linecraft::TzTemplateModbus>();
        meter->aName = "Meter";
        meter->aVer = 2;
        TfrmDeviceAdd add(blink);
        add.Clear();
        // meter stays alive in this block, so the weak reference in the combo item can still be
        // locked.
        add.AddDeviceItem(meter->aName, meter->aVer, meter);
        add.DevProto = "Modbus";
        // Addresses 1 to 247 are allowed; 0 and 248–255 stay unset.
        for (int a = 1; a <= 247; ++a) add.DeviceRange.set(static_cast<std::size_t>(a));
        ok = save(add, dir, QStringLiteral("linecraft-device-add.png"), written) && ok;
        add.hide();
    }
    {
        TfrmTemplateAdd add(blink);
        add.Clear();
        // The fields are reached by their object names after Clear, so the shot shows the sample
        // text.
        add.findChild<QLineEdit*>(QStringLiteral("edName"))->setText(QStringLiteral("Meter"));
        add.findChild<QLineEdit*>(QStringLiteral("edVersion"))->setText(QStringLiteral("2"));
        ok = save(add, dir, QStringLiteral("linecraft-template-add.png"), written) && ok;
        add.hide();
    }
    {
        linecraft::TzTagTempModbus tag(nullptr);
        TfrmModbusTag dialog(blink);
        const char* names[] = {"Door", "Relay", "Temperature", "Setpoint"};
        const int valTypes[] = {8, 9, 0, 3};
        // One tag object is reused four times, with RegType running 0..3; names and valTypes are
        // indexed in step with it, and only types 1 and 3 get a write command.
        for (int type = 0; type < 4; ++type) {
            tag.OPCName = names[type];
            tag.Reg = 100 + type;
            tag.RegType = type;
            tag.ValType = valTypes[type];
            tag.ReadCmd = 1;
            tag.WriteCmd = type == 1 || type == 3 ? 1 : 0;
            dialog.Tag = &tag;
            ok = save(dialog, dir, QStringLiteral("linecraft-register-%1.png").arg(type), written) && ok;
            dialog.hide();
        }
    }
    {
        TfrmAbout about;
        ok = save(about, dir, QStringLiteral("linecraft-about.png"), written) && ok;
        about.hide();
    }
    {
        gui::ScriptedPrompts prompts;
        ScriptedColorChooser colors;
        GraphList graphs;
        linecraft::TzTagModbus tag;
        tag.OPCName = "Meter.Temperature";
        // The graph is made with new because WA_DeleteOnClose deletes it itself after close().
        auto* graph = new TfrmGraph(graphs, prompts, colors);
        graph->SetTag(&tag);
        graph->resize(420, 200);
        QDateTime at = QDateTime::currentDateTime();
        // Each sample reads one second later than the last, so 20 points span 20 seconds without
        // waiting for the timer.
        graph->clock = [&at] {
            at = at.addSecs(1);
            return at;
        };
        for (int i = 0; i < 20; ++i) {
            // i=0 gives 20, i=1 gives 20+1.5−1=20.5, and i=2 gives 20+3−2=21.
            tag.Value = 20 + (i % 7) * 1.5 - (i % 3);
            graph->AddValue();
        }
        const struct {
            GraphStyle style;
            const char* file;
        } styles[] = {{GraphStyle::Lines, "linecraft-graph-lines.png"},
                      {GraphStyle::Bars, "linecraft-graph-bars.png"},
                      {GraphStyle::Points, "linecraft-graph-points.png"}};
        for (const auto& s : styles) {
            // false restyles only this window and not the others in `graphs`.
            graph->setGraphStyle(s.style, false);
            ok = save(*graph, dir, QString::fromLatin1(s.file), written) && ok;
        }
        // The clock captures the local `at` by reference, so it is cleared before the block ends.
        graph->clock = nullptr;
        graph->close();
        // Running the deferred delete now destroys the graph while `graphs`, `prompts`, `colors`
        // and `tag`, which it refers to, still exist.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return ok;
}

}  // namespace linecraft_gui
