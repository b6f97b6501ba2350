// The auto-setup wizard driven through its buttons without a display: the
// page order forward and back, which buttons each page enables, what
// "Применить" hands back from each final page, what a new showing resets,
// and the address list and number boxes of the pages.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <functional>
#include <vector>

#include "gui_test_support.h"
#include "platform/icmp_ping.h"
#include "settings/gui/auto_setup_wizard.h"
#include "settings/gui/ipv4_edit.h"
#include "settings/gui/ping_window.h"
#include "gui/prompts.h"

namespace {

using settings_gui::AutoSetupWizard;
using settings_gui_test::q;
using Page = AutoSetupWizard::Page;

// Indexed directly by a Page value at the check below, so this array must list the names in the
// same order as the Page enum's values.
const QString kPageNames[] = {q("tsWelcome"),          q("tsTypeChose"),          q("tsEthernet"),
                              q("tsEthernet_Virtual"), q("tsEthernet_Physical"), q("tsRPI")};

// Nothing here pings: a ping would be a fault of the test.
class NoPinger : public platform::IPinger {
public:
    // ADD_FAILURE marks the test failed but lets it run on, so a stray ping shows up as a failure
    // rather than a crash; the empty reply is never meant to be used.
    platform::PingReply ping(const platform::Ipv4Address&, std::chrono::milliseconds) override {
        ADD_FAILURE() << "unexpected ping";
        return {};
    }
};

class WizardTest : public ::testing::Test {
public:  // the step table's lambdas use these
    // findChild searches all descendants by object name, so widgets on pages not on screen can be
    // reached too; a missing one is reported with its name and the null pointer is still returned.
    template <typename T>
    T* child(const char* name) {
        auto* widget = wizard.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    void click(const char* name) { child<QPushButton>(name)->click(); }
    bool enabled(const char* name) { return child<QPushButton>(name)->isEnabled(); }
    // Types as the keyboard would, one key event per character.
    void type(const char* box, const QString& text) {
        auto* edit = child<QLineEdit>(box);
        for (const QChar c : text) {
            // Key code 0 with the character as event text: only the text matters for insertion,
            // and sendEvent delivers it at once without an event loop.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
        }
    }

    // Declared before the wizard, which takes both by reference: members are built in declaration
    // order and destroyed in reverse, so these outlive it.
    gui::ScriptedPrompts prompts;
    NoPinger pinger;
    AutoSetupWizard wizard{prompts, pinger};
};

// Each step acts, then the page reached and the enabled state of all four buttons are checked; the
// steps share one wizard, so each starts where the last one left off.
TEST_F(WizardTest, PagesFollowTheChoicesForwardAndBack) {
    struct Step {
        const char* what;
        std::function<void(WizardTest&)> act;
        Page page;
    };
    const std::vector<Step> steps = {
        {"shown", [](WizardTest& t) { t.wizard.prepareShow(); }, Page::tsWelcome},
        {"back on the first page stays", [](WizardTest& t) { t.wizard.findChild<QPushButton*>("btnBack")->click(); },
         Page::tsWelcome},
        {"next", [](WizardTest& t) { t.click("btnNext"); }, Page::tsTypeChose},
        {"Ethernet converter",
         [](WizardTest& t) {
             // Row 0 is the Ethernet converter and row 1 the repeater, as the item texts in
             // PagesShowTheirTexts confirm.
             t.child<QListWidget>("lstConverterType")->setCurrentRow(0);
             t.click("btnNext");
         },
         Page::tsEthernet},
        {"virtual port",
         [](WizardTest& t) {
             t.child<QRadioButton>("rbVirtual")->setChecked(true);
             t.click("btnNext");
         },
         Page::tsEthernet_Virtual},
        {"back from virtual", [](WizardTest& t) { t.click("btnBack"); }, Page::tsEthernet},
        {"wired converter",
         [](WizardTest& t) {
             t.child<QRadioButton>("rbPhysical")->setChecked(true);
             t.click("btnNext");
         },
         Page::tsEthernet_Physical},
        {"back from wired", [](WizardTest& t) { t.click("btnBack"); }, Page::tsEthernet},
        {"back from Ethernet", [](WizardTest& t) { t.click("btnBack"); }, Page::tsTypeChose},
        {"radio converter",
         [](WizardTest& t) {
             t.child<QListWidget>("lstConverterType")->setCurrentRow(1);
             t.click("btnNext");
         },
         Page::tsRPI},
        {"back from repeater page", [](WizardTest& t) { t.click("btnBack"); }, Page::tsTypeChose},
        {"no converter chosen goes back to the start",
         [](WizardTest& t) {
             // Row -1 clears the selection, and Next with no converter chosen returns to the first
             // page rather than staying put.
             t.child<QListWidget>("lstConverterType")->setCurrentRow(-1);
             t.click("btnNext");
         },
         Page::tsWelcome},
        {"next again", [](WizardTest& t) { t.click("btnNext"); }, Page::tsTypeChose},
        {"back to the start", [](WizardTest& t) { t.click("btnBack"); }, Page::tsWelcome},
    };
    struct Buttons {
        bool back, next, apply;
    };
    // Welcome offers only Next, the two choice pages offer Back and Next, and every final page
    // (virtual, wired, repeater) offers Back and Apply; Cancel is expected enabled on all.
    const auto expectedButtons = [](Page page) -> Buttons {
        switch (page) {
        case Page::tsWelcome:
            return {false, true, false};
        case Page::tsTypeChose:
        case Page::tsEthernet:
            return {true, true, false};
        default:
            return {true, false, true};
        }
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(*this);
        // ASSERT ends the loop on the first wrong page, since later steps would start from the
        // wrong state and report noise.
        ASSERT_EQ(wizard.currentPage(), step.page);
        // The page on screen is the one of that name.
        EXPECT_EQ(wizard.findChild<QStackedWidget*>()->currentWidget()->objectName(), kPageNames[step.page]);
        const Buttons b = expectedButtons(step.page);
        EXPECT_EQ(enabled("btnBack"), b.back);
        EXPECT_EQ(enabled("btnNext"), b.next);
        EXPECT_EQ(enabled("btnApply"), b.apply);
        EXPECT_TRUE(enabled("btnCancel"));
    }
}

TEST_F(WizardTest, ApplyHandsBackTheResultOfThePageShown) {
    // Repeater page: the count cannot pass 4.
    wizard.prepareShow();
    click("btnNext");
    child<QListWidget>("lstConverterType")->setCurrentRow(1);
    click("btnNext");
    // QSpinBox::setValue clamps to the box's range, so 7 becomes the maximum of 4 checked below.
    child<QSpinBox>("seRetranslatorPoints")->setValue(7);
    click("btnApply");
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    {
        // takeResult hands over ownership of the result; afterwards the wizard's container is back
        // to the base return type, as the check after this block shows.
        const auto result = wizard.takeResult();
        const auto* rpi = dynamic_cast<const settings::TQ5100_RPI*>(result.get());
        ASSERT_NE(rpi, nullptr);
        EXPECT_EQ(rpi->FReturnType, settings::TReturnTypes::rtQ5100_RPI);
        EXPECT_EQ(rpi->FCountRetranslatorPoints, 4);
    }
    EXPECT_EQ(wizard.FReturnContainer().FReturnType, settings::TReturnTypes::rtBase);

    // Wired converters: 20 ms, two remote converters, saving events.
    wizard.prepareShow();
    click("btnNext");
    child<QListWidget>("lstConverterType")->setCurrentRow(0);
    click("btnNext");
    child<QRadioButton>("rbPhysical")->setChecked(true);
    click("btnNext");
    auto* ping = child<QLineEdit>("edPhysMaxPing");
    EXPECT_EQ(ping->text(), q("30"));
    // maxLength 5 caps the wired page's ping box at five digits, while the virtual page's allows
    // 10.
    EXPECT_EQ(ping->maxLength(), 5);
    ping->clear();
    type("edPhysMaxPing", q("2x0"));
    EXPECT_EQ(ping->text(), q("20"));
    auto* remote = child<QSpinBox>("seRemoteCount");
    EXPECT_EQ(remote->value(), 1);
    // The remote count is clamped to 1..10: 0 reads back as 1 and 11 as 10.
    remote->setValue(0);
    EXPECT_EQ(remote->value(), 1);
    remote->setValue(11);
    EXPECT_EQ(remote->value(), 10);
    remote->setValue(2);
    child<QRadioButton>("rbEventsSave")->setChecked(true);
    click("btnApply");
    {
        const auto result = wizard.takeResult();
        const auto* phys = dynamic_cast<const settings::TQ5100_EthrntPhys*>(result.get());
        ASSERT_NE(phys, nullptr);
        EXPECT_EQ(phys->FReturnType, settings::TReturnTypes::rtQ5100_Physical);
        EXPECT_EQ(phys->FMaxPingTime, 20u);
        EXPECT_EQ(phys->FCountOfRemoteQ5100, 2);
        EXPECT_EQ(phys->FWorkMode, settings::TQ5100WorkMode::WorkMode_EventsSave);
    }

    // Emulated converters: Teral Pro, an emptied ping box gives 30, the
    // addresses in list order.
    wizard.prepareShow();
    // No converter row is chosen here: the earlier choice survives prepareShow, so the second Next
    // still lands on the Ethernet page, which the ASSERT confirms.
    click("btnNext");
    click("btnNext");
    child<QRadioButton>("rbVirtual")->setChecked(true);
    click("btnNext");
    ASSERT_EQ(wizard.currentPage(), Page::tsEthernet_Virtual);
    // Index 1 of the protocol box maps to ptTeralPRO.
    child<QComboBox>("cbProtocol")->setCurrentIndex(1);
    // An emptied ping box is read as the default 30 at Apply time.
    child<QLineEdit>("edVirtMaxPing")->clear();
    // One address with two ports gives two entries; the expected list keeps the order of adding,
    // 4002 before 4001.
    child<settings_gui::Ipv4Edit>("edQ5100Ip")->setText(q("127.0.0.9"));
    child<QLineEdit>("edQ5100Port")->setText(q("4002"));
    click("btnAddIp");
    child<QLineEdit>("edQ5100Port")->setText(q("4001"));
    click("btnAddIp");
    click("btnApply");
    {
        const auto result = wizard.takeResult();
        const auto* virt = dynamic_cast<const settings::TQ5100_EthrntVirt*>(result.get());
        ASSERT_NE(virt, nullptr);
        EXPECT_EQ(virt->FReturnType, settings::TReturnTypes::rtQ5100_Virtual);
        EXPECT_EQ(virt->FMaxPingTime, 30u);
        EXPECT_EQ(virt->FProtocolType, settings::TQ5100_ProtocolType::ptTeralPRO);
        EXPECT_EQ(virt->FIPList, (std::vector<std::string>{"127.0.0.9:4002", "127.0.0.9:4001"}));
    }
}

TEST_F(WizardTest, MaximumPingBoxBeyondWhatTheDriverReadsGivesThirty) {
    wizard.prepareShow();
    click("btnNext");
    click("btnNext");
    child<QRadioButton>("rbVirtual")->setChecked(true);
    click("btnNext");
    // Ten digits fit the virtual box's maxLength of 10, so the text reaches Apply intact and the
    // out-of-range number falls back to 30.
    child<QLineEdit>("edVirtMaxPing")->setText(q("3000000000"));
    click("btnApply");
    const auto result = wizard.takeResult();
    EXPECT_EQ(dynamic_cast<const settings::TQ5100_Ethernet&>(*result).FMaxPingTime, 30u);
}

// Widgets on pages not on screen are changed directly, without navigating, so a single prepareShow
// is seen to reset the ping boxes, repeater count and address list while keeping the radio and
// protocol choices.
TEST_F(WizardTest, ANewShowingResetsPingCountAndListButKeepsTheChoices) {
    wizard.prepareShow();
    click("btnNext");
    click("btnNext");
    child<QRadioButton>("rbPhysical")->setChecked(true);
    child<QComboBox>("cbProtocol")->setCurrentIndex(1);
    child<QLineEdit>("edVirtMaxPing")->setText(q("77"));
    child<QLineEdit>("edPhysMaxPing")->setText(q("88"));
    child<QSpinBox>("seRetranslatorPoints")->setValue(3);
    // Added straight to the list widget, bypassing btnAddIp, so the reset is checked against any
    // entry however it got there.
    child<QListWidget>("lst_Ips")->addItem(q("127.0.0.1:1"));

    wizard.prepareShow();
    EXPECT_EQ(wizard.currentPage(), Page::tsWelcome);
    EXPECT_EQ(child<QLineEdit>("edVirtMaxPing")->text(), q("30"));
    EXPECT_EQ(child<QLineEdit>("edPhysMaxPing")->text(), q("30"));
    EXPECT_EQ(child<QSpinBox>("seRetranslatorPoints")->value(), 0);
    EXPECT_EQ(child<QListWidget>("lst_Ips")->count(), 0);
    // The stored maximum ping is reset along with the boxes, not only their text.
    EXPECT_EQ(wizard.FQ5100Ethernet_MaxPing(), 30u);
    EXPECT_TRUE(child<QRadioButton>("rbPhysical")->isChecked());
    EXPECT_EQ(child<QComboBox>("cbProtocol")->currentIndex(), 1);
}

TEST_F(WizardTest, AddressListAddsOnceAndRemovesTheSelectedEntry) {
    wizard.prepareShow();
    auto* ip = child<settings_gui::Ipv4Edit>("edQ5100Ip");
    auto* port = child<QLineEdit>("edQ5100Port");
    auto* list = child<QListWidget>("lst_Ips");
    // After prepareShow the address box shows all zeros.
    EXPECT_EQ(ip->text(), q("0.0.0.0"));

    ip->setText(q("127.0.0.10"));
    // An empty port box blocks adding, whatever the address.
    click("btnAddIp");  // no port: nothing
    EXPECT_EQ(list->count(), 0);
    // Typed key by key, so the letter is dropped and "4001" remains.
    type("edQ5100Port", q("40a01"));
    EXPECT_EQ(port->text(), q("4001"));
    click("btnAddIp");
    // Adding an identical entry is ignored: three clicks over two addresses leave two entries.
    click("btnAddIp");  // the same entry again
    ip->setText(q("127.0.0.11"));
    click("btnAddIp");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), q("127.0.0.10:4001"));
    EXPECT_EQ(list->item(1)->text(), q("127.0.0.11:4001"));

