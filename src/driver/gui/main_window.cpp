/*
 * Builds the driver's main window and keeps it in step with DriverApp's model. The window holds
 * the line list, the device tree and the screen-log view, plus menus, tray hooks, the client list
 * and the port observer windows. Data flows one way, from the model: refreshLines every second and
 * refreshStatus every 100 ms compare the model revision with the one last seen and rebuild the
 * list and tree when it changed; otherwise they only update check states, icons and texts in
 * place. The filling_ flag marks list changes made by the code itself so the change handlers
 * ignore them, and every user action runs through guarded, which turns an exception into a
 * screen-log line. exitProgram is the single way out: it deletes the observers, saves the
 * placement, shuts the app down and calls the quit hook.
 */
#include "driver/gui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>

#include "common/screen_log.h"
#include "driver/core/driver_app.h"
#include "driver/core/driver_model.h"
#include "driver/core/tz_line.h"
#include "driver/core/user_access.h"
#include "driver/gui/port_observer_window.h"
#include "driver/gui/tray.h"
#include "driver/gui/user_list_window.h"
#include "driver/gui/window_icons.h"
#include "driver/gui/window_snap.h"
#include "gui/prompts.h"
#include "platform/main_thread.h"
#include "protocol/data_files.h"

namespace driver_gui {

namespace {

// The minimum size is also the starting size and the fallback when the saved placement lacks Width
// or Height.
constexpr int kMinWidth = 415;
constexpr int kMinHeight = 500;
constexpr int kHintMs = 999999;
// INI section that holds the window's Left, Top, Width and Height.
constexpr const char* kPlacement = "SizePos";

// Stored colours keep red in the low byte: 0x0000FF gives red and 0xFF0000 gives blue.
QColor fromBgr(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QString q(const std::string& s) { return QString::fromStdString(s); }

// The tooltip is the title, a newline, then the text; the long duration keeps it up while the
// pointer rests on the widget.
void hint(QWidget* w, const char* title, const char* text) {
    w->setToolTip(QString::fromUtf8(title) + QStringLiteral("\n") + QString::fromUtf8(text));
    w->setToolTipDuration(kHintMs);
}

}  // namespace

TfrmDriver::TfrmDriver(driver::DriverApp& app, platform::IMainThread& main, gui::IPrompts& prompts, ITray& tray,
                       DriverWindowOptions options)
    : app_(app), main_(main), prompts_(prompts), tray_(tray), options_(std::move(options)) {
    setObjectName(QStringLiteral("TfrmDriver"));
    setWindowTitle(QStringLiteral("FieldGate"));
    setWindowIcon(programIcon());
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kMinWidth, kMinHeight);
    {
        std::string error;
        // A missing or bad model-name file is not fatal: the error goes to the screen log and the
        // window carries on with whatever names were loaded.
        modelNames_ = driver::DeviceModelNames::load(protocol::defaultDataDir() / driver::kDeviceTreeModelsFile, error);
        if (!error.empty()) app_.screenLog().write("Названия моделей устройств: " + error, common::kColorError);
    }

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(4, 4, 4, 4);
    auto* buttons = new QHBoxLayout;
    btnUserList_ = new QPushButton(central);
    btnUserList_->setObjectName(QStringLiteral("btnUserList"));
    btnUserList_->setCheckable(true);
    btnUserList_->setIcon(clientIcon(true));
    btnStayOnTop_ = new QPushButton(QStringLiteral("Всегда сверху"), central);
    btnStayOnTop_->setObjectName(QStringLiteral("btnStayOnTop"));
    btnStayOnTop_->setCheckable(true);
    btnPortObserver_ = new QPushButton(QStringLiteral("Наблюдение"), central);
    btnPortObserver_->setObjectName(QStringLiteral("btnPortObserver"));
    // applyHints dereferences the three buttons, so it must run after they exist.
    applyHints();
    blink_ = new QLabel(central);
    blink_->setObjectName(QStringLiteral("lblBlink"));
    blink_->setTextFormat(Qt::PlainText);
    buttons->addWidget(btnUserList_);
    buttons->addWidget(btnStayOnTop_);
    buttons->addWidget(btnPortObserver_);
    buttons->addWidget(blink_, 1);
    outer->addLayout(buttons);

