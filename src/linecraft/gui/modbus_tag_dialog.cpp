/*
 * Builds the Modbus register dialog and keeps its five combo boxes as a mirror of the rules
 * object. Each choice passes the new index to one of the rules' reactions, then sync() redraws
 * every box from the rules' lists under a syncing_ guard, so the redraw does not fire the
 * reactions again. Showing the dialog loads Tag into the rules through fill(). "Применить" copies
 * the name and address into the rules and acts on the verdict apply() returns.
 */
#include "linecraft/gui/modbus_tag_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "linecraft/gui/blink_edit.h"
#include "linecraft/gui/dialog_kit.h"

namespace linecraft_gui {

namespace {

// Refills a box from a rule list: its items, the chosen index and whether the box can be used.
// clear(), addItem and setCurrentIndex all emit currentIndexChanged, so this runs only inside
// sync(), where syncing_ is set.
void showList(QComboBox* box, const linecraft::RuleList& list) {
    box->clear();
    for (const auto& item : list.items) box->addItem(q(item));
    box->setCurrentIndex(list.index);
    box->setEnabled(list.enabled);
}

}  // namespace

TfrmModbusTag::TfrmModbusTag(TBlinkTimerObj& blink, QWidget* parent) : QDialog(parent), blink_(blink) {
    setObjectName(QStringLiteral("TfrmModbusTag"));
    setWindowTitle(QStringLiteral("Настройка регистра Modbus"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("edName"));
    name_->setMinimumWidth(220);
    const auto makeCombo = [this](const char* objectName) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(objectName));
        return c;
    };
    regType_ = makeCombo("cbRegType");
    regType_->view()->setMinimumWidth(190);
    addr_ = new QSpinBox(this);
    addr_->setObjectName(QStringLiteral("spAddr"));
    addr_->setRange(linecraft::kRegAddrMin, linecraft::kRegAddrMax);
    valType_ = makeCombo("cbValType");
    valType_->view()->setMinimumWidth(160);
    order_ = makeCombo("cbOrder");
    read_ = makeCombo("cbRead");
    write_ = makeCombo("cbWrite");
    auto* regHint = infoImage(this, linecraft::kRegTypeHint);
    regHint->setObjectName(QStringLiteral("imgRegTypeHint"));
    auto* valHint = infoImage(this, linecraft::kValTypeHint);
    valHint->setObjectName(QStringLiteral("imgValTypeHint"));
    int row = 0;
    // Puts the label in column 0, the box in column 1 and the optional hint in column 2. row is
    // captured by reference and advances on each call, so the order of the calls below is the
    // order on screen.
    const auto addRow = [&](const char* label, QWidget* box, QWidget* hint) {
        grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, 0);
        grid->addWidget(box, row, 1);
        if (hint != nullptr) grid->addWidget(hint, row, 2);
        ++row;
    };
    addRow("Название", name_, nullptr);
    addRow("Тип регистра", regType_, regHint);
    addRow("Адрес регистра", addr_, nullptr);
    addRow("Тип значения", valType_, valHint);
    addRow("Порядок байт", order_, nullptr);
    addRow("Чтение", read_, nullptr);
    addRow("Запись", write_, nullptr);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* apply = new QPushButton(QStringLiteral("Применить"), this);
    apply->setObjectName(QStringLiteral("btnApply"));
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(apply);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Ties a box to one reaction of ModbusTagRules through a member pointer. Outside a redraw, a
    // choice calls the reaction with the new index and then sync(), so all five boxes show what
    // the reaction left. For example, a pick in cbRegType runs regTypeChanged(index), and the
    // value-type, order, read and write boxes are redrawn too.
    const auto bind = [this](QComboBox* box, void (linecraft::ModbusTagRules::*react)(int)) {
        connect(box, &QComboBox::currentIndexChanged, this, [this, react](int index) {
            if (syncing_) return;
            (rules_.*react)(index);
            sync();
        });
    };
    bind(regType_, &linecraft::ModbusTagRules::regTypeChanged);
    bind(valType_, &linecraft::ModbusTagRules::valTypeChanged);
    bind(order_, &linecraft::ModbusTagRules::orderChanged);
    bind(read_, &linecraft::ModbusTagRules::readChanged);
    bind(write_, &linecraft::ModbusTagRules::writeChanged);
    connect(apply, &QPushButton::clicked, this, [this] { applyClicked(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Tag is still null here, so the boxes are filled for a new register before the first showing.
    fill();
    fixFrame(this);
}

void TfrmModbusTag::sync() {
    // The flag stays on for all five redraws; each handler made by bind returns at once while it
    // is on.
    syncing_ = true;
    showList(regType_, rules_.regType);
    showList(valType_, rules_.valType);
    showList(order_, rules_.order);
    showList(read_, rules_.read);
    showList(write_, rules_.write);
    syncing_ = false;
}

void TfrmModbusTag::fill() {
    // show() loads Tag, or null, into the rules before sync() draws their lists.
    rules_.show(Tag);
    sync();
    // The name and the address are the user's until "Применить" reads them.
    name_->setText(q(rules_.name));
    addr_->setValue(rules_.address);
}

// Hands the cursor point, the dialog's size and the work area under the cursor to
// placeBelowCursor, then moves to the point it returns.
void TfrmModbusTag::placeAt(const QPoint& cursor) {
    const auto p = linecraft::placeBelowCursor(point(cursor), width(), height(), workAreaAt(cursor));
    move(p.x, p.y);
}

void TfrmModbusTag::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // An existing register opens under the mouse. A new one keeps the position the caller gave and
    // is only pulled back onto the work area, judged by the frame height.
    if (Tag != nullptr) {
        placeAt(QCursor::pos());
    } else {
        const auto p = linecraft::keepOnWorkArea(point(pos()), frameGeometry().height(), workAreaAt(pos()));
        move(p.x, p.y);
    }
    // Reloading after placement discards edits left over from an earlier showing.
    fill();
}

void TfrmModbusTag::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Clearing Tag here means a later showing with Tag left unset edits a new register.
    Tag = nullptr;
}

void TfrmModbusTag::applyClicked() {
    // The name and address are read from the widgets only here; the combo choices are already in
    // the rules.
    rules_.name = u8(name_->text());
    rules_.address = addr_->value();
    const auto result = rules_.apply();
    // The name box shows the name as apply() left it, whatever the result.
    name_->setText(q(rules_.name));
    // FlashName blinks the name box and keeps the dialog open, Nothing keeps it open as it is, and
    // Accepted closes it with accept().
    switch (result) {
        case linecraft::ModbusTagRules::Apply::FlashName: blink_.BlinkEdit(name_); return;
        case linecraft::ModbusTagRules::Apply::Nothing: return;
        case linecraft::ModbusTagRules::Apply::Accepted: accept(); return;
    }
}

}  // namespace linecraft_gui