    // A port the driver cannot connect to is not listed.
    port->setText(q("0"));
    click("btnAddIp");
    // 70000 exceeds the 16-bit port maximum of 65535, and 0 is refused as well, so both clicks
    // leave the list at two.
    port->setText(q("70000"));
    click("btnAddIp");
    EXPECT_EQ(list->count(), 2);

    list->clearSelection();
    // btnDeleteIp removes only the selected entry; with none selected it is a no-op.
    click("btnDeleteIp");  // nothing selected: nothing removed
    EXPECT_EQ(list->count(), 2);
    list->item(0)->setSelected(true);
    click("btnDeleteIp");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), q("127.0.0.11:4001"));
}

TEST_F(WizardTest, CheckWithAnEmptyListOnlySaysSo) {
    bool ran = false;
    // The runner replaces opening the ping window, so nothing modal appears; ran stays false only
    // if the check never reaches the window.
    wizard.setPingWindowRunner([&](settings_gui::PingWindow&) { ran = true; });
    wizard.prepareShow();
    click("btnCheckPing");
    EXPECT_FALSE(ran);
    // ScriptedPrompts records each prompt shown; exactly one must appear and no ping is attempted,
    // since the pinger would flag it.
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.lastText(), q("Список IP для проверки пуст! Заполните адреса."));
}

