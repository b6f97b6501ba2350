/*
 * Builds the dialog that edits one "address:port" entry from an Ipv4Edit and a port box, both
 * checked by the shared number helpers. setEntry splits the text into the two boxes, applyClicked
 * checks the port again before accepting, and entry() joins the boxes back into one string.
 */
#include "settings/gui/ip_edit_dialog.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "settings/gui/ipv4_edit.h"
#include "settings/gui/number_validator.h"
#include "gui/prompts.h"

namespace settings_gui {

TIpEditDialog::TIpEditDialog(gui::IPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
    setObjectName(QStringLiteral("TIpEditDialog"));
    setWindowTitle(QStringLiteral("Редактирование выбранного IP"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    ip_ = new Ipv4Edit(this);
    ip_->setObjectName(QStringLiteral("edIp"));
    form->addRow(QStringLiteral("IP Адрес:"), ip_);
    port_ = new QLineEdit(this);
    port_->setObjectName(QStringLiteral("edPort"));
    port_->setMaxLength(7);
    // With emptyMeansZero false, an empty box or "0" only counts as Intermediate, so the box can
    // still hold them and applyClicked has to check.
    port_->setValidator(new RangeValidator(kMinPort, kMaxPort, false, port_));
    form->addRow(QStringLiteral("Порт:"), port_);
    auto* apply = new QPushButton(QStringLiteral("Применить"), this);
    apply->setObjectName(QStringLiteral("btnApply"));
    apply->setDefault(true);
    layout->addWidget(apply, 0, Qt::AlignRight);
    connect(apply, &QPushButton::clicked, this, [this] { applyClicked(); });
}

void TIpEditDialog::setEntry(const QString& entry) {
    const auto colon = entry.indexOf(QLatin1Char(':'));
    const QString address = colon < 0 ? entry : entry.left(colon);
    const QString port = colon < 0 ? QString() : entry.mid(colon + 1);
    // Ipv4Edit::setText changes nothing on a bad address, so the fields are emptied instead. For
    // "host:80" the address fields end up empty and the port box shows 80.
    if (!ip_->setText(address)) ip_->clear();
    const auto p = boxNumber(port, kMaxPort);
    // An empty, zero or too-large port, such as "70000", leaves the port box empty.
    port_->setText(p && *p >= kMinPort ? QString::number(*p) : QString());
}

void TIpEditDialog::applyClicked() {
    const auto p = boxNumber(port_->text(), kMaxPort);
    // The validator lets an empty or zero port stay in the box, so this check is what stops
    // acceptance.
    if (!p || *p < kMinPort) {
        prompts_.warning(windowTitle(), QStringLiteral("Укажите номер порта!"));
        return;
    }
    accept();
}

QString TIpEditDialog::entry() const {
    return ip_->text() + QLatin1Char(':') + QString::number(boxNumber(port_->text(), kMaxPort).value_or(0));
}

}  // namespace settings_gui
