/*
 * Runs the settings program in two ways: runSettingsWindow shows the main window and enters the
 * event loop, and saveSettingsScreenshots drives the same windows by object name and saves each as
 * a PNG. Both build a SettingsProgram, which owns the store, pinger, prompts, file dialogs, main
 * window and wizard. It also hands the window a runner that opens the wizard. In picture mode the
 * window's modal dialog runner is replaced, so each dialog is saved and hidden instead of waiting
 * for the user.
 */
#include "settings/gui/settings_app.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <iostream>

#include "platform/icmp_ping.h"
#include "platform/settings_store.h"
#include "settings/gui/auto_setup_wizard.h"
#include "gui/file_dialogs.h"
#include "settings/gui/ipv4_edit.h"
#include "settings/gui/ping_window.h"
#include "gui/prompts.h"
#include "settings/gui/settings_window.h"

namespace settings_gui {

namespace {

// Everything the window program owns, in the order it must be built.
struct SettingsProgram {
    platform::SettingsStore store;
    platform::SystemPinger pinger;
    gui::QtPrompts prompts;
    gui::QtFileDialogs files;
    // Members are built in declaration order, so the window gets an already built store, prompts
    // and file dialogs, and the wizard can take the window as parent.
    Tfrm_Settings window{store, prompts, files};
    // Made once and reused: the choices keep their state between showings.
    AutoSetupWizard wizard{prompts, pinger, &window};

    SettingsProgram() {
        // Done in the body because the window only exists after prompts and files are built.
        prompts.setParent(&window);
        files.setParent(&window);
        // The QWidget argument is unused; the window gets whatever the reused wizard's run
        // returns.
        window.setWizardRunner([this](QWidget*) { return wizard.run(); });
    }
};

bool save(QWidget& widget, const QDir& dir, const QString& name) {
    // Showing, raising and processing events lets the widget lay out and paint before grab takes
    // its picture.
    widget.show();
    widget.raise();
    QApplication::processEvents();
    const QString path = dir.filePath(name);
    if (!widget.grab().save(path, "PNG")) {
        std::cerr << "Не удалось сохранить " << path.toStdString() << '\n';
        return false;
    }
    std::cout << path.toStdString() << '\n';
    return true;
}

QPushButton* button(QWidget& w, const char* name) {
    return w.findChild<QPushButton*>(QString::fromLatin1(name));
}

void click(QWidget& w, const char* name) {
    // Each helper does nothing when the named child is missing, so the picture run goes on.
    if (auto* b = button(w, name)) b->click();
}

void chooseRow(QWidget& w, const char* list, int row) {
    if (auto* l = w.findChild<QListWidget*>(QString::fromLatin1(list))) l->setCurrentRow(row);
}

void check(QWidget& w, const char* radio) {
    if (auto* r = w.findChild<QRadioButton*>(QString::fromLatin1(radio))) r->setChecked(true);
}

void addWizardAddress(QWidget& wizard, const char* ip, const char* port) {
    auto* ipEdit = wizard.findChild<Ipv4Edit*>(QStringLiteral("edQ5100Ip"));
    auto* portEdit = wizard.findChild<QLineEdit*>(QStringLiteral("edQ5100Port"));
    // Both edits are needed; the address is added through the wizard's own btnAddIp.
    if (ipEdit == nullptr || portEdit == nullptr) return;
    ipEdit->setText(QString::fromLatin1(ip));
    portEdit->setText(QString::fromLatin1(port));
    click(wizard, "btnAddIp");
}

// The file name of a dialog's picture, from its object name.
QString dialogPicture(const QDialog& dialog) {
    const QString name = dialog.objectName();
    if (name == QLatin1String("TWelcomeDialog")) return QStringLiteral("welcome_dialog.png");
    if (name == QLatin1String("TOptionsDialog")) return QStringLiteral("options_dialog.png");
    if (name == QLatin1String("TIpEditDialog")) return QStringLiteral("ip_edit_dialog.png");
    // Any other dialog uses its object name, so a name X gives dialog_X.png.
    return QStringLiteral("dialog_%1.png").arg(name);
}

}  // namespace

int runSettingsWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("teral-settings"));
    SettingsProgram program;
    program.window.show();
    return QApplication::exec();
}

