/*
 * Builds the COM-port dialog: five combo boxes filled from the serial item lists and three timeout
 * spin boxes, all written and read as one SerialBoxes value of indexes and numbers. Showing maps
 * Line to box values through serialBoxesFor. OK turns the current boxes back into ComParams
 * through serialParamsFrom, together with Line. Hiding drops Line, so the caller sets it before
 * every run.
 */
#include "linecraft/gui/serial_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "linecraft/gui/dialog_kit.h"

namespace linecraft_gui {

namespace {

// Adds the items in list order, so a box's index is the item's position in its list, which is what
// SerialBoxes stores.
QComboBox* combo(QWidget* parent, const char* name, const std::vector<std::string>& items) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    for (const auto& i : items) c->addItem(q(i));
    return c;
}

// All three timeouts share one range and step. QSpinBox clamps setValue to the range, so a value
// beyond it shows as the nearest bound.
QSpinBox* timeoutBox(QWidget* parent, const char* name, const char* hint) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(linecraft::kSerialTimeoutMin, linecraft::kSerialTimeoutMax);
    s->setSingleStep(linecraft::kSerialTimeoutStep);
    setHint(s, hint);
    return s;
}

}  // namespace

TfrmSerial::TfrmSerial(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfrmSerial"));
    setWindowTitle(QStringLiteral("Настройки СОМ-порта"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    port_ = combo(this, "cbPort", linecraft::serialPortItems());
    baud_ = combo(this, "cbBaud", linecraft::serialBaudItems());
    byteSize_ = combo(this, "cbByteSize", linecraft::serialByteSizeItems());
    parity_ = combo(this, "cbParity", linecraft::serialParityItems());
    parity_->view()->setMinimumWidth(160);
    stopBits_ = combo(this, "cbStopBits", linecraft::serialStopBitsItems());
    readInterval_ = timeoutBox(this, "spReadInterval", linecraft::kHintReadInterval);
    readMultiplier_ = timeoutBox(this, "spReadMultiplier", linecraft::kHintReadMultiplier);
    writeMultiplier_ = timeoutBox(this, "spWriteMultiplier", linecraft::kHintWriteMultiplier);
    int row = 0;
    // unit adds an "мс" label in the third column; only the timeout rows use it.
    const auto addRow = [&](const char* label, QWidget* box, bool unit) {
        grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, 0);
        grid->addWidget(box, row, 1);
        if (unit) grid->addWidget(new QLabel(QStringLiteral("мс"), this), row, 2);
        ++row;
    };
    addRow("COM-порт", port_, false);
    addRow("Скорость", baud_, false);
    addRow("Размер байта", byteSize_, false);
    addRow("Чётность", parity_, false);
    addRow("Стоповых бит", stopBits_, false);
    addRow("Таймаут между байтами", readInterval_, true);
    addRow("Таймаут чтения байта", readMultiplier_, true);
    addRow("Таймаут записи байта", writeMultiplier_, true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("btnOk"));
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { okClicked(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    fixFrame(this);
}

// The inverse of boxes(): each SerialBoxes field goes to the box that boxes() reads it back from.
void TfrmSerial::showBoxes(const linecraft::SerialBoxes& b) {
    port_->setCurrentIndex(b.port);
    baud_->setCurrentIndex(b.baud);
    byteSize_->setCurrentIndex(b.byteSize);
    parity_->setCurrentIndex(b.parity);
    stopBits_->setCurrentIndex(b.stopBits);
    readInterval_->setValue(b.readInterval);
    readMultiplier_->setValue(b.readMultiplier);
    writeMultiplier_->setValue(b.writeMultiplier);
}

linecraft::SerialBoxes TfrmSerial::boxes() const {
    linecraft::SerialBoxes b;
    b.port = port_->currentIndex();
    b.baud = baud_->currentIndex();
    b.byteSize = byteSize_->currentIndex();
    b.parity = parity_->currentIndex();
    b.stopBits = stopBits_->currentIndex();
    b.readInterval = readInterval_->value();
    b.readMultiplier = readMultiplier_->value();
    b.writeMultiplier = writeMultiplier_->value();
    return b;
}

void TfrmSerial::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Box values come from Line on every showing, so changes left by a cancelled run are not kept.
    showBoxes(linecraft::serialBoxesFor(Line));
}

void TfrmSerial::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A run with Line left unset after this is a run for a new line.
    Line = nullptr;
}

void TfrmSerial::okClicked() {
    // Line is used before accept(), because accept() hides the dialog and hideEvent then clears
    // Line.
    ComParams = linecraft::serialParamsFrom(boxes(), Line);
    accept();
}

}  // namespace linecraft_gui
