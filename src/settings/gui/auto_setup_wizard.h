#pragma once
// The auto-setup wizard ("Мастер настройки СОМ-порта"): a few questions about
// the converter a port reaches its devices through, answered on pages shown
// one at a time ("Назад", "Далее", "Применить", "Отмена"). "Применить" on a
// final page makes the result (settings/auto_setup.h) and closes with OK;
// the main window then applies it with settings::applyAutoSetupResult().
//
// The wizard is made once and reused: every showing starts on the welcome
// page with the maximum-ping boxes at "30", no repeater points and an empty
// address list; the other choices keep their last state. On the emulation
// page "Проверка" pings the listed converters in the ping check window
// (ping_window.h) and takes the largest round trip into the page.
//
// Widgets carry object names for tests: the pages tsWelcome, tsTypeChose,
// tsEthernet, tsEthernet_Virtual, tsEthernet_Physical, tsRPI; the buttons
// btnBack, btnNext, btnApply, btnCancel; lstConverterType,
// rbVirtual/rbPhysical, cbProtocol, edVirtMaxPing, edQ5100Ip, edQ5100Port, lst_Ips,
// btnAddIp, btnDeleteIp, btnCheckPing, edPhysMaxPing, seRemoteCount,
// rbTransparent/rbEventsSave, seRetranslatorPoints.

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>

#include "settings/auto_setup.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QComboBox;
class QSpinBox;
class QStackedWidget;
class QWidget;

namespace platform {
class IPinger;
}

namespace gui {
class IPrompts;
}  // namespace gui

namespace settings_gui {

class Ipv4Edit;
class PingWindow;

class AutoSetupWizard final : public QDialog {
public:
    enum Page { tsWelcome, tsTypeChose, tsEthernet, tsEthernet_Virtual, tsEthernet_Physical, tsRPI };

    // `prompts` shows the wizard's message; `pinger` does the pings of the
    // ping check. Both must outlive the wizard.
    AutoSetupWizard(gui::IPrompts& prompts, platform::IPinger& pinger, QWidget* parent = nullptr);
    ~AutoSetupWizard() override;

    // Shows the wizard modally from its first page. Returns the result made
    // by "Применить", or nullptr when the wizard was cancelled or closed.
    std::unique_ptr<settings::TBaseReturnable> run();

    // What run() does before the window appears (tests drive the pages
    // without a modal loop: prepareShow(), then the buttons).
    void prepareShow();

    Page currentPage() const;
    // The result held: the plain base until "Применить".
    const settings::TBaseReturnable& FReturnContainer() const { return *FReturnContainer_; }
    // Takes the result out, leaving the plain base.
    std::unique_ptr<settings::TBaseReturnable> takeResult();
    std::uint32_t FQ5100Ethernet_MaxPing() const { return FQ5100Ethernet_MaxPing_; }
    PingWindow& pingWindow() { return *pinger_; }
    // How "Проверка" shows the ping check window: modally by default; tests
    // drive it without a nested event loop.
    void setPingWindowRunner(std::function<void(PingWindow&)> runner);

private:
    void showPage(Page page);
    void next();
    void back();
    void apply();
    void addAddress();
    void deleteAddress();
    void checkPing();

    gui::IPrompts& prompts_;
    PingWindow* pinger_ = nullptr;  // a child window, reused
    std::function<void(PingWindow&)> pingRunner_;
    std::uint32_t FQ5100Ethernet_MaxPing_ = settings::kDefaultMaxPingTime;
    std::unique_ptr<settings::TBaseReturnable> FReturnContainer_;

    QStackedWidget* pages_ = nullptr;
    QPushButton* btnBack_ = nullptr;
    QPushButton* btnNext_ = nullptr;
    QPushButton* btnApply_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QListWidget* lstConverterType_ = nullptr;
    QRadioButton* rbVirtual_ = nullptr;
    QRadioButton* rbPhysical_ = nullptr;
    QComboBox* cbProtocol_ = nullptr;
    QLineEdit* edVirtMaxPing_ = nullptr;
    Ipv4Edit* edIp_ = nullptr;
    QLineEdit* edPort_ = nullptr;
    QListWidget* lst_Ips_ = nullptr;
    QLineEdit* edPhysMaxPing_ = nullptr;
    QSpinBox* seRemoteCount_ = nullptr;
    QRadioButton* rbTransparent_ = nullptr;
    QRadioButton* rbEventsSave_ = nullptr;
    QSpinBox* seRetranslatorPoints_ = nullptr;
};

// Runs a wizard made for this one showing; the result, or nullptr on Cancel.
std::unique_ptr<settings::TBaseReturnable> runAutoSetupWizard(QWidget* parent, gui::IPrompts& prompts,
                                                              platform::IPinger& pinger);

}  // namespace settings_gui
