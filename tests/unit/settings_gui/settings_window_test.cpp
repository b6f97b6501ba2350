// The main window of teral-settings against a real store in a temporary
// folder, with scripted message boxes and file choosers. Typing goes
// through the boxes' validators as a user's keys would.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "gui_test_support.h"
#include "platform/settings_store.h"
#include "settings/auto_setup.h"
#include "gui/file_dialogs.h"
#include "settings/gui/ip_edit_dialog.h"
#include "settings/gui/ipv4_edit.h"
#include "settings/gui/options_dialog.h"
#include "gui/prompts.h"
#include "settings/gui/settings_window.h"
#include "settings/gui/welcome_dialog.h"

namespace {

using gui::Answer;
using gui::ScriptedPrompts;
using settings_gui::Tfrm_Settings;
using settings_gui_test::q;

// Root key of every record: each record is the subkey named after it, such as kBase followed by a
// backslash and PORT2, and the program's own options sit under Prog_Settings.
const std::string kBase = "SOFTWARE\\PEXAM\\TERAL\\RS";

// tmp is declared first, so it outlives the store and the window and its folder is removed last;
// each test gets its own folder and store file.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override { store = std::make_unique<platform::SettingsStore>(tmp.storeFile()); }

    // The runner calls whatever dialogs holds when a dialog opens, so a test may set it after
    // open(); with none set, every dialog counts as cancelled. A second open() builds the new
    // window before the old one is destroyed, so tests that restart call window.reset() first to
    // have the old window gone before the new one reads the store.
    Tfrm_Settings& open() {
        window = std::make_unique<Tfrm_Settings>(*store, prompts, files);
        window->setDialogRunner([this](QDialog& d) { return dialogs ? dialogs(d) : false; });
        return *window;
    }

