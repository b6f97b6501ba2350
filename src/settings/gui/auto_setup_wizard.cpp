/*
 * A modal dialog that leads the user through pages to pick a converter set-up and then builds the
 * matching TBaseReturnable result. The pages sit in a QStackedWidget in creation order, and
 * currentPage() casts the stack index to Page, so the two orders must match. next() and back()
 * route between pages by the list and radio choices; showPage() enables Apply only on the three
 * final pages. apply() turns the final page's fields into a typed result and accepts the dialog.
 * run() resets the fields, executes the dialog and hands the result out, leaving a fresh plain
 * base in its place. The ping check runs a PingWindow through a replaceable runner and copies the
 * measured maximum into the virtual page's box.
 */
#include "settings/gui/auto_setup_wizard.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <optional>

#include "platform/icmp_ping.h"
#include "settings/gui/ipv4_edit.h"
#include "settings/gui/number_validator.h"
#include "settings/gui/ping_window.h"
#include "gui/prompts.h"
#include "settings/rs_setting.h"

namespace settings_gui {

namespace {

// The quoted converter name is shared by several labels.
const QString kQ5100Ethernet = QStringLiteral("\"Q5100-Ethernet\"");

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// A box that takes digits only (any other key is dropped as typed).
QLineEdit* digitsBox(const QString& name, int maxLength, QWidget* parent) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setMaxLength(maxLength);
    // The box owns its validator; the pattern allows an empty text, which maxPingOf then treats as
    // the default.
    box->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), box));
    return box;
}

// A maximum-ping box's number; 30 when it is empty or no number the driver
// could take (the time-outs made from it are signed 32-bit values).
std::uint32_t maxPingOf(const QLineEdit& box) {
    bool ok = false;
    const qulonglong value = box.text().toULongLong(&ok);
    // toULongLong fails on empty or overflowing text; a number above kMaxNumber such as 5000000000
    // also falls back to 30.
    if (!ok || box.text().isEmpty() || value > settings::kMaxNumber) return settings::kDefaultMaxPingTime;
    return static_cast<std::uint32_t>(value);
}

QPushButton* navigationButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Auto-default is off so that Enter in a box does not click one of these buttons as the
    // dialog's default.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

