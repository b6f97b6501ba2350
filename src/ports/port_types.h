#pragma once
// The settings vocabulary of a Teral port: polling priority, loop mode and
// repeater kind, how they are spelled in the settings store, the pause a
// priority gives the polling loop, and the texts the driver shows for them.

#include <cstdint>
#include <string>
#include <string_view>

namespace ports {

enum class TLoopPriority : int {
    lpCritPriority,
    lpHighestPriority,
    lpHighPriority,
    lpNormalPriority,
    lpLowPriority,
    lpLowestPriority,
    lpLoopStoppedPriority,
};

// loopStandart: the computer polls the devices itself (session loop mode 1);
// loopPKU: a console is the line's master (loop mode 2).
enum class TLoopInterface : int { loopStandart, loopPKU, loopNone };

enum class TInterfacePI : int { piSTANDARTPI, pii7520, piQ5100END_TO_END };

// Session loop modes.
inline constexpr int kLoopModeStandard = 1;
inline constexpr int kLoopModeConsole = 2;

// "PI" as stored: ASCII letters compared in upper case; "END_TO_END_Q5100"
// and "Q5100-ПИ" are known, anything else means no repeater.
TInterfacePI interfacePIFromText(std::string_view text);
// "STANDARTPI", "Q5100-ПИ", "END_TO_END_Q5100".
std::string interfacePIText(TInterfacePI value);

// "LOOPINTERFACE" as stored: "PKUINTERFACE1_0" (any ASCII case) is the
// console mode, anything else the standard one.
TLoopInterface loopInterfaceFromText(std::string_view text);
// "PKUINTERFACE1_0" for loopPKU, "STANDART" for anything else.
std::string loopInterfaceText(TLoopInterface value);

// The pause between polling rounds for a priority, in the loop's pause
// unit: -1, 5, 10, 20, 30, 50, 150; 20 for a value outside the enumeration.
int pauseOfPriority(TLoopPriority priority) noexcept;

// Display texts: Russian for language 1 (and anything but 2), English
// for 2.
enum class MrssText : int {
    PI = 1,
    Q5100PI,
    Q5100,
    Highest,
    VeryHigh,
    High,
    Normal,
    Low,
    VeryLow,
    Lowest,
    LoopTeral,
    LoopTeralPro,
};
std::string mrssText(MrssText id, int language);

// The text of a repeater switch (on: the Q5100 text), a priority, a session
// loop mode (empty for a mode that is neither 1 nor 2).
std::string namePI(bool smartPI, int language);
std::string namePriority(TLoopPriority priority, int language);
std::string nameLoop(int loopMode, int language);

}  // namespace ports