    auto* split = new QSplitter(Qt::Vertical, central);
    auto* top = new QSplitter(Qt::Horizontal, split);
    lineList_ = new QListWidget(top);
    lineList_->setObjectName(QStringLiteral("APL1"));
    lineList_->setIconSize(QSize(44, 20));
    lineList_->setContextMenuPolicy(Qt::CustomContextMenu);
    QFont lineFont = lineList_->font();
    lineFont.setBold(true);
    lineFont.setPointSize(10);
    lineList_->setFont(lineFont);
    tree_ = new QTreeWidget(top);
    tree_->setObjectName(QStringLiteral("TW"));
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    deviceLog_ = new QListWidget(top);
    deviceLog_->setObjectName(QStringLiteral("DeviceLogList"));
    // The device log list stays hidden; it is only cleared when the tree is refilled or its
    // selection changes.
    deviceLog_->hide();
    top->setStretchFactor(0, 1);
    top->setStretchFactor(1, 3);
    log_ = new QTextEdit(split);
    log_->setObjectName(QStringLiteral("RE1"));
    log_->setReadOnly(true);
    log_->setAcceptRichText(false);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    outer->addWidget(split, 1);
    setCentralWidget(central);

    buildMenus();

    userList_ = new TfrmUserList(app_.users(), this);
    userList_->hide();

    connect(lineList_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { lineItemChanged(item); });
    connect(lineList_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // filling_ is set while rebuildLines repopulates the list; without this check,
        // setCurrentItem there would reselect the line and refill the tree in the middle of the
        // rebuild.
        if (filling_ || item == nullptr) return;
        guarded([&] { selectLine(item->data(Qt::UserRole).toInt()); });
    });
    connect(lineList_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QListWidgetItem* item = lineList_->itemAt(at)) {
            // A right-click first makes the clicked item current, which sets selectedPort_ through
            // selectLine, so the popup's actions act on that line.
            lineList_->setCurrentItem(item);
            linePopup_->popup(lineList_->viewport()->mapToGlobal(at));
        }
    });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { deviceLog_->clear(); });
    connect(btnUserList_, &QPushButton::clicked, this, [this] { guarded([this] { toggleUserList(); }); });
    // Changing a window flag hides the window in Qt, so show() brings it back.
    connect(btnStayOnTop_, &QPushButton::toggled, this, [this](bool on) {
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
        show();
    });
    connect(btnPortObserver_, &QPushButton::clicked, this, [this] { guarded([this] { openPortObserver(); }); });

    timer1_.setObjectName(QStringLiteral("Timer1"));
    timer1_.setInterval(1000);
    // Once a second the list's check states and icons are re-read, or the list is rebuilt after a
    // revision change.
    connect(&timer1_, &QTimer::timeout, this, [this] { guarded([this] { refreshLines(); }); });
    timer1_.start();
    hlbTimer_.setObjectName(QStringLiteral("HLBTimer"));
    hlbTimer_.setInterval(100);
    connect(&hlbTimer_, &QTimer::timeout, this, [this] { guarded([this] { refreshStatus(); }); });
    hlbTimer_.start();
    blinkTimer_.setObjectName(QStringLiteral("Blink_Timer"));
    blinkTimer_.setSingleShot(true);
    // The blink text clears 1 s after the last blink call; each call restarts the single-shot
    // timer, which extends the time.
    connect(&blinkTimer_, &QTimer::timeout, this, [this] { blink_->clear(); });

    // The screen log: what it holds now, then each new line. The subscriber
    // runs on whichever thread wrote; the line is shown on the loop thread.
    const auto lines = app_.screenLog().lines();
    // Each line is inserted at the top, so walking the snapshot backwards leaves its first entry
    // on top, the same place where new lines appear.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) addLogLine(*it, true);
    // life_ dies in the destructor; a line that was posted but has not run yet then finds the weak
    // pointer expired and is dropped instead of touching a destroyed window.
    std::weak_ptr<int> alive = life_;
    logSubscription_ = app_.screenLog().subscribe([this, alive, &main](const common::ScreenLogLine& line) {
        main.post([this, alive, line] {
            if (alive.lock()) addLogLine(line, true);
        });
    });

    // A tray click hides a window that is shown and not minimised; otherwise it shows, restores
    // and activates the window.
    tray_.onClick = [this] {
        if (isVisible() && !isMinimized()) {
            hide();
        } else {
            showFromOutside();
        }
    };
    tray_.onExit = [this] { exitProgram(); };
    tray_.show();

    updatePortCaption();
    rebuildLines();
}

