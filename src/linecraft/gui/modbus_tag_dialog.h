#pragma once
// TfrmModbusTag, "Настройка регистра Modbus": one register of a Modbus
// template. The caller sets Tag (the register to edit or clone, null for a
// new one), places the dialog for a new register, runs it and on OK reads
// the outputs from rules(). Every choice runs the rules' reactions and the
// boxes show the rules' lists again. Tag is forgotten when the dialog hides.
// Object names: edName, cbRegType, spAddr, cbValType, cbOrder, cbRead,
// cbWrite, imgRegTypeHint, imgValTypeHint, btnApply, btnCancel.

#include <QDialog>

#include "linecraft/modbus_tag_rules.h"

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace linecraft {
class TzTagModbus;
}  // namespace linecraft

namespace linecraft_gui {

class TBlinkTimerObj;

class TfrmModbusTag final : public QDialog {
public:
    explicit TfrmModbusTag(TBlinkTimerObj& blink, QWidget* parent = nullptr);

    const linecraft::TzTagModbus* Tag = nullptr;

    const linecraft::ModbusTagRules& rules() const { return rules_; }
    // "Применить".
    void applyClicked();
    // Fills the boxes for Tag (what showing the dialog does, without the
    // placement).
    void fill();
    void placeAt(const QPoint& cursor);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void sync();

    TBlinkTimerObj& blink_;
    linecraft::ModbusTagRules rules_;
    bool syncing_ = false;
    QLineEdit* name_ = nullptr;
    QComboBox* regType_ = nullptr;
    QSpinBox* addr_ = nullptr;
    QComboBox* valType_ = nullptr;
    QComboBox* order_ = nullptr;
    QComboBox* read_ = nullptr;
    QComboBox* write_ = nullptr;
};

}  // namespace linecraft_gui
