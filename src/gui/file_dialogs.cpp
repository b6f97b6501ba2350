/*
 * Provides two implementations of the file-choosing interface: one runs a modal QFileDialog over
 * the stored parent widget, and the other answers from a queue that tests fill and records each
 * request. In both, an empty optional means the user cancelled.
 */
#include "gui/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>

namespace gui {

std::optional<QString> QtFileDialogs::saveFileName(const QString& title, const QString& proposedName,
                                                   const QString& filter) {
    QFileDialog dialog(parent_, title, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension gets the proposed one's.
    dialog.setDefaultSuffix(QFileInfo(proposedName).suffix());
    dialog.selectFile(proposedName);
    // A rejected dialog, or one accepted with no selection, gives no path; otherwise only the
    // first selected file is returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtFileDialogs::openFileName(const QString& title, const QString& filter) {
    QFileDialog dialog(parent_, title, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile lets the user pick only a file that already exists.
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> ScriptedFileDialogs::next() {
    // An empty queue cancels; a queued nullopt also cancels but uses up its entry.
    if (paths.empty()) return std::nullopt;
    // The text is copied out, not the optional (GCC 12 reports a false
    // maybe-uninitialized on copying an optional QString when optimising).
    if (!paths.front()) {
        paths.pop_front();
        return std::nullopt;
    }
    QString p = *paths.front();
    paths.pop_front();
    return p;
}

std::optional<QString> ScriptedFileDialogs::saveFileName(const QString& title,
                                                         const QString& proposedName,
                                                         const QString& filter) {
    requests_.push_back({true, title, proposedName, filter});
    return next();
}

std::optional<QString> ScriptedFileDialogs::openFileName(const QString& title,
                                                         const QString& filter) {
    // Open requests record an empty proposed name, since openFileName takes none.
    requests_.push_back({false, title, QString(), filter});
    return next();
}

}  // namespace gui