// life_ is reset first so posted log lines stop; then the subscription and the tray callbacks are
// cleared so nothing calls into the destroyed window.
TfrmDriver::~TfrmDriver() {
    life_.reset();
    app_.screenLog().unsubscribe(logSubscription_);
    tray_.onClick = nullptr;
    tray_.onExit = nullptr;
    // QPointer turns null for an observer that is already destroyed, so only the live ones are
    // deleted.
    for (auto& o : observers_)
        if (o) delete o.data();
}

void TfrmDriver::applyHints() {
    hint(btnUserList_, "Список клиентов", "Показать список подключенных клиентов");
    hint(btnStayOnTop_, "Всегда сверху", "Окно всегда поверх остальных");
    hint(btnPortObserver_, "Наблюдение за линией",
         "Показывает запросы и ответы на линии\n(только для протокола Modbus)");
}

// Snaps the window to the edges of the screen's work area. snapping_ stops the move() below from
// re-entering through its own move event, and a hidden, minimised or maximised window is left
// alone.
void TfrmDriver::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    if (snapping_ || !isVisible() || isMinimized() || isMaximized() || screen() == nullptr) return;
    const QRect frame = frameGeometry();
    const QPoint to = snapToEdges(frame, screen()->availableGeometry());
    if (to == frame.topLeft()) return;
    snapping_ = true;
    move(to);
    snapping_ = false;
}

// Any exception from a window action becomes a red screen-log line instead of unwinding into Qt's
// event loop.
void TfrmDriver::guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        app_.screenLog().write(e.what(), common::kColorError);
    } catch (...) {
        app_.screenLog().write("Неизвестная ошибка в окне драйвера", common::kColorError);
    }
}

void TfrmDriver::buildMenus() {
    // Each menu action runs its handler through guarded and carries an object name, so it can be
    // found with findChild.
    auto action = [this](QMenu* menu, const char* name, const char* text, std::function<void()> fn) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [this, fn] { guarded(fn); });
        return a;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("Файл"));
    action(file, "actOpenStore", "Открыть хранилище", [this] { openStore(); });
    action(file, "actReload", "Перезагрузить драйвер", [this] { reloadDriver(); });
    file->addSeparator();
    action(file, "actExit", "Выход", [this] { exitProgram(); });
    QMenu* settings = menuBar()->addMenu(QStringLiteral("Настройки"));
    actPort_ = action(settings, "actPort", "Порт", [this] { askServerPort(); });
    // The handler is empty: the logging state follows the check mark through the toggled
    // connection below.
    actLog_ = action(settings, "actLog", "Вести лог", [] {});
    actLog_->setCheckable(true);
    actLog_->setChecked(app_.screenLog().logging());
    connect(actLog_, &QAction::toggled, this, [this](bool on) { app_.screenLog().setLogging(on); });
    QMenu* help = menuBar()->addMenu(QStringLiteral("Помощь"));
    action(help, "actHelp", "Справка", [this] { openHelp(); });
    action(help, "actAbout", "О программе", [this] { showAbout(); });
    action(help, "actBug", "-= Ошибка =-", [this] { openBugReports(); })->setVisible(false);
    action(help, "actReloadHints", "Перезагрузить подсказки", [this] { applyHints(); })->setVisible(false);

    linePopup_ = new QMenu(this);
    linePopup_->setObjectName(QStringLiteral("pmLine"));
    // Both popup actions change the type of selectedPort_'s line, which the right-click has just
    // set.
    action(linePopup_, "actStandard", "Стандартный режим", [this] { setLineType(driver::kLineTeral); });
    action(linePopup_, "actTransparent", "Прозрачный режим", [this] { setLineType(driver::kLineTransparent); });
}

