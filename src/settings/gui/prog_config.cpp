/*
 * Keeps the program options in the store. kDefaults gives each kOpt* name its default, and
 * progSettingsKey names the key. TConfigWorker reads and writes single options there, writing a
 * default whenever a read finds nothing.
 */
#include "settings/gui/prog_config.h"

#include <array>
#include <cstring>

#include "settings/rs_setting.h"

namespace settings_gui {

namespace {

struct OptionDefault {
    const char* name;
    bool on;
};

// Only the welcome message is on by default; every button option starts off.
constexpr std::array<OptionDefault, 5> kDefaults{{
    {kOptShowWelcome, true},
    {kOptShowDelCurr, false},
    {kOptShowGetFromReg, false},
    {kOptShowSaveAll, false},
    {kOptShowUndo, false},
}};

}  // namespace

std::string progSettingsKey() {
    return std::string(settings::kBaseKey) + "\\" + settings::kProgSettingsKey;
}

bool optionDefault(const char* name) {
    for (const auto& d : kDefaults) {
        // Names are compared by text, so any pointer to the same text matches; an unknown name
        // gives false.
        if (std::strcmp(d.name, name) == 0) return d.on;
    }
    return false;
}

bool TConfigWorker::Init() {
    const std::string key = progSettingsKey();
    // An existing key is left as it is, even with values missing; readOption fills those in later.
    if (store_.keyExists(key)) return true;
    platform::SettingsStore::Batch batch;
    batch.createKey(key);
    // The key and all five values go into one batch; on failure lastError_ takes the batch's error
    // message.
    for (const auto& d : kDefaults) batch.writeDword(key, d.name, d.on ? 1u : 0u);
    std::error_code ec;
    if (!store_.apply(batch, ec)) {
        lastError_ = ec.message();
        return false;
    }
    return true;
}

bool TConfigWorker::readOption(const char* name) {
    const std::string key = progSettingsKey();
    // Any nonzero number reads as on, e.g. a stored 2.
    if (const auto v = store_.readDword(key, name)) return *v != 0;
    const bool on = optionDefault(name);
    // A failed default write is only recorded; the default is still returned.
    if (!store_.writeDword(key, name, on ? 1u : 0u)) lastError_ = store_.lastError().message();
    return on;
}

RProgConfig TConfigWorker::getProgConfig() {
    RProgConfig c;
    c.shwWelcomeMessage = readOption(kOptShowWelcome);
    c.btnVisDeleteCurrent = readOption(kOptShowDelCurr);
    c.btnVisGetFromRegistry = readOption(kOptShowGetFromReg);
    c.btnVisSaveAllSetings = readOption(kOptShowSaveAll);
    c.btnVisUndoChanges = readOption(kOptShowUndo);
    return c;
}

bool TConfigWorker::writeOption(const char* name, bool on) {
    const std::string key = progSettingsKey();
    const auto stored = store_.readDword(key, name);
    // Compares truth values, so a stored 2 with on true needs no write, while a missing value is
    // always written.
    if (stored && (*stored != 0) == on) return true;
    if (!store_.writeDword(key, name, on ? 1u : 0u)) {
        lastError_ = store_.lastError().message();
        return false;
    }
    return true;
}

}  // namespace settings_gui
