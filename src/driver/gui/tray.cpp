/*
 * Wraps a QSystemTrayIcon and its one-action context menu, and forwards the menu's exit action and
 * single or double clicks on the icon to the onExit and onClick callbacks. Each lambda tests its
 * callback only when it fires, so the owner may assign the callbacks after construction.
 */
#include "driver/gui/tray.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "driver/gui/window_icons.h"

namespace driver_gui {

QtTray::QtTray() : menu_(std::make_unique<QMenu>()), icon_(std::make_unique<QSystemTrayIcon>()) {
    icon_->setIcon(programIcon());
    icon_->setToolTip(QStringLiteral("FieldGate"));
    QAction* exit = menu_->addAction(QStringLiteral("Выход"));
    exit->setObjectName(QStringLiteral("actTrayExit"));
    QObject::connect(exit, &QAction::triggered, [this] {
        if (onExit) onExit();
    });
    icon_->setContextMenu(menu_.get());
    // Only Trigger and DoubleClick reach onClick; a context-menu request or a middle click does
    // not.
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
        if ((r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) && onClick) onClick();
    });
}

QtTray::~QtTray() {
    // The icon is hidden and released here, before menu_, the context menu it points to, is
    // destroyed.
    icon_->hide();
    icon_.reset();
}

bool QtTray::available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void QtTray::show() { icon_->show(); }

void QtTray::hide() { icon_->hide(); }

void QtTray::showMessage(const QString& title, const QString& text) {
    icon_->showMessage(title, text, QSystemTrayIcon::Information);
}

}  // namespace driver_gui