void TfrmDriver::addLogLine(const common::ScreenLogLine& line, bool atTop) {
    // One colour per line, and the text as plain text: a login of a failed
    // login or a file name is never read as markup.
    QTextCursor c(log_->document());
    c.movePosition(atTop ? QTextCursor::Start : QTextCursor::End);
    QTextCharFormat f;
    f.setForeground(fromBgr(line.color));
    // Into an empty document the first text goes without a block break, so no empty line is left
    // at either end. At the top the text comes first and then a new block, which pushes the old
    // first line down; at the end it is a new block and then the text.
    if (!log_->document()->isEmpty()) {
        if (atTop) {
            c.insertText(q(line.text), f);
            c.insertBlock();
            return;
        }
        c.insertBlock();
    }
    c.insertText(q(line.text), f);
    // The screen log keeps its newest 100 of 200; so does the view.
    if (log_->document()->blockCount() > static_cast<int>(common::ScreenLog::kTrimAbove)) {
        QTextCursor end(log_->document());
        end.movePosition(QTextCursor::End);
        end.movePosition(QTextCursor::PreviousBlock, QTextCursor::KeepAnchor,
                         log_->document()->blockCount() - static_cast<int>(common::ScreenLog::kKeep));
        end.removeSelectedText();
    }
}

void TfrmDriver::updatePortCaption() {
    // actPort_ is null until buildMenus has run; the port number comes from the app each time.
    if (actPort_ != nullptr) actPort_->setText(QStringLiteral("Порт (%1)").arg(app_.serverPort()));
}

void TfrmDriver::showFirst() {
    // With no saved placement, the window is centred in its screen's work area, or in a 1024 by
    // 768 area when there is no screen.
    if (!restorePlacement()) {
        const QRect area = screen() != nullptr ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
        move(area.center() - rect().center());
    }
    show();
}

void TfrmDriver::showFromOutside() {
    show();
    // Only the minimised bit is cleared, so a maximised window stays maximised; the window is then
    // raised and activated.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

// Example: a saved Left of 3000 with Width 415, while the primary work area spans x 0 to 1919. No
// screen contains the centre, so the primary screen is used, and left clamps to 1919 - 415 + 1 =
// 1505. The result is true only when the section exists.
bool TfrmDriver::restorePlacement() {
    platform::IniFile& ini = app_.ini();
    if (!ini.sectionExists(kPlacement)) return false;
    QRect r(ini.readInteger(kPlacement, "Left", 0), ini.readInteger(kPlacement, "Top", 0),
            ini.readInteger(kPlacement, "Width", kMinWidth), ini.readInteger(kPlacement, "Height", kMinHeight));
    // Saved sizes below the minimum are raised to it before the fit to the screen.
    r.setWidth(std::max(r.width(), kMinWidth));
    r.setHeight(std::max(r.height(), kMinHeight));
    // Fitted to the work area of the screen it was on (or the primary one):
    // a screen that is gone or smaller never leaves the window out of reach.
    QScreen* s = QGuiApplication::screenAt(r.center());
    if (s == nullptr) s = QGuiApplication::primaryScreen();
    if (s != nullptr) {
        const QRect area = s->availableGeometry();
        r.setWidth(std::min(r.width(), area.width()));
        r.setHeight(std::min(r.height(), area.height()));
        r.moveLeft(std::clamp(r.left(), area.left(), area.right() - r.width() + 1));
        r.moveTop(std::clamp(r.top(), area.top(), area.bottom() - r.height() + 1));
    }
    resize(r.size());
    move(r.topLeft());
    return true;
}

void TfrmDriver::savePlacement() {
    platform::IniFile& ini = app_.ini();
    // When the window is minimised or hidden, geometry() does not describe the normal window, so
    // normalGeometry is saved instead; an invalid rectangle writes nothing and the old values
    // stay.
    const QRect g = isMinimized() || !isVisible() ? normalGeometry() : geometry();
    if (!g.isValid()) return;
    ini.writeInteger(kPlacement, "Left", g.left());
    ini.writeInteger(kPlacement, "Top", g.top());
    ini.writeInteger(kPlacement, "Width", g.width());
    ini.writeInteger(kPlacement, "Height", g.height());
}

// A user close only hides the window to the tray, with a balloon message, or minimises it when
// there is no tray; exitProgram sets exiting_ first, so its own close() is accepted.
void TfrmDriver::closeEvent(QCloseEvent* e) {
    if (exiting_) {
        e->accept();
        return;
    }
    e->ignore();
    if (tray_.available()) {
        hide();
        tray_.showMessage(QStringLiteral("Информация"), QStringLiteral("Драйвер был свёрнут в трей"));
    } else {
        showMinimized();
    }
}

void TfrmDriver::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && isMinimized() && tray_.available() && !exiting_) {
        // Minimised, the window lives in the tray only.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) hide();
        });
    }
}

