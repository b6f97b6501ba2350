#pragma once
// An IPv4 address box: four fields of 0..255 separated by dots, so the
// address is valid whatever the user types. A field takes digits only and
// never a number above 255; typing "." or a third digit moves to the next
// field, Backspace in an empty field goes back. An empty field counts as 0.
//
// Used for every address box of the settings program and the configurator.
// Field object names: ipPart0..ipPart3.

#include <QString>
#include <QWidget>
#include <array>
#include <functional>

class QLineEdit;

namespace settings_gui {

class Ipv4Edit final : public QWidget {
public:
    explicit Ipv4Edit(QWidget* parent = nullptr);

    // "a.b.c.d" in decimal without leading zeros (empty fields as 0).
    QString text() const;
    // Shows a dotted address; false (nothing changed) when `address` is not
    // four decimal parts of 0..255.
    bool setText(const QString& address);
    // Empties the four fields (the address then reads 0.0.0.0).
    void clear();
    // True when no field is empty.
    bool isComplete() const;

    QLineEdit* part(int index) const { return parts_.at(static_cast<std::size_t>(index)); }

    // Called whenever the user changes a field.
    void setOnEdited(std::function<void()> callback) { onEdited_ = std::move(callback); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::array<QLineEdit*, 4> parts_{};
    std::function<void()> onEdited_;
};

// True when `text` is "a.b.c.d" with each part decimal 0..255 (at most three
// digits, nothing else).
bool isDottedIpv4(const QString& text);

}  // namespace settings_gui