    template <class T>
    T* child(const char* name) {
        // A missing child fails the current test with its name but still returns null to the
        // caller.
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QAction* action(const char* name) { return child<QAction>(name); }

    // What the driver would read: a fresh reader of the same file.
    std::optional<std::uint32_t> storedNumber(const std::string& key, const char* name) const {
        platform::SettingsStore fresh(tmp.storeFile());
        return fresh.readDword(key, name);
    }
    bool storedKey(const std::string& key) const {
        platform::SettingsStore fresh(tmp.storeFile());
        return fresh.keyExists(key);
    }

    // Clearing first makes the result depend only on these keys; refused keys are dropped one at a
    // time, which the number and port cases below rely on.
    void typeInto(const char* box, const QString& keys) {
        auto* edit = child<QLineEdit>(box);
        edit->clear();
        QTest::keyClicks(edit, keys);
    }

    settings_gui_test::TempStoreDir tmp;
    std::unique_ptr<platform::SettingsStore> store;
    gui::ScriptedPrompts prompts;
    gui::ScriptedFileDialogs files;
    std::function<bool(QDialog&)> dialogs;  // how a modal dialog is answered
    std::unique_ptr<Tfrm_Settings> window;  // destroyed before the store
};

TEST_F(SettingsWindowTest, OpensOnTheFirstListedRecordOfAFreshStore) {
    open();
    const QStringList names = window->listedNames();
    // Five records are expected before anything is added; the add-port cases below count on the
    // same five.
    ASSERT_EQ(names.size(), 5);
    EXPECT_TRUE(names.contains(q("Общие RS")));
    EXPECT_EQ(window->currentName(), names.front());
    EXPECT_EQ(child<QGroupBox>("grpSetting")->title(), names.front());
    EXPECT_EQ(window->windowTitle(), q("Settings - программа настройки RS"));
    EXPECT_TRUE(child<QLineEdit>("edTailInUS")->isHidden());
    EXPECT_TRUE(prompts.shown().empty());
}

TEST_F(SettingsWindowTest, TypedValuesAreWrittenToTheStoreAndTheRecordIsClean) {
    open();
    window->selectRecord(q("PORT2"));
    typeInto("edTimeOutConstant", q("1234"));
    typeInto("edETHWAITTIME", q("250"));
    child<QComboBox>("cbWorkType")->setCurrentIndex(1);
    child<QCheckBox>("chkSmartPI")->setChecked(true);
    // Any edit marks the record changed before anything is written.
    EXPECT_TRUE(window->editor().find("PORT2")->FChanged);

    // Writing stores the current record's values and clears its changed mark.
    child<QPushButton>("btnWrite")->click();

    EXPECT_TRUE(prompts.shown().empty()) << prompts.lastText().toStdString();
    EXPECT_EQ(storedNumber(kBase + "\\PORT2", "TimeOutConstant"), 1234u);
    EXPECT_EQ(storedNumber(kBase + "\\PORT2", "ETHWAITTIME"), 250u);
    platform::SettingsStore fresh(tmp.storeFile());
    // Combo index 1 is stored as the text ObmenEthernet, and a checked box as a value that exists.
    EXPECT_EQ(fresh.readString(kBase + "\\PORT2", "WorkType"), "ObmenEthernet");
    EXPECT_TRUE(fresh.valueExists(kBase + "\\PORT2", "SmartPI"));
    EXPECT_FALSE(window->editor().find("PORT2")->FChanged);
    // The other records were not touched.
    EXPECT_EQ(storedNumber(kBase + "\\PORT1", "TimeOutConstant"), 30u);
}

TEST_F(SettingsWindowTest, NumberBoxesHoldOnlyWhatTheDriverCanReadSigned) {
    struct Case {
        const char* typed;
        const char* shown;
        std::uint32_t stored;
    };
    // The box keeps only digits and refuses a key that would take the number past 2147483647.
    // Traced: 2147483648 keeps its first nine digits, 214748364, since the final 8 would give
    // 2147483648; eleven nines stop at nine, 999999999, since a tenth gives 9999999999; 4294967296
    // stops at 429496729; letters, the minus and the space are dropped from 12ab-3, leaving 123.
    const Case cases[] = {
        {"2147483647", "2147483647", 2147483647u},
        {"2147483648", "214748364", 214748364u},   // the last key would pass the limit
        {"99999999999", "999999999", 999999999u},  // a tenth nine would too
        {"4294967296", "429496729", 429496729u},
        {"12ab-3 ", "123", 123u},
        {"", "", 0u},  // an empty box is 0
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        typeInto("edCmdTimeOutConstant", q(c.typed));
        EXPECT_EQ(child<QLineEdit>("edCmdTimeOutConstant")->text(), q(c.shown));
        // Writing after each case lets the stored value be read back before the next case
        // overwrites it.
        window->writeCurrent();
        EXPECT_EQ(storedNumber(kBase + "\\" + window->currentName().toStdString(),
                               "CmdTimeOutConstant"),
                  c.stored);
    }
}

TEST_F(SettingsWindowTest, PortBoxTakesOnlyPortsAndAnAddressIsAddedOnce) {
    open();
    auto* port = child<QLineEdit>("edPort");
    // The port box refuses a key that would pass 65535: the last 0 of 70000 and the 6 of 65536 are
    // dropped.
    QTest::keyClicks(port, q("70000"));
    EXPECT_EQ(port->text(), q("7000"));
    port->clear();
    QTest::keyClicks(port, q("65536"));
    EXPECT_EQ(port->text(), q("6553"));

    auto* ip = child<settings_gui::Ipv4Edit>("edIp");
    ASSERT_TRUE(ip->setText(q("192.168.0.5")));
    typeInto("edPort", q("40000"));
    child<QPushButton>("btnAddIp")->click();
    // The second click with the same address and port adds nothing.
    child<QPushButton>("btnAddIp")->click();
    auto* list = child<QListWidget>("lstIps");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), q("192.168.0.5:40000"));
    const auto* record = window->editor().GetCurentSetting();
    EXPECT_EQ(record->FIPList, std::vector<std::string>{"192.168.0.5:40000"});
    EXPECT_TRUE(record->FChanged);

    // Port 0 is no port: nothing is added and the user is told.
    typeInto("edPort", q("0"));
    // 0 counts as no port and gets a message; an empty box is skipped silently, as the next step
    // checks.
    child<QPushButton>("btnAddIp")->click();
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(prompts.lastText(), q("Укажите номер порта!"));
    // An empty port box adds nothing and says nothing.
    prompts.clear();
    port->clear();
    child<QPushButton>("btnAddIp")->click();
    EXPECT_EQ(list->count(), 1);
    EXPECT_TRUE(prompts.shown().empty());
}

