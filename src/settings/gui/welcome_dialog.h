#pragma once
// The message shown at start (while the option SHOW_WELCOME_MESSAGE is on)
// that points new users at the auto-setup wizard. Its box decides whether
// it comes again. Object names: lblWelcome, chkShowNextTime, btnOk.

#include <QDialog>

class QCheckBox;

namespace settings_gui {

class TWelcomeDialog final : public QDialog {
public:
    explicit TWelcomeDialog(QWidget* parent = nullptr);
    bool showNextTime() const;

    static QString welcomeText();

private:
    QCheckBox* showNextTime_ = nullptr;
};

}  // namespace settings_gui
