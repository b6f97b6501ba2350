#pragma once
// TfrmDriver, "FieldGate": the driver's main window over the same DriverApp
// the headless service runs. The window keeps ports and addresses, never
// pointers into the model: the API ("Reload", "LineSetup" "Remove") and
// SIGHUP free lines under it, so each refresh looks them up again, and a
// new model revision rebuilds the line list and the device tree.
//
// Line list APL1 ("COM" + port, check box = setLineChecked, icon per type
// and state, device-count badge on Teral and Modbus lines), device tree TW,
// screen log RE1 (newest first, one colour per line, never markup),
// btnUserList / btnStayOnTop / btnPortObserver, the menus, the line pop-up
// menu, the tray. Closing hides to the tray (minimises without one); only
// "Выход" ends the program.
//
// Every box goes through gui::IPrompts, every file or folder is opened
// through the desktop service as a file URL (`openUrl`), and the tray is an
// ITray, so tests drive the window offscreen.

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "driver/core/device_tree_text.h"

class QAction;
class QDialog;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QTextEdit;
class QTreeWidget;

namespace common {
struct ScreenLogLine;
}
namespace driver {
class DriverApp;
}
namespace gui {
class IPrompts;
}
namespace platform {
class IMainThread;
}

namespace driver_gui {

class ITray;
class TfrmPortObserver;
class TfrmUserList;

struct DriverWindowOptions {
    std::string version;
    // The program's folder ("Doc/FieldGate.pdf", "Bug Reports").
    std::filesystem::path programFolder;
    // Opens a file URL with the desktop service; false when it could not.
    std::function<bool(const QUrl&)> openUrl;
    // Runs a modal dialog (the About box); tests and screenshots replace it.
    std::function<void(QDialog&)> runDialog;
    // Ends the program after "Выход" (the loop's quit).
    std::function<void()> quit;
};

class TfrmDriver final : public QMainWindow {
public:
    TfrmDriver(driver::DriverApp& app, platform::IMainThread& main, gui::IPrompts& prompts, ITray& tray,
               DriverWindowOptions options);
    ~TfrmDriver() override;

    // The window's first showing: saved place or centred, then shown.
    void showFirst();
    // A second start asked to show the window: shown, restored, in front.
    void showFromOutside();

    // Menu and button actions (public for tests and screenshots).
    void exitProgram();           // "Выход"
    void askServerPort();         // "Порт"
    void reloadDriver();          // "Перезагрузить драйвер"
    void showAbout();             // "О программе"
    void openStore();             // "Открыть хранилище"
    void openHelp();              // "Справка"
    void openBugReports();        // "-= Ошибка =-"
    void toggleUserList();        // btnUserList
    TfrmPortObserver* openPortObserver();  // btnPortObserver; null when refused
    void setLineType(int type);   // the line pop-up menu
    void selectLine(int port);
    void blink(const QString& text);
    // "Перезагрузить подсказки": the buttons' hints set again.
    void applyHints();

    // The timers' work, callable from tests.
    void refreshLines();    // Timer1
    void refreshStatus();   // HLBTimer

    int selectedPort() const noexcept { return selectedPort_; }
    QListWidget* lineList() const noexcept { return lineList_; }
    QTreeWidget* deviceTree() const noexcept { return tree_; }
    QTextEdit* screenLog() const noexcept { return log_; }
    QPushButton* userListButton() const noexcept { return btnUserList_; }
    TfrmUserList* userList() const noexcept { return userList_; }
    QAction* portAction() const noexcept { return actPort_; }
    const std::vector<QPointer<TfrmPortObserver>>& observers() const noexcept { return observers_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    // Snaps the window to the work area's edges within 16 px.
    void moveEvent(QMoveEvent* e) override;

private:
    void buildMenus();
    void rebuildLines();
    void fillTree();
    void addLogLine(const common::ScreenLogLine& line, bool atTop);
    void updatePortCaption();
    void lineItemChanged(QListWidgetItem* item);
    void savePlacement();
    bool restorePlacement();
    // Runs a handler; what it throws goes to the log in the error colour.
    void guarded(const std::function<void()>& fn);

    driver::DriverApp& app_;
    platform::IMainThread& main_;
    gui::IPrompts& prompts_;
    ITray& tray_;
    DriverWindowOptions options_;
    driver::DeviceModelNames modelNames_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    int logSubscription_ = 0;

    QListWidget* lineList_;
    QTreeWidget* tree_;
    QListWidget* deviceLog_;
    QTextEdit* log_;
    QPushButton* btnUserList_;
    QPushButton* btnStayOnTop_;
    QPushButton* btnPortObserver_;
    QLabel* blink_;
    QAction* actPort_ = nullptr;
    QAction* actLog_ = nullptr;
    QMenu* linePopup_ = nullptr;
    QTimer timer1_;
    QTimer hlbTimer_;
    QTimer blinkTimer_;
    TfrmUserList* userList_ = nullptr;
    std::vector<QPointer<TfrmPortObserver>> observers_;

    std::uint64_t revision_ = ~std::uint64_t{0};
    int selectedPort_ = 0;
    bool filling_ = false;
    bool exiting_ = false;
    bool snapping_ = false;
};

}  // namespace driver_gui
