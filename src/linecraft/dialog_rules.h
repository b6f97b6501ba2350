#pragma once
// The rules of the configurator's small editing dialogs, without widgets:
// what the login, user, device-add and template-add dialogs accept and which
// box they flash when they refuse, where a dialog is placed on the screen,
// and how a hint's line breaks are written. The dialogs in linecraft/gui
// bind their boxes to these functions; the tests call them directly.
//
// Texts are UTF-8. Logins and template names compare and fold only the
// ASCII letters, as the driver does with its INI keys.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linecraft {

// --- placement ----------------------------------------------------------

struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int bottom() const { return y + height; }  // one past the last row
    bool operator==(const ScreenRect&) const = default;
};

// Moved up when its bottom would pass the bottom of the work area.
ScreenPoint keepOnWorkArea(ScreenPoint topLeft, int height, const ScreenRect& workArea);
// Horizontal centre at the cursor, top 16 pixels below it, kept on the work
// area.
inline constexpr int kBelowCursor = 16;
ScreenPoint placeBelowCursor(ScreenPoint cursor, int width, int height, const ScreenRect& workArea);
// Centred over the owner (integer halves).
ScreenPoint centreOver(const ScreenRect& owner, int width, int height);

// A hint as the dialogs show it: "\r\n" and a lone "\r" become "\n".
std::string hintText(std::string_view text);

// --- login dialog -------------------------------------------------------

// Both texts as typed (not trimmed) must be non-empty.
bool authAccepted(std::string_view login, std::string_view password);

// --- user dialog --------------------------------------------------------

enum class TUserFrmMode { ufmNewUser = 0, ufmNewPass = 1 };
enum class UserBox { None, Login, Pass, Repeat };

// A login that may be a key of the driver's users file: no "=", "[", "]",
// no leading ";" or "#", no blanks at its edges, no control characters.
bool loginIsSafeKey(std::string_view login);

// The checks of "OK", in order; the box to flash, None when accepted.
// `existingLogins`: the users of the users page (compared without regard
// to the case of ASCII letters).
UserBox checkUserEntry(TUserFrmMode mode, std::string_view login, std::string_view password,
                       std::string_view repeat, const std::vector<std::string>& existingLogins);

// --- device-add dialog --------------------------------------------------

// "1..127": the lowest and the highest member; empty for an empty range.
std::string deviceRangeHint(const std::bitset<256>& range);
// The address typed (an optional sign and decimal digits) when it is a
// member of the range; nothing otherwise.
std::optional<std::int32_t> deviceAddressIn(std::string_view text, const std::bitset<256>& range);

// --- template-add dialog ------------------------------------------------

inline constexpr int kTemplateNameMax = 60;
inline constexpr int kTemplateVersionMax = 8;

// The characters a template's name and version may hold: space, "-", "_",
// 0-9, A-Z, a-z. Everything else (Cyrillic, "/", ".") is dropped.
bool templateCharAllowed(char32_t c);
std::string filterTemplateText(std::string_view text);
// name + "_v" + version (when the trimmed version is not empty) + ".xml"
// (when the result, trimmed, is not empty).
std::string templateFileName(std::string_view name, std::string_view version);

enum class TemplateBox { None, Name, Version };
struct TemplateEntry {
    TemplateBox flash = TemplateBox::None;
    std::int32_t version = 0;
    std::string error;  // for the status line: a version that is not a whole number
};
TemplateEntry checkTemplateEntry(std::string_view name, std::string_view version);

// A whole decimal number (optional sign) that fits 32 bits.
std::optional<std::int32_t> parseWholeNumber(std::string_view text);

}  // namespace linecraft