TEST_F(SettingsWindowTest, CheckedAddressesAreDeletedAndEditedThroughTheDialog) {
    open();
    auto* record = window->editor().GetCurentSetting();
    record->FIPList = {"10.0.0.1:4001", "10.0.0.2:4002", "10.0.0.3:4003"};
    // The list is refilled from FIPList, which was set straight on the record.
    window->showCurrent();
    auto* list = child<QListWidget>("lstIps");
    list->item(0)->setCheckState(Qt::Checked);
    list->item(2)->setCheckState(Qt::Checked);
    child<QPushButton>("btnDeleteIps")->click();
    EXPECT_EQ(record->FIPList, std::vector<std::string>{"10.0.0.2:4002"});

    // The dialog opens on the entry split at its colon.
    QString seenIp;
    QString seenPort;
    // Stands in for the user: records what the dialog opened with, types a new address and port,
    // applies, and reports acceptance through its return value.
    dialogs = [&](QDialog& d) {
        auto& edit = dynamic_cast<settings_gui::TIpEditDialog&>(d);
        seenIp = edit.ipEdit()->text();
        seenPort = edit.portEdit()->text();
        edit.ipEdit()->setText(q("172.16.1.9"));
        edit.portEdit()->setText(q("5000"));
        edit.applyClicked();
        return edit.result() == QDialog::Accepted;
    };
    // Cleared so that the changed mark checked afterwards can only come from the edit.
    record->FChanged = false;
    window->editAddress(0);
    EXPECT_EQ(seenIp, q("10.0.0.2"));
    EXPECT_EQ(seenPort, q("4002"));
    EXPECT_EQ(record->FIPList, std::vector<std::string>{"172.16.1.9:5000"});
    EXPECT_TRUE(record->FChanged);
}

TEST(IpEditDialog, RefusesToApplyWithoutAPortAndKeepsTheAddressValid) {
    gui::ScriptedPrompts prompts;
    settings_gui::TIpEditDialog dialog(prompts);
    EXPECT_EQ(dialog.windowTitle(), q("Редактирование выбранного IP"));
    dialog.setEntry(q("not-an-address:99999"));
    EXPECT_EQ(dialog.ipEdit()->text(), q("0.0.0.0"));
    EXPECT_EQ(dialog.portEdit()->text(), QString());
    // Apply without a port keeps the dialog from being accepted and asks for a port.
    dialog.applyClicked();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(prompts.lastText(), q("Укажите номер порта!"));

    // The x is refused, leaving 8081, and the entry is rebuilt as address, colon and port.
    QTest::keyClicks(dialog.portEdit(), q("80x81"));
    EXPECT_EQ(dialog.portEdit()->text(), q("8081"));
    dialog.applyClicked();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.entry(), q("0.0.0.0:8081"));
}

TEST(Ipv4Edit, EachFieldHoldsAnOctetAndOnlyDottedAddressesAreShown) {
    settings_gui::Ipv4Edit edit;
    // Each field refuses a key that would pass 255, so 300 stops at 30; empty fields read as 0 in
    // text(), and isComplete() stays false with three fields empty.
    QTest::keyClicks(edit.part(0), q("300"));
    EXPECT_EQ(edit.part(0)->text(), q("30"));
    EXPECT_EQ(edit.text(), q("30.0.0.0"));
    EXPECT_FALSE(edit.isComplete());

    // setText takes only four dot-separated decimal octets from 0 to 255, with no spaces, signs,
    // empty parts or extra leading zeros, and reports whether it took the text.
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"192.168.0.1", true}, {"0.0.0.0", true},  {"255.255.255.255", true},
        {"256.1.1.1", false},  {"1.2.3", false},   {"1.2.3.4.5", false},
        {"1.2.3.x", false},    {"1..3.4", false},  {" 1.2.3.4", false},
        {"0001.2.3.4", false}, {"-1.2.3.4", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(edit.setText(q("9.9.9.9")));
        EXPECT_EQ(edit.setText(q(c.text)), c.taken);
        EXPECT_EQ(edit.text(), c.taken ? q(c.text) : q("9.9.9.9"));
    }
}

