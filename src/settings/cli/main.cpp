// teral-settings: without options it opens the editor window (when built
// with Qt); --show, --export and --import work without a display: show the
// line time-out records, export them to a JSON file, import them from one.
// The same model operations as the window, so the store ends up the same
// either way. No QApplication is made for the command line.
//
// Exit status: 0 done, 1 the operation failed, 2 bad command line.

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/settings_store.h"
#include "settings/rs_settings_editor.h"

#ifdef TERAL_SETTINGS_WITH_GUI
#include "settings/gui/settings_app.h"
#endif

namespace {

#ifdef TERAL_SETTINGS_WITH_GUI
// A non-empty QT_QPA_PLATFORM also counts, so a platform plugin chosen that way can show the
// window without DISPLAY.
bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}
#endif

void printMessages(settings::TRSSettingsEditor& editor) {
    for (const auto& message : editor.messages()) std::cerr << message << '\n';
    // Cleared after printing, so the next call shows only messages added since.
    editor.clearMessages();
}

void show(const settings::TRSSettingsEditor& editor, const platform::SettingsStore& store) {
    std::cout << "Хранилище: " << store.path().string() << '\n';
    for (const auto& record : editor.records()) {
        std::cout << "[" << record->Name << "]\n";
        for (const auto& field : settings::valueFields()) {
            std::cout << "  " << field.caption << " = ";
            // Each value field points at either a numeric or a text member; a non-null number
            // pointer selects the numeric one.
            if (field.number != nullptr)
                std::cout << record->values.*field.number;
            else
                std::cout << record->values.*field.text;
            std::cout << '\n';
        }
        // SmartPI is printed apart from the value fields, as yes or no.
        std::cout << "  [Smart PI] - Не управлять приёмопередатчиком = "
                  << (record->values.FSmartPI ? "да" : "нет") << '\n';
        std::cout << "  Адреса преобразователей:";
        if (record->FIPList.empty()) std::cout << " нет";
        std::cout << '\n';
        for (const auto& entry : record->FIPList) std::cout << "    " << entry << '\n';
    }
}

int run(int argc, char** argv) {
    CLI::App app{
        "Settings - программа настройки RS: таймауты линий в хранилище настроек.\n"
        "Хранилище: $TERAL_SETTINGS_STORE, иначе /var/lib/pexam/settings-store.ini,\n"
        "иначе ~/.config/pexam/settings-store.ini.",
        "teral-settings"};
    app.option_defaults()->group("Параметры");
    app.set_help_flag("-h,--help", "Показать эту справку и выйти");
    app.get_formatter()->label("Usage", "Использование");
    app.get_formatter()->label("OPTIONS", "ПАРАМЕТРЫ");
    app.get_formatter()->label("Options", "Параметры");
    app.get_formatter()->label("TEXT", "ФАЙЛ");
    app.get_formatter()->label("Excludes", "Несовместим с");

    bool version = false;
    app.add_flag("--version", version, "Показать версию и выйти");
    bool showFlag = false;
    std::string exportFile;
    std::string importFile;
    auto* showOpt = app.add_flag("--show", showFlag, "Показать все настройки");
    auto* exportOpt = app.add_option("--export", exportFile,
                                     "Сохранить все настройки в файл JSON (Windows-1251)");
    auto* importOpt = app.add_option(
        "--import", importFile,
        "Загрузить настройки из файла JSON и записать их все в хранилище (как \"Сохранить всё\")");
    // CLI11 reports these combinations as parse errors, which end with status 2 below.
    showOpt->excludes(exportOpt)->excludes(importOpt);
    exportOpt->excludes(importOpt);
#ifdef TERAL_SETTINGS_WITH_GUI
    // Pictures of the windows for the documentation (scripts/screenshots).
    std::string screenshotDir;
    // The empty group keeps the option out of the help text.
    auto* shotOpt = app.add_option("--screenshots", screenshotDir)->group("");
    shotOpt->excludes(showOpt)->excludes(exportOpt)->excludes(importOpt);
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // app.exit() prints the help and returns its status.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "Ошибка в командной строке: " << e.what() << "\n"
                  << "Справка: teral-settings --help\n";
        return 2;
    }
    // --version is handled before any store is opened.
    if (version) {
        std::cout << "teral-settings " << TERAL_VERSION << "\n";
        return 0;
    }
#ifdef TERAL_SETTINGS_WITH_GUI
    if (!screenshotDir.empty()) return settings_gui::saveSettingsScreenshots(argc, argv, screenshotDir);
    // Without any option, the window opens only when a display is present; otherwise the help is
    // printed and the status is 2.
    if (!showFlag && exportFile.empty() && importFile.empty()) {
        if (hasDisplay()) return settings_gui::runSettingsWindow(argc, argv);
        // Qt would abort without a display; say what works instead.
        std::cerr << "Нет дисплея для окна настройки: укажите --show, --export или --import.\n"
                  << app.help();
        return 2;
    }
#endif
    // Reached with no option only in builds without the GUI, because the GUI branch above always
    // returns in that case.
    if (!showFlag && exportFile.empty() && importFile.empty()) {
        std::cerr << "Окно настройки в этой сборке недоступно: укажите --show, --export или "
                     "--import.\n"
                  << app.help();
        return 2;
    }

    platform::SettingsStore store;
    settings::TRSSettingsEditor editor(store);
    // A failed load is reported but not yet fatal: --import replaces the records anyway, while
    // --show and --export stop at the check below.
    const bool loaded = editor.LoadDataFromRegistry();
    printMessages(editor);

    if (!importFile.empty()) {
        // A file that cannot be read leaves the store untouched, because nothing has been written
        // yet.
        if (!editor.LoadFromFileJSON(importFile)) {
            printMessages(editor);
            std::cerr << "Хранилище не изменено.\n";
            return 1;
        }
        // Every record is written, as in "Save all" in the window.
        if (!editor.ReWriteAllListOfSettings()) {
            printMessages(editor);
            return 1;
        }
        std::cout << "Загружено настроек: " << editor.records().size() << ", записано в "
                  << store.path().string() << '\n';
        return 0;
    }
    if (!loaded) return 1;
    if (!exportFile.empty()) {
        if (!editor.SaveToFileJSON(exportFile)) {
            printMessages(editor);
            return 1;
        }
        std::cout << "Сохранено настроек: " << editor.records().size() << " в " << exportFile
                  << '\n';
        return 0;
    }
    show(editor, store);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Any exception escaping run, including one from the store, ends with status 1.
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "Ошибка: " << e.what() << '\n';
        return 1;
    }
}
