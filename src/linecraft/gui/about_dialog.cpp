/*
 * Builds the about box: a logo drawn in code, a bold title, the version line, the maker and
 * document texts, and a close button that accepts the dialog. Centerizing sizes the dialog and
 * places it over an owner window through linecraft::centreOver.
 */
#include "linecraft/gui/about_dialog.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "linecraft/dialog_rules.h"
#include "linecraft/gui/dialog_kit.h"

#ifndef TERAL_VERSION
// Used when the build defines no version, so versionText always has something to show.
#define TERAL_VERSION "0.0.0"
#endif

namespace linecraft_gui {

namespace {

// The configurator's mark: a line with three devices on it.
QPixmap logo() {
    // Drawn on a transparent pixmap so the rounded corners show the background. The stems and
    // boxes at x 14, 28 and 42 are placed relative to the line at y 44.
    QPixmap pix(64, 64);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 90, 160));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(2, 2, 60, 60, 10, 10);
    p.setPen(QPen(Qt::white, 3));
    p.drawLine(10, 44, 54, 44);
    p.setBrush(QColor(120, 200, 120));
    for (int x : {14, 28, 42}) {
        p.drawLine(x + 4, 30, x + 4, 44);
        p.drawRect(x, 16, 8, 14);
    }
    return pix;
}

}  // namespace

QString TfrmAbout::versionText() { return QStringLiteral("версия: ") + QStringLiteral(TERAL_VERSION); }

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    // Every widget gets an object name, so it can be found by name with findChild.
    setObjectName(QStringLiteral("TfrmAbout"));
    setWindowTitle(QStringLiteral("О Программе"));
    auto* layout = new QVBoxLayout(this);
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("imgLogo"));
    image->setPixmap(logo());
    image->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("Конфигуратор FieldGate"), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont f = title->font();
    f.setBold(true);
    // Three points larger than the label's default font.
    f.setPointSize(f.pointSize() + 3);
    title->setFont(f);
    auto* version = new QLabel(versionText(), this);
    version->setObjectName(QStringLiteral("lblVersion"));
    auto* maker = new QLabel(q(kAboutMaker), this);
    maker->setObjectName(QStringLiteral("lblMaker"));
    auto* document = new QLabel(q(kAboutDocument), this);
    document->setObjectName(QStringLiteral("lblDocument"));
    for (QLabel* l : {title, version, maker, document}) l->setAlignment(Qt::AlignCenter);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(image);
    layout->addWidget(title);
    layout->addWidget(version);
    layout->addWidget(maker);
    layout->addWidget(document);
    layout->addWidget(close, 0, Qt::AlignCenter);
    fixFrame(this);
}

void TfrmAbout::Centerizing(const QWidget& owner) {
    // adjustSize runs first so that width() and height() are the laid-out size and not the size
    // before showing.
    adjustSize();
    // For a top-level owner, geometry() is the client area in screen coordinates, without the
    // window frame.
    const QRect o = owner.geometry();
    const auto p = linecraft::centreOver({o.x(), o.y(), o.width(), o.height()}, width(), height());
    move(p.x, p.y);
}

}  // namespace linecraft_gui