int saveSettingsScreenshots(int argc, char** argv, const std::string& dirName) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("teral-settings"));
    QDir dir;
    // mkpath also succeeds when the folder already exists.
    if (!dir.mkpath(QString::fromStdString(dirName))) {
        std::cerr << "Не удалось создать папку " << dirName << '\n';
        return 1;
    }
    dir.setPath(QString::fromStdString(dirName));

    SettingsProgram program;
    bool ok = true;
    // Each modal dialog is pictured instead of waiting for a click.
    program.window.setDialogRunner([&](QDialog& dialog) {
        ok &= save(dialog, dir, dialogPicture(dialog));
        dialog.hide();
        // Returning false makes every runDialog caller see a rejected dialog, so nothing that
        // dialog would change is applied.
        return false;
    });
    Tfrm_Settings& window = program.window;
    window.resize(1200, 640);
    // Called directly, which sets firstShowDone_, so the show inside save does not start it a
    // second time.
    window.onFirstShow();  // the welcome message
    // An example address, so the list is not empty (nothing is written).
    if (auto* record = window.editor().GetCurentSetting()) {
        record->AddIPAndPort("192.168.0.5", 40000);
        record->AddIPAndPort("192.168.0.6", 40000);
        window.showCurrent();
    }
    ok &= save(window, dir, QStringLiteral("main_window.png"));
    // openOptions runs the options dialog through the runner above, and editAddress(0) does the
    // same with the address dialog for the first example address.
    window.openOptions();
    window.editAddress(0);

    AutoSetupWizard& wizard = program.wizard;
    wizard.prepareShow();
    ok &= save(wizard, dir, QStringLiteral("wizard_1_welcome.png"));
    click(wizard, "btnNext");
    ok &= save(wizard, dir, QStringLiteral("wizard_2_type.png"));
    chooseRow(wizard, "lstConverterType", 0);
    click(wizard, "btnNext");
    ok &= save(wizard, dir, QStringLiteral("wizard_3_ethernet.png"));
    check(wizard, "rbVirtual");
    click(wizard, "btnNext");
    addWizardAddress(wizard, "127.0.0.1", "4001");
    addWizardAddress(wizard, "127.0.0.2", "4002");
    ok &= save(wizard, dir, QStringLiteral("wizard_4_ethernet_virtual.png"));
    // Back, then the other radio choice, to picture the physical page from the same wizard state.
    click(wizard, "btnBack");
    check(wizard, "rbPhysical");
    click(wizard, "btnNext");
    ok &= save(wizard, dir, QStringLiteral("wizard_5_ethernet_physical.png"));
    // Two steps back return to the type list for row 1.
    click(wizard, "btnBack");
    click(wizard, "btnBack");
    chooseRow(wizard, "lstConverterType", 1);
    click(wizard, "btnNext");
    ok &= save(wizard, dir, QStringLiteral("wizard_6_rpi.png"));
    wizard.hide();

    // The ping check after a run over loopback addresses, which answer
    // wherever the program can ping at all.
    PingWindow& pinger = wizard.pingWindow();
    pinger.SetIpList({QStringLiteral("127.0.0.1:4001"), QStringLiteral("127.0.0.2:4002")});
    pinger.resize(860, 420);
    pinger.show();
    QApplication::processEvents();
    pinger.startCheck();
    // Waits up to 30 s, pumping events so the queued result hand-overs reach the window; the short
    // sleep keeps the loop from spinning.
    QDeadlineTimer deadline(30000);
    while (pinger.running() && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    // A run still going after the deadline gives no picture and a failing exit status.
    if (pinger.running()) {
        std::cerr << "Проверка пинга не закончилась за 30 с\n";
        ok = false;
    } else {
        ok &= save(pinger, dir, QStringLiteral("ping_window.png"));
    }
    pinger.hide();
    return ok ? 0 : 1;
}

}  // namespace settings_gui
