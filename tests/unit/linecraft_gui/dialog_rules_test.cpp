// The small dialogs' rules without widgets: login and user checks, device
// addresses, template names and files, placement and hint texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linecraft/dialog_rules.h"

namespace {

using linecraft::TUserFrmMode;
using linecraft::UserBox;

// Checks the pure rule functions behind the small dialogs, with no widget created: login
// acceptance, the order of user-entry checks, device address parsing against a bitset of allowed
// addresses, template file names and the character filter, dialog placement on a work area, and
// hint line breaks. Each test passes plain strings, bitsets or rectangles to one function and
// compares the returned value, so a failing case points at one rule. The login case shows that
// both texts must be non-empty exactly as typed: a single blank counts as filled, because nothing
// is trimmed.
TEST(DialogRules, LoginNeedsBothTextsAsTyped) {
    EXPECT_TRUE(linecraft::authAccepted("admin", "x"));
    EXPECT_TRUE(linecraft::authAccepted(" ", " "));  // not trimmed
    EXPECT_FALSE(linecraft::authAccepted("", "secret"));
    EXPECT_FALSE(linecraft::authAccepted("admin", ""));
}

// The cases list the order in which checks stop: the password and repeat boxes come first, then
// the login, then the match between password and repeat. The first case has both an empty login
// and a blank password and expects Pass, so the password check wins. Logins are compared with
// existing users ignoring case ("OPERATOR" against "Operator"), while the repeat comparison is
// case-sensitive ("Secret" against "secret").
TEST(DialogRules, UserChecksStopAtTheFirstFailureInOrder) {
    const std::vector<std::string> users = {"admin", "Operator"};
    struct Case {
        const char* what;
        TUserFrmMode mode;
        const char* login;
        const char* pass;
        const char* repeat;
        UserBox flash;
    };
    const TUserFrmMode add = TUserFrmMode::ufmNewUser;
    const TUserFrmMode pass = TUserFrmMode::ufmNewPass;
    // In password mode the login rules and the duplicate check are skipped, but the repeat
    // comparison still applies. Logins containing '=', '[', ';', '#', a trailing blank or a
    // control character are refused, while an inner blank and Cyrillic letters pass.
    const Case cases[] = {
        {"blank password first", add, "", "  ", "", UserBox::Pass},
        {"blank repeat", add, "", "p", " ", UserBox::Repeat},
        {"admin with a blank", add, "Admin ", "p", "p", UserBox::Login},
        {"empty login", add, "  ", "p", "p", UserBox::Login},
        {"duplicate in another case", add, "OPERATOR", "p", "p", UserBox::Login},
        {"repeat differs in case", add, "guard", "Secret", "secret", UserBox::Repeat},
        {"accepted", add, "guard", "Secret", "Secret", UserBox::None},
        {"password mode ignores the login", pass, "Admin ", "p", "p", UserBox::None},
        {"password mode ignores duplicates", pass, "Operator", "p", "p", UserBox::None},
        {"password mode still compares", pass, "Operator", "p", "P", UserBox::Repeat},
        {"key separator", add, "a=b", "p", "p", UserBox::Login},
        {"section bracket", add, "[x]", "p", "p", UserBox::Login},
        {"comment mark", add, ";x", "p", "p", UserBox::Login},
        {"hash mark", add, "#x", "p", "p", UserBox::Login},
        {"trailing blank", add, "guard ", "p", "p", UserBox::Login},
        {"line break", add, "gu\nard", "p", "p", UserBox::Login},
        {"carriage return", add, "gu\rard", "p", "p", UserBox::Login},
        {"tab", add, "gu\tard", "p", "p", UserBox::Login},
        {"inner blank and Cyrillic pass", add, "Иван Петров", "p", "p", UserBox::None},
    };
    // Streaming c.what labels each failure with its case, since all cases share one EXPECT.
    for (const Case& c : cases)
        EXPECT_EQ(linecraft::checkUserEntry(c.mode, c.login, c.pass, c.repeat, users), c.flash) << c.what;
}

// The hint is built from the set bits, so a full 1..247 run prints as "1..247" and an empty set
// gives an empty hint.
TEST(DialogRules, DeviceAddressMustBeInTheRange) {
    std::bitset<256> modbus;
    // Bit 0 is left clear, which is why "0" falls outside the range below even though it parses.
    for (int a = 1; a <= 247; ++a) modbus.set(static_cast<std::size_t>(a));
    EXPECT_EQ(linecraft::deviceRangeHint(modbus), "1..247");
    std::bitset<256> teral;
    for (int a = 1; a <= 127; ++a) teral.set(static_cast<std::size_t>(a));
    EXPECT_EQ(linecraft::deviceRangeHint(teral), "1..127");
    EXPECT_EQ(linecraft::deviceRangeHint({}), "");

    struct Case {
        const char* typed;
        std::optional<int> address;
    };
    // Parsing is strict: a leading blank, trailing letters, an empty text and a minus sign are all
    // refused, while a leading '+' is accepted ("+7" gives 7). Values that parse but whose bit is
    // clear (0, 248, 999) give an empty optional.
    const Case cases[] = {{"12", 12}, {"1", 1},      {"247", 247}, {"0", {}},  {"248", {}}, {"999", {}},
                          {"-1", {}}, {"", {}},      {"1a", {}},   {" 5", {}}, {"+7", 7}};
    for (const Case& c : cases) EXPECT_EQ(linecraft::deviceAddressIn(c.typed, modbus), c.address) << c.typed;
    // "200" parses, but bit 200 is clear in the 1..127 set, so the optional is empty. EXPECT_FALSE
    // tests it for having no value.
    EXPECT_FALSE(linecraft::deviceAddressIn("200", teral));
}

TEST(DialogRules, TemplateNameAndFileName) {
    // The file name is the name, then "_v" and the version, then ".xml". A blank or empty version
    // drops the suffix ("Meter" gives "Meter.xml"), and an empty name with a version still gets
    // "_v3.xml".
    EXPECT_EQ(linecraft::templateFileName("Meter", "2"), "Meter_v2.xml");
    EXPECT_EQ(linecraft::templateFileName("Meter", ""), "Meter.xml");
    EXPECT_EQ(linecraft::templateFileName("Meter", "  "), "Meter.xml");
    EXPECT_EQ(linecraft::templateFileName("", ""), "");
    EXPECT_EQ(linecraft::templateFileName(" ", ""), " ");
    EXPECT_EQ(linecraft::templateFileName("", "3"), "_v3.xml");

    // Cyrillic and a blank typed leave the blank; pasted paths lose their
    // separators and dots.
    EXPECT_EQ(linecraft::filterTemplateText("Счётчик 1"), " 1");
    // Only Latin letters, digits, '-', '_' and blanks survive, so "../../etc/passwd" loses its
    // dots and slashes and becomes "etcpasswd".
    EXPECT_EQ(linecraft::filterTemplateText("../../etc/passwd"), "etcpasswd");
    EXPECT_EQ(linecraft::filterTemplateText("Meter-2_a Z"), "Meter-2_a Z");
    // A backslash, a colon and a tab are dropped just like the slashes.
    EXPECT_EQ(linecraft::filterTemplateText("a\\b:c\td"), "abcd");

    using linecraft::TemplateBox;
    // An empty version flashes the version box. A blank name flashes the name box even when the
    // version is valid.
    EXPECT_EQ(linecraft::checkTemplateEntry("Meter", "").flash, TemplateBox::Version);
    EXPECT_EQ(linecraft::checkTemplateEntry("  ", "2").flash, TemplateBox::Name);
    const auto ok = linecraft::checkTemplateEntry("Meter", "2");
    EXPECT_EQ(ok.flash, TemplateBox::None);
    EXPECT_EQ(ok.version, 2);
    const auto bad = linecraft::checkTemplateEntry("Meter", "v-2");
    EXPECT_EQ(bad.flash, TemplateBox::Version);
    // The error text quotes the version as typed, so the user sees what was refused.
    EXPECT_NE(bad.error.find("v-2"), std::string::npos);
    // The version is only parsed, not range-checked: eight digits and a negative number come back
    // unchanged.
    EXPECT_EQ(linecraft::checkTemplateEntry("Meter", "99999999").version, 99999999);
    EXPECT_EQ(linecraft::checkTemplateEntry("Meter", "-3").version, -3);
}

TEST(DialogRules, PlacementKeepsTheDialogOnTheWorkArea) {
    const linecraft::ScreenRect work{0, 0, 1920, 1040};
    // Centre at the cursor, 16 pixels below it.
    EXPECT_EQ(linecraft::placeBelowCursor({500, 300}, 200, 100, work), (linecraft::ScreenPoint{400, 316}));
    // Near the bottom it moves up to end at the work area's bottom.
    EXPECT_EQ(linecraft::placeBelowCursor({500, 1000}, 200, 100, work), (linecraft::ScreenPoint{400, 940}));
    // ScreenRect holds x, y, width and height: the bottom is 40 + 1000 = 1040, so a top of 950
    // with a height of 100 is pulled up to 940.
    EXPECT_EQ(linecraft::keepOnWorkArea({10, 950}, 100, {0, 40, 1920, 1000}), (linecraft::ScreenPoint{10, 940}));
    EXPECT_EQ(linecraft::keepOnWorkArea({10, 20}, 100, work), (linecraft::ScreenPoint{10, 20}));
    // Integer halves: x = 100 + 801/2 - 300/2 = 100 + 400 - 150 = 350, and y = 100 + 601/2 - 201/2
    // = 100 + 300 - 100 = 300.
    EXPECT_EQ(linecraft::centreOver({100, 100, 801, 601}, 300, 201), (linecraft::ScreenPoint{350, 300}));
}

TEST(DialogRules, HintLineBreaks) {
    // "\r\n" and a lone "\r" each become one "\n", so "c\r\r\nd" turns into "c\n\nd" with an empty
    // line between.
    EXPECT_EQ(linecraft::hintText("a\r\nb\rc\r\r\nd"), "a\nb\nc\n\nd");
    EXPECT_EQ(linecraft::hintText("plain"), "plain");
}

}  // namespace