TEST_F(SettingsWindowTest, DeletingAsksFirstAndRefusesTheGeneralRecord) {
    open();
    const QString question = q("Удалить выбранную настройку из реестра? Данное действие необратимо!");
    window->selectRecord(q("PORT3"));
    // No keeps the record; actDelete and actListDelete ask the same question.
    prompts.answers = {gui::Answer::No};
    action("actDelete")->trigger();
    EXPECT_EQ(prompts.shownTexts(), std::vector<QString>{question});
    EXPECT_TRUE(window->listedNames().contains(q("PORT3")));

    prompts.clear();
    prompts.answers = {gui::Answer::Yes};
    action("actListDelete")->trigger();
    EXPECT_EQ(prompts.shownTexts(), std::vector<QString>{question});
    EXPECT_FALSE(window->listedNames().contains(q("PORT3")));
    // A confirmed delete removes the key from the store as well, and the first listed record
    // becomes current.
    EXPECT_FALSE(storedKey(kBase + "\\PORT3"));
    EXPECT_EQ(window->currentName(), window->listedNames().front());

    prompts.clear();
    window->selectRecord(q("Общие RS"));
    prompts.answers = {gui::Answer::Yes};
    // The general record is still asked about, then refused with a second message, and its key
    // stays.
    child<QPushButton>("btnDeleteCurrent")->click();
    EXPECT_EQ(prompts.shownTexts(),
              (std::vector<QString>{question, q("Нельзя удалить \"Общие RS\".")}));
    EXPECT_TRUE(window->listedNames().contains(q("Общие RS")));
    EXPECT_TRUE(storedKey(kBase));
}

