#pragma once
// "Настройки программы": which of the rarely needed buttons the main window
// shows, and whether the welcome message appears at start. A click on a box
// writes that option to the store at once; "Применить" reads all of them
// back and closes.
//
// Object names: chkGetFromReg, chkUndo, chkDelCurr, chkSaveAll, chkWelcome,
// btnApply.

#include <QDialog>
#include <vector>

#include "settings/gui/prog_config.h"

class QCheckBox;

namespace gui {
class IPrompts;
}  // namespace gui

namespace settings_gui {


class TOptionsDialog final : public QDialog {
public:
    TOptionsDialog(platform::SettingsStore& store, gui::IPrompts& prompts, QWidget* parent = nullptr);

    // Shows the stored options in the boxes (done before every showing).
    void loadOptions();
    // What "Применить" does: reads every option into config() and accepts.
    void applyAndClose();
    const RProgConfig& config() const { return config_; }

private:
    QCheckBox* addBox(const char* option, const QString& caption, const char* objectName);

    TConfigWorker worker_;
    gui::IPrompts& prompts_;
    RProgConfig config_;
    struct Box {
        const char* option;
        QCheckBox* box;
    };
    std::vector<Box> boxes_;
};

}  // namespace settings_gui
