#pragma once
// TfrmPortObserver, "Наблюдение за линией COM<n>": the Modbus requests and
// answers of the lines as they happen (PortObserverTable holds the rows).
// Any number may be open; each registers with the app's port observers
// while it lives and is deleted when closed.
//
// Controls: "Очистить", "Фильтры" (the filter panel), "Пауза",
// "Закрепить панель"; the filters (master, port "COM1".."COM128" - choosing
// one re-targets the window -, address, function, register); "Представление"
// "Hex"/"Dec"; "Автолимит". The clean-up runs every 500 ms; every 100 ms,
// unless pinned, the controls hide while the mouse is outside the window.

#include <QTimer>
#include <QWidget>
#include <memory>

#include "driver/core/port_observers.h"
#include "driver/gui/port_observer_table.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableView;
class QVBoxLayout;

namespace driver_gui {

class ObserverTableModel;

class TfrmPortObserver final : public QWidget, public driver::IPortObserver {
public:
    TfrmPortObserver(driver::PortObservers& observers, int port, QWidget* parent = nullptr);
    ~TfrmPortObserver() override;

    void PortRequest(const driver::TzPortObsRec& rec) override;
    void PortAnswer(const driver::TzPortObsRec& rec) override;

    PortObserverTable& table() noexcept { return table_; }
    QTableView* view() const noexcept { return view_; }
    // The timers' work, callable from tests.
    void cleanUp();
    void autoHide();

private:
    void applyFilters();
    void setControlsShown(bool shown);

    driver::PortObservers& observers_;
    PortObserverTable table_;
    std::unique_ptr<ObserverTableModel> model_;
    QTableView* view_;
    QVBoxLayout* layout_;
    QWidget* bar_;
    QWidget* filterPanel_;
    QPushButton* btnClear_;
    QPushButton* btnFilters_;
    QPushButton* btnPause_;
    QPushButton* btnPin_;
    QCheckBox* cbMaster_;
    QCheckBox* cbPort_;
    QComboBox* cmbPort_;
    QCheckBox* cbAddr_;
    QSpinBox* spAddr_;
    QCheckBox* cbFunc_;
    QComboBox* cmbFunc_;
    QCheckBox* cbReg_;
    QSpinBox* spReg_;
    QRadioButton* rbHex_;
    QRadioButton* rbDec_;
    QCheckBox* cbAutoLimit_;
    QTimer cleanTimer_;
    QTimer hideTimer_;
    bool clearing_ = false;
};

}  // namespace driver_gui
