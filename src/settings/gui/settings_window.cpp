/*
 * The main settings window: a sorted list of record names, the current record's values in a grid,
 * its Ethernet address list, a row of buttons and menus, all acting on the records kept by
 * editor_. showCurrent copies the current record into the widgets, and takeWindowValues copies
 * them back and marks the record changed. showing_ keeps the widgets' own change signals from
 * writing back while showCurrent fills them, and refilling_ keeps list rebuilds from selecting
 * records. After model calls, reportMessages turns the editor's collected messages into one error
 * prompt. Modal dialogs go through runDialog so a runner can replace exec, and the first real
 * showing sets up the options and may show the welcome message.
 */
#include "settings/gui/settings_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCollator>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gui/file_dialogs.h"
#include "settings/gui/ip_edit_dialog.h"
#include "settings/gui/ipv4_edit.h"
#include "settings/gui/number_validator.h"
#include "settings/gui/options_dialog.h"
#include "gui/prompts.h"
#include "settings/gui/welcome_dialog.h"

#ifndef TERAL_VERSION_MAJOR
// Without version numbers from the build, the About text shows 0 for every version part.
#define TERAL_VERSION_MAJOR 0
#define TERAL_VERSION_MINOR 0
#define TERAL_VERSION_PATCH 0
#define TERAL_VERSION_TWEAK 0
#endif

namespace settings_gui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }

// Item order is the index order showCurrent and takeWindowValues map to record values, e.g. work
// type index 1 is kWorkTypeEthernet.
const QString kWorkTypeItems[] = {QStringLiteral("COM порт ПК"), QStringLiteral("Q5100 - Ethernet ")};
const QString kLoopItems[] = {QStringLiteral("Teral"), QStringLiteral("Teral ПРО")};
const QString kPiItems[] = {QStringLiteral("Q5100 со сквозным обменом (END_TO_END)"),
                            QStringLiteral("Стандартный ПИ (STANDARTPI)")};

const char* const kJsonFilter = "Settings JSON (*.json)";

// The build date from the compiler's "Mmm dd yyyy".
void buildDate(int& day, int& month, int& year) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* date = __DATE__;
    month = 0;
    // Matches the first three characters against the month names; month stays 0 when none matches.
    for (int i = 0; i < 12; ++i) {
        if (std::strncmp(date, months[i], 3) == 0) month = i + 1;
    }
    // Day starts at offset 4 and year at offset 7; atoi skips the leading space used for one-digit
    // days.
    day = std::atoi(date + 4);
    year = std::atoi(date + 7);
}

}  // namespace

QString settingsWindowTitle() { return QStringLiteral("Settings - программа настройки RS"); }

Tfrm_Settings::Tfrm_Settings(platform::SettingsStore& store, gui::IPrompts& prompts, gui::IFileDialogs& files,
                             QWidget* parent)
    : QMainWindow(parent),
      store_(store),
      prompts_(prompts),
      files_(files),
      editor_(store),
      configWorker_(store) {
    setObjectName(QStringLiteral("Tfrm_Settings"));
    setWindowTitle(settingsWindowTitle());
    // The help file is looked for next to the executable; buildMenus shows actHelp_ only when it
    // was found, so this must come first.
    const QString help = QCoreApplication::applicationDirPath() + QStringLiteral("/Settings.chm");
    if (QFileInfo::exists(help)) helpFile_ = help;
    buildWindow();
    buildMenus();
    // One options dialog, a child of this window, reused by every openOptions.
    options_ = new TOptionsDialog(store_, prompts_, this);

    edIp_->clear();
    edPort_->clear();
    // Load, then show any load messages, then fill the list, which selects and shows the first
    // record.
    editor_.LoadDataFromRegistry();
    reportMessages();
    refillList();
}

Tfrm_Settings::~Tfrm_Settings() = default;

// Number box named "ed" plus the value name, e.g. edETHWAITTIME, accepting 0 to kMaxBoxNumber.
QLineEdit* Tfrm_Settings::makeNumberBox(const char* valueName, int maxLength) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("ed") + qs(valueName));
    edit->setMaxLength(maxLength);
    edit->setValidator(new RangeValidator(0, kMaxBoxNumber, true, edit));
    // Every accepted key is an edit; the value is taken when the box is left.
    connect(edit, &QLineEdit::textEdited, this, [this] { markChanged(); });
    connect(edit, &QLineEdit::editingFinished, this, [this] {
        // Leaving the box takes every widget into the record, except while showCurrent is filling
        // them.
        if (!showing_) takeWindowValues();
    });
    return edit;
}

