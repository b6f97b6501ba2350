#pragma once
// "Редактирование выбранного IP": changes one converter address of the
// list. The address box only ever holds a valid IPv4 address, the port box
// only 1..65535; "Применить" without a port says "Укажите номер порта!".
// Object names: edIp (an Ipv4Edit), edPort, btnApply.

#include <QDialog>
#include <optional>

class QLineEdit;

namespace gui {
class IPrompts;
}  // namespace gui

namespace settings_gui {

class Ipv4Edit;

class TIpEditDialog final : public QDialog {
public:
    explicit TIpEditDialog(gui::IPrompts& prompts, QWidget* parent = nullptr);

    // Fills the boxes from "address:port", split at the first colon; a part
    // that is not an address or a port leaves its box empty.
    void setEntry(const QString& entry);
    // What "Применить" does: accepts when the port is 1..65535, else shows
    // the message and stays.
    void applyClicked();
    // "address:port" after acceptance.
    QString entry() const;

    Ipv4Edit* ipEdit() const { return ip_; }
    QLineEdit* portEdit() const { return port_; }

private:
    gui::IPrompts& prompts_;
    Ipv4Edit* ip_ = nullptr;
    QLineEdit* port_ = nullptr;
};

}  // namespace settings_gui
