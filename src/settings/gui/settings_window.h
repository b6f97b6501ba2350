#pragma once
// The main window of teral-settings ("Settings - программа настройки RS"):
// the list of records on the left, the values of the current record in the
// middle, its Ethernet converter addresses beside them, the buttons below
// and the menus "Файл", "Правка", "COM Порты", "Справка".
//
// The window edits one record at a time through settings::TRSSettingsEditor;
// every message and question goes through gui::IPrompts, every file chooser
// through gui::IFileDialogs, and the modal dialogs (options, welcome, address
// edit) and the wizard through replaceable runners, so tests drive the whole
// window without a modal loop. Each action the buttons and menus trigger is
// also a public method.
//
// Object names (for tests and screenshots): lstSettings, grpSetting,
// ed<ValueName> for the numbers (edTailInUS is hidden, edETHWAITTIME sits
// in the address group), cbWorkType, cbLoopInterface, cbPI, chkSmartPI,
// grpAddresses, edIp (an Ipv4Edit), edPort, btnAddIp, lstIps, btnDeleteIps,
// btnDefault, btnWrite, btnUndo, btnGetFromReg, btnDeleteCurrent,
// btnSaveAll, btnWizard; the menu actions act*.

#include <QMainWindow>
#include <functional>
#include <memory>
#include <vector>

#include "platform/settings_store.h"
#include "settings/auto_setup.h"
#include "settings/gui/prog_config.h"
#include "settings/rs_settings_editor.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace gui {
class IFileDialogs;
class IPrompts;
}  // namespace gui

namespace settings_gui {

class Ipv4Edit;
class TOptionsDialog;

class Tfrm_Settings final : public QMainWindow {
public:
    // Shows the wizard; its result, or nullptr when it was cancelled.
    using WizardRunner = std::function<std::unique_ptr<settings::TBaseReturnable>(QWidget* parent)>;
    // Runs a modal dialog; true when it was accepted.
    using DialogRunner = std::function<bool(QDialog& dialog)>;

    // Loads the records from `store` and shows the first. The store, the
    // prompts and the file dialogs must outlive the window.
    Tfrm_Settings(platform::SettingsStore& store, gui::IPrompts& prompts, gui::IFileDialogs& files,
                  QWidget* parent = nullptr);
    ~Tfrm_Settings() override;

    void setWizardRunner(WizardRunner runner) { wizardRunner_ = std::move(runner); }
    void setDialogRunner(DialogRunner runner) { dialogRunner_ = std::move(runner); }

    settings::TRSSettingsEditor& editor() { return editor_; }
    QString currentName() const;
    // The names in the list, in shown order.
    QStringList listedNames() const;

    // The actions of the buttons and menus.
    void selectRecord(const QString& name);
    void setToDefault();         // "По Умолчанию"
    void writeCurrent();         // "Записать в реестр"
    void undoCurrent();          // "Вернуть исходные"
    void readCurrentFromStore(); // "Заполнить из реестра"
    void deleteCurrent();        // "Удалить настройку"
    void saveAll();              // "Сохранить всё"
    void addComPort();           // "Добавить новый СОМ"
    void exportToFile();         // "Сохранить в файл..."
    void importFromFile();       // "Открыть файл..."
    void runWizard();            // "Мастер автоматической настройки"
    void openOptions();          // "Настройки программы"
    void showAbout();            // "О программе"
    void addAddress();           // "Добавить IP:Port"
    void deleteCheckedAddresses();  // "Удалить выбранные IP:Port"
    void editAddress(int row);   // "Редактировать IP/Порт", double click

    // What showing the window does first: reads the options, shows or hides
    // the four optional buttons, then the welcome message when it is on.
    void onFirstShow();
    void applyButtonVisibility();
    const RProgConfig& progConfig() const { return config_; }

    // The record's values as the window shows them, taken into the record.
    void takeWindowValues();
    void showCurrent();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct NumberBox {
        std::uint32_t settings::TComPortRegInfo::*field;
        QLineEdit* edit;
    };

    void buildWindow();
    void buildMenus();
    QPushButton* addButton(const QString& caption, const QString& hint, const char* objectName,
                           void (Tfrm_Settings::*action)());
    QLineEdit* makeNumberBox(const char* valueName, int maxLength);
    void refillList();
    void reportMessages();
    bool runDialog(QDialog& dialog);
    void markChanged();
    void showAddresses(const std::vector<std::string>& addresses);
    std::vector<std::string> listedAddresses() const;

    platform::SettingsStore& store_;
    gui::IPrompts& prompts_;
    gui::IFileDialogs& files_;
    settings::TRSSettingsEditor editor_;
    TConfigWorker configWorker_;
    RProgConfig config_;
    WizardRunner wizardRunner_;
    DialogRunner dialogRunner_;
    QString helpFile_;
    bool showing_ = false;   // filling the widgets: their signals are not edits
    bool refilling_ = false;
    bool firstShowDone_ = false;

    QListWidget* lstSettings_ = nullptr;
    QGroupBox* grpSetting_ = nullptr;
    std::vector<NumberBox> numbers_;
    QComboBox* cbWorkType_ = nullptr;
    QComboBox* cbLoopInterface_ = nullptr;
    QComboBox* cbPI_ = nullptr;
    QCheckBox* chkSmartPI_ = nullptr;
    Ipv4Edit* edIp_ = nullptr;
    QLineEdit* edPort_ = nullptr;
    QListWidget* lstIps_ = nullptr;
    QPushButton* btnUndo_ = nullptr;
    QPushButton* btnGetFromReg_ = nullptr;
    QPushButton* btnDeleteCurrent_ = nullptr;
    QPushButton* btnSaveAll_ = nullptr;
    QAction* actHelp_ = nullptr;
    TOptionsDialog* options_ = nullptr;  // a child, reused
};

// The window title, also the title of its message boxes.
QString settingsWindowTitle();

}  // namespace settings_gui