void TfrmDriver::exitProgram() {
    // exiting_ turns a second call into a no-op, for example when both a signal and the menu ask
    // to exit.
    if (exiting_) return;
    exiting_ = true;
    // Observers and timers go before the app shuts down, so no refresh or observer runs against a
    // shut-down app.
    for (auto& o : observers_)
        if (o) delete o.data();
    observers_.clear();
    userList_->hide();
    savePlacement();
    timer1_.stop();
    hlbTimer_.stop();
    // Writes [Connect] Port (and the placement with it).
    app_.shutdown();
    tray_.hide();
    // close() now reaches closeEvent with exiting_ set, so it is accepted.
    close();
    if (options_.quit) options_.quit();
}

// An invalid answer asks again with the rejected text filled in, and Cancel returns with nothing
// changed. The caption is updated only when the port changed and the server is listening.
void TfrmDriver::askServerPort() {
    const QString label = QStringLiteral("Введите рабочий порт сервера\r\nКлиенты подключаются через этот порт");
    QString text = QString::number(app_.serverPort());
    for (;;) {
        const std::optional<QString> answer = prompts_.textInput(QStringLiteral("Запрос"), label, text);
        if (!answer) return;
        const auto change = app_.changeServerPort(answer->trimmed().toStdString());
        if (change == driver::DriverApp::PortChange::Invalid) {
            text = *answer;
            continue;
        }
        if (change == driver::DriverApp::PortChange::Changed && app_.listening()) updatePortCaption();
        return;
    }
}

void TfrmDriver::reloadDriver() {
    // Nothing of the old lines may be touched after this: the tree and
    // the selection go first.
    tree_->clear();
    deviceLog_->clear();
    // selectedPort_ is cleared so that neither rebuildLines nor fillTree reads a port from before
    // the reload.
    selectedPort_ = 0;
    app_.reload();
    rebuildLines();
}

void TfrmDriver::showAbout() {
    QDialog about(this);
    about.setObjectName(QStringLiteral("TfrmAbout"));
    about.setWindowTitle(QStringLiteral("О программе"));
    about.setModal(true);
    auto* layout = new QVBoxLayout(&about);
    auto* icon = new QLabel(&about);
    icon->setPixmap(programIcon().pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("FieldGate"), &about);
    QFont f = title->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 4);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    auto* version = new QLabel(QStringLiteral("версия: ") + q(options_.version), &about);
    version->setObjectName(QStringLiteral("lblVersion"));
    version->setAlignment(Qt::AlignCenter);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok, &about);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("ОК"));
    connect(box, &QDialogButtonBox::accepted, &about, &QDialog::accept);
    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addWidget(version);
    layout->addWidget(box);
    about.resize(300, 180);
    about.move(geometry().center() - about.rect().center());
    // A runDialog hook replaces exec(); the screenshot run uses it to grab the dialog without
    // blocking.
    if (options_.runDialog)
        options_.runDialog(about);
    else
        about.exec();
}

