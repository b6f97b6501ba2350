/*
 * Holds the helpers every configurator dialog uses. setHint adds the tooltip and a proxy style
 * that sets the tooltip delay. fixFrame locks the size and clears default buttons. onEnter
 * installs an event filter that runs a callback on Enter. workAreaAt and point turn Qt geometry
 * into linecraft's plain screen types for the placement rules.
 */
#include "linecraft/gui/dialog_kit.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPoint>
#include <QPushButton>
#include <QProxyStyle>
#include <QScreen>
#include <QStyle>

namespace linecraft_gui {

namespace {

// The delay before a hint shows is a style hint, so a hinted widget gets
// this proxy of the application's style.
class HintStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        // Only the tooltip wake-up delay is changed; every other hint goes to the wrapped
        // application style.
        if (hint == SH_ToolTip_WakeUpDelay) return kHintDelayMs;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

class EnterHook final : public QObject {
public:
    EnterHook(QObject* parent, EnterOn when, std::function<void()> fn)
        : QObject(parent), when_(when), fn_(std::move(fn)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return QObject::eventFilter(watched, event);
        // Example: a hook made with Release fires on the KeyRelease of Return and ignores the
        // matching KeyPress; auto-repeated events never fire it.
        const bool mine = (type == QEvent::KeyPress) == (when_ == EnterOn::Press);
        if (mine && !key->isAutoRepeat()) fn_();
        // Both the press and the release of Enter are consumed, including the half that does not
        // fire, so the box and the dialog never see either.
        return true;  // Enter never reaches the dialog's own handling
    }

private:
    EnterOn when_;
    std::function<void()> fn_;
};

}  // namespace

void setHint(QWidget* widget, std::string_view text) {
    widget->setToolTip(q(linecraft::hintText(text)));
    widget->setToolTipDuration(kHintShowMs);
    // A widget hinted twice keeps its first proxy instead of stacking another.
    if (dynamic_cast<HintStyle*>(widget->style()) != nullptr) return;
    auto* style = new HintStyle;
    // The style is parented to the widget, so it is deleted together with the widget.
    style->setParent(widget);
    widget->setStyle(style);
}

void fixFrame(QDialog* dialog) {
    dialog->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog->setSizeGripEnabled(false);
    if (dialog->layout() != nullptr) dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Default and auto-default buttons would take Enter for themselves. Only buttons that already
    // exist are changed, so fixFrame is called at the end of each constructor.
    for (auto* b : dialog->findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
}

void onEnter(QWidget* box, EnterOn when, std::function<void()> fn) {
    // The hook is parented to the box, so it lives and dies with the box.
    box->installEventFilter(new EnterHook(box, when, std::move(fn)));
}

QLabel* infoImage(QWidget* parent, std::string_view hint) {
    auto* label = new QLabel(parent);
    label->setPixmap(parent->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    setHint(label, hint);
    return label;
}

linecraft::ScreenRect workAreaAt(const QPoint& at) {
    QScreen* screen = QGuiApplication::screenAt(at);
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    // With no screen at all, a fixed 1024×768 area at the origin is used.
    if (screen == nullptr) return {0, 0, 1024, 768};
    const QRect r = screen->availableGeometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

linecraft::ScreenPoint point(const QPoint& p) { return {p.x(), p.y()}; }

}  // namespace linecraft_gui
