#pragma once
// TfrmAuth, "Авторизация пользователя": the login asked for before a driver
// is connected. The caller sets User, runs the dialog and on OK reads User
// and Pass. Made once and reused: the login box keeps what was typed, the
// password box is emptied on every accepted entry. An incomplete entry is
// refused silently. Object names: edLogin, edPass, btnOk, btnCancel.

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

namespace linecraft_gui {

class TfrmAuth final : public QDialog {
public:
    explicit TfrmAuth(QWidget* parent = nullptr);

    std::string User;
    std::string Pass;

    // "OK", or Enter released in the password box.
    void check();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* login_ = nullptr;
    QLineEdit* pass_ = nullptr;
};

}  // namespace linecraft_gui
