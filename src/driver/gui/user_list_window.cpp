/*
 * Shows the clients of UserAccess in a three-column tool window and rewrites the rows in place
 * once a second while it is visible. showEvent fills the list at once and starts the timer, and
 * hideEvent stops it, so a hidden window does no polling. refresh reuses the existing items by
 * position, appends new ones and deletes any left over, so the list follows the client set without
 * being cleared and rebuilt.
 */
#include "driver/gui/user_list_window.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "driver/core/user_access.h"
#include "driver/gui/window_icons.h"

namespace driver_gui {

TfrmUserList::TfrmUserList(driver::UserAccess& users, QWidget* parent)
    : QWidget(parent, Qt::Tool), users_(users), list_(new QTreeWidget(this)) {
    setObjectName(QStringLiteral("TfrmUserList"));
    setWindowTitle(QStringLiteral("Список клиентов"));
    resize(420, 260);
    list_->setObjectName(QStringLiteral("lvUsers"));
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({QStringLiteral("Аккаунт"), QStringLiteral("Таймаут"), QStringLiteral("Подключение")});
    list_->header()->resizeSection(0, 150);
    list_->header()->resizeSection(1, 80);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(list_);
    timer_.setObjectName(QStringLiteral("UserTimer"));
    timer_.setInterval(1000);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
}

void TfrmUserList::refresh() {
    const auto& clients = users_.clients();
    int row = 0;
    for (const auto& c : clients) {
        // Removed clients take no row, so row counts only the shown clients and can fall behind
        // the position in clients.
        if (c->IsRemoved) continue;
        QTreeWidgetItem* item = row < list_->topLevelItemCount() ? list_->topLevelItem(row) : new QTreeWidgetItem(list_);
        const std::uint32_t silent = users_.silenceMs(*c);
        // QTreeWidgetItem texts are plain: a login is never read as markup.
        item->setText(0, QString::fromStdString(c->fLogin));
        item->setText(1, QString::fromStdString(driver::UserAccess::silenceText(silent)));
        item->setText(2, QString::fromStdString(driver::UserAccess::connectText(c->ConnectTimeStamp)));
        item->setIcon(0, clientIcon(driver::UserAccess::isActive(silent)));
        ++row;
    }
    while (list_->topLevelItemCount() > row) delete list_->takeTopLevelItem(row);
}

void TfrmUserList::showEvent(QShowEvent* e) {
    refresh();
    timer_.start();
    QWidget::showEvent(e);
}

void TfrmUserList::hideEvent(QHideEvent* e) {
    timer_.stop();
    QWidget::hideEvent(e);
}

}  // namespace driver_gui
