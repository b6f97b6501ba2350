#pragma once
// The settings program's own options, kept in the store beside the records
// (key Prog_Settings below the base key), each a number 0 or 1. Which of the
// rarely needed buttons the main window shows, and whether the welcome
// message appears at start. No widgets here.

#include <string>

#include "platform/settings_store.h"

namespace settings_gui {

inline constexpr const char* kOptShowWelcome = "SHOW_WELCOME_MESSAGE";
inline constexpr const char* kOptShowDelCurr = "SHOWBTN_DelCurr";
inline constexpr const char* kOptShowGetFromReg = "SHOWBTN_GetFromReg";
inline constexpr const char* kOptShowSaveAll = "SHOWBTN_SaveAllSet";
inline constexpr const char* kOptShowUndo = "SHOWBTN_UndoCheck";

struct RProgConfig {
    bool btnVisUndoChanges = false;
    bool btnVisGetFromRegistry = false;
    bool btnVisDeleteCurrent = false;
    bool btnVisSaveAllSetings = false;
    bool shwWelcomeMessage = true;
    bool operator==(const RProgConfig&) const = default;
};

// Reads and writes the settings program's own options (kOpt*) in the
// store, writing a default wherever a value is missing. The main window and
// the options dialog each hold one over the store they edit.
class TConfigWorker {
public:
    explicit TConfigWorker(platform::SettingsStore& store) : store_(store) {}

    // Creates the options key with every default when it is missing.
    // False (lastError() says why) when the store could not be written.
    bool Init();
    // Reads every option; a missing one (or one of the wrong kind) gets its
    // default written.
    RProgConfig getProgConfig();
    // One option by name (one of kOpt*); missing -> its default, written.
    bool readOption(const char* name);
    // Writes the option only when it differs from the stored value.
    bool writeOption(const char* name, bool on);

    const std::string& lastError() const { return lastError_; }

private:
    platform::SettingsStore& store_;
    std::string lastError_;
};

// The options key path below the store root.
std::string progSettingsKey();
// The default of an option (one of kOpt*).
bool optionDefault(const char* name);

}  // namespace settings_gui
