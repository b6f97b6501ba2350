/*
 * Pure functions behind the small editing dialogs: placing a dialog on the screen, normalising a
 * hint's line breaks, and checking what the login, user, device-add and template-add dialogs
 * accept. Each check returns either the box to flash or the parsed value, so a dialog only has to
 * bind its boxes and act on the answer. The template and device checks both read numbers through
 * parseWholeNumber, and checkUserEntry relies on loginIsSafeKey as its last login test.
 */
#include "linecraft/dialog_rules.h"

#include <charconv>

#include "platform/ascii_text.h"

namespace linecraft {

ScreenPoint keepOnWorkArea(ScreenPoint topLeft, int height, const ScreenRect& workArea) {
    // Only the vertical edge is corrected, and only upwards. The top and the sides are never
    // checked. Example: work area y=0, height 768 gives bottom 768; a top of 700 with height 100
    // reaches 800, so the top becomes 668.
    if (topLeft.y + height > workArea.bottom()) topLeft.y = workArea.bottom() - height;
    return topLeft;
}

ScreenPoint placeBelowCursor(ScreenPoint cursor, int width, int height, const ScreenRect& workArea) {
    // Example: cursor (500, 300) and width 200 give x = 500 - 100 = 400 and y = 300 + 16 = 316,
    // before keepOnWorkArea clamps the bottom.
    return keepOnWorkArea({cursor.x - width / 2, cursor.y + kBelowCursor}, height, workArea);
}

ScreenPoint centreOver(const ScreenRect& owner, int width, int height) {
    // Each half is divided separately. Owner (100, 50, 801, 600) with a 300x200 dialog gives x =
    // 100 + 400 - 150 = 350 and y = 50 + 300 - 100 = 250.
    return {owner.x + owner.width / 2 - width / 2, owner.y + owner.height / 2 - height / 2};
}

std::string hintText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // Skipping the '\n' makes "\r\n" one break. A lone '\n' takes the first branch and is
        // kept, so "a\r\nb\rc\n" becomes "a\nb\nc\n".
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

bool authAccepted(std::string_view login, std::string_view password) {
    // No trimming here: a login of one blank is accepted.
    return !login.empty() && !password.empty();
}

bool loginIsSafeKey(std::string_view login) {
    if (login.empty()) return false;
    if (login.front() == ';' || login.front() == '#') return false;
    if (login.front() == ' ' || login.back() == ' ') return false;
    for (const char c : login) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above pass, so UTF-8 letters such as Cyrillic are allowed in a login.
        if (u < 0x20 || u == 0x7F) return false;
        if (c == '=' || c == '[' || c == ']') return false;
    }
    return true;
}

UserBox checkUserEntry(TUserFrmMode mode, std::string_view login, std::string_view password,
                       std::string_view repeat, const std::vector<std::string>& existingLogins) {
    // The checks run in a fixed order and the first failure decides the box: blank password, blank
    // repeat, then (new user only) the login checks, then the mismatch. In ufmNewPass mode the
    // login is not looked at at all.
    if (platform::trim(password, platform::kBlanks).empty()) return UserBox::Pass;
    if (platform::trim(repeat, platform::kBlanks).empty()) return UserBox::Repeat;
    if (mode == TUserFrmMode::ufmNewUser) {
        const std::string_view trimmed = platform::trim(login, platform::kBlanks);
        // "admin" is refused in any ASCII case, e.g. "Admin" or " ADMIN ", since the trimmed text
        // is compared.
        if (platform::iequals(trimmed, "admin")) return UserBox::Login;
        if (trimmed.empty()) return UserBox::Login;
        for (const std::string& existing : existingLogins)
            if (platform::iequals(existing, login)) return UserBox::Login;
        // A login becomes a key of the driver's users file: a character that
        // the file would read otherwise must not reach it.
        if (!loginIsSafeKey(login)) return UserBox::Login;
    }
    // Compared exactly as typed, so "abc" and "abc " do not match and the Repeat box flashes.
    if (password != repeat) return UserBox::Repeat;
    return UserBox::None;
}

std::string deviceRangeHint(const std::bitset<256>& range) {
    int lowest = -1;
    int highest = -1;
    // Only the extremes are kept; gaps are not shown, so a range holding just 3 and 10 gives
    // "3..10".
    for (int a = 0; a < 256; ++a) {
        if (!range.test(static_cast<std::size_t>(a))) continue;
        if (lowest < 0) lowest = a;
        highest = a;
    }
    if (lowest < 0) return {};
    std::string out = std::to_string(lowest);
    out += "..";
    out += std::to_string(highest);
    return out;
}

std::optional<std::int32_t> parseWholeNumber(std::string_view text) {
    // Only '+' is stripped here; a '-' is left for from_chars, which reads it as a sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text or a value outside int32 is refused: "42x" stops early and "3000000000"
    // reports out of range. Leading blanks also fail, so callers trim first.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int32_t> deviceAddressIn(std::string_view text, const std::bitset<256>& range) {
    const auto value = parseWholeNumber(text);
    // The bounds check comes first so that the bitset is never indexed outside 0..255.
    if (!value || *value < 0 || *value > 255) return std::nullopt;
    if (!range.test(static_cast<std::size_t>(*value))) return std::nullopt;
    return value;
}

bool templateCharAllowed(char32_t c) {
    return c == U' ' || c == U'-' || c == U'_' || (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') ||
           (c >= U'a' && c <= U'z');
}

std::string filterTemplateText(std::string_view text) {
    // Every allowed character is ASCII, so each byte of a multi-byte UTF-8
    // character is dropped with it.
    std::string out;
    for (const char c : text)
        if (templateCharAllowed(static_cast<unsigned char>(c))) out += c;
    return out;
}

std::string templateFileName(std::string_view name, std::string_view version) {
    std::string out(name);
    if (!platform::trim(version, platform::kBlanks).empty()) {
        out += "_v";
        // The version is appended untrimmed, although only its trimmed form decides whether it is
        // added. ("pump", "3") gives "pump_v3.xml", ("pump", "") gives "pump.xml", and ("", "")
        // stays empty.
        out += version;
    }
    if (!platform::trim(out, platform::kBlanks).empty()) out += ".xml";
    return out;
}

TemplateEntry checkTemplateEntry(std::string_view name, std::string_view version) {
    TemplateEntry entry;
    if (platform::trim(name, platform::kBlanks).empty()) {
        entry.flash = TemplateBox::Name;
        return entry;
    }
    if (platform::trim(version, platform::kBlanks).empty()) {
        entry.flash = TemplateBox::Version;
        return entry;
    }
    // The version is trimmed before parsing, so " 3 " is accepted as 3, while the error text
    // quotes the version as typed.
    const auto number = parseWholeNumber(platform::trim(version, platform::kBlanks));
    if (!number) {
        entry.flash = TemplateBox::Version;
        entry.error = "Версия шаблона должна быть целым числом: \"";
        entry.error += version;
        entry.error += '"';
        return entry;
    }
    entry.version = *number;
    return entry;
}

}  // namespace linecraft
