/*
 * Builds the start-up message that points users at the auto-setup wizard: a wrapped label with the
 * text, a "show next time" box that starts ticked, and an OK button that accepts the dialog. The
 * caller reads showNextTime() after the dialog closes to decide whether the message comes again.
 */
#include "settings/gui/welcome_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace settings_gui {

// Static, so the text can be read without building a dialog.
QString TWelcomeDialog::welcomeText() {
    return QStringLiteral(
        "  В этой версии ПО у Вас появилась возможность автоматизировать расчёт таймаутов при "
        "использовании преобразователей \"Q5100-Ethernet\" и \"Q5100-РПИ\". \r\n\r\n"
        "  Выберите порт, который Вы хотели бы настроить и нажмите кнопку "
        "\"Мастер автоматической настройки\".");
}

TWelcomeDialog::TWelcomeDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TWelcomeDialog"));
    setWindowTitle(QStringLiteral("Мастер автоматической настройки"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(welcomeText(), this);
    text->setObjectName(QStringLiteral("lblWelcome"));
    text->setWordWrap(true);
    text->setMinimumWidth(420);
    layout->addWidget(text);
    showNextTime_ = new QCheckBox(QStringLiteral("Показывать данное сообщение при следующем запуске"), this);
    showNextTime_->setObjectName(QStringLiteral("chkShowNextTime"));
    // Ticked by default, so a user who only presses OK keeps the message on later starts.
    showNextTime_->setChecked(true);
    layout->addWidget(showNextTime_);
    auto* ok = new QPushButton(QStringLiteral("ОК"), this);
    ok->setObjectName(QStringLiteral("btnOk"));
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

bool TWelcomeDialog::showNextTime() const { return showNextTime_->isChecked(); }

}  // namespace settings_gui
