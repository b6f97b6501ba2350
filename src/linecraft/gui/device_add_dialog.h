#pragma once
// TfrmDeviceAdd, "Добавление устройства": a template and an address for a
// new device on a line. The caller fills the template list (Clear,
// AddDeviceItem), sets DevProto and DeviceRange, runs the dialog and on OK
// reads SelectedName, SelectedObj and DevAddr. It opens under the mouse
// cursor. An address outside the range flashes its box. Object names:
// lblDevice, cbTemplate, edAddr, btnApply, btnCancel.

#include <QDialog>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;

namespace linecraft {
class TzTemplate;
}  // namespace linecraft

namespace linecraft_gui {

class TBlinkTimerObj;

// One entry of the template list (the template is not owned).
struct TzComboItem {
    std::string aName;
    std::int32_t aVer = 0;
    std::weak_ptr<linecraft::TzTemplate> aObj;
};

class TfrmDeviceAdd final : public QDialog {
public:
    explicit TfrmDeviceAdd(TBlinkTimerObj& blink, QWidget* parent = nullptr);

    std::string DevProto;
    std::bitset<256> DeviceRange;
    std::string SelectedName;
    std::shared_ptr<linecraft::TzTemplate> SelectedObj;
    std::int32_t DevAddr = 0;

    void Clear();
    void AddDeviceItem(const std::string& aName, std::int32_t aVer,
                       const std::shared_ptr<linecraft::TzTemplate>& aObj);
    // "Применить".
    void applyClicked();
    // Where the dialog goes for a cursor (on show: the mouse's).
    void placeAt(const QPoint& cursor);

protected:
    void showEvent(QShowEvent* event) override;

private:
    TBlinkTimerObj& blink_;
    std::vector<TzComboItem> items_;
    QLabel* device_ = nullptr;
    QComboBox* templates_ = nullptr;
    QLineEdit* addr_ = nullptr;
};

}  // namespace linecraft_gui
