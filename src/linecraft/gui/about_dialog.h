#pragma once
// TfrmAbout, "О Программе": the configurator's logo, title, version, maker
// and document number, and "Закрыть". The version is the program's own
// (the project's version). Object names: imgLogo, lblTitle, lblVersion,
// lblMaker, lblDocument, btnClose.

#include <QDialog>

namespace linecraft_gui {

inline constexpr const char* kAboutMaker = "Разработка: команда FieldGate";
inline constexpr const char* kAboutDocument = "Документ ФГ.КФ-0002";

class TfrmAbout final : public QDialog {
public:
    explicit TfrmAbout(QWidget* parent = nullptr);
    // Centres the box over the owner window (integer halves).
    void Centerizing(const QWidget& owner);
    static QString versionText();
};

}  // namespace linecraft_gui
