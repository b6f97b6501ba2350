/*
 * Builds the login and password dialog in two modes: adding a user, where the login box is
 * editable, and changing a password, where it is disabled. The caller sets the mode and User
 * before showing. Showing centres the dialog on its parent, puts User in the login box and focuses
 * the first box to fill. OK, or Enter in the repeat box, runs checkUserEntry against
 * existingLogins, then either blinks one box or stores User and Pass and accepts.
 */
#include "linecraft/gui/user_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "linecraft/gui/blink_edit.h"
#include "linecraft/gui/dialog_kit.h"

namespace linecraft_gui {

TfrmUser::TfrmUser(TBlinkTimerObj& blink, QWidget* parent) : QDialog(parent), blink_(blink) {
    setObjectName(QStringLiteral("TfrmUser"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    login_ = new QLineEdit(this);
    login_->setObjectName(QStringLiteral("edLogin"));
    pass_ = new QLineEdit(this);
    pass_->setObjectName(QStringLiteral("edPass"));
    pass_->setEchoMode(QLineEdit::Password);
    repeat_ = new QLineEdit(this);
    repeat_->setObjectName(QStringLiteral("edRepeat"));
    repeat_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Логин"), login_);
    form->addRow(QStringLiteral("Пароль"), pass_);
    form->addRow(QStringLiteral("Повтор"), repeat_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("btnOk"));
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { check(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Enter on release moves to the next box; in the repeat box it submits instead.
    onEnter(login_, EnterOn::Release, [this] { focusNextChild(); });
    onEnter(pass_, EnterOn::Release, [this] { focusNextChild(); });
    onEnter(repeat_, EnterOn::Release, [this] { check(); });
    // Starts in new-user mode, so the login box is enabled and the title is set before the first
    // showing.
    SetMode(linecraft::TUserFrmMode::ufmNewUser);
    fixFrame(this);
}

void TfrmUser::Clear() {
    login_->clear();
    pass_->clear();
    repeat_->clear();
}

void TfrmUser::SetMode(linecraft::TUserFrmMode mode) {
    fMode = mode;
    // Only ufmNewUser enables the login box and picks the add title; any other mode gets the
    // password-change form.
    const bool newUser = mode == linecraft::TUserFrmMode::ufmNewUser;
    login_->setEnabled(newUser);
    setWindowTitle(newUser ? QStringLiteral("Добавление пользователя") : QStringLiteral("Изменение пароля"));
}

void TfrmUser::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Without a parent the dialog keeps its position.
    if (parentWidget() != nullptr) {
        const QRect o = parentWidget()->frameGeometry();
        const auto p = linecraft::centreOver({o.x(), o.y(), o.width(), o.height()}, width(), height());
        move(p.x, p.y);
    }
    login_->setText(q(User));
    // The password box gets focus when the login is already known or locked; otherwise the login
    // box does.
    if (!User.empty() || !login_->isEnabled())
        pass_->setFocus();
    else
        login_->setFocus();
}

void TfrmUser::check() {
    using linecraft::UserBox;
    const std::string login = u8(login_->text());
    const std::string pass = u8(pass_->text());
    const std::string repeat = u8(repeat_->text());
    // The verdict names at most one box to blink, and the dialog stays open for a correction.
    switch (linecraft::checkUserEntry(fMode, login, pass, repeat, existingLogins)) {
        case UserBox::Pass: blink_.BlinkEdit(pass_); return;
        case UserBox::Repeat: blink_.BlinkEdit(repeat_); return;
        case UserBox::Login: blink_.BlinkEdit(login_); return;
        case UserBox::None: break;
    }
    User = login;
    Pass = pass;
    // The password boxes are emptied after copying, so the next showing starts without them; the
    // login text is kept.
    pass_->clear();
    repeat_->clear();
    pass_->setFocus();
    accept();
}

}  // namespace linecraft_gui
