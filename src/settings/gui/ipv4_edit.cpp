/*
 * Puts four 0..255 fields side by side and reads them as one dotted address. Each field has its
 * own RangeValidator and sends its key presses through this widget's eventFilter, which moves
 * focus between fields. The textEdited handler and eventFilter both use the order of parts_ to
 * find the next or previous field. text() and setText() convert between the fields and "a.b.c.d",
 * using octet for each part.
 */
#include "settings/gui/ipv4_edit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>

#include "settings/gui/number_validator.h"

namespace settings_gui {

namespace {

std::optional<int> octet(const QString& part) {
    // The length limit rejects a four-digit part such as "0255" even though its value is within
    // range; "007" gives 7 and "256" gives nothing.
    if (part.isEmpty() || part.size() > 3) return std::nullopt;
    const auto v = boxNumber(part, 255);
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
}

}  // namespace

bool isDottedIpv4(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    // "1.2.3" gives three parts and fails here. "1..2.3" has four parts but an empty one, which
    // octet rejects.
    if (parts.size() != 4) return false;
    for (const auto& p : parts) {
        if (!octet(p)) return false;
    }
    return true;
}

Ipv4Edit::Ipv4Edit(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("ipPart%1").arg(i));
        // Empty counts as acceptable here, so a field may be left blank and then reads as 0.
        edit->setValidator(new RangeValidator(0, 255, true, edit));
        edit->setMaxLength(3);
        edit->setAlignment(Qt::AlignCenter);
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8);
        // The filter sees key presses before the field handles them, which is how "." and
        // Backspace can move focus.
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            // A full field hands the typing on to the next one.
            if (text.size() == 3 && i + 1 < parts_.size()) {
                parts_[i + 1]->setFocus();
                parts_[i + 1]->selectAll();
            }
            if (onEdited_) onEdited_();
        });
        parts_[i] = edit;
        layout->addWidget(edit);
        if (i + 1 < parts_.size()) layout->addWidget(new QLabel(QStringLiteral("."), this));
    }
    layout->addStretch(1);
    // Focusing the widget puts the cursor in the first field.
    setFocusProxy(parts_[0]);
}

QString Ipv4Edit::text() const {
    QStringList out;
    for (const auto* edit : parts_) out << QString::number(octet(edit->text()).value_or(0));
    return out.join(QLatin1Char('.'));
}

bool Ipv4Edit::setText(const QString& address) {
    if (!isDottedIpv4(address)) return false;
    const QStringList parts = address.split(QLatin1Char('.'));
    for (std::size_t i = 0; i < parts_.size(); ++i)
        parts_[i]->setText(QString::number(*octet(parts[static_cast<int>(i)])));
    return true;
}

void Ipv4Edit::clear() {
    for (auto* edit : parts_) edit->clear();
}

bool Ipv4Edit::isComplete() const {
    for (const auto* edit : parts_) {
        if (edit->text().isEmpty()) return false;
    }
    return true;
}

bool Ipv4Edit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (watched != parts_[i]) continue;
        // Period or comma moves on only from a non-empty field and is always consumed, so no dot
        // is typed. In the last field the key goes on to the validator, which refuses it.
        if ((key->key() == Qt::Key_Period || key->key() == Qt::Key_Comma) && i + 1 < parts_.size()) {
            if (!parts_[i]->text().isEmpty()) {
                parts_[i + 1]->setFocus();
                parts_[i + 1]->selectAll();
            }
            return true;
        }
        if (key->key() == Qt::Key_Backspace && parts_[i]->text().isEmpty() && i > 0) {
            parts_[i - 1]->setFocus();
            // The cursor goes to the end of the previous field without selecting, so the next
            // Backspace deletes its last digit.
            parts_[i - 1]->end(false);
            return true;
        }
        break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace settings_gui
