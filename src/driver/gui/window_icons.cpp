/*
 * Paints every icon with QPainter onto transparent pixmaps at run time. A shared dot helper draws
 * an antialiased filled circle with a darker outline for the device status and client activity
 * marks. lineIcon composes a lettered rounded square with an optional numeric badge beside it, and
 * programIcon draws one larger lettered square.
 */
#include "driver/gui/window_icons.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace driver_gui {

namespace {

QPixmap dot(QColor fill, int size = 16) {
    QPixmap p(size, size);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(fill.darker(160));
    g.setBrush(fill);
    // A 2-pixel margin on each side: at the default size of 16 the circle is 12 by 12, starting at
    // (2,2).
    g.drawEllipse(2, 2, size - 4, size - 4);
    return p;
}

}  // namespace

QIcon programIcon() {
    QPixmap p(32, 32);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0, 0, 128));
    g.drawRoundedRect(1, 1, 30, 30, 6, 6);
    g.setPen(Qt::white);
    QFont f;
    f.setBold(true);
    f.setPixelSize(18);
    g.setFont(f);
    g.drawText(p.rect(), Qt::AlignCenter, QStringLiteral("FG"));
    return QIcon(p);
}

QIcon lineIcon(int type, bool on, int badge) {
    // Teral blue, transparent grey-green, Modbus amber; faded when off.
    QColor colour = type == 1 ? QColor(30, 90, 200) : type == 3 ? QColor(210, 140, 20) : QColor(60, 150, 110);
    // A switched-off line is grey whatever its type; the letter still shows the type.
    if (!on) colour = QColor(170, 170, 170);
    const QString letter = type == 1 ? QStringLiteral("T") : type == 3 ? QStringLiteral("M") : QStringLiteral("П");
    QPixmap p(44, 20);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(colour.darker(150));
    g.setBrush(colour);
    g.drawRoundedRect(1, 1, 18, 18, 4, 4);
    QFont f;
    f.setBold(true);
    f.setPixelSize(12);
    g.setFont(f);
    g.setPen(Qt::white);
    g.drawText(QRect(1, 1, 18, 18), Qt::AlignCenter, letter);
    // The badge sits right of the 20-pixel square in the 44-pixel-wide pixmap, green above zero
    // and dark red at zero; a negative value draws no badge.
    if (badge >= 0) {
        f.setPixelSize(10);
        g.setFont(f);
        const QString n = QString::number(badge);
        const QRect r(22, 3, 20, 14);
        g.setPen(Qt::NoPen);
        g.setBrush(badge > 0 ? QColor(0, 128, 0) : QColor(128, 0, 0));
        g.drawRoundedRect(r, 6, 6);
        g.setPen(Qt::white);
        g.drawText(r, Qt::AlignCenter, n);
    }
    return QIcon(p);
}

QIcon statusIcon(int status) {
    if (status == 1) return QIcon(dot(QColor(0, 170, 0)));
    if (status == 2) return QIcon(dot(QColor(200, 0, 0)));
    // Any status other than 1 or 2 gets the grey dot.
    return QIcon(dot(QColor(180, 180, 180)));
}

QIcon clientIcon(bool active) { return QIcon(dot(active ? QColor(0, 170, 0) : QColor(200, 160, 0))); }

}  // namespace driver_gui