TEST_F(WizardTest, PagesShowTheirTexts) {
    // Gathers the text of every QLabel under the named page widget, so a text is found wherever it
    // sits in that page's layout.
    const auto labels = [&](const char* page) {
        QStringList texts;
        for (const auto* label : child<QWidget>(page)->findChildren<QLabel*>()) texts << label->text();
        return texts;
    };
    EXPECT_TRUE(labels("tsWelcome").contains(q("Добро пожаловать в Мастер автоматической настройки параметров!")));
    EXPECT_TRUE(labels("tsEthernet_Virtual")
                    .contains(q("Максимальное время ping до указанных \"Q5100-Ethernet\" (мс.)")));
    EXPECT_TRUE(labels("tsEthernet_Physical").contains(q("Максимальное время ping до \"Q5100-Ethernet\" (мс)")));
    EXPECT_TRUE(labels("tsEthernet_Physical")
                    .contains(q("Количесвто удалённых по локальной сети преобразователей \"Q5100-Ethernet\"")));
    EXPECT_TRUE(labels("tsRPI").contains(
        q("При нажатии кнопки \"Применить\" будут изменены текущий выбранный и \"Общие RS\" порты.\r\nБудут "
          "применены следующие настройки:\r\n- Пауза между командами и запросами = 30\r\n- Таймаут ожидания "
          "запроса = 100 * ([Количество точек ретрансляции] + 1)")));
    EXPECT_EQ(child<QRadioButton>("rbVirtual")->text(), q("Виртуальный COM-порт на базе \"Q5100-Ethernet\""));
    EXPECT_EQ(child<QRadioButton>("rbPhysical")->text(),
              q("Физическое подключение \"Q5100-Ethernet\" к ПК по RS-232 или RS-485"));
    EXPECT_EQ(child<QListWidget>("lstConverterType")->item(0)->text(), q("Q5100-Ethernet "));
    EXPECT_EQ(child<QListWidget>("lstConverterType")->item(1)->text(), q("Q5100-РПИ"));
    EXPECT_EQ(child<QLineEdit>("edVirtMaxPing")->maxLength(), 10);
    EXPECT_EQ(wizard.windowTitle(), q("Мастер настройки СОМ-порта"));
}

TEST_F(WizardTest, RunReturnsNothingOnCancelAndTheResultOnApply) {
    // The zero-delay timer fires only once run's event loop is spinning, so the click lands while
    // the wizard is showing; Cancel makes run return null.
    QTimer::singleShot(0, &wizard, [this] { click("btnCancel"); });
    EXPECT_EQ(wizard.run(), nullptr);

    // The script starts with Next from the first page, so this expects run to start from the
    // welcome page again after the cancelled run.
    QTimer::singleShot(0, &wizard, [this] {
        click("btnNext");
        child<QListWidget>("lstConverterType")->setCurrentRow(1);
        click("btnNext");
        child<QSpinBox>("seRetranslatorPoints")->setValue(2);
        click("btnApply");
    });
    const auto result = wizard.run();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(dynamic_cast<const settings::TQ5100_RPI&>(*result).FCountRetranslatorPoints, 2);
}

}  // namespace
