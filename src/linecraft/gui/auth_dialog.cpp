/*
 * Asks for a login and a password before a driver is connected. The constructor builds the two
 * boxes and the buttons and wires Enter; fixFrame removes any default button, so Enter reaches
 * only those hooks. showEvent centres the box over its parent, fills the login from User and picks
 * the focus. check is reached from "OK" or from Enter in the password box, and it is the only path
 * to accept().
 */
#include "linecraft/gui/auth_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "linecraft/dialog_rules.h"
#include "linecraft/gui/dialog_kit.h"

namespace linecraft_gui {

TfrmAuth::TfrmAuth(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfrmAuth"));
    setWindowTitle(QStringLiteral("Авторизация пользователя"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    login_ = new QLineEdit(this);
    login_->setObjectName(QStringLiteral("edLogin"));
    pass_ = new QLineEdit(this);
    pass_->setObjectName(QStringLiteral("edPass"));
    pass_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Логин"), login_);
    form->addRow(QStringLiteral("Пароль"), pass_);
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
    // Enter in the login box moves on to the password box without checking anything.
    onEnter(login_, EnterOn::Release, [this] { focusNextChild(); });
    onEnter(pass_, EnterOn::Release, [this] { check(); });
    fixFrame(this);
}

void TfrmAuth::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (parentWidget() != nullptr) {
        const QRect o = parentWidget()->frameGeometry();
        const auto p = linecraft::centreOver({o.x(), o.y(), o.width(), o.height()}, width(), height());
        move(p.x, p.y);
    }
    // The caller sets User before the dialog runs; a known user gets the focus in the password
    // box.
    login_->setText(q(User));
    if (!User.empty())
        pass_->setFocus();
    else
        login_->setFocus();
}

void TfrmAuth::check() {
    // User and Pass hold the typed text even when the pair is refused, so after "Отмена" the
    // caller can still see the last attempt.
    User = u8(login_->text());
    Pass = u8(pass_->text());
    // A refused pair leaves the dialog open and shows nothing.
    if (!linecraft::authAccepted(User, Pass)) return;
    // The password box is emptied only on acceptance, so a reused dialog never shows an old
    // password.
    pass_->clear();
    accept();
}

}  // namespace linecraft_gui
