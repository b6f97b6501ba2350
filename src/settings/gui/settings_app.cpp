#include "settings/gui/settings_app.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <iostream>

#include "platform/icmp_ping.h"
#include "platform/settings_store.h"
#include "settings/gui/auto_setup_wizard.h"
#include "settings/gui/file_dialogs.h"
#include "settings/gui/prompts.h"
#include "settings/gui/settings_window.h"

namespace settings_gui {

namespace {

// Everything the window program owns, in the order it must be built.
struct SettingsProgram {
    platform::SettingsStore store;
    platform::SystemPinger pinger;
    QtPrompts prompts;
    QtFileDialogs files;
    Tfrm_Settings window{store, prompts, files};
    // Made once and reused: the choices keep their state between showings.
    AutoSetupWizard wizard{prompts, pinger, &window};

    SettingsProgram() {
        prompts.setParent(&window);
        files.setParent(&window);
        window.setWizardRunner([this](QWidget*) { return wizard.run(); });
    }
};

bool save(QWidget& widget, const QDir& dir, const QString& name) {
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
    if (auto* b = button(w, name)) b->click();
}

void chooseRow(QWidget& w, const char* list, int row) {
    if (auto* l = w.findChild<QListWidget*>(QString::fromLatin1(list))) l->setCurrentRow(row);
}

void check(QWidget& w, const char* radio) {
    if (auto* r = w.findChild<QRadioButton*>(QString::fromLatin1(radio))) r->setChecked(true);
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
    if (!dir.mkpath(QString::fromStdString(dirName))) {
        std::cerr << "Не удалось создать папку " << dirName << '\n';
        return 1;
    }
    dir.setPath(QString::fromStdString(dirName));

    SettingsProgram program;
    // No modal box may wait for a click here.
    program.window.setDialogRunner([](QDialog&) { return false; });
    bool ok = true;
    program.window.resize(1200, 640);
    program.window.onFirstShow();
    ok &= save(program.window, dir, QStringLiteral("main_window.png"));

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
    ok &= save(wizard, dir, QStringLiteral("wizard_4_ethernet_virtual.png"));
    click(wizard, "btnBack");
    check(wizard, "rbPhysical");
    click(wizard, "btnNext");
    ok &= save(wizard, dir, QStringLiteral("wizard_5_ethernet_physical.png"));
    click(wizard, "btnBack");
    click(wizard, "btnBack");
    chooseRow(wizard, "lstConverterType", 1);
    click(wizard, "btnNext");
    ok &= save(wizard, dir, QStringLiteral("wizard_6_rpi.png"));
    wizard.hide();
    return ok ? 0 : 1;
}

}  // namespace settings_gui
