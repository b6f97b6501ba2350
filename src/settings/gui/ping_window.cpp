/*
 * Shows a ping check run by settings::PingCheck. The host list and the time-out text are handed to
 * check_, startCheck starts the run, and worker threads report back only through the callback,
 * which queues takeResults onto this window's thread. takeResults lets check_ process what arrived
 * and calls refresh. refresh appends only the log lines not yet shown and updates the progress bar
 * and the locked controls. running() decides whether showing resets the check and whether closing
 * is allowed.
 */
#include "settings/gui/ping_window.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/icmp_ping.h"

namespace settings_gui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

PingWindow::PingWindow(platform::IPinger& pinger, QWidget* parent) : QDialog(parent) {
    // Workers call this from their threads: it only queues the hand-over
    // into this window's event loop (dropped if the window is gone).
    check_ = std::make_unique<settings::PingCheck>(pinger, [this] {
        // invokeMethod with this as context runs takeResults on the GUI thread, so it never runs
        // alongside refresh or other widget work.
        QMetaObject::invokeMethod(this, [this] { takeResults(); }, Qt::QueuedConnection);
    });

    setWindowTitle(QStringLiteral("Проверка пинга адресов"));
    setObjectName(QStringLiteral("TFrm_Pinger"));

    lstIPs_ = new QListWidget(this);
    lstIPs_->setObjectName(QStringLiteral("lstIPs"));
    lstIPs_->setMaximumWidth(180);
    memoLog_ = new QPlainTextEdit(this);
    memoLog_->setObjectName(QStringLiteral("memoLog"));
    memoLog_->setReadOnly(true);
    memoLog_->setLineWrapMode(QPlainTextEdit::NoWrap);
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    // An empty bar until the first refresh sets the real range.
    progressBar_->setRange(0, 1);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);

    auto* timeOutBox = new QGroupBox(QStringLiteral(" ТаймАут пинга"), this);
    // The default is set before textChanged is connected below, so this first text is not
    // forwarded to check_.
    edTimeOut_ = new QLineEdit(QString::number(settings::kDefaultPingTimeOut), timeOutBox);
    edTimeOut_->setObjectName(QStringLiteral("edTimeOut"));
    // Six digits cap the typed time-out at 999999.
    edTimeOut_->setMaxLength(6);
    // Digits only: any other key is dropped as it is typed.
    edTimeOut_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edTimeOut_));
    auto* timeOutLayout = new QHBoxLayout(timeOutBox);
    timeOutLayout->addWidget(edTimeOut_);
    // The raw text, possibly empty, goes to check_ on every change; turning it into a number is
    // left to check_.
    connect(edTimeOut_, &QLineEdit::textChanged, this,
            [this](const QString& text) { check_->setPingTimeOutText(text.toStdString()); });

    btnCheck_ = new QPushButton(QStringLiteral("Проверить"), this);
    btnCheck_->setObjectName(QStringLiteral("btnCheck"));
    // Not auto-default, so Enter in the time-out box does not start a check.
    btnCheck_->setAutoDefault(false);
    connect(btnCheck_, &QPushButton::clicked, this, [this] { startCheck(); });

    auto* lists = new QHBoxLayout;
    lists->addWidget(lstIPs_);
    lists->addWidget(memoLog_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(timeOutBox);
    bottom->addStretch(1);
    bottom->addWidget(btnCheck_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists, 1);
    layout->addWidget(progressBar_);
    layout->addLayout(bottom);
    resize(620, 360);
}

PingWindow::~PingWindow() {
    // Waits for running pings (each ends by its time-out) before the window
    // they report to is gone; their queued hand-overs die with the window.
    check_.reset();
}

void PingWindow::SetIpList(const QStringList& entries) {
    std::vector<std::string> list;
    list.reserve(static_cast<std::size_t>(entries.size()));
    for (const auto& entry : entries) list.push_back(entry.toStdString());
    check_->SetIpList(list);
    lstIPs_->clear();
    // Lists the hosts check_ keeps after SetIpList, not the raw entries passed in.
    for (const auto& host : check_->IPList()) lstIPs_->addItem(qs(host));
}

void PingWindow::showEvent(QShowEvent* event) {
    // The check is reset for a new showing only when idle; showing again during a run keeps its
    // log and progress.
    if (!running()) {
        check_->onShow();
        refresh();
    }
    QDialog::showEvent(event);
}

void PingWindow::closeEvent(QCloseEvent* event) {
    if (running()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void PingWindow::reject() {
    if (running()) return;
    QDialog::reject();
}

void PingWindow::startCheck() {
    if (!check_->start()) return;
    refresh();
}

void PingWindow::takeResults() {
    if (check_->processResults()) refresh();
}

void PingWindow::refresh() {
    if (shownGeneration_ != check_->logGeneration()) {
        memoLog_->clear();
        shownGeneration_ = check_->logGeneration();
        shownLines_ = 0;
    }
    const auto& log = check_->log();
    for (; shownLines_ < log.size(); ++shownLines_) memoLog_->appendPlainText(qs(log[shownLines_]));
    // A range of 0..0 would show a busy bar.
    progressBar_->setRange(0, std::max(1, check_->progressMaximum()));
    progressBar_->setValue(check_->progressPosition());
    // Check button and time-out box stay locked until the run ends.
    btnCheck_->setEnabled(!running());
    edTimeOut_->setReadOnly(running());
}

}  // namespace settings_gui