void Tfrm_Settings::buildWindow() {
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* outer = new QVBoxLayout(central);
    auto* row = new QHBoxLayout;
    outer->addLayout(row, 1);

    lstSettings_ = new QListWidget(central);
    lstSettings_->setObjectName(QStringLiteral("lstSettings"));
    lstSettings_->setMaximumWidth(170);
    lstSettings_->setContextMenuPolicy(Qt::ActionsContextMenu);
    row->addWidget(lstSettings_);
    connect(lstSettings_, &QListWidget::currentRowChanged, this, [this](int r) {
        // Ignored while the list is rebuilt and for row -1, when no row is current.
        if (refilling_ || r < 0) return;
        selectRecord(lstSettings_->item(r)->text());
    });

    grpSetting_ = new QGroupBox(central);
    grpSetting_->setObjectName(QStringLiteral("grpSetting"));
    auto* grid = new QGridLayout(grpSetting_);
    row->addWidget(grpSetting_, 1);
    int line = 0;
    // Adds a caption label bound to the widget on the next grid line; a hidden widget hides its
    // label too.
    const auto addRow = [&](const char* caption, QWidget* w) {
        auto* label = new QLabel(qs(caption), grpSetting_);
        label->setBuddy(w);
        grid->addWidget(label, line, 0);
        grid->addWidget(w, line, 1);
        if (w->isHidden()) label->hide();
        ++line;
    };
    // Each number field becomes a box and each other field a combo chosen by its name.
    for (const auto& field : settings::valueFields()) {
        const std::string_view name = field.name;
        if (field.number != nullptr) {
            if (name == "ETHWAITTIME") continue;  // in the address group
            auto* edit = makeNumberBox(field.name, 10);
            // numbers_ pairs the record member with its box; showCurrent and takeWindowValues loop
            // over it, so the hidden TailInUS box still carries its value both ways.
            numbers_.push_back({field.number, edit});
            if (name == "TailInUS") {
                // Calibration of the line driver: kept, never shown.
                edit->hide();
                // Owned by the group but placed in no layout.
                edit->setParent(grpSetting_);
                continue;
            }
            addRow(field.caption, edit);
        } else {
            auto* combo = new QComboBox(grpSetting_);
            if (name == "LOOPINTERFACE") {
                combo->setObjectName(QStringLiteral("cbLoopInterface"));
                for (const auto& t : kLoopItems) combo->addItem(t);
                cbLoopInterface_ = combo;
            } else if (name == "PI") {
                combo->setObjectName(QStringLiteral("cbPI"));
                for (const auto& t : kPiItems) combo->addItem(t);
                cbPI_ = combo;
            } else {
                // Any other non-number field gets the work type items.
                combo->setObjectName(QStringLiteral("cbWorkType"));
                for (const auto& t : kWorkTypeItems) combo->addItem(t);
                cbWorkType_ = combo;
            }
            // A combo change is taken into the record at once, unless showCurrent made it.
            connect(combo, &QComboBox::currentIndexChanged, this, [this] {
                if (!showing_) takeWindowValues();
            });
            addRow(field.caption, combo);
        }
    }
    chkSmartPI_ = new QCheckBox(QStringLiteral("[Smart PI] - Не управлять приёмопередатчиком"),
                                grpSetting_);
    chkSmartPI_->setObjectName(QStringLiteral("chkSmartPI"));
    // toggled also fires for setChecked in showCurrent, hence the showing_ check.
    connect(chkSmartPI_, &QCheckBox::toggled, this, [this] {
        if (!showing_) takeWindowValues();
    });
    grid->addWidget(chkSmartPI_, line, 0, 1, 2);
    // The empty row after the check box takes the spare height, keeping the rows at the top.
    grid->setRowStretch(line + 1, 1);

    auto* grpAddresses = new QGroupBox(QStringLiteral("Управление списком адресов Q5100 - Ethernet"), central);
    grpAddresses->setObjectName(QStringLiteral("grpAddresses"));
    auto* addr = new QGridLayout(grpAddresses);
    row->addWidget(grpAddresses);
    // Made with 8 characters, not 10, and placed in the address group instead of the value grid.
    auto* ethWait = makeNumberBox("ETHWAITTIME", 8);
    for (const auto& field : settings::valueFields()) {
        if (std::string_view(field.name) == "ETHWAITTIME") {
            // Bound to its field only if the field list has ETHWAITTIME; the box is placed either
            // way.
            numbers_.push_back({field.number, ethWait});
            auto* label = new QLabel(qs(field.caption), grpAddresses);
            label->setWordWrap(true);
            label->setBuddy(ethWait);
            addr->addWidget(label, 0, 0, 1, 2);
        }
    }
    addr->addWidget(ethWait, 1, 0, 1, 2);
    edIp_ = new Ipv4Edit(grpAddresses);
    edIp_->setObjectName(QStringLiteral("edIp"));
    addr->addWidget(new QLabel(QStringLiteral("IP"), grpAddresses), 2, 0);
    addr->addWidget(edIp_, 2, 1);
    edPort_ = new QLineEdit(grpAddresses);
    edPort_->setObjectName(QStringLiteral("edPort"));
    edPort_->setMaxLength(7);
    edPort_->setValidator(new RangeValidator(kMinPort, kMaxPort, false, edPort_));
    addr->addWidget(new QLabel(QStringLiteral("Порт"), grpAddresses), 3, 0);
    addr->addWidget(edPort_, 3, 1);
    auto* btnAddIp = new QPushButton(QStringLiteral("Добавить IP:Port"), grpAddresses);
    btnAddIp->setObjectName(QStringLiteral("btnAddIp"));
    connect(btnAddIp, &QPushButton::clicked, this, [this] { addAddress(); });
    addr->addWidget(btnAddIp, 4, 0, 1, 2);
    lstIps_ = new QListWidget(grpAddresses);
    lstIps_->setObjectName(QStringLiteral("lstIps"));
    // Deleting works on the check marks set in showAddresses, not on this selection.
    lstIps_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstIps_->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* actEditIp = new QAction(QStringLiteral("Редактировать IP/Порт"), lstIps_);
    actEditIp->setObjectName(QStringLiteral("actEditIp"));
    // currentRow is -1 with no current item; editAddress ignores rows out of range.
    connect(actEditIp, &QAction::triggered, this, [this] { editAddress(lstIps_->currentRow()); });
    lstIps_->addAction(actEditIp);
    connect(lstIps_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { editAddress(lstIps_->row(item)); });
    addr->addWidget(lstIps_, 5, 0, 1, 2);
    auto* btnDeleteIps = new QPushButton(QStringLiteral("Удалить выбранные IP:Port"), grpAddresses);
    btnDeleteIps->setObjectName(QStringLiteral("btnDeleteIps"));
    btnDeleteIps->setToolTip(QStringLiteral("Удалить адреса, отмеченные галочками."));
    connect(btnDeleteIps, &QPushButton::clicked, this, [this] { deleteCheckedAddresses(); });
    addr->addWidget(btnDeleteIps, 6, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    outer->addLayout(buttons);
    const auto place = [&](QPushButton* b) {
        buttons->addWidget(b);
        return b;
    };
    place(addButton(QStringLiteral("По Умолчанию"),
                    QStringLiteral("Установить значения выбранной настройки по умолчанию."),
                    "btnDefault", &Tfrm_Settings::setToDefault));
    place(addButton(QStringLiteral("Записать в реестр"),
                    QStringLiteral("Записать все параметры текущей настройки в реестр."), "btnWrite",
                    &Tfrm_Settings::writeCurrent));
    btnUndo_ = place(addButton(
        QStringLiteral("Вернуть исходные"),
        QStringLiteral("Откатить изменения в выбранной настройке на момент запуска программы."),
        "btnUndo", &Tfrm_Settings::undoCurrent));
    btnGetFromReg_ = place(addButton(
        QStringLiteral("Заполнить из реестра"),
        QStringLiteral("Получить (принудительно) значения параметров текущей настройки из реестра."),
        "btnGetFromReg", &Tfrm_Settings::readCurrentFromStore));
    btnDeleteCurrent_ = place(addButton(
        QStringLiteral("Удалить настройку"),
        QStringLiteral("Удалить выбранную настройку ('Общие RS' удалить невозможно)"),
        "btnDeleteCurrent", &Tfrm_Settings::deleteCurrent));
    btnSaveAll_ = place(addButton(QStringLiteral("Сохранить всё"),
                                  QStringLiteral("Записывает все произведенные изменения настроек в реестр."),
                                  "btnSaveAll", &Tfrm_Settings::saveAll));
    buttons->addStretch(1);
    // After the stretch, so the wizard button sits at the right end.
    place(addButton(QStringLiteral("Мастер автоматической настройки"),
                    QStringLiteral("Открыть мастер автонастройки."), "btnWizard",
                    &Tfrm_Settings::runWizard));

    // Hidden until the options say otherwise.
    applyButtonVisibility();
}

QPushButton* Tfrm_Settings::addButton(const QString& caption, const QString& hint,
                                      const char* objectName, void (Tfrm_Settings::*action)()) {
    auto* b = new QPushButton(caption, centralWidget());
    b->setObjectName(QString::fromLatin1(objectName));
    b->setToolTip(hint);
    // Calls the given member function on this window when clicked; the caller places the button.
    connect(b, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
    return b;
}

void Tfrm_Settings::buildMenus() {
    const auto act = [this](QMenu* menu, const QString& caption, const char* objectName,
                            void (Tfrm_Settings::*action)()) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(objectName));
        connect(a, &QAction::triggered, this, [this, action] { (this->*action)(); });
        return a;
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("Файл"));
    file->setObjectName(QStringLiteral("menuFile"));
    act(file, QStringLiteral("Сохранить в файл..."), "actExport", &Tfrm_Settings::exportToFile);
    act(file, QStringLiteral("Открыть файл..."), "actImport", &Tfrm_Settings::importFromFile);
    file->addSeparator();
    act(file, QStringLiteral("Настройки программы"), "actOptions", &Tfrm_Settings::openOptions);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("Правка"));
    edit->setObjectName(QStringLiteral("menuEdit"));
    act(edit, QStringLiteral("По умолчанию"), "actDefault", &Tfrm_Settings::setToDefault);
    act(edit, QStringLiteral("Вернуть исходные"), "actUndo", &Tfrm_Settings::undoCurrent);
    act(edit, QStringLiteral("Считать из реестра"), "actGetFromReg",
        &Tfrm_Settings::readCurrentFromStore);
    act(edit, QStringLiteral("Записать в реестр"), "actWrite", &Tfrm_Settings::writeCurrent);
    act(edit, QStringLiteral("Удалить из реестра"), "actDelete", &Tfrm_Settings::deleteCurrent);
    edit->addSeparator();
    act(edit, QStringLiteral("Сохранить всё"), "actSaveAll", &Tfrm_Settings::saveAll);
    act(edit, QStringLiteral("Мастер настройки"), "actWizard", &Tfrm_Settings::runWizard);

    QMenu* ports = menuBar()->addMenu(QStringLiteral("COM Порты"));
    ports->setObjectName(QStringLiteral("menuPorts"));
    act(ports, QStringLiteral("Добавить новый СОМ"), "actAddPort", &Tfrm_Settings::addComPort);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Справка"));
    help->setObjectName(QStringLiteral("menuHelp"));
    act(help, QStringLiteral("О программе"), "actAbout", &Tfrm_Settings::showAbout);
    actHelp_ = help->addAction(QStringLiteral("Вызов справки"));
    actHelp_->setObjectName(QStringLiteral("actHelp"));
    // Hidden when the constructor found no help file.
    actHelp_->setVisible(!helpFile_.isEmpty());
    connect(actHelp_, &QAction::triggered, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(helpFile_)); });

    // The record list's own menu.
    const auto listAct = [this](const QString& caption, const char* objectName,
                                void (Tfrm_Settings::*action)()) {
        auto* a = new QAction(caption, lstSettings_);
        a->setObjectName(QString::fromLatin1(objectName));
        connect(a, &QAction::triggered, this, [this, action] { (this->*action)(); });
        lstSettings_->addAction(a);
    };
    listAct(QStringLiteral("Добавить"), "actListAdd", &Tfrm_Settings::addComPort);
    listAct(QStringLiteral("Удалить"), "actListDelete", &Tfrm_Settings::deleteCurrent);
    auto* sep = new QAction(lstSettings_);
    sep->setSeparator(true);
    lstSettings_->addAction(sep);
    listAct(QStringLiteral("Сохранить всё"), "actListSaveAll", &Tfrm_Settings::saveAll);
}