void TfrmDriver::openStore() {
    // A missing openUrl hook counts as a failure and is logged just like a refused open.
    if (!options_.openUrl || !options_.openUrl(QUrl::fromLocalFile(q(app_.baseFolder().string()))))
        app_.screenLog().write("Не удалось открыть папку " + app_.baseFolder().string(), common::kColorError);
}

void TfrmDriver::openHelp() {
    const std::filesystem::path pdf = options_.programFolder / "Doc" / "FieldGate.pdf";
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined is reported as not
    // found.
    if (!std::filesystem::is_regular_file(pdf, ec)) {
        app_.screenLog().write("Файл справки не найден: " + pdf.string(), common::kColorError);
        return;
    }
    if (!options_.openUrl || !options_.openUrl(QUrl::fromLocalFile(q(pdf.string()))))
        app_.screenLog().write("Не удалось открыть " + pdf.string(), common::kColorError);
}

void TfrmDriver::openBugReports() {
    const std::filesystem::path folder = options_.programFolder / "Bug Reports";
    if (!options_.openUrl || !options_.openUrl(QUrl::fromLocalFile(q(folder.string()))))
        app_.screenLog().write("Не удалось открыть папку " + folder.string(), common::kColorError);
}

void TfrmDriver::toggleUserList() {
    if (userList_->isVisible()) {
        userList_->hide();
    } else {
        userList_->move(geometry().center() - userList_->rect().center());
        userList_->show();
        userList_->raise();
    }
    btnUserList_->setChecked(userList_->isVisible());
}

// Returns null, after a warning, when the selected line is not a Modbus line. Each call opens a
// new observer, and the list drops destroyed observers before the new one is added.
TfrmPortObserver* TfrmDriver::openPortObserver() {
    driver::TzLine* line = selectedPort_ != 0 ? app_.model().findLine(selectedPort_) : nullptr;
    if (line == nullptr || line->LineType() != driver::kLineModbus) {
        prompts_.warning(QStringLiteral("FieldGate"), QStringLiteral("Доступно только для протокола Modbus"));
        return nullptr;
    }
    auto* o = new TfrmPortObserver(app_.portObservers(), selectedPort_);
    o->move(pos() + QPoint(100, 125));
    o->show();
    std::erase_if(observers_, [](const QPointer<TfrmPortObserver>& p) { return p.isNull(); });
    observers_.emplace_back(o);
    return o;
}

// Does nothing without a selected line; otherwise it sets the type and rebuilds so the icons and
// the tree follow.
void TfrmDriver::setLineType(int type) {
    if (selectedPort_ == 0) return;
    if (driver::TzLine* line = app_.model().findLine(selectedPort_)) line->SetLineType(type);
    rebuildLines();
}

void TfrmDriver::blink(const QString& text) {
    blink_->setText(text);
    blinkTimer_.start(1000);
}

void TfrmDriver::rebuildLines() {
    filling_ = true;
    // The revision is stored first so that the refreshLines call below sees no change and does not
    // rebuild again.
    revision_ = app_.model().revision();
    lineList_->clear();
    QListWidgetItem* current = nullptr;
    for (const auto& line : app_.model().lines()) {
        auto* item = new QListWidgetItem(QStringLiteral("COM%1").arg(line->Port()), lineList_);
        item->setData(Qt::UserRole, line->Port());
        // The items are only made checkable here; their check state and icon come from
        // refreshLines.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        if (line->Port() == selectedPort_) current = item;
    }
    if (current != nullptr) lineList_->setCurrentItem(current);
    filling_ = false;
    refreshLines();
    // The previously selected port has gone, so the selection is dropped and fillTree empties the
    // tree.
    if (current == nullptr) selectedPort_ = 0;
    fillTree();
}

