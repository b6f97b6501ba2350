/*
 * Builds the dialog for a new template's name and version, and keeps TempFilename and the
 * read-only file box in step with both boxes on every edit. One validator serves both boxes and
 * strips characters that templateCharAllowed rejects. "Применить", or Enter in the version box,
 * runs checkTemplateEntry. It then either flashes the refused box or stores TempName and TempVer
 * and accepts. Enter in the name box moves on to the version box.
 */
#include "linecraft/gui/template_add_dialog.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QValidator>
#include <QVBoxLayout>

#include "linecraft/dialog_rules.h"
#include "linecraft/gui/blink_edit.h"
#include "linecraft/gui/dialog_kit.h"

namespace linecraft_gui {

namespace {

// Drops every character a template's name may not hold, from typed and
// from pasted text alike.
class TemplateTextValidator final : public QValidator {
public:
    using QValidator::QValidator;
    // Keeps allowed characters and moves the cursor back by the dropped characters before it.
    // Example: "a/b" with pos 2 gives "ab" and pos 1, so the cursor stays after "a". The text is
    // always corrected in place, so the result is always Acceptable and never Intermediate.
    State validate(QString& input, int& pos) const override {
        QString kept;
        int newPos = 0;
        for (int i = 0; i < input.size(); ++i) {
            const QChar c = input.at(i);
            if (!linecraft::templateCharAllowed(c.unicode())) continue;
            kept += c;
            if (i < pos) ++newPos;
        }
        input = kept;
        pos = newPos;
        return Acceptable;
    }
};

}  // namespace

TfrmTemplateAdd::TfrmTemplateAdd(TBlinkTimerObj& blink, QWidget* parent) : QDialog(parent), blink_(blink) {
    setObjectName(QStringLiteral("TfrmTemplateAdd"));
    setWindowTitle(QStringLiteral("Добавление шаблона"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    // Parented to the dialog, so the one validator lives as long as both boxes using it.
    auto* validator = new TemplateTextValidator(this);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("edName"));
    name_->setMaxLength(linecraft::kTemplateNameMax);
    name_->setPlaceholderText(QStringLiteral("Укажите название"));
    name_->setValidator(validator);
    name_->setMinimumWidth(220);
    version_ = new QLineEdit(this);
    version_->setObjectName(QStringLiteral("edVersion"));
    version_->setMaxLength(linecraft::kTemplateVersionMax);
    version_->setPlaceholderText(QStringLiteral("Укажите версию"));
    version_->setValidator(validator);
    file_ = new QLineEdit(this);
    file_->setObjectName(QStringLiteral("edFile"));
    // Only recompute() writes this box.
    file_->setReadOnly(true);
    file_->setAlignment(Qt::AlignCenter);
    file_->setPlaceholderText(QStringLiteral("..."));
    auto* info = infoImage(this, kTemplateNameHint);
    info->setObjectName(QStringLiteral("imgNameHint"));
    grid->addWidget(new QLabel(QStringLiteral("Название"), this), 0, 0);
    grid->addWidget(name_, 0, 1);
    grid->addWidget(info, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Версия"), this), 1, 0);
    grid->addWidget(version_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Файл"), this), 2, 0);
    grid->addWidget(file_, 2, 1);
    auto* folder = new QPushButton(QStringLiteral("..."), this);
    folder->setObjectName(QStringLiteral("btnFolder"));
    folder->setFixedWidth(32);
    grid->addWidget(folder, 2, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* apply = new QPushButton(QStringLiteral("Применить"), this);
    apply->setObjectName(QStringLiteral("btnApply"));
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(apply);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Any edit in either box rebuilds TempFilename, so it matches the boxes even before
    // "Применить".
    connect(name_, &QLineEdit::textChanged, this, [this] { recompute(); });
    connect(version_, &QLineEdit::textChanged, this, [this] { recompute(); });
    connect(apply, &QPushButton::clicked, this, [this] { applyClicked(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A set openFolder takes the place of the desktop call.
    connect(folder, &QPushButton::clicked, this, [this] {
        if (openFolder)
            openFolder(templateFolder);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(templateFolder));
    });
    onEnter(name_, EnterOn::Press, [this] { version_->setFocus(); });
    onEnter(version_, EnterOn::Press, [this] { applyClicked(); });
    fixFrame(this);
}

// Clearing the boxes fires textChanged and so recompute(); the final TempFilename.clear() runs
// after that and leaves it empty.
void TfrmTemplateAdd::Clear() {
    name_->clear();
    version_->clear();
    file_->clear();
    TempName.clear();
    TempVer = 0;
    TempFilename.clear();
}

void TfrmTemplateAdd::recompute() {
    TempFilename = linecraft::templateFileName(u8(name_->text()), u8(version_->text()));
    file_->setText(q(TempFilename));
}

void TfrmTemplateAdd::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Keeps the position the caller gave and only pulls the dialog back onto the work area.
    const auto p = linecraft::keepOnWorkArea(point(pos()), frameGeometry().height(), workAreaAt(pos()));
    move(p.x, p.y);
}

void TfrmTemplateAdd::applyClicked() {
    const auto entry = linecraft::checkTemplateEntry(u8(name_->text()), u8(version_->text()));
    // On refusal only the box that flash names blinks. The text goes to the status line only when
    // it is not empty and onError is set, and TempName and TempVer keep their old values.
    if (entry.flash != linecraft::TemplateBox::None) {
        blink_.BlinkEdit(entry.flash == linecraft::TemplateBox::Name ? name_ : version_);
        if (!entry.error.empty() && onError) onError(entry.error);
        return;
    }
    TempName = u8(name_->text());
    // The number comes from checkTemplateEntry; TempFilename was already set by recompute().
    TempVer = entry.version;
    accept();
}

}  // namespace linecraft_gui
