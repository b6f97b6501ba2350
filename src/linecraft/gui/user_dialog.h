#pragma once
// TfrmUser: a new user ("Добавление пользователя") or a new password
// ("Изменение пароля") on the users page. The caller sets the mode, User
// and the logins already on the page, runs the dialog and on OK reads User
// and Pass. A refused entry flashes its box. Both password boxes are
// emptied on every accepted entry. Object names: edLogin, edPass, edRepeat,
// btnOk, btnCancel.

#include <QDialog>
#include <string>
#include <vector>

#include "linecraft/dialog_rules.h"

class QLineEdit;

namespace linecraft_gui {

class TBlinkTimerObj;

class TfrmUser final : public QDialog {
public:
    explicit TfrmUser(TBlinkTimerObj& blink, QWidget* parent = nullptr);

    std::string User;
    std::string Pass;
    // The logins of the users page (a new login must differ from each).
    std::vector<std::string> existingLogins;

    void Clear();
    void SetMode(linecraft::TUserFrmMode mode);
    linecraft::TUserFrmMode mode() const { return fMode; }
    // "OK", or Enter released in the repeat box.
    void check();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TBlinkTimerObj& blink_;
    linecraft::TUserFrmMode fMode = linecraft::TUserFrmMode::ufmNewUser;
    QLineEdit* login_ = nullptr;
    QLineEdit* pass_ = nullptr;
    QLineEdit* repeat_ = nullptr;
};

}  // namespace linecraft_gui