void TfrmDriver::refreshLines() {
    if (app_.shutDown()) return;
    if (app_.model().revision() != revision_) {
        rebuildLines();
        return;
    }
    // Check states are set under filling_ so that itemChanged does not send them back to the app
    // as user toggles.
    filling_ = true;
    for (int i = 0; i < lineList_->count(); ++i) {
        QListWidgetItem* item = lineList_->item(i);
        const driver::TzLine* line = app_.model().findLine(item->data(Qt::UserRole).toInt());
        if (line == nullptr) continue;
        item->setCheckState(line->Enabled ? Qt::Checked : Qt::Unchecked);
        const bool badge = line->LineType() == driver::kLineTeral || line->LineType() == driver::kLineModbus;
        // Only the two line types that carry devices get a device-count badge; -1 is passed for
        // every other type.
        item->setIcon(lineIcon(line->LineType(), line->Enabled, badge ? static_cast<int>(line->DeviceList.size()) : -1));
    }
    filling_ = false;
}

void TfrmDriver::lineItemChanged(QListWidgetItem* item) {
    if (filling_ || item == nullptr) return;
    guarded([&] {
        const int port = item->data(Qt::UserRole).toInt();
        // The app decides the outcome; refreshLines then shows the Enabled state the line actually
        // ended with.
        app_.setLineChecked(port, item->checkState() == Qt::Checked);
        refreshLines();
    });
}

void TfrmDriver::selectLine(int port) {
    selectedPort_ = port;
    if (!filling_) {
        // The row is moved only when it is not current already, so a call that comes from the
        // list's own signal changes nothing there; the move runs under filling_ so that signal
        // does not call back in.
        for (int i = 0; i < lineList_->count(); ++i)
            if (lineList_->item(i)->data(Qt::UserRole).toInt() == port && lineList_->currentRow() != i) {
                filling_ = true;
                lineList_->setCurrentRow(i);
                filling_ = false;
            }
    }
    fillTree();
}

void TfrmDriver::fillTree() {
    tree_->clear();
    deviceLog_->clear();
    const driver::TzLine* line = selectedPort_ != 0 ? app_.model().findLine(selectedPort_) : nullptr;
    if (line == nullptr) return;
    for (const auto& d : line->DeviceList) {
        auto* node = new QTreeWidgetItem(tree_);
        node->setText(0, q(driver::deviceNodeText(*d, line->LineType(), modelNames_)));
        // Each node keeps its device address in UserRole; refreshStatus finds the matching device
        // by that address.
        node->setData(0, Qt::UserRole, d->Address);
        node->setIcon(0, statusIcon(static_cast<int>(d->Status)));
    }
}

void TfrmDriver::refreshStatus() {
    if (app_.shutDown()) return;
    int clients = 0;
    for (const auto& c : app_.users().clients())
        if (!c->IsRemoved) ++clients;
    // Removed clients are not counted, and a count of zero shows no text.
    btnUserList_->setText(clients > 0 ? QString::number(clients) : QString());
    btnUserList_->setChecked(userList_->isVisible());
    // A revision change rebuilds the whole list and tree, even while the window is hidden.
    if (app_.model().revision() != revision_) {
        rebuildLines();
        return;
    }
    // Past this point only the tree is updated, and only while the window is visible.
    if (!isVisible()) return;
    const driver::TzLine* line = selectedPort_ != 0 ? app_.model().findLine(selectedPort_) : nullptr;
    if (line == nullptr) {
        if (tree_->topLevelItemCount() > 0) tree_->clear();
        return;
    }
    // Nodes are matched to devices by address, and only their icon and text are replaced, which
    // keeps the tree's current selection.
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = tree_->topLevelItem(i);
        for (const auto& d : line->DeviceList)
            if (d->Address == node->data(0, Qt::UserRole).toInt()) {
                node->setIcon(0, statusIcon(static_cast<int>(d->Status)));
                node->setText(0, q(driver::deviceNodeText(*d, line->LineType(), modelNames_)));
                break;
            }
    }
}

}  // namespace driver_gui
