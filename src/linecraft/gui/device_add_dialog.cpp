/*
 * Collects a template and an address for a new device. The caller fills items_ and the combo box
 * together through Clear and AddDeviceItem, so row i of the combo is items_[i]. On show, the
 * dialog moves under the mouse and the address box gets a hint built from DeviceRange.
 * applyClicked fills SelectedName, SelectedObj and DevAddr only when the typed address is
 * accepted; otherwise the address box flashes through the shared TBlinkTimerObj.
 */
#include "linecraft/gui/device_add_dialog.h"

#include <QComboBox>
#include <QCursor>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "linecraft/dialog_rules.h"
#include "linecraft/gui/blink_edit.h"
#include "linecraft/gui/dialog_kit.h"

namespace linecraft_gui {

TfrmDeviceAdd::TfrmDeviceAdd(TBlinkTimerObj& blink, QWidget* parent) : QDialog(parent), blink_(blink) {
    setObjectName(QStringLiteral("TfrmDeviceAdd"));
    setWindowTitle(QStringLiteral("Добавление устройства"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    device_ = new QLabel(QStringLiteral("Устройство"), this);
    device_->setObjectName(QStringLiteral("lblDevice"));
    templates_ = new QComboBox(this);
    templates_->setObjectName(QStringLiteral("cbTemplate"));
    templates_->setMinimumWidth(200);
    addr_ = new QLineEdit(QStringLiteral("1"), this);
    addr_->setObjectName(QStringLiteral("edAddr"));
    // Three digits are enough for any address that fits the 256-bit DeviceRange.
    addr_->setMaxLength(3);
    addr_->setPlaceholderText(QStringLiteral("?"));
    form->addRow(device_, templates_);
    form->addRow(QStringLiteral("Адрес"), addr_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* apply = new QPushButton(QStringLiteral("Применить"), this);
    apply->setObjectName(QStringLiteral("btnApply"));
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(apply);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(apply, &QPushButton::clicked, this, [this] { applyClicked(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    fixFrame(this);
}

// Clear also resets the outputs, so a reused dialog never reports the previous run's choice.
void TfrmDeviceAdd::Clear() {
    items_.clear();
    templates_->clear();
    SelectedName.clear();
    SelectedObj.reset();
    DevAddr = 0;
}

void TfrmDeviceAdd::AddDeviceItem(const std::string& aName, std::int32_t aVer,
                                  const std::shared_ptr<linecraft::TzTemplate>& aObj) {
    // The vector and the combo box must grow together; applyClicked maps the combo row straight to
    // an items_ index.
    items_.push_back({aName, aVer, aObj});
    templates_->addItem(q(aName) + QStringLiteral(" v") + QString::number(aVer));
}

void TfrmDeviceAdd::placeAt(const QPoint& cursor) {
    // Uses the dialog's own size and the work area of the screen under the cursor, so the box is
    // placed on the monitor where the mouse is.
    const auto p = linecraft::placeBelowCursor(point(cursor), width(), height(), workAreaAt(cursor));
    move(p.x, p.y);
}

void TfrmDeviceAdd::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    placeAt(QCursor::pos());
    // The first template is selected on every show. An empty list leaves the combo without a
    // selection, and "Применить" then does nothing.
    if (templates_->count() > 0) templates_->setCurrentIndex(0);
    addr_->setFocus();
    device_->setText(QStringLiteral("Устройство ") + q(DevProto));
    setHint(addr_, linecraft::deviceRangeHint(DeviceRange));
}

void TfrmDeviceAdd::applyClicked() {
    const int index = templates_->currentIndex();
    // A missing selection (index −1) or a combo longer than items_ is ignored without a flash.
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return;
    // deviceAddressIn gets the raw text and the allowed set, and returns no value when it refuses
    // the address.
    const auto addr = linecraft::deviceAddressIn(u8(addr_->text()), DeviceRange);
    if (!addr) {
        blink_.BlinkEdit(addr_);
        return;
    }
    const TzComboItem& item = items_[static_cast<std::size_t>(index)];
    SelectedName = item.aName;
    // The item holds only a weak reference, so a template freed since AddDeviceItem gives a null
    // SelectedObj while the dialog still accepts.
    SelectedObj = item.aObj.lock();
    DevAddr = *addr;
    accept();
}

}  // namespace linecraft_gui
