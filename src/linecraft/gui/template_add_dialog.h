#pragma once
// TfrmTemplateAdd, "Добавление шаблона": the name and version of a new
// Modbus template and the file it will be written to. The caller places
// the dialog, runs it and on OK reads TempName, TempVer and TempFilename.
// The boxes take only Latin letters, digits, "-", "_" and blanks, typed or
// pasted, so the file name never leaves the template folder. A refused
// entry flashes its box; a version that is not a whole number also says so
// in the status line (onError). Object names: edName, edVersion, edFile,
// imgNameHint, btnApply, btnCancel, btnFolder.

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class QLineEdit;

namespace linecraft_gui {

class TBlinkTimerObj;

inline constexpr const char* kTemplateNameHint =
    "Допустимы только латинские буквы, цифры, тире, подчёркивания и пробелы";

class TfrmTemplateAdd final : public QDialog {
public:
    explicit TfrmTemplateAdd(TBlinkTimerObj& blink, QWidget* parent = nullptr);

    std::string TempName;
    std::int32_t TempVer = 0;
    std::string TempFilename;

    // The template folder that "..." opens, and how it is opened (default:
    // the desktop's file manager).
    QString templateFolder;
    std::function<void(const QString& folder)> openFolder;
    // A text for the status line (red).
    std::function<void(const std::string& text)> onError;

    void Clear();
    // "Применить", or Enter in the version box.
    void applyClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void recompute();

    TBlinkTimerObj& blink_;
    QLineEdit* name_ = nullptr;
    QLineEdit* version_ = nullptr;
    QLineEdit* file_ = nullptr;
};

}  // namespace linecraft_gui
