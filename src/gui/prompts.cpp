/*
 * Implements the prompt interface twice. QtPrompts builds each modal QMessageBox or QInputDialog
 * itself so it can rename the standard buttons before exec, then maps the dialog's result to an
 * Answer or an optional value. ScriptedPrompts first records every box as a Shown entry, then pops
 * its answer from the matching queue. An empty queue gives the cancel result and increments the
 * unanswered count, which clear() resets together with the record; clear() leaves the queues
 * themselves untouched.
 */
#include "gui/prompts.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

namespace gui {

namespace {

// Qt's own button texts are English unless a translation is loaded; the
// program speaks Russian everywhere, so the buttons are named here.
void nameButtons(QMessageBox& box) {
    // Each button is looked up first because a box holds only the buttons it was built with; a
    // missing one comes back null and is skipped.
    if (auto* b = box.button(QMessageBox::Yes)) b->setText(QStringLiteral("Да"));
    if (auto* b = box.button(QMessageBox::No)) b->setText(QStringLiteral("Нет"));
    if (auto* b = box.button(QMessageBox::Cancel)) b->setText(QStringLiteral("Отмена"));
    if (auto* b = box.button(QMessageBox::Ok)) b->setText(QStringLiteral("ОК"));
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    nameButtons(box);
    box.exec();
}

void nameInputButtons(QInputDialog& dialog) {
    dialog.setOkButtonText(QStringLiteral("ОК"));
    dialog.setCancelButtonText(QStringLiteral("Отмена"));
}

}  // namespace

Answer QtPrompts::question(const QString& title, const QString& text, bool withCancel) {
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (withCancel) buttons |= QMessageBox::Cancel;
    QMessageBox box(QMessageBox::Question, title, text, buttons, parent_);
    // Escape and the title-bar close both choose this button, so closing answers Cancel, or No
    // when the box has no Cancel.
    box.setEscapeButton(withCancel ? QMessageBox::Cancel : QMessageBox::No);
    nameButtons(box);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        // Any other result is mapped to the same answer as the escape button set above.
        default:
            return withCancel ? Answer::Cancel : Answer::No;
    }
}

void QtPrompts::information(const QString& title, const QString& text) {
    showBox(parent_, QMessageBox::Information, title, text);
}

void QtPrompts::warning(const QString& title, const QString& text) {
    showBox(parent_, QMessageBox::Warning, title, text);
}

void QtPrompts::error(const QString& title, const QString& text) {
    showBox(parent_, QMessageBox::Critical, title, text);
}

std::optional<int> QtPrompts::integerInput(const QString& title, const QString& label, int value,
                                           int min, int max) {
    QInputDialog dialog(parent_);
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    // The range is set before the value so that the starting value falls inside [min, max].
    dialog.setIntRange(min, max);
    dialog.setIntValue(value);
    nameInputButtons(dialog);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.intValue();
}

std::optional<QString> QtPrompts::textInput(const QString& title, const QString& label,
                                            const QString& text) {
    QInputDialog dialog(parent_);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextValue(text);
    nameInputButtons(dialog);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

std::vector<QString> ScriptedPrompts::shownTexts() const {
    std::vector<QString> out;
    out.reserve(shown_.size());
    for (const auto& s : shown_) out.push_back(s.text);
    return out;
}

Answer ScriptedPrompts::question(const QString& title, const QString& text, bool withCancel) {
    shown_.push_back({Kind::Question, title, text});
    if (answers.empty()) {
        ++unanswered_;
        return withCancel ? Answer::Cancel : Answer::No;
    }
    Answer a = answers.front();
    answers.pop_front();
    // A scripted Cancel for a box without a Cancel button becomes No, because the real box could
    // not return Cancel.
    if (a == Answer::Cancel && !withCancel) a = Answer::No;
    return a;
}

void ScriptedPrompts::information(const QString& title, const QString& text) {
    shown_.push_back({Kind::Information, title, text});
}

void ScriptedPrompts::warning(const QString& title, const QString& text) {
    shown_.push_back({Kind::Warning, title, text});
}

void ScriptedPrompts::error(const QString& title, const QString& text) {
    shown_.push_back({Kind::Error, title, text});
}

std::optional<int> ScriptedPrompts::integerInput(const QString& title, const QString& label, int,
                                                 int min, int max) {
    shown_.push_back({Kind::IntegerInput, title, label});
    if (integers.empty()) {
        ++unanswered_;
        return std::nullopt;
    }
    auto v = integers.front();
    integers.pop_front();
    // For example, a scripted 500 with a range of 0 to 100 returns 100; a queued nullopt stays a
    // cancel.
    if (v) *v = std::clamp(*v, min, max);  // the real box cannot give more
    return v;
}

std::optional<QString> ScriptedPrompts::textInput(const QString& title, const QString& label,
                                                  const QString&) {
    shown_.push_back({Kind::TextInput, title, label});
    if (texts.empty()) {
        ++unanswered_;
        return std::nullopt;
    }
    // The text is copied out, not the optional (see ScriptedFileDialogs).
    if (!texts.front()) {
        texts.pop_front();
        return std::nullopt;
    }
    QString v = *texts.front();
    texts.pop_front();
    return v;
}

}  // namespace gui