TEST_F(SettingsWindowTest, AddingAPortAsksUntilANewNumberOrAnEnd) {
    const QString ask = q("Введите номер нвоого СОМ-порта");
    const QString wrong = q("Неверный номер СОМ-порта! Повторите Ввод!");
    const QString taken = q("Некорректный ввод номера порта! Повторите ввод!");
    const QString added = q("Новый СОМ-порт добавлен!");
    const QString cancelled = q("Добавление новго СОМ-порта отменено.");
    // Each queued text answers one input prompt, and nullopt answers it with Cancel. Letters and
    // numbers too large for an int end the prompt with a message; an empty answer, a listed port
    // or 0 ask again; a new number adds PORTn, and Cancel ends it.
    struct Case {
        const char* name;
        std::vector<std::optional<QString>> typed;  // nullopt: Cancel
        std::vector<QString> shown;
        const char* newPort;  // nullptr: none
    };
    // Trace of the fourth case: 3 is already listed, so the taken message shows and the prompt
    // returns; 7 is new, so PORT7 is added and announced, making six records.
    const std::vector<Case> cases = {
        {"letters end it", {q("abc")}, {ask, wrong}, nullptr},
        {"cancel", {std::nullopt}, {ask, cancelled}, nullptr},
        {"empty asks again", {q(""), q("9")}, {ask, wrong, ask, added}, "PORT9"},
        {"listed asks again", {q("3"), q("7")}, {ask, taken, ask, added}, "PORT7"},
        {"zero asks again", {q("0"), std::nullopt}, {ask, taken, ask, cancelled}, nullptr},
        {"above int", {q("99999999999")}, {ask, wrong}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window per case, destroyed first so the new one reads the store as the previous
        // case left it.
        window.reset();
        open();
        prompts.clear();
        prompts.texts.assign(c.typed.begin(), c.typed.end());
        action("actAddPort")->trigger();
        EXPECT_EQ(prompts.shownTexts(), c.shown);
        EXPECT_EQ(window->listedNames().size(), c.newPort ? 6 : 5);
        if (c.newPort) {
            EXPECT_TRUE(window->listedNames().contains(q(c.newPort)));
            EXPECT_TRUE(storedKey(kBase + "\\" + c.newPort));
            EXPECT_EQ(window->currentName(), window->listedNames().front());
            // Removing the added key lets the next case start from the same five records.
            store->deleteKey(kBase + "\\" + c.newPort);
        }
    }
}

TEST_F(SettingsWindowTest, OptionsDialogShowsTheChosenButtonsAndStoresTheChoice) {
    open();
    const char* optional[] = {"btnUndo", "btnGetFromReg", "btnDeleteCurrent", "btnSaveAll"};
    // onFirstShow may show the welcome message, which is accepted here.
    dialogs = [](QDialog&) { return true; };  // the welcome message
    window->onFirstShow();
    for (const char* b : optional) EXPECT_TRUE(child<QPushButton>(b)->isHidden()) << b;
    // Reading the options wrote every default.
    const std::string key = kBase + "\\Prog_Settings";
    EXPECT_EQ(storedNumber(key, "SHOW_WELCOME_MESSAGE"), 1u);
    EXPECT_EQ(storedNumber(key, "SHOWBTN_UndoCheck"), 0u);
    EXPECT_EQ(storedNumber(key, "SHOWBTN_SaveAllSet"), 0u);

    // Clicking the two boxes and Apply shows exactly btnUndo and btnSaveAll; the other two
    // optional buttons stay hidden, and the choice is stored as 1.
    dialogs = [](QDialog& d) {
        auto& options = dynamic_cast<settings_gui::TOptionsDialog&>(d);
        options.findChild<QCheckBox*>(QStringLiteral("chkUndo"))->click();
        options.findChild<QCheckBox*>(QStringLiteral("chkSaveAll"))->click();
        options.findChild<QPushButton*>(QStringLiteral("btnApply"))->click();
        return options.result() == QDialog::Accepted;
    };
    action("actOptions")->trigger();
    EXPECT_FALSE(child<QPushButton>("btnUndo")->isHidden());
    EXPECT_FALSE(child<QPushButton>("btnSaveAll")->isHidden());
    EXPECT_TRUE(child<QPushButton>("btnGetFromReg")->isHidden());
    EXPECT_TRUE(child<QPushButton>("btnDeleteCurrent")->isHidden());
    EXPECT_EQ(storedNumber(key, "SHOWBTN_UndoCheck"), 1u);
    EXPECT_EQ(storedNumber(key, "SHOWBTN_SaveAllSet"), 1u);

    // The next start shows them from the store.
    window.reset();
    open();
    dialogs = [](QDialog&) { return true; };
    window->onFirstShow();
    EXPECT_FALSE(child<QPushButton>("btnUndo")->isHidden());
    EXPECT_TRUE(child<QPushButton>("btnDeleteCurrent")->isHidden());
}

TEST_F(SettingsWindowTest, OptionBoxesShowTheStoreAndWriteOnEveryClick) {
    const std::string key = kBase + "\\Prog_Settings";
    // Written before the window opens, so the dialog must read it from the store.
    ASSERT_TRUE(store->writeDword(key, "SHOWBTN_DelCurr", 1));
    open();
    gui::ScriptedPrompts p;
    settings_gui::TOptionsDialog options(*store, p);
    options.loadOptions();
    auto* del = options.findChild<QCheckBox*>(QStringLiteral("chkDelCurr"));
    auto* welcome = options.findChild<QCheckBox*>(QStringLiteral("chkWelcome"));
    EXPECT_TRUE(del->isChecked());
    EXPECT_TRUE(welcome->isChecked());
    EXPECT_EQ(del->text(), q("Кнопка \"Удалить настройку\""));
    // Each click writes its value at once, before Apply; applyAndClose then leaves the dialog's
    // config matching the boxes.
    welcome->click();
    EXPECT_EQ(storedNumber(key, "SHOW_WELCOME_MESSAGE"), 0u);
    del->click();
    EXPECT_EQ(storedNumber(key, "SHOWBTN_DelCurr"), 0u);
    options.applyAndClose();
    EXPECT_FALSE(options.config().shwWelcomeMessage);
    EXPECT_FALSE(options.config().btnVisDeleteCurrent);
}

TEST_F(SettingsWindowTest, TheWelcomeMessageStopsWhenItsBoxIsCleared) {
    open();
    QString text;
    dialogs = [&](QDialog& d) {
        auto& welcome = dynamic_cast<settings_gui::TWelcomeDialog&>(d);
        EXPECT_EQ(welcome.windowTitle(), q("Мастер автоматической настройки"));
        text = settings_gui::TWelcomeDialog::welcomeText();
        // Clearing this box is what turns the message off in the store.
        welcome.findChild<QCheckBox*>(QStringLiteral("chkShowNextTime"))->setChecked(false);
        return true;
    };
    window->onFirstShow();
    EXPECT_TRUE(text.startsWith(q("  В этой версии ПО")));
    EXPECT_EQ(storedNumber(kBase + "\\Prog_Settings", "SHOW_WELCOME_MESSAGE"), 0u);

    int shown = 0;
    // Counts any dialog the next start runs; with the message off, onFirstShow is expected to run
    // none.
    dialogs = [&](QDialog&) { return ++shown, true; };
    window.reset();
    open();
    dialogs = [&](QDialog&) { return ++shown, true; };
    window->onFirstShow();
    EXPECT_EQ(shown, 0);
}

TEST_F(SettingsWindowTest, ClosingWithChangesAsksAndStaysOpenWhenTheWriteFails) {
    const QString question = q("Сохранить произведённые изменения в реестр?");
    open();
    window->selectRecord(q("PORT1"));
    typeInto("edTimeOutConstant", q("77"));
    action("actDefault")->trigger();  // "По умолчанию": changed, nothing written

    // Cancel keeps the window open after exactly one question.
    prompts.answers = {gui::Answer::Cancel};
    EXPECT_FALSE(window->close());
    EXPECT_EQ(prompts.shownTexts(), std::vector<QString>{question});

    // The store's folder is gone: the write fails, the window stays.
    typeInto("edTimeOutConstant", q("55"));
    // A plain file is put where the folder was, so the path cannot serve as a folder; after Yes
    // the changes are still pending.
    std::filesystem::remove_all(tmp.dir());
    { std::ofstream blocker(tmp.dir()); }
    prompts.clear();
    prompts.answers = {gui::Answer::Yes};
    EXPECT_FALSE(window->close());
    ASSERT_EQ(prompts.shown().size(), 2u);
    EXPECT_EQ(prompts.shown()[0].text, question);
    EXPECT_EQ(prompts.shown()[1].kind, gui::ScriptedPrompts::Kind::Error);
    EXPECT_TRUE(window->editor().IsWasAnyChanges());

    // Writable again: Yes writes and closes.
    std::filesystem::remove(tmp.dir());
    // An empty folder put back makes the path usable again; 55, the last typed value, is what gets
    // written.
    std::filesystem::create_directory(tmp.dir());
    prompts.clear();
    prompts.answers = {gui::Answer::Yes};
    EXPECT_TRUE(window->close());
    EXPECT_EQ(storedNumber(kBase + "\\PORT1", "TimeOutConstant"), 55u);
}

TEST_F(SettingsWindowTest, ClosingUnchangedAsksNothingAndNoClosesWithoutWriting) {
    open();
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(prompts.shown().empty());

    window.reset();
    open();
    window->selectRecord(q("PORT4"));
    typeInto("edStopBits", q("2"));
    prompts.answers = {gui::Answer::No};
    // No closes at once after the one question, and the stored StopBits still reads 0.
    EXPECT_TRUE(window->close());
    EXPECT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(storedNumber(kBase + "\\PORT4", "StopBits"), 0u);
}

TEST_F(SettingsWindowTest, ExportThenImportGoesThroughTheFileChoosers) {
    open();
    window->selectRecord(q("PORT2"));
    typeInto("edPauseTotalCommand", q("42"));
    // Written first so the exported file holds 42 for PORT2.
    window->writeCurrent();
    const auto file = tmp.file("out.json");
    files.paths = {QString::fromStdString(file.string())};
    // The file chooser is scripted: the first queued path answers the save request, and the
    // request's name, filter and save flag are recorded for the checks below.
    action("actExport")->trigger();
    ASSERT_TRUE(std::filesystem::exists(file));
    ASSERT_EQ(files.requests().size(), 1u);
    EXPECT_TRUE(files.requests()[0].save);
    EXPECT_EQ(files.requests()[0].proposedName, q("Settings.json"));
    EXPECT_TRUE(files.requests()[0].filter.contains(q("*.json")));

    // Change the store, then import the file: the records come back marked.
    window->selectRecord(q("PORT2"));
    typeInto("edPauseTotalCommand", q("1"));
    window->writeCurrent();
    files.paths = {QString::fromStdString(file.string())};
    // Import loads the file into the editor's records: PORT2 goes back to 42 although the store
    // was given 1, and the records count as changed.
    action("actImport")->trigger();
    EXPECT_TRUE(prompts.shown().empty()) << prompts.lastText().toStdString();
    EXPECT_EQ(window->editor().find("PORT2")->values.FPauseTotalCommand, 42u);
    EXPECT_TRUE(window->editor().IsWasAnyChanges());
    EXPECT_EQ(window->currentName(), window->listedNames().front());

    // A cancelled choice still refills the list.
    files.paths.clear();
    // An empty path list acts as a cancelled chooser.
    action("actImport")->trigger();
    EXPECT_EQ(window->listedNames().size(), 5);

    // A file that is not an export: one error, the records stay.
    const auto broken = tmp.file("broken.json");
    { std::ofstream(broken) << "{\"Settings\":[{\"SettingName\":\"PORT1\"}]}"; }
    // This file has a record name but none of its values, which is reported as one error while the
    // loaded records stay.
    files.paths = {QString::fromStdString(broken.string())};
    action("actImport")->trigger();
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].kind, gui::ScriptedPrompts::Kind::Error);
    EXPECT_EQ(window->listedNames().size(), 5);
    EXPECT_EQ(window->editor().find("PORT2")->values.FPauseTotalCommand, 42u);
}

