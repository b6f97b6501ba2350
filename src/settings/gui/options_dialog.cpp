/*
 * Builds the program-options dialog. addBox ties each check box to one option name, records the
 * pair in boxes_ and writes that option to the store on every user click. loadOptions must run
 * before the dialog is shown so the boxes match the store. applyAndClose then takes a fresh
 * RProgConfig from the store, not from the boxes, and accepts.
 */
#include "settings/gui/options_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/prompts.h"

namespace settings_gui {

TOptionsDialog::TOptionsDialog(platform::SettingsStore& store, gui::IPrompts& prompts, QWidget* parent)
    : QDialog(parent), worker_(store), prompts_(prompts) {
    setObjectName(QStringLiteral("TOptionsDialog"));
    setWindowTitle(QStringLiteral("Настройки программы"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Отображать следующие элементы главной формы:"), this);
    auto* groupLayout = new QVBoxLayout(group);
    layout->addWidget(group);

    // Wraps a button name in the caption template, e.g. button("Сохранить всё") gives Кнопка
    // "Сохранить всё".
    const auto button = [](const char* caption) {
        return QStringLiteral("Кнопка \"%1\"").arg(QString::fromUtf8(caption));
    };
    groupLayout->addWidget(addBox(kOptShowGetFromReg, button("Заполнить из реестра"), "chkGetFromReg"));
    groupLayout->addWidget(addBox(kOptShowUndo, button("Вернуть исходные"), "chkUndo"));
    groupLayout->addWidget(addBox(kOptShowDelCurr, button("Удалить настройку"), "chkDelCurr"));
    groupLayout->addWidget(addBox(kOptShowSaveAll, button("Сохранить всё"), "chkSaveAll"));
    layout->addWidget(
        addBox(kOptShowWelcome, QStringLiteral("Показывать сообщение-приветствие."), "chkWelcome"));

    auto* apply = new QPushButton(QStringLiteral("Применить"), this);
    apply->setObjectName(QStringLiteral("btnApply"));
    apply->setDefault(true);
    layout->addWidget(apply, 0, Qt::AlignRight);
    connect(apply, &QPushButton::clicked, this, [this] { applyAndClose(); });
}

QCheckBox* TOptionsDialog::addBox(const char* option, const QString& caption,
                                  const char* objectName) {
    auto* box = new QCheckBox(caption, this);
    box->setObjectName(QString::fromLatin1(objectName));
    // clicked, not toggled: loading the stored state must not write it back.
    connect(box, &QCheckBox::clicked, this, [this, option](bool on) {
        // writeOption succeeds without writing when the stored value already matches, so only a
        // failed store write reaches the error prompt.
        if (!worker_.writeOption(option, on))
            prompts_.error(QStringLiteral("Settings"),
                           QStringLiteral("Ошибка реестра: ") +
                               QString::fromStdString(worker_.lastError()));
    });
    // The option pointer kept here is the one loadOptions later reads back, in the order the boxes
    // were added.
    boxes_.push_back({option, box});
    return box;
}

void TOptionsDialog::loadOptions() {
    // Creates the options key with every default when it is absent, so the reads below find stored
    // values.
    worker_.Init();
    for (const auto& b : boxes_) b.box->setChecked(worker_.readOption(b.option));
}

void TOptionsDialog::applyAndClose() {
    // Reads every option back from the store rather than from the boxes, so config() holds exactly
    // what the clicks wrote.
    config_ = worker_.getProgConfig();
    accept();
}

}  // namespace settings_gui
