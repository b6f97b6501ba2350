#pragma once
// The driver window's tray icon behind an interface: the program uses the
// system tray (QSystemTrayIcon, hint "FieldGate", menu "Выход"); tests use
// a fake that records balloons and clicks on the window's behalf.

#include <QString>
#include <functional>
#include <memory>

class QSystemTrayIcon;
class QMenu;

namespace driver_gui {

class ITray {
public:
    virtual ~ITray() = default;
    // False without a system tray: closing the window then minimises it.
    virtual bool available() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // The information balloon.
    virtual void showMessage(const QString& title, const QString& text) = 0;

    // Set by the window: a click on the icon, and the menu's "Выход".
    std::function<void()> onClick;
    std::function<void()> onExit;
};

class QtTray final : public ITray {
public:
    QtTray();
    ~QtTray() override;
    bool available() const override;
    void show() override;
    void hide() override;
    void showMessage(const QString& title, const QString& text) override;

private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace driver_gui