TEST_F(SettingsWindowTest, ClickingAListEntryShowsThatRecord) {
    open();
    // Values set straight on the record are only seen once the record is shown again by selecting
    // its list entry.
    auto& v = window->editor().find("PORT4")->values;
    v.FPortBaud = 57600;
    v.FWorkType = "ObmenEthernet";
    v.FLOOPINTERFACE = "PKUINTERFACE1_0";
    v.FPI = "END_TO_END";  // read as the first kind
    v.FSmartPI = true;
    auto* list = child<QListWidget>("lstSettings");
    const auto items = list->findItems(q("PORT4"), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    list->setCurrentItem(items.front());
    EXPECT_EQ(window->currentName(), q("PORT4"));
    EXPECT_EQ(child<QGroupBox>("grpSetting")->title(), q("PORT4"));
    EXPECT_EQ(child<QLineEdit>("edPortBaud")->text(), q("57600"));
    // The combos map stored texts to indexes: ObmenEthernet to 1 and PKUINTERFACE1_0 to 1.
    EXPECT_EQ(child<QComboBox>("cbWorkType")->currentIndex(), 1);
    EXPECT_EQ(child<QComboBox>("cbLoopInterface")->currentIndex(), 1);
    EXPECT_EQ(child<QComboBox>("cbPI")->currentIndex(), 0);
    EXPECT_TRUE(child<QCheckBox>("chkSmartPI")->isChecked());
    // Showing a record is no edit: nothing marked, the old spelling kept.
    EXPECT_EQ(v.FPI, "END_TO_END");
    EXPECT_FALSE(window->editor().IsWasAnyChanges());
}

TEST_F(SettingsWindowTest, TheWizardResultGoesIntoTheCurrentAndTheGeneralRecord) {
    open();
    window->selectRecord(q("PORT3"));
    // A scripted wizard result; the values expected below are what the window derives from it.
    window->setWizardRunner([](QWidget*) -> std::unique_ptr<settings::TBaseReturnable> {
        auto r = std::make_unique<settings::TQ5100_EthrntPhys>();
        r->FMaxPingTime = 20;
        r->FCountOfRemoteQ5100 = 2;
        r->FWorkMode = settings::TQ5100WorkMode::WorkMode_Transparent;
        return r;
    });
    child<QPushButton>("btnWizard")->click();
    // The result is applied to both the current record and the general one.
    for (const char* name : {"PORT3", "Общие RS"}) {
        SCOPED_TRACE(name);
        const auto& v = window->editor().find(name)->values;
        EXPECT_EQ(v.FTimeOutConstantant, 130u);
        EXPECT_EQ(v.FPauseTotalCommand, 100u);
        EXPECT_EQ(v.FCmdTimeOutConstant, 700u);
        EXPECT_EQ(v.FWorkType, "ObmenEthernet");
    }
    EXPECT_EQ(child<QLineEdit>("edTimeOutConstant")->text(), q("130"));
    EXPECT_EQ(child<QComboBox>("cbWorkType")->currentIndex(), 1);
    EXPECT_TRUE(window->editor().find("PORT3")->FChanged);

    // A cancelled wizard changes nothing; a plain result is refused.
    window->setWizardRunner([](QWidget*) { return std::unique_ptr<settings::TBaseReturnable>(); });
    // A null result counts as cancelled and shows nothing; a result of the base type gets a
    // message instead of being applied.
    action("actWizard")->trigger();
    EXPECT_TRUE(prompts.shown().empty());
    window->setWizardRunner([](QWidget*) { return std::make_unique<settings::TBaseReturnable>(); });
    action("actWizard")->trigger();
    EXPECT_EQ(prompts.lastText(), q("Попытка пересчета по некорректному типу"));
}

TEST_F(SettingsWindowTest, UndoAndRereadRestoreWhatWasLoadedOrStored) {
    open();
    window->selectRecord(q("PORT1"));
    typeInto("edPortBaud", q("19200"));
    // Copies the boxes into the record, so undo has a change to take back.
    window->takeWindowValues();
    // Undo goes back to the value loaded when the window opened, 9600, and clears the changed
    // mark.
    action("actUndo")->trigger();
    EXPECT_EQ(child<QLineEdit>("edPortBaud")->text(), q("9600"));
    EXPECT_FALSE(window->editor().find("PORT1")->FChanged);

    ASSERT_TRUE(store->writeDword(kBase + "\\PORT1", "PortBaud", 115200));
    // Rereading takes the value written straight to the store, 115200, and, unlike undo, marks the
    // record changed.
    action("actGetFromReg")->trigger();
    EXPECT_EQ(child<QLineEdit>("edPortBaud")->text(), q("115200"));
    EXPECT_TRUE(window->editor().find("PORT1")->FChanged);
}

TEST_F(SettingsWindowTest, MenusAndButtonsCarryTheirTextsAndHints) {
    open();
    const struct {
        const char* name;
        const char* caption;
        const char* hint;
    } buttons[] = {
        {"btnDefault", "По Умолчанию", "Установить значения выбранной настройки по умолчанию."},
        {"btnWrite", "Записать в реестр", "Записать все параметры текущей настройки в реестр."},
        {"btnUndo", "Вернуть исходные",
         "Откатить изменения в выбранной настройке на момент запуска программы."},
        {"btnGetFromReg", "Заполнить из реестра",
         "Получить (принудительно) значения параметров текущей настройки из реестра."},
        {"btnDeleteCurrent", "Удалить настройку",
         "Удалить выбранную настройку ('Общие RS' удалить невозможно)"},
        {"btnSaveAll", "Сохранить всё", "Записывает все произведенные изменения настроек в реестр."},
        {"btnWizard", "Мастер автоматической настройки", "Открыть мастер автонастройки."},
        {"btnDeleteIps", "Удалить выбранные IP:Port", "Удалить адреса, отмеченные галочками."},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        auto* button = child<QPushButton>(b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), q(b.caption));
        EXPECT_EQ(button->toolTip(), q(b.hint));
    }
    QStringList listMenu;
    // Separators are written as - so the whole context menu can be compared as one list.
    for (const auto* a : child<QListWidget>("lstSettings")->actions())
        listMenu << (a->isSeparator() ? q("-") : a->text());
    EXPECT_EQ(listMenu, (QStringList{q("Добавить"), q("Удалить"), q("-"), q("Сохранить всё")}));
    // No help file next to the test program: the item is hidden.
    EXPECT_FALSE(action("actHelp")->isVisible());

    // About is shown through the scripted prompts; its text must end with a version line and a
    // build date of the form digits.digits.four digits.
    action("actAbout")->trigger();
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(prompts.shown()[0].title, q("О программе"));
    EXPECT_TRUE(prompts.shown()[0].text.contains(
        q("Настройка таймаутов для работы по протоколам Teral и Teral Про,\r\nа также эмуляция "
          "работы по Ethernet.")));
    EXPECT_TRUE(prompts.shown()[0].text.contains(QRegularExpression(
        q("\nВерсия \\d+\\.\\d+ \\(выпуск \\d+, постройка \\d+\\)\nДата сборки \\d+\\.\\d+\\.\\d{4}$"))));
}

}  // namespace