AutoSetupWizard::AutoSetupWizard(gui::IPrompts& prompts, platform::IPinger& pinger, QWidget* parent)
    : QDialog(parent), prompts_(prompts), FReturnContainer_(std::make_unique<settings::TBaseReturnable>()) {
    setObjectName(QStringLiteral("Tfrm_AutoMaster"));
    setWindowTitle(QStringLiteral("Мастер настройки СОМ-порта"));
    // The ping window is a child of the dialog and is freed with it; by default it runs modally,
    // and setPingWindowRunner can swap how it is run.
    pinger_ = new PingWindow(pinger, this);
    pingRunner_ = [](PingWindow& window) { window.exec(); };

    // Header.
    auto* header = new QFrame(this);
    header->setFrameShape(QFrame::StyledPanel);
    auto* title = new QLabel(QStringLiteral("Мастер автоматической настройки"), header);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->addWidget(title);
    headerLayout->addWidget(wrappedLabel(
        QStringLiteral("Данный мастер позволит Вам задать настройки для СОМ-соединения в режиме "
                       "автоматического расчета значений"),
        header));

    pages_ = new QStackedWidget(this);
    // Each page is appended to the stack, so its index is its creation order, which must follow
    // the Page enum.
    auto page = [this](const char* name) {
        auto* widget = new QWidget(pages_);
        widget->setObjectName(QString::fromLatin1(name));
        pages_->addWidget(widget);
        return widget;
    };

    // tsWelcome
    {
        QWidget* w = page("tsWelcome");
        auto* layout = new QVBoxLayout(w);
        auto* welcome = wrappedLabel(
            QStringLiteral("Добро пожаловать в Мастер автоматической настройки параметров!"), w);
        welcome->setFont(bold);
        layout->addWidget(welcome);
        auto* attention = new QLabel(QStringLiteral("ВНИМАНИЕ!"), w);
        attention->setFont(bold);
        layout->addWidget(attention);
        layout->addWidget(wrappedLabel(
            QStringLiteral("Вам необходимо заполнить лишь некоторые значения, все остальные "
                           "парамтетры будут установленны мастером настройки автоматически!"),
            w));
        layout->addStretch(1);
    }
    // tsTypeChose
    {
        QWidget* w = page("tsTypeChose");
        auto* layout = new QVBoxLayout(w);
        layout->addWidget(new QLabel(QStringLiteral("Выберите тип используемого преобразователя:"), w));
        lstConverterType_ = new QListWidget(w);
        lstConverterType_->setObjectName(QStringLiteral("lstConverterType"));
        lstConverterType_->addItem(QStringLiteral("Q5100-Ethernet "));
        lstConverterType_->addItem(QStringLiteral("Q5100-РПИ"));
        // next() relies on this order: row 0 leads to the Ethernet pages and row 1 to the repeater
        // page.
        lstConverterType_->setCurrentRow(0);
        layout->addWidget(lstConverterType_);
    }
    // tsEthernet
    {
        QWidget* w = page("tsEthernet");
        auto* layout = new QVBoxLayout(w);
        layout->addWidget(new QLabel(QStringLiteral("Выберите структуру программы:"), w));
        rbVirtual_ = new QRadioButton(QStringLiteral("Виртуальный COM-порт на базе ") + kQ5100Ethernet, w);
        rbVirtual_->setObjectName(QStringLiteral("rbVirtual"));
        rbPhysical_ = new QRadioButton(
            QStringLiteral("Физическое подключение ") + kQ5100Ethernet + QStringLiteral(" к ПК по RS-232 или RS-485"), w);
        rbPhysical_->setObjectName(QStringLiteral("rbPhysical"));
        rbVirtual_->setChecked(true);
        auto* group = new QButtonGroup(w);
        // The group makes the two buttons exclusive; with one checked from the start, exactly one
        // stays checked.
        group->addButton(rbVirtual_, 0);
        group->addButton(rbPhysical_, 1);
        layout->addWidget(rbVirtual_);
        layout->addWidget(rbPhysical_);
        layout->addStretch(1);
    }
    // tsEthernet_Virtual
    {
        QWidget* w = page("tsEthernet_Virtual");
        auto* layout = new QVBoxLayout(w);
        auto* protocolRow = new QHBoxLayout;
        protocolRow->addWidget(new QLabel(QStringLiteral("Протокол:"), w));
        cbProtocol_ = new QComboBox(w);
        cbProtocol_->setObjectName(QStringLiteral("cbProtocol"));
        cbProtocol_->addItem(QStringLiteral("Teral"));
        cbProtocol_->addItem(QStringLiteral("Teral Про"));
        // apply() maps index 1 to Teral PRO and any other index to Teral.
        cbProtocol_->setCurrentIndex(0);
        protocolRow->addWidget(cbProtocol_);
        protocolRow->addStretch(1);
        layout->addLayout(protocolRow);

        auto* pingRow = new QHBoxLayout;
        pingRow->addWidget(wrappedLabel(
            QStringLiteral("Максимальное время ping до указанных ") + kQ5100Ethernet + QStringLiteral(" (мс.)"), w), 1);
        // Up to 10 digits; maxPingOf rejects values beyond kMaxNumber. The physical box below
        // allows only 5.
        edVirtMaxPing_ = digitsBox(QStringLiteral("edVirtMaxPing"), 10, w);
        edVirtMaxPing_->setMaximumWidth(100);
        pingRow->addWidget(edVirtMaxPing_);
        layout->addLayout(pingRow);

        auto* group = new QGroupBox(QStringLiteral("Управление списком адресов"), w);
        auto* groupLayout = new QVBoxLayout(group);
        groupLayout->addWidget(wrappedLabel(
            QStringLiteral("Добавьте IP-адреса и сетевые порты удалённых преобразователей, которые будут "
                           "привязаны к выбранному виртуальному СОМ-порту."),
            group));
        auto* addressRow = new QHBoxLayout;
        addressRow->addWidget(new QLabel(QStringLiteral("IP-адрес"), group));
        edIp_ = new Ipv4Edit(group);
        edIp_->setObjectName(QStringLiteral("edQ5100Ip"));
        edIp_->setText(QStringLiteral("0.0.0.0"));
        addressRow->addWidget(edIp_);
        addressRow->addWidget(new QLabel(QStringLiteral("Порт"), group));
        edPort_ = new QLineEdit(group);
        edPort_->setObjectName(QStringLiteral("edQ5100Port"));
        edPort_->setMaxLength(5);
        // Ports outside kMinPort..kMaxPort cannot be typed; addAddress checks the joined address
        // again.
        edPort_->setValidator(new RangeValidator(kMinPort, kMaxPort, false, edPort_));
        edPort_->setMaximumWidth(70);
        addressRow->addWidget(edPort_);
        groupLayout->addLayout(addressRow);
        lst_Ips_ = new QListWidget(group);
        lst_Ips_->setObjectName(QStringLiteral("lst_Ips"));
        groupLayout->addWidget(lst_Ips_);
        auto* listButtons = new QHBoxLayout;
        auto* add = navigationButton(QStringLiteral("Добавить"), QStringLiteral("btnAddIp"), group);
        auto* remove = navigationButton(QStringLiteral("Удалить выбранный"), QStringLiteral("btnDeleteIp"), group);
        listButtons->addWidget(add);
        listButtons->addWidget(remove);
        listButtons->addStretch(1);
        groupLayout->addLayout(listButtons);
        layout->addWidget(group, 1);
        connect(add, &QPushButton::clicked, this, [this] { addAddress(); });
        connect(remove, &QPushButton::clicked, this, [this] { deleteAddress(); });

        auto* check = navigationButton(QStringLiteral("Проверка"), QStringLiteral("btnCheckPing"), w);
        connect(check, &QPushButton::clicked, this, [this] { checkPing(); });
        auto* checkRow = new QHBoxLayout;
        checkRow->addStretch(1);
        checkRow->addWidget(check);
        layout->addLayout(checkRow);
    }
    // tsEthernet_Physical
    {
        QWidget* w = page("tsEthernet_Physical");
        auto* layout = new QVBoxLayout(w);
        auto* pingRow = new QHBoxLayout;
        pingRow->addWidget(wrappedLabel(
            QStringLiteral("Максимальное время ping до ") + kQ5100Ethernet + QStringLiteral(" (мс)"), w), 1);
        edPhysMaxPing_ = digitsBox(QStringLiteral("edPhysMaxPing"), 5, w);
        edPhysMaxPing_->setMaximumWidth(100);
        pingRow->addWidget(edPhysMaxPing_);
        layout->addLayout(pingRow);

        auto* countRow = new QHBoxLayout;
        countRow->addWidget(wrappedLabel(
            QStringLiteral("Количесвто удалённых по локальной сети преобразователей ") + kQ5100Ethernet, w), 1);
        seRemoteCount_ = new QSpinBox(w);
        seRemoteCount_->setObjectName(QStringLiteral("seRemoteCount"));
        // The range matches the clamp in the settings code, so a value from this box is never
        // changed by that clamp.
        seRemoteCount_->setRange(settings::kMinRemoteQ5100, settings::kMaxRemoteQ5100);
        seRemoteCount_->setValue(settings::kMinRemoteQ5100);
        countRow->addWidget(seRemoteCount_);
        layout->addLayout(countRow);

        auto* group = new QGroupBox(QStringLiteral("Режим работы"), w);
        auto* groupLayout = new QVBoxLayout(group);
        rbTransparent_ = new QRadioButton(QStringLiteral("Прозрачный"), group);
        rbTransparent_->setObjectName(QStringLiteral("rbTransparent"));
        rbEventsSave_ = new QRadioButton(QStringLiteral("С сохранением событий"), group);
        rbEventsSave_->setObjectName(QStringLiteral("rbEventsSave"));
        rbTransparent_->setChecked(true);
        groupLayout->addWidget(rbTransparent_);
        groupLayout->addWidget(rbEventsSave_);
        layout->addWidget(group);
        layout->addStretch(1);
    }
    // tsRPI
    {
        QWidget* w = page("tsRPI");
        auto* layout = new QVBoxLayout(w);
        auto* countRow = new QHBoxLayout;
        countRow->addWidget(new QLabel(QStringLiteral("Количество точек ретрансляции"), w));
        seRetranslatorPoints_ = new QSpinBox(w);
        seRetranslatorPoints_->setObjectName(QStringLiteral("seRetranslatorPoints"));
        // 0..kMaxRetranslatorPoints, the same range applyRpi clamps to.
        seRetranslatorPoints_->setRange(0, settings::kMaxRetranslatorPoints);
        countRow->addWidget(seRetranslatorPoints_);
        countRow->addStretch(1);
        layout->addLayout(countRow);
        // The text states the same rule as applyRpi: 100*(P+1) is 100*P+100, so for example 2
        // points gives 300.
        auto* explanation = wrappedLabel(
            QStringLiteral("При нажатии кнопки ") + QStringLiteral("\"Применить\"") +
                QStringLiteral(" будут изменены текущий выбранный и ") + QStringLiteral("\"Общие RS\"") +
                QStringLiteral(" порты.\r\nБудут применены следующие настройки:\r\n- Пауза между командами и "
                               "запросами = 30\r\n- Таймаут ожидания запроса = 100 * ([Количество точек "
                               "ретрансляции] + 1)"),
            w);
        explanation->setObjectName(QStringLiteral("lblRpiExplanation"));
        layout->addWidget(explanation);
        layout->addStretch(1);
    }

    btnBack_ = navigationButton(QStringLiteral("Назад"), QStringLiteral("btnBack"), this);
    btnNext_ = navigationButton(QStringLiteral("Далее"), QStringLiteral("btnNext"), this);
    btnApply_ = navigationButton(QStringLiteral("Применить"), QStringLiteral("btnApply"), this);
    btnCancel_ = navigationButton(QStringLiteral("Отмена"), QStringLiteral("btnCancel"), this);
    connect(btnBack_, &QPushButton::clicked, this, [this] { back(); });
    connect(btnNext_, &QPushButton::clicked, this, [this] { next(); });
    connect(btnApply_, &QPushButton::clicked, this, [this] { apply(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { reject(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnBack_);
    buttons->addWidget(btnNext_);
    buttons->addWidget(btnApply_);
    buttons->addWidget(btnCancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addWidget(pages_, 1);
    layout->addLayout(buttons);

    // Fixed size: the pages are laid out for this size.
    setFixedSize(560, 460);
    // Sets the initial field values and the welcome page with its button states.
    prepareShow();
}

AutoSetupWizard::~AutoSetupWizard() = default;

void AutoSetupWizard::setPingWindowRunner(std::function<void(PingWindow&)> runner) {
    pingRunner_ = std::move(runner);
}

void AutoSetupWizard::prepareShow() {
    // Only these fields are reset; the converter type, structure, protocol, remote count and work
    // mode keep their previous choices between runs.
    const QString defaultPing = QString::number(settings::kDefaultMaxPingTime);
    edVirtMaxPing_->setText(defaultPing);
    edPhysMaxPing_->setText(defaultPing);
    seRetranslatorPoints_->setValue(0);
    FQ5100Ethernet_MaxPing_ = settings::kDefaultMaxPingTime;
    lst_Ips_->clear();
    showPage(tsWelcome);
}

std::unique_ptr<settings::TBaseReturnable> AutoSetupWizard::run() {
    prepareShow();
    // Cancel or closing the window returns nullptr and leaves the container as it was.
    if (exec() != QDialog::Accepted) return nullptr;
    return takeResult();
}

AutoSetupWizard::Page AutoSetupWizard::currentPage() const {
    // Valid only while the stack order matches the Page enum.
    return static_cast<Page>(pages_->currentIndex());
}

std::unique_ptr<settings::TBaseReturnable> AutoSetupWizard::takeResult() {
    // Ownership passes to the caller; a second take without a new apply() returns the plain base,
    // which applyAutoSetupResult refuses.
    auto result = std::move(FReturnContainer_);
    FReturnContainer_ = std::make_unique<settings::TBaseReturnable>();
    return result;
}

void AutoSetupWizard::showPage(Page page) {
    pages_->setCurrentIndex(page);
    // Final pages are the ones apply() knows how to turn into a result; Next is off there and
    // Apply is on.
    const bool final = page == tsEthernet_Virtual || page == tsEthernet_Physical || page == tsRPI;
    btnBack_->setEnabled(page != tsWelcome);
    btnNext_->setEnabled(!final);
    btnApply_->setEnabled(final);
}

void AutoSetupWizard::next() {
    switch (currentPage()) {
    case tsWelcome:
        showPage(tsTypeChose);
        return;
    case tsTypeChose:
        if (lstConverterType_->currentRow() == 0) {
            showPage(tsEthernet);
            return;
        }
        if (lstConverterType_->currentRow() == 1) {
            showPage(tsRPI);
            return;
        }
        // No selected row (currentRow -1) falls through to the welcome page.
        break;
    case tsEthernet:
        if (rbVirtual_->isChecked()) {
            showPage(tsEthernet_Virtual);
            return;
        }
        if (rbPhysical_->isChecked()) {
            showPage(tsEthernet_Physical);
            return;
        }
        break;
    default:
        break;
    }
    // Every other case, including the final pages where Next is disabled, goes back to the welcome
    // page.
    showPage(tsWelcome);
}

void AutoSetupWizard::back() {
    switch (currentPage()) {
    case tsTypeChose:
        showPage(tsWelcome);
        return;
    case tsRPI:
    case tsEthernet:
        showPage(tsTypeChose);
        return;
    case tsEthernet_Virtual:
    case tsEthernet_Physical:
        showPage(tsEthernet);
        return;
    // Covers tsWelcome, where Back is disabled anyway.
    default:
        showPage(tsWelcome);
        return;
    }
}

void AutoSetupWizard::apply() {
    switch (currentPage()) {
    case tsEthernet_Virtual: {
        auto result = std::make_unique<settings::TQ5100_EthrntVirt>();
        result->FMaxPingTime = maxPingOf(*edVirtMaxPing_);
        // Entries are copied in list order; each one passed isIpv4AndPort when it was added.
        for (int i = 0; i < lst_Ips_->count(); ++i) result->FIPList.push_back(lst_Ips_->item(i)->text().toStdString());
        result->FProtocolType = cbProtocol_->currentIndex() == 1 ? settings::TQ5100_ProtocolType::ptTeralPRO
                                                                 : settings::TQ5100_ProtocolType::ptTeral;
        FReturnContainer_ = std::move(result);
        break;
    }
    case tsEthernet_Physical: {
        auto result = std::make_unique<settings::TQ5100_EthrntPhys>();
        result->FMaxPingTime = maxPingOf(*edPhysMaxPing_);
        result->FWorkMode = rbEventsSave_->isChecked() ? settings::TQ5100WorkMode::WorkMode_EventsSave
                                                       : settings::TQ5100WorkMode::WorkMode_Transparent;
        // The spin box range already keeps this within 1..10.
        result->FCountOfRemoteQ5100 = seRemoteCount_->value();
        FReturnContainer_ = std::move(result);
        break;
    }
    case tsRPI: {
        auto result = std::make_unique<settings::TQ5100_RPI>();
        result->FCountRetranslatorPoints = seRetranslatorPoints_->value();
        FReturnContainer_ = std::move(result);
        break;
    }
    default:
        return;  // the button is disabled elsewhere
    }
    // Ends exec() with Accepted, so run() takes the result just stored.
    accept();
}

void AutoSetupWizard::addAddress() {
    // An empty port adds nothing.
    if (edPort_->text().isEmpty()) return;
    const QString entry = edIp_->text() + QLatin1Char(':') + edPort_->text();
    // The records take only addresses the driver can connect to, so a port
    // outside 1..65535 is not listed.
    if (!settings::isIpv4AndPort(entry.toStdString())) return;
    // An exact duplicate is not added a second time.
    if (!lst_Ips_->findItems(entry, Qt::MatchExactly).isEmpty()) return;
    lst_Ips_->addItem(entry);
}

void AutoSetupWizard::deleteAddress() {
    const auto selected = lst_Ips_->selectedItems();
    // selectedItems() returned a copy, so removing items does not disturb the loop; row() is
    // looked up anew each time because rows shift after a removal.
    for (QListWidgetItem* item : selected) {
        // takeItem() hands the item over; the list no longer frees it.
        const std::unique_ptr<QListWidgetItem> removed(lst_Ips_->takeItem(lst_Ips_->row(item)));
    }
}

void AutoSetupWizard::checkPing() {
    // With no addresses there is nothing to ping, so only a message is shown.
    if (lst_Ips_->count() == 0) {
        prompts_.information(windowTitle(), QStringLiteral("Список IP для проверки пуст! Заполните адреса."));
        return;
    }
    QStringList entries;
    for (int i = 0; i < lst_Ips_->count(); ++i) entries.push_back(lst_Ips_->item(i)->text());
    pinger_->SetIpList(entries);
    // The default runner blocks in exec() until the ping window closes, so the maximum read next
    // is the one just measured.
    pingRunner_(*pinger_);
    FQ5100Ethernet_MaxPing_ = pinger_->FmaxPingtime();
    // Only the virtual page's box is updated, since the physical page has no address list;
    // maxPingOf checks the number again on apply.
    edVirtMaxPing_->setText(QString::number(FQ5100Ethernet_MaxPing_));
}

std::unique_ptr<settings::TBaseReturnable> runAutoSetupWizard(QWidget* parent, gui::IPrompts& prompts,
                                                              platform::IPinger& pinger) {
    // The wizard lives on the stack and is destroyed on return; the caller owns the result.
    AutoSetupWizard wizard(prompts, pinger, parent);
    return wizard.run();
}

}  // namespace settings_gui