QString Tfrm_Settings::currentName() const { return qs(editor_.currentName()); }

QStringList Tfrm_Settings::listedNames() const {
    QStringList out;
    // Names in the order the list shows them, i.e. sorted.
    for (int i = 0; i < lstSettings_->count(); ++i) out << lstSettings_->item(i)->text();
    return out;
}

void Tfrm_Settings::reportMessages() {
    if (editor_.messages().empty()) return;
    QStringList lines;
    for (const auto& m : editor_.messages()) lines << qs(m);
    // Messages are cleared once taken, so each is reported only once, all in one error prompt.
    editor_.clearMessages();
    prompts_.error(settingsWindowTitle(), lines.join(QLatin1Char('\n')));
}

bool Tfrm_Settings::runDialog(QDialog& dialog) {
    // With a runner set the dialog is not executed here; the runner's answer counts as accepted or
    // rejected.
    if (dialogRunner_) return dialogRunner_(dialog);
    return dialog.exec() == QDialog::Accepted;
}

void Tfrm_Settings::refillList() {
    QStringList names;
    for (const auto& n : editor_.names()) names << qs(n);
    // As the user's language sorts them, letter case aside.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Collation without numeric ordering, so a name ending in 10 sorts before one ending in 2.
    std::sort(names.begin(), names.end(),
              [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    // refilling_ stops the row signals from selecting records while items are cleared and added.
    refilling_ = true;
    lstSettings_->clear();
    lstSettings_->addItems(names);
    refilling_ = false;
    if (names.isEmpty()) {
        // With no records, showCurrent finds none and empties the value widgets.
        showCurrent();
        return;
    }
    lstSettings_->setCurrentRow(0);  // selects and shows it
    // The row signal normally selects it; this covers a model current name that still differs
    // afterwards.
    if (currentName() != names.front()) selectRecord(names.front());
}

void Tfrm_Settings::selectRecord(const QString& name) {
    // A name the editor refuses leaves the selection and widgets unchanged.
    if (!editor_.setCurrent(name.toStdString())) return;
    const auto items = lstSettings_->findItems(name, Qt::MatchExactly);
    if (!items.isEmpty() && lstSettings_->currentItem() != items.front()) {
        // Matches the list to the model without the row signal calling back here.
        refilling_ = true;
        lstSettings_->setCurrentItem(items.front());
        refilling_ = false;
    }
    showCurrent();
}

void Tfrm_Settings::showAddresses(const std::vector<std::string>& addresses) {
    lstIps_->clear();
    for (const auto& a : addresses) {
        auto* item = new QListWidgetItem(qs(a), lstIps_);
        // Each address can be checked; the marks choose what deleteCheckedAddresses removes.
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

std::vector<std::string> Tfrm_Settings::listedAddresses() const {
    std::vector<std::string> out;
    for (int i = 0; i < lstIps_->count(); ++i) out.push_back(lstIps_->item(i)->text().toStdString());
    return out;
}

void Tfrm_Settings::showCurrent() {
    const settings::TRSSetting* record = editor_.find(editor_.currentName());
    // showing_ stays set while the widgets are filled, so their change signals neither mark the
    // record nor take values.
    showing_ = true;
    if (record == nullptr) {
        grpSetting_->setTitle(QString());
        for (auto& n : numbers_) n.edit->clear();
        lstIps_->clear();
        showing_ = false;
        return;
    }
    const auto& v = record->values;
    // A value outside the known ones leaves the combo at its previous index.
    if (v.FWorkType == settings::kWorkTypeComPort) cbWorkType_->setCurrentIndex(0);
    else if (v.FWorkType == settings::kWorkTypeEthernet) cbWorkType_->setCurrentIndex(1);
    // Both kPiEndToEnd and the literal END_TO_END select the first PI item.
    if (v.FPI == settings::kPiEndToEnd || v.FPI == "END_TO_END") cbPI_->setCurrentIndex(0);
    else if (v.FPI == settings::kPiStandart) cbPI_->setCurrentIndex(1);
    if (v.FLOOPINTERFACE == settings::kLoopStandart) cbLoopInterface_->setCurrentIndex(0);
    else if (v.FLOOPINTERFACE == settings::kLoopPku) cbLoopInterface_->setCurrentIndex(1);
    grpSetting_->setTitle(qs(record->Name));
    // Each box gets its record member through the member pointer kept in numbers_.
    for (auto& n : numbers_) n.edit->setText(QString::number(v.*n.field));
    chkSmartPI_->setChecked(v.FSmartPI);
    showAddresses(record->FIPList);
    showing_ = false;
}

void Tfrm_Settings::markChanged() {
    if (showing_) return;
    // Only the flag is set here; the values are taken when the box is left.
    if (auto* record = editor_.find(editor_.currentName())) record->FChanged = true;
}

void Tfrm_Settings::takeWindowValues() {
    settings::TRSSetting* record = editor_.GetCurentSetting();
    if (record == nullptr) {
        // With no current record only the editor's messages are shown.
        reportMessages();
        return;
    }
    record->FChanged = true;
    auto& v = record->values;
    // A text boxNumber cannot read stores 0.
    for (auto& n : numbers_) v.*n.field = boxNumber(n.edit->text()).value_or(0);
    // An index of -1 (no item) leaves the record's value as it was.
    switch (cbWorkType_->currentIndex()) {
        case 0: v.FWorkType = settings::kWorkTypeComPort; break;
        case 1: v.FWorkType = settings::kWorkTypeEthernet; break;
        default: break;
    }
    switch (cbPI_->currentIndex()) {
        case 0: v.FPI = settings::kPiEndToEnd; break;
        case 1: v.FPI = settings::kPiStandart; break;
        default: break;
    }
    switch (cbLoopInterface_->currentIndex()) {
        case 0: v.FLOOPINTERFACE = settings::kLoopStandart; break;
        case 1: v.FLOOPINTERFACE = settings::kLoopPku; break;
        default: break;
    }
    v.FSmartPI = chkSmartPI_->isChecked();
    // The record's address list is replaced by the list as shown, including edits and deletions.
    record->FIPList = listedAddresses();
}

void Tfrm_Settings::setToDefault() {
    settings::TRSSetting* record = editor_.GetCurentSetting();
    reportMessages();
    if (record == nullptr) return;
    record->SetToDefault();
    // Marked changed so saving or closing treats the defaults as an edit.
    record->FChanged = true;
    showCurrent();
}

void Tfrm_Settings::writeCurrent() {
    if (editor_.GetCurentSetting() == nullptr) {
        reportMessages();
        return;
    }
    // Widget values are taken first, so what is written matches the window.
    takeWindowValues();
    editor_.WriteCurrentToReg();
    reportMessages();
    // Redrawn so the window shows the record as the editor now holds it.
    showCurrent();
}

void Tfrm_Settings::undoCurrent() {
    editor_.UndoCurrent();
    reportMessages();
    showCurrent();
}

void Tfrm_Settings::readCurrentFromStore() {
    editor_.UpdateCurrentFromReg();
    reportMessages();
    showCurrent();
}

void Tfrm_Settings::deleteCurrent() {
    if (prompts_.question(settingsWindowTitle(),
                          QStringLiteral("Удалить выбранную настройку из реестра? Данное действие "
                                         "необратимо!")) != gui::Answer::Yes)
        return;
    // The refusal for the general record comes back as the model's message.
    editor_.DeleteCurrent();
    reportMessages();
    // The list is rebuilt, so a removed record disappears and the first remaining one is shown.
    refillList();
}

void Tfrm_Settings::saveAll() {
    // Widgets are taken only with a current record, since takeWindowValues would otherwise just
    // report messages.
    if (editor_.find(editor_.currentName()) != nullptr) takeWindowValues();
    editor_.ReWriteAllListOfSettings();
    reportMessages();
    showCurrent();
}

void Tfrm_Settings::addComPort() {
    const QString title = QStringLiteral("Новый СОМ-порт");
    // Asks until the input ends it: cancel stops, and an empty entry or a number the editor
    // refuses asks again. Other text that is not a number warns and stops. For example, a refused
    // 5 shows the editor's messages, warns and asks again.
    for (;;) {
        const auto text = prompts_.textInput(title, QStringLiteral("Введите номер нвоого СОМ-порта"));
        if (!text) {
            prompts_.information(title, QStringLiteral("Добавление новго СОМ-порта отменено."));
            return;
        }
        bool ok = false;
        const int n = text->toInt(&ok);
        if (!ok) {
            prompts_.warning(title, QStringLiteral("Неверный номер СОМ-порта! Повторите Ввод!"));
            if (text->isEmpty()) continue;
            return;
        }
        if (!editor_.AddNewCOMPort(n)) {
            reportMessages();
            prompts_.warning(title, QStringLiteral("Некорректный ввод номера порта! Повторите ввод!"));
            continue;
        }
        reportMessages();
        refillList();
        prompts_.information(title, QStringLiteral("Новый СОМ-порт добавлен!"));
        return;
    }
}

void Tfrm_Settings::exportToFile() {
    const auto path = files_.saveFileName(QStringLiteral("Сохранить в файл"),
                                          QStringLiteral("Settings.json"), qs(kJsonFilter));
    if (!path) return;
    // Widgets are taken only when the current record is marked changed.
    if (auto* record = editor_.find(editor_.currentName()); record != nullptr && record->FChanged)
        takeWindowValues();
    editor_.SaveToFileJSON(path->toStdString());
    reportMessages();
}

void Tfrm_Settings::importFromFile() {
    const auto path = files_.openFileName(QStringLiteral("Открыть файл"), qs(kJsonFilter));
    if (path) {
        editor_.LoadFromFileJSON(path->toStdString());
        reportMessages();
    }
    // The list is rebuilt even when no file was chosen.
    refillList();
}

void Tfrm_Settings::runWizard() {
    // Without a wizard runner the command does nothing.
    if (!wizardRunner_) return;
    // Pending edits go into the record before the wizard runs.
    if (auto* record = editor_.find(editor_.currentName()); record != nullptr && record->FChanged)
        takeWindowValues();
    const auto result = wizardRunner_(this);
    if (!result) return;
    // An empty string means the result was applied; any other text is shown as an error.
    const std::string error = settings::applyAutoSetupResult(*result, editor_);
    if (!error.empty()) prompts_.error(settingsWindowTitle(), qs(error));
    reportMessages();
    showCurrent();
}

void Tfrm_Settings::openOptions() {
    options_->loadOptions();
    // The dialog's answer is not used: each click was already written, so the config is read back
    // from the store either way.
    runDialog(*options_);
    config_ = configWorker_.getProgConfig();
    applyButtonVisibility();
}

void Tfrm_Settings::applyButtonVisibility() {
    // Only these four buttons follow the options; the welcome choice is used in onFirstShow.
    btnUndo_->setVisible(config_.btnVisUndoChanges);
    btnGetFromReg_->setVisible(config_.btnVisGetFromRegistry);
    btnDeleteCurrent_->setVisible(config_.btnVisDeleteCurrent);
    btnSaveAll_->setVisible(config_.btnVisSaveAllSetings);
}

void Tfrm_Settings::showAbout() {
    int day = 0;
    int month = 0;
    int year = 0;
    buildDate(day, month, year);
    const QString text =
        QStringLiteral("Settings\n\n"
                       "Настройка таймаутов для работы по протоколам Teral и Teral Про,\r\n"
                       "а также эмуляция работы по Ethernet.\n\n") +
        QStringLiteral("Версия %1.%2 (выпуск %3, постройка %4)")
            .arg(TERAL_VERSION_MAJOR)
            .arg(TERAL_VERSION_MINOR)
            .arg(TERAL_VERSION_PATCH)
            .arg(TERAL_VERSION_TWEAK) +
        QLatin1Char('\n') + QStringLiteral("Дата сборки %1.%2.%3").arg(day).arg(month).arg(year);
    prompts_.information(QStringLiteral("О программе"), text);
}

void Tfrm_Settings::addAddress() {
    // An empty port box does nothing, with no warning.
    if (edPort_->text().isEmpty()) return;
    settings::TRSSetting* record = editor_.GetCurentSetting();
    if (record == nullptr) {
        reportMessages();
        return;
    }
    // boxNumber reads the port with kMaxPort as the limit; no number or one below kMinPort gets
    // the warning.
    const auto port = boxNumber(edPort_->text(), kMaxPort);
    if (!port || *port < kMinPort) {
        prompts_.warning(settingsWindowTitle(), QStringLiteral("Укажите номер порта!"));
        return;
    }
    // Keep what is typed in the other boxes before the list is redrawn.
    takeWindowValues();
    // The port is already within kMinPort..kMaxPort; the IP text is passed as shown in the box.
    record->AddIPAndPort(edIp_->text().toStdString(), *port);
    showAddresses(record->FIPList);
    // Taken again so the record's address list equals the list just redrawn.
    takeWindowValues();
}

void Tfrm_Settings::deleteCheckedAddresses() {
    settings::TRSSetting* record = editor_.GetCurentSetting();
    if (record == nullptr) {
        reportMessages();
        return;
    }
    // Goes backwards so removing an item does not shift the rows still to check; the unique_ptr
    // deletes each taken item.
    for (int i = lstIps_->count() - 1; i >= 0; --i) {
        if (lstIps_->item(i)->checkState() == Qt::Checked)
            std::unique_ptr<QListWidgetItem>(lstIps_->takeItem(i));
    }
    // The record is updated and marked changed only if something was removed.
    if (listedAddresses() != record->FIPList) takeWindowValues();
}

void Tfrm_Settings::editAddress(int row) {
    if (row < 0 || row >= lstIps_->count()) return;
    settings::TRSSetting* record = editor_.GetCurentSetting();
    if (record == nullptr) {
        reportMessages();
        return;
    }
    TIpEditDialog dialog(prompts_, this);
    dialog.setEntry(lstIps_->item(row)->text());
    // A rejected dialog leaves the entry unchanged.
    if (!runDialog(dialog)) return;
    // The edited text replaces the row, then the whole window is taken into the record.
    lstIps_->item(row)->setText(dialog.entry());
    takeWindowValues();
}

void Tfrm_Settings::onFirstShow() {
    // Set first so that a later showEvent does not schedule this again.
    firstShowDone_ = true;
    // A failed Init is reported, but the options are still read, each missing one getting its
    // default.
    if (!configWorker_.Init())
        prompts_.error(settingsWindowTitle(),
                       QStringLiteral("Ошибка реестра: ") + qs(configWorker_.lastError()));
    config_ = configWorker_.getProgConfig();
    applyButtonVisibility();
    if (!config_.shwWelcomeMessage) return;
    TWelcomeDialog welcome(this);
    runDialog(welcome);
    // The option is written only when the user changed the welcome choice.
    if (welcome.showNextTime() != config_.shwWelcomeMessage) {
        configWorker_.writeOption(kOptShowWelcome, welcome.showNextTime());
        config_.shwWelcomeMessage = welcome.showNextTime();
    }
    // Raised and activated again once the welcome dialog is gone.
    raise();
    activateWindow();
}

void Tfrm_Settings::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show that the window system did not send on its own starts the first-show
    // work.
    if (firstShowDone_ || event->spontaneous()) return;
    firstShowDone_ = true;
    // After the window is on screen, so the welcome message stands over it.
    QTimer::singleShot(0, this, [this] { onFirstShow(); });
}

void Tfrm_Settings::closeEvent(QCloseEvent* event) {
    // Pending widget values are taken first, so IsWasAnyChanges sees them.
    if (auto* record = editor_.find(editor_.currentName()); record != nullptr && record->FChanged)
        takeWindowValues();
    if (!editor_.IsWasAnyChanges()) {
        event->accept();
        return;
    }
    // Yes writes every record, No closes without writing, and Cancel keeps the window open.
    switch (prompts_.question(settingsWindowTitle(),
                              QStringLiteral("Сохранить произведённые изменения в реестр?"), true)) {
        case gui::Answer::Yes:
            if (!editor_.ReWriteAllListOfSettings()) {
                // Nothing was written: closing now would lose the edits.
                reportMessages();
                event->ignore();
                return;
            }
            event->accept();
            return;
        case gui::Answer::No:
            event->accept();
            return;
        case gui::Answer::Cancel:
            event->ignore();
            return;
    }
}

}  // namespace settings_gui
