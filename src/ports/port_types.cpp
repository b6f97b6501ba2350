/*
 * Maps the port setting enumerations to and from their stored spellings, gives each polling
 * priority its loop pause and looks up display texts. Stored text is upper-cased in ASCII before
 * it is compared, and any unknown spelling falls back to the standard value, so reading a setting
 * never fails. Every display name comes from one two-language table indexed by MrssText; namePI,
 * namePriority and nameLoop only choose the entry.
 */
#include "ports/port_types.h"

#include <array>

#include "platform/ascii_text.h"

namespace ports {

namespace {

constexpr const char* kPiStandart = "STANDARTPI";
constexpr const char* kPiI7520 = "Q5100-ПИ";
constexpr const char* kPiEndToEnd = "END_TO_END_Q5100";
constexpr const char* kLoopStandart = "STANDART";
constexpr const char* kLoopPku = "PKUINTERFACE1_0";

struct TextPair {
    const char* russian;
    const char* english;
};

// Entry i holds the texts of MrssText value i+1, so this order must follow the enumeration
// exactly; adding an enumerator means adding a row here and raising the count.
constexpr std::array<TextPair, 12> kTexts{{
    {"ПИ", "PI"},
    {"Q5100-ПИ", "Q5100-PI"},
    {"Q5100", "Q5100"},
    {"самый высокий", "highest"},
    {"очень высокий", "very high"},
    {"высокий", "high"},
    {"нормальный", "normal"},
    {"низкий", "low"},
    {"очень низкий", "very low"},
    {"почти остановленный", "lowest"},
    {"Обмен с приборами", "loop teral"},
    {"ПКУ обмен с приборами", "loop Teral Pro"},
}};

}  // namespace

TInterfacePI interfacePIFromText(std::string_view text) {
    // Only ASCII letters change: the Cyrillic part of "Q5100-ПИ" must be
    // written as it is.
    const std::string upper = platform::toUpperAscii(text);
    if (upper == kPiEndToEnd) return TInterfacePI::piQ5100END_TO_END;
    if (upper == kPiI7520) return TInterfacePI::pii7520;
    // Any other text, including an empty one, reads as no repeater.
    return TInterfacePI::piSTANDARTPI;
}

std::string interfacePIText(TInterfacePI value) {
    switch (value) {
    case TInterfacePI::pii7520:
        return kPiI7520;
    case TInterfacePI::piQ5100END_TO_END:
        return kPiEndToEnd;
    // piSTANDARTPI is written as "STANDARTPI", which interfacePIFromText turns back into
    // piSTANDARTPI through its fallback.
    default:
        return kPiStandart;
    }
}

TLoopInterface loopInterfaceFromText(std::string_view text) {
    return platform::toUpperAscii(text) == kLoopPku ? TLoopInterface::loopPKU : TLoopInterface::loopStandart;
}

std::string loopInterfaceText(TLoopInterface value) {
    return value == TLoopInterface::loopPKU ? kLoopPku : kLoopStandart;
}

int pauseOfPriority(TLoopPriority priority) noexcept {
    switch (priority) {
    case TLoopPriority::lpCritPriority:
        return -1;
    case TLoopPriority::lpHighestPriority:
        return 5;
    case TLoopPriority::lpHighPriority:
        return 10;
    case TLoopPriority::lpNormalPriority:
        return 20;
    case TLoopPriority::lpLowPriority:
        return 30;
    case TLoopPriority::lpLowestPriority:
        return 50;
    case TLoopPriority::lpLoopStoppedPriority:
        return 150;
    }
    // Reached only for a value cast from outside the enumeration; it gives the same pause as
    // lpNormalPriority.
    return 20;
}

std::string mrssText(MrssText id, int language) {
    // MrssText starts at 1, hence the shift: Highest (4) reads row 3, {"самый высокий",
    // "highest"}.
    const int index = static_cast<int>(id) - 1;
    if (index < 0 || index >= static_cast<int>(kTexts.size())) return {};
    const TextPair& t = kTexts[static_cast<std::size_t>(index)];
    return language == 2 ? t.english : t.russian;
}

std::string namePI(bool smartPI, int language) {
    return mrssText(smartPI ? MrssText::Q5100 : MrssText::PI, language);
}

std::string namePriority(TLoopPriority priority, int language) {
    const int p = static_cast<int>(priority);
    if (p < 0 || p > static_cast<int>(TLoopPriority::lpLoopStoppedPriority)) return {};
    // Priorities follow the text rows from Highest on: lpNormalPriority (3) gives Highest + 3 = 7,
    // Normal; lpCritPriority (0) shares the Highest text.
    return mrssText(static_cast<MrssText>(static_cast<int>(MrssText::Highest) + p), language);
}

std::string nameLoop(int loopMode, int language) {
    if (loopMode == kLoopModeStandard) return mrssText(MrssText::LoopTeral, language);
    if (loopMode == kLoopModeConsole) return mrssText(MrssText::LoopTeralPro, language);
    return {};
}

}  // namespace ports
