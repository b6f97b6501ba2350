#pragma once
// TfrmSerial, "Настройки СОМ-порта": the port settings of a Modbus line.
// The caller sets Line (or leaves it null for a new line), runs the dialog
// and on OK reads ComParams. Line is forgotten when the dialog hides.
// Object names: cbPort, cbBaud, cbByteSize, cbParity, cbStopBits,
// spReadInterval, spReadMultiplier, spWriteMultiplier, btnOk, btnCancel.

#include <QDialog>

#include "linecraft/serial_params.h"

class QComboBox;
class QSpinBox;

namespace linecraft_gui {

class TfrmSerial final : public QDialog {
public:
    explicit TfrmSerial(QWidget* parent = nullptr);

    const linecraft::TzLineModbus* Line = nullptr;
    linecraft::TzComParams ComParams;

    // What the boxes hold now.
    linecraft::SerialBoxes boxes() const;
    // "OK".
    void okClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showBoxes(const linecraft::SerialBoxes& b);

    QComboBox* port_ = nullptr;
    QComboBox* baud_ = nullptr;
    QComboBox* byteSize_ = nullptr;
    QComboBox* parity_ = nullptr;
    QComboBox* stopBits_ = nullptr;
    QSpinBox* readInterval_ = nullptr;
    QSpinBox* readMultiplier_ = nullptr;
    QSpinBox* writeMultiplier_ = nullptr;
};

}  // namespace linecraft_gui
