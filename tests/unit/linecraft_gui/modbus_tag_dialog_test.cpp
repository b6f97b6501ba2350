// The register dialog offscreen: its boxes follow the rules' reactions and
// "Применить" gives the rules' outputs.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "linecraft/gui/blink_edit.h"
#include "linecraft/gui/modbus_tag_dialog.h"
#include "linecraft/tz_tag.h"

namespace {

// Wraps a UTF-8 literal so the Cyrillic expected texts compare as QString against the widgets' own
// texts.
QString mtq(const char* utf8) { return QString::fromUtf8(utf8); }

class ModbusTagDialogTest : public ::testing::Test {
protected:
    // Finds a child widget by its object name. It uses EXPECT rather than ASSERT because gtest's
    // ASSERT macros only work in functions that return void. A missing name is reported under that
    // name, and nullptr comes back.
    template <class T>
    T* box(const char* name) {
        T* c = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    QComboBox* combo(const char* name) { return box<QComboBox>(name); }
    // Clicks the real button, so the dialog's own slot runs the rules' apply path as a user's
    // click would.
    void apply() { box<QPushButton>("btnApply")->click(); }

    linecraft_gui::TBlinkTimerObj blink;
    // Declared after blink because members are built in declaration order and the dialog takes
    // blink by reference in its constructor.
    linecraft_gui::TfrmModbusTag dialog{blink};
};

TEST_F(ModbusTagDialogTest, NewRegisterShowsADiscreteInput) {
    EXPECT_EQ(dialog.windowTitle(), mtq("Настройка регистра Modbus"));
    // A null Tag makes show() fill the boxes with new-register defaults, the same ones
    // ModbusTagRules::show(nullptr) gives.
    dialog.Tag = nullptr;
    dialog.show();
    EXPECT_EQ(combo("cbRegType")->currentText(), mtq("Discrete Input (Входное состояние)"));
    EXPECT_EQ(combo("cbValType")->currentText(), mtq("Бит0"));
    EXPECT_FALSE(combo("cbValType")->isEnabled());
    EXPECT_EQ(combo("cbRead")->currentText(), mtq("Да (функция 2)"));
    EXPECT_EQ(combo("cbWrite")->count(), 0);
    EXPECT_FALSE(combo("cbWrite")->isEnabled());
    EXPECT_EQ(combo("cbRegType")->view()->minimumWidth(), 190);
    EXPECT_EQ(combo("cbValType")->view()->minimumWidth(), 160);
    EXPECT_EQ(box<QSpinBox>("spAddr")->maximum(), 65535);
    EXPECT_TRUE(box<QLabel>("imgRegTypeHint")->toolTip().startsWith(mtq("Тип регистра:\n  Входное состояние:\n")));
    EXPECT_TRUE(box<QLabel>("imgValTypeHint")->toolTip().contains(mtq("от \u2013" "32 768 до 32 767\n\n")));

    // An empty name flashes its box.
    apply();
    // An empty name does not close the dialog. It hands the name box to the blink timer instead.
    EXPECT_TRUE(blink.active());
    EXPECT_EQ(blink.box(), box<QLineEdit>("edName"));
    EXPECT_TRUE(dialog.isVisible());

    box<QLineEdit>("edName")->setText(QStringLiteral(" Door "));
    apply();
    EXPECT_FALSE(dialog.isVisible());
    // The name comes back trimmed. ReadCmd 2 is the discrete input's read function, 17 is the bit
    // data type, and 21 is the number of the two-byte order "BA" (B=2, A=1).
    const auto& r = dialog.rules();
    EXPECT_EQ(r.RegName, "Door");
    EXPECT_EQ(r.ReadCmd, 2);
    EXPECT_EQ(r.DataType, 17);
    EXPECT_EQ(r.RegOrder, 21);
}

TEST_F(ModbusTagDialogTest, ChoicesRunTheReactionsAndNeitherReadNorWriteStaysOpen) {
    dialog.show();
    // Register type index 3 unlocks the value list, and its write list starts on "Нет".
    combo("cbRegType")->setCurrentIndex(3);
    EXPECT_TRUE(combo("cbValType")->isEnabled());
    EXPECT_EQ(combo("cbValType")->currentIndex(), 0);
    EXPECT_EQ(combo("cbWrite")->currentText(), mtq("Нет"));
    combo("cbValType")->setCurrentIndex(1);
    EXPECT_EQ(combo("cbOrder")->count(), 4);
    combo("cbOrder")->setCurrentIndex(1);
    EXPECT_EQ(combo("cbOrder")->currentText(), QStringLiteral("BA DC FE HG"));
    // The order number writes each letter's place in the alphabet, so B A D C F E H G gives 2 1 4
    // 3 6 5 8 7.
    EXPECT_EQ(dialog.rules().RegOrder, 21436587);
    EXPECT_EQ(dialog.rules().RegOrderAZ, "BADCFEHG");
    EXPECT_EQ(dialog.rules().SegSize, 4);

    box<QLineEdit>("edName")->setText(QStringLiteral("Level"));
    combo("cbRead")->setCurrentIndex(0);
    combo("cbWrite")->setCurrentIndex(0);
    // With read and write both on "Нет", apply does nothing: the dialog stays open and nothing
    // blinks, unlike the empty-name case.
    apply();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(blink.active());

    combo("cbWrite")->setCurrentIndex(1);
    box<QSpinBox>("spAddr")->setValue(4001);
    apply();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.rules().WriteCmd, 6);
    EXPECT_EQ(dialog.rules().RegAddr, 4001);
    EXPECT_TRUE(dialog.rules().CanWrite);
}

// Order 12 must show as "AB" (A=1, B=2), and ValType 2 as the 16-bit integer entry.
TEST_F(ModbusTagDialogTest, EditingShowsTheRegisterAndForgetsItOnHide) {
    linecraft::TzTagTempModbus tag(nullptr);
    tag.OPCName = "Setpoint";
    tag.Reg = 300;
    tag.RegType = 3;
    tag.ValType = 2;
    tag.Order = 12;
    tag.ReadCmd = 0;
    tag.WriteCmd = 6;
    dialog.Tag = &tag;
    dialog.show();
    EXPECT_EQ(box<QLineEdit>("edName")->text(), QStringLiteral("Setpoint"));
    EXPECT_EQ(box<QSpinBox>("spAddr")->value(), 300);
    EXPECT_EQ(combo("cbValType")->currentText(), mtq("Целое 16 бит"));
    EXPECT_EQ(combo("cbOrder")->currentText(), QStringLiteral("AB"));
    EXPECT_EQ(combo("cbRead")->currentText(), mtq("Нет"));
    EXPECT_EQ(combo("cbWrite")->currentText(), mtq("Да (функция 6)"));
    // Cancel rejects, and hiding clears Tag, so a later show() without a new Tag starts a new
    // register.
    box<QPushButton>("btnCancel")->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.Tag, nullptr);
}

}  // namespace
