/*
 * Checks the lines before they go to the driver and returns whether they pass, along with the
 * boxes for the window to show in order. The first pass checks every COM port number and collects
 * duplicate ports before any tag is touched. The second pass walks devices and tags: it resets
 * limits that are not allowed, collects devices whose minimum is above their maximum, and checks
 * device addresses against the line's range and for duplicates. A range fault returns at once with
 * one warning. Duplicates are refused only after both passes have run.
 */
#include "linecraft/check_lines.h"

#include "linecraft/conf_utils.h"
#include "linecraft/tz_line.h"

namespace linecraft {
namespace {

// Appended as the last line of every refusal text.
constexpr const char* kRefused = "Конфигурация не принята";

// A failing result with a single warning box under the common caption.
CheckResult refuse(std::string text) {
    return CheckResult{false, {ConfBox{BoxIcon::Warning, kCheckCaption, std::move(text)}}};
}

}  // namespace

CheckResult CheckLines(const std::vector<std::unique_ptr<TzLine>>& lines) {
    std::vector<int> duplicatePorts;
    std::vector<std::string> overlapping;
    std::vector<int> duplicateAddresses;
    bool corrected = false;

    for (const auto& line : lines) {
        // No tag has been changed yet when this refusal returns, because the tag pass comes after
        // this whole loop.
        if (line->fComPort < 1 || line->fComPort > 127)
            return refuse(joinText({"Найдены недопустимые адреса СОМ-портов\r\nДопустимые значения находятся в "
                                    "диапазоне от 1 до ",
                                    "127", "\r\n", kRefused}));
        // Each equal pair is found from both sides, so it adds two entries. Only whether the
        // vector is empty matters later.
        for (const auto& other : lines)
            if (other != line && other->fComPort == line->fComPort) duplicatePorts.push_back(other->fComPort);
    }

    for (const auto& line : lines) {
        for (const auto& device : line->Devices) {
            for (const auto& tag : device->Tags) {
                const bool minSet = !isNotSet(tag->MinValue);
                const bool maxSet = !isNotSet(tag->MaxValue);
                const bool analogOutput = tag->aType == "analog" && tag->Direction == "output";
                // Any set limit on a tag that is not an analog output is reset to both not-set
                // markers and written back with VarsToKeys. For example, a digital input with
                // MinValue 5 ends with kNotSetMin/kNotSetMax, and corrected asks for the
                // information box.
                if ((minSet || maxSet) && !analogOutput) {
                    tag->MinValue = kNotSetMin;
                    tag->MaxValue = kNotSetMax;
                    tag->VarsToKeys();
                    corrected = true;
                } else if (tag->MinValue == 0 && tag->MaxValue == 0) {
                    tag->MinValue = kNotSetMin;
                    tag->MaxValue = kNotSetMax;
                    tag->VarsToKeys();
                } else if (minSet && maxSet && tag->MinValue > tag->MaxValue) {
                    // Only two set limits can cross: an emptied row is not a
                    // number to compare.
                    std::string item = "COM";
                    item += std::to_string(line->fComPort);
                    item += "(";
                    item += std::to_string(device->DevAddr);
                    item += ")";
                    overlapping.push_back(std::move(item));
                    // Lists the device once and stops checking, and correcting, its remaining
                    // tags. The address checks below still run.
                    break;
                }
            }
            // The bounds come first, so the cast and test() only see 0..255. Tags of earlier
            // devices may already have been corrected when this refusal returns.
            if (device->DevAddr < 0 || device->DevAddr > 255 ||
                !line->DeviceRange.test(static_cast<std::size_t>(device->DevAddr)))
                return refuse(joinText({"Найдены недопустимые адреса устройств\r\nДопустимые значения находятся в "
                                        "диапазоне от 1 до 127\r\n",
                                        kRefused}));
            // Duplicates are looked for only within one line, so the same address on two lines
            // passes.
            for (const auto& other : line->Devices)
                if (other != device && other->DevAddr == device->DevAddr) duplicateAddresses.push_back(other->DevAddr);
        }
    }

    // The result carries only this box, so a correction made above is not reported, although the
    // tags keep it.
    if (!duplicatePorts.empty() || !duplicateAddresses.empty())
        return refuse(joinText({"Найдены дублирующиеся идентификаторы\r\n", kRefused}));

    CheckResult r;
    // The correction box comes before the overlap warning, so the window shows it first.
    if (corrected)
        r.boxes.push_back(ConfBox{BoxIcon::Information, kCheckCaption,
                                  "Мин/Макс поддерживаются только аналоговыми выходами\r\nКонфигурация исправлена"});
    if (!overlapping.empty()) {
        std::string list;
        for (const auto& item : overlapping) {
            // Gives, for example, "COM3(12), COM5(1)".
            if (!list.empty()) list += ", ";
            list += item;
        }
        std::string text = "Перехлёст значений минимумов и максимумов\r\nУстройства: ";
        text += list;
        text += "\r\n";
        text += kRefused;
        r.boxes.push_back(ConfBox{BoxIcon::Warning, kCheckCaption, std::move(text)});
        // A failing result can carry both the information box and the warning.
        r.passed = false;
        return r;
    }
    // Passing may still carry the correction box.
    r.passed = true;
    return r;
}

}  // namespace linecraft
