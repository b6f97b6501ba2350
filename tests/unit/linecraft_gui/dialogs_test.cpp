// The small dialogs offscreen: the rules reach the boxes, a refusal flashes
// the right box and leaves the dialog open, Enter moves the focus, the
// password boxes are emptied, placement stays on the work area.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QLayout>
#include <QScreen>
#include <QStyle>
#include <QSpinBox>
#include <QTest>
#include <memory>

#include "linecraft/gui/about_dialog.h"
#include "linecraft/gui/auth_dialog.h"
#include "linecraft/gui/blink_edit.h"
#include "linecraft/gui/device_add_dialog.h"
#include "linecraft/gui/serial_dialog.h"
#include "linecraft/gui/template_add_dialog.h"
#include "linecraft/gui/user_dialog.h"
#include "linecraft/tz_line.h"
#include "linecraft/tz_template.h"

namespace {

using linecraft_gui::TBlinkTimerObj;

// Drives the real dialog widgets offscreen through QTest and checks that the rules reach the
// boxes. A refusal must flash the failing box through the shared TBlinkTimerObj and leave the
// dialog open; Enter must move the focus from box to box and finally accept; accepting must copy
// the entries into the dialog's public fields and empty the password boxes; placement must keep
// the dialog on the work area. Widgets are found by object name with childOf, showActive gives a
// dialog real keyboard focus without a modal loop, and typeChars sends characters that
// QTest::keyClicks cannot.
QString qs(const char* utf8) { return QString::fromUtf8(utf8); }

template <class T>
T* childOf(QWidget& w, const char* name) {
    // findChild searches all descendants by object name. A missing name is reported as a non-fatal
    // failure labelled with that name.
    T* c = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Shows a dialog without a modal loop and makes it the active window, so
// keys and focus behave as for a user.
void showActive(QWidget& w) {
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
}

// Typing any characters (QTest::keyClicks knows only ASCII keys).
void typeChars(QWidget* box, const QString& text) {
    for (const QChar c : text) {
        // Key_unknown together with the character as event text makes QLineEdit insert the
        // character through its normal key handling, so input filters see it as typed. Each
        // character gets a press and a release.
        QTest::sendKeyEvent(QTest::Press, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// A box counts as flashing only while the timer is running and that exact box is the one it
// blinks.
bool flashing(const TBlinkTimerObj& blink, QWidget* box) { return blink.active() && blink.box() == box; }

TEST(LinecraftDialogs, AuthEnterMovesOnThenChecksAndEmptiesThePassword) {
    linecraft_gui::TfrmAuth auth;
    EXPECT_EQ(auth.windowTitle(), qs("Авторизация пользователя"));
    auto* login = childOf<QLineEdit>(auth, "edLogin");
    auto* pass = childOf<QLineEdit>(auth, "edPass");
    EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
    // An empty User makes the dialog start with the focus in the login box.
    auth.User = "";
    showActive(auth);
    EXPECT_TRUE(login->hasFocus());
    QTest::keyClicks(login, QStringLiteral("admin"));
    QTest::keyClick(login, Qt::Key_Return);
    EXPECT_TRUE(pass->hasFocus());
    // An empty password: nothing happens, not even a flash.
    QTest::keyClick(pass, Qt::Key_Return);
    EXPECT_TRUE(auth.isVisible());
    QTest::keyClicks(pass, QStringLiteral("secret"));
    QTest::keyClick(pass, Qt::Key_Return);
    EXPECT_FALSE(auth.isVisible());
    EXPECT_EQ(auth.result(), QDialog::Accepted);
    EXPECT_EQ(auth.User, "admin");
    EXPECT_EQ(auth.Pass, "secret");
    // After acceptance, Pass keeps the password while the box itself is cleared.
    EXPECT_TRUE(pass->text().isEmpty());

    // Shown again with a name: the focus starts in the password box.
    showActive(auth);
    EXPECT_EQ(login->text(), QStringLiteral("admin"));
    EXPECT_TRUE(pass->hasFocus());
    auth.hide();
}

TEST(LinecraftDialogs, UserDialogFlashesTheBoxOfTheFirstFailure) {
    TBlinkTimerObj blink;
    linecraft_gui::TfrmUser user(blink);
    auto* login = childOf<QLineEdit>(user, "edLogin");
    auto* pass = childOf<QLineEdit>(user, "edPass");
    auto* repeat = childOf<QLineEdit>(user, "edRepeat");
    EXPECT_EQ(repeat->echoMode(), QLineEdit::Password);
    user.SetMode(linecraft::TUserFrmMode::ufmNewUser);
    EXPECT_EQ(user.windowTitle(), qs("Добавление пользователя"));
    // Existing logins are compared ignoring case, so typing "operator" below is refused as a
    // duplicate.
    user.existingLogins = {"admin", "Operator"};
    user.User = "";
    showActive(user);
    QTest::keyClicks(login, QStringLiteral("operator"));
    QTest::keyClick(login, Qt::Key_Return);
    EXPECT_TRUE(pass->hasFocus());
    QTest::keyClicks(pass, QStringLiteral("pw"));
    QTest::keyClick(pass, Qt::Key_Return);
    EXPECT_TRUE(repeat->hasFocus());
    QTest::keyClicks(repeat, QStringLiteral("pw"));
    QTest::keyClick(repeat, Qt::Key_Return);
    // Enter in the last box runs the same checks as the OK button, and the login box flashes for
    // the duplicate.
    EXPECT_TRUE(flashing(blink, login));  // a duplicate in another case
    EXPECT_TRUE(user.isVisible());

    // Only the login and the repeat change; the password box still holds "pw", so "PW" fails the
    // case-sensitive comparison.
    login->setText(QStringLiteral("guard"));
    repeat->setText(QStringLiteral("PW"));
    childOf<QPushButton>(user, "btnOk")->click();
    EXPECT_TRUE(flashing(blink, repeat));

    repeat->setText(QStringLiteral("pw"));
    childOf<QPushButton>(user, "btnOk")->click();
    EXPECT_FALSE(user.isVisible());
    EXPECT_EQ(user.User, "guard");
    EXPECT_EQ(user.Pass, "pw");
    // Both password boxes are emptied on acceptance, while User and Pass keep the accepted values.
    EXPECT_TRUE(pass->text().isEmpty());
    EXPECT_TRUE(repeat->text().isEmpty());

    user.SetMode(linecraft::TUserFrmMode::ufmNewPass);
    EXPECT_EQ(user.windowTitle(), qs("Изменение пароля"));
    // Switching to password mode disables the login box and changes the caption.
    EXPECT_FALSE(login->isEnabled());
}

TEST(LinecraftDialogs, SerialDialogShowsTheLineAndKeepsItsConstants) {
    linecraft::TzLineModbus line;
    line.SetComPort(5);
    line.BaudRate = 38400;
    line.ByteSize = 7;
    // Parity and stop bits are stored as indexes: parity 1 shows as the odd entry and stop bits 1
    // as "1.5".
    line.Parity = 1;
    line.StopBits = 1;
    line.ReadIntervalTimeout = 200;
    line.ReadTotalTimeoutMultiplier = 3;
    line.WriteTotalTimeoutMultiplier = 4;
    line.ReadTotalTimeoutConstant = 1500;
    line.WriteTotalTimeoutConstant = 2500;

    linecraft_gui::TfrmSerial serial;
    EXPECT_EQ(serial.windowTitle(), qs("Настройки СОМ-порта"));
    serial.Line = &line;
    // Showing the dialog fills the boxes from Line, so Line must be set before show().
    serial.show();
    EXPECT_EQ(childOf<QComboBox>(serial, "cbPort")->currentText(), QStringLiteral("COM5"));
    EXPECT_EQ(childOf<QComboBox>(serial, "cbBaud")->currentText(), QStringLiteral("38400"));
    EXPECT_EQ(childOf<QComboBox>(serial, "cbParity")->currentText(), qs("Odd      (нечет)"));
    EXPECT_EQ(childOf<QComboBox>(serial, "cbStopBits")->currentText(), QStringLiteral("1.5"));
    auto* interval = childOf<QSpinBox>(serial, "spReadInterval");
    EXPECT_EQ(interval->value(), 200);
    EXPECT_EQ(interval->singleStep(), 100);
    EXPECT_EQ(interval->maximum(), 100000);
    EXPECT_TRUE(interval->toolTip().contains(QLatin1Char('\n')));
    EXPECT_FALSE(interval->toolTip().contains(QLatin1Char('\r')));
    EXPECT_EQ(interval->toolTipDuration(), 999999);
    // With no baud entry selected, acceptance falls back to 9600, as ComParams.BaudRate shows
    // below.
    childOf<QComboBox>(serial, "cbBaud")->setCurrentIndex(-1);
    childOf<QPushButton>(serial, "btnOk")->click();
    EXPECT_EQ(serial.result(), QDialog::Accepted);
    // Line is cleared when the dialog hides, so a later show without setting it uses the defaults.
    EXPECT_EQ(serial.Line, nullptr);  // forgotten on hide
    EXPECT_EQ(serial.ComParams.ComPort, 5);
    EXPECT_EQ(serial.ComParams.BaudRate, 9600);
    EXPECT_EQ(serial.ComParams.ByteSize, 7);
    // The total timeout constants have no box checked here, yet they are copied from the line into
    // ComParams.
    EXPECT_EQ(serial.ComParams.ReadTotalTimeoutConstant, 1500);
    EXPECT_EQ(serial.ComParams.WriteTotalTimeoutConstant, 2500);

    // Without a line: the defaults, and no constants.
    serial.show();
    EXPECT_EQ(childOf<QComboBox>(serial, "cbPort")->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(childOf<QComboBox>(serial, "cbBaud")->currentText(), QStringLiteral("9600"));
    childOf<QPushButton>(serial, "btnOk")->click();
    EXPECT_EQ(serial.ComParams.ReadTotalTimeoutConstant, 0);
    EXPECT_EQ(serial.ComParams.WriteTotalTimeoutConstant, 0);
}

TEST(LinecraftDialogs, DeviceAddTakesAnAddressOfTheRangeOnly) {
    TBlinkTimerObj blink;
    linecraft_gui::TfrmDeviceAdd add(blink);
    auto meter = std::make_shared<linecraft::TzTemplateModbus>();
    add.Clear();
    add.AddDeviceItem("Meter", 2, meter);
    add.DevProto = "Modbus";
    // DeviceRange holds the allowed addresses as bits 1..247; the tooltip below is the range hint
    // built from it.
    for (int a = 1; a <= 247; ++a) add.DeviceRange.set(static_cast<std::size_t>(a));
    add.show();
    EXPECT_EQ(childOf<QLabel>(add, "lblDevice")->text(), qs("Устройство Modbus"));
    // The template entry is shown as the name followed by " v" and the version.
    EXPECT_EQ(childOf<QComboBox>(add, "cbTemplate")->currentText(), QStringLiteral("Meter v2"));
    auto* addr = childOf<QLineEdit>(add, "edAddr");
    EXPECT_EQ(addr->toolTip(), QStringLiteral("1..247"));
    EXPECT_EQ(addr->placeholderText(), QStringLiteral("?"));
    // A maximum length of 3 keeps any four-digit address from being typed at all.
    EXPECT_EQ(addr->maxLength(), 3);
    for (const char* bad : {"0", "248"}) {
        addr->setText(QString::fromLatin1(bad));
        // Both refused addresses flash the address box and leave the dialog open.
        childOf<QPushButton>(add, "btnApply")->click();
        EXPECT_TRUE(flashing(blink, addr)) << bad;
        EXPECT_TRUE(add.isVisible()) << bad;
        for (int i = 0; i < 6; ++i) blink.tick();
    }
    addr->setText(QStringLiteral("12"));
    childOf<QPushButton>(add, "btnApply")->click();
    EXPECT_FALSE(add.isVisible());
    EXPECT_EQ(add.DevAddr, 12);
    EXPECT_EQ(add.SelectedName, "Meter");
    // SelectedObj is the same shared pointer that was passed to AddDeviceItem.
    EXPECT_EQ(add.SelectedObj, meter);
}

TEST(LinecraftDialogs, PlacementBelowTheCursorStaysOnTheWorkArea) {
    TBlinkTimerObj blink;
    linecraft_gui::TfrmDeviceAdd add(blink);
    add.show();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // A cursor 5 pixels above the bottom would push the dialog off the area, so it must be moved
    // up.
    add.placeAt(QPoint(area.center().x(), area.bottom() - 5));
    EXPECT_LE(add.y() + add.height(), area.y() + area.height());
    add.placeAt(QPoint(area.center().x(), area.top() + 10));
    // Near the top there is room below, so the top lands 16 pixels under the cursor: top + 10 + 16
    // = top + 26.
    EXPECT_EQ(add.y(), area.top() + 26);
    // The dialog is centred horizontally on the cursor, using integer halves of its width.
    EXPECT_EQ(add.x(), area.center().x() - add.width() / 2);
    add.hide();
}

TEST(LinecraftDialogs, TemplateAddFiltersTypedAndPastedTextAndFlashesTheVersion) {
    TBlinkTimerObj blink;
    linecraft_gui::TfrmTemplateAdd add(blink);
    std::vector<std::string> errors;
    // Errors go to onError instead of a message box, so the test can count them.
    add.onError = [&errors](const std::string& e) { errors.push_back(e); };
    QString opened;
    add.templateFolder = QStringLiteral("/tmp/templates");
    // openFolder is replaced so that the folder button only records the path instead of opening
    // it.
    add.openFolder = [&opened](const QString& f) { opened = f; };
    add.Clear();
    showActive(add);
    auto* name = childOf<QLineEdit>(add, "edName");
    auto* version = childOf<QLineEdit>(add, "edVersion");
    auto* file = childOf<QLineEdit>(add, "edFile");
    // The file box is read-only because its text is always derived from the name and the version.
    EXPECT_TRUE(file->isReadOnly());
    EXPECT_EQ(childOf<QLabel>(add, "imgNameHint")->toolTip(),
              qs("Допустимы только латинские буквы, цифры, тире, подчёркивания и пробелы"));

    name->setFocus();
    // Typed Cyrillic letters are dropped while the blank stays, so only " " remains.
    typeChars(name, qs("Счётчик "));
    EXPECT_EQ(name->text(), QStringLiteral(" "));
    name->clear();
    // insert() goes through the same filter as typing, so the dots and slashes of a pasted path
    // are removed.
    name->insert(QStringLiteral("../Me/ter"));  // as a paste
    EXPECT_EQ(name->text(), QStringLiteral("Meter"));
    EXPECT_EQ(file->text(), QStringLiteral("Meter.xml"));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(version->hasFocus());
    // An empty version flashes its box without reporting any error.
    QTest::keyClick(version, Qt::Key_Return);
    EXPECT_TRUE(flashing(blink, version));
    EXPECT_TRUE(add.isVisible());
    EXPECT_TRUE(errors.empty());

    // A version that is not a number keeps the dialog open and reports exactly one error through
    // onError.
    QTest::keyClicks(version, QStringLiteral("x1"));
    QTest::keyClick(version, Qt::Key_Return);
    EXPECT_TRUE(add.isVisible());
    ASSERT_EQ(errors.size(), 1u);

    version->setText(QStringLiteral("2"));
    // The file name follows the version box as soon as its text changes.
    EXPECT_EQ(file->text(), QStringLiteral("Meter_v2.xml"));
    childOf<QPushButton>(add, "btnFolder")->click();
    EXPECT_EQ(opened, QStringLiteral("/tmp/templates"));
    // Enter in the version box accepts and copies the name, the parsed version and the file name
    // into the public fields.
    QTest::keyClick(version, Qt::Key_Return);
    EXPECT_FALSE(add.isVisible());
    EXPECT_EQ(add.TempName, "Meter");
    EXPECT_EQ(add.TempVer, 2);
    EXPECT_EQ(add.TempFilename, "Meter_v2.xml");
}

// Every dialog: its caption, a frame that cannot be resized, no default
// button (Enter is each box's business), and hints after 200 ms.
TEST(LinecraftDialogs, EachHasItsCaptionAndAFixedFrame) {
    TBlinkTimerObj blink;
    linecraft_gui::TfrmAuth auth;
    linecraft_gui::TfrmUser user(blink);
    linecraft_gui::TfrmSerial serial;
    linecraft_gui::TfrmDeviceAdd deviceAdd(blink);
    linecraft_gui::TfrmTemplateAdd templateAdd(blink);
    linecraft_gui::TfrmAbout about;
    // Captions are kept as UTF-8 literals and converted with qs before comparing.
    const struct {
        QDialog* dialog;
        const char* caption;
    } cases[] = {{&auth, "Авторизация пользователя"}, {&user, "Добавление пользователя"},
                 {&serial, "Настройки СОМ-порта"},     {&deviceAdd, "Добавление устройства"},
                 {&templateAdd, "Добавление шаблона"}, {&about, "О Программе"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(c.dialog->windowTitle(), qs(c.caption));
        ASSERT_NE(c.dialog->layout(), nullptr);
        // SetFixedSize on the layout is what makes each frame non-resizable.
        EXPECT_EQ(c.dialog->layout()->sizeConstraint(), QLayout::SetFixedSize);
        // No button may be default or auto-default, because Enter must reach the focused box's own
        // handling.
        for (auto* b : c.dialog->findChildren<QPushButton*>()) EXPECT_FALSE(b->autoDefault() || b->isDefault());
    }
    auto* hinted = childOf<QSpinBox>(serial, "spWriteMultiplier");
    // The 200 ms tooltip delay is read from the widget's style hint, and the long duration keeps
    // hints on screen.
    EXPECT_EQ(hinted->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, hinted), 200);
    EXPECT_EQ(hinted->toolTipDuration(), 999999);
}

TEST(LinecraftDialogs, AboutShowsTheProgramsVersionAndCentres) {
    linecraft_gui::TfrmAbout about;
    EXPECT_EQ(about.windowTitle(), qs("О Программе"));
    EXPECT_EQ(childOf<QLabel>(about, "lblTitle")->text(), qs("Конфигуратор FieldGate"));
    EXPECT_TRUE(childOf<QLabel>(about, "lblVersion")->text().startsWith(qs("версия: ")));
    EXPECT_EQ(childOf<QPushButton>(about, "btnClose")->text(), qs("Закрыть"));
    QWidget owner;
    owner.setGeometry(100, 100, 801, 601);
    // Centerizing uses integer halves: x = 100 + 801/2 - width/2 = 100 + 400 - width/2, and y
    // likewise with 601.
    about.Centerizing(owner);
    EXPECT_EQ(about.x(), 100 + 400 - about.width() / 2);
    EXPECT_EQ(about.y(), 100 + 300 - about.height() / 2);
}

}  // namespace
