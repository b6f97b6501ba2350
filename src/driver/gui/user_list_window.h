#pragma once
// TfrmUserList, "Список клиентов": one row per logged-in client with
// "Аккаунт", "Таймаут" ("< 1 сек" / N + " сек") and "Подключение"
// ("yyyy.mm.dd - hh:nn:ss"), and an active or idle mark (a call in the
// last 6 s). Its timer refreshes the rows every 1000 ms while it is shown.
// The logins are peer-supplied text: shown as plain text, never as markup.

#include <QTimer>
#include <QWidget>

class QTreeWidget;

namespace driver {
class UserAccess;
}

namespace driver_gui {

class TfrmUserList final : public QWidget {
public:
    explicit TfrmUserList(driver::UserAccess& users, QWidget* parent = nullptr);
    // Rebuilds the rows now (the timer calls it).
    void refresh();
    QTreeWidget* list() const noexcept { return list_; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    driver::UserAccess& users_;
    QTreeWidget* list_;
    QTimer timer_;
};

}  // namespace driver_gui
