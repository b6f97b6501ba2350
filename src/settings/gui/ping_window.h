#pragma once
// The ping check window ("Проверка пинга адресов"): the converter hosts on
// one side, the log on the other, a progress bar, the ping time-out box and
// "Проверить". The work is settings::PingCheck's; this window shows it and
// hands the results over to the GUI thread as they arrive.
//
// While pings run the window refuses to close (close button, Escape,
// reject()), so every result finds the window it belongs to.
//
// Object names for tests: lstIPs, memoLog, progressBar, edTimeOut, btnCheck.

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "settings/ping_check.h"

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace platform {
class IPinger;
}

namespace settings_gui {

class PingWindow final : public QDialog {
public:
    explicit PingWindow(platform::IPinger& pinger, QWidget* parent = nullptr);
    ~PingWindow() override;

    // The "host:port" entries to check; each host is pinged once.
    void SetIpList(const QStringList& entries);
    // The largest round trip of the last check (30 when nothing answered or
    // nothing was checked since the window was shown).
    std::uint32_t FmaxPingtime() const { return check_->FmaxPingtime(); }

    // "Проверить".
    void startCheck();
    bool running() const { return check_->running(); }
    const settings::PingCheck& check() const { return *check_; }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void takeResults();
    void refresh();

    std::unique_ptr<settings::PingCheck> check_;
    std::uint64_t shownGeneration_ = 0;
    std::size_t shownLines_ = 0;

    QListWidget* lstIPs_ = nullptr;
    QPlainTextEdit* memoLog_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLineEdit* edTimeOut_ = nullptr;
    QPushButton* btnCheck_ = nullptr;
};

}  // namespace settings_gui
