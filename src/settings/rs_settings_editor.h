#pragma once
// The collection of time-out records and its operations on the settings
// store: load (filling missing values with their defaults), write one record
// or all, re-read, undo, delete, add a port, and JSON export and import.
//
// Every operation that fails, or that had to correct something, leaves
// user-facing texts (Russian) in messages(); the caller shows them and calls
// clearMessages(). Nothing throws to the caller.
//
// Store changes are atomic per operation: loading applies all the defaults
// it fills in as one batch, writing one record or all records is one batch,
// so a failure leaves the store as it was.
//
// Records are kept general first, then ports by number (then other names);
// record names compare without regard to ASCII case, as store keys do.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_store.h"
#include "settings/rs_setting.h"

namespace settings {

class TRSSettingsEditor {
public:
    explicit TRSSettingsEditor(platform::SettingsStore& store);

    // Builds the collection from the store. A store without the base key
    // (or whose base key has no subkeys left after the clean-up) gets the
    // general record and PORT1..PORT4 with defaults. Subkeys that are
    // neither PORT* nor ETHERNETIP nor Prog_Settings are deleted. False when
    // the store could not be read or written (the collection then keeps
    // what could be read).
    bool LoadDataFromRegistry();

    // The record being edited; nullptr (and a message) when it is gone.
    TRSSetting* GetCurentSetting();
    TRSSetting* GetGeneralRS();
    const std::string& currentName() const { return FCurentSettingName; }
    // False when no record has that name.
    bool setCurrent(std::string_view name);

    // Writes the current record (one batch); clears its FChanged.
    bool WriteCurrentToReg();
    // Re-reads the current record from the store and marks it changed.
    bool UpdateCurrentFromReg();
    // Puts the current record back to its snapshot.
    bool UndoCurrent();
    // Writes every record in one batch; on success clears every FChanged.
    // Values of a record's key that this program does not edit stay.
    bool ReWriteAllListOfSettings();
    // Deletes the current record's key and the record; the general record
    // cannot be deleted. The first record becomes current.
    bool DeleteCurrent();
    // Adds PORT<n>: false when n <= 0 or the record is already listed. A
    // key PORT<n> already in the store is read, otherwise a record with the
    // defaults is written. The new record becomes current.
    bool AddNewCOMPort(int n);
    bool IsWasAnyChanges() const;

    // Export: one line of JSON in Windows-1251, saved atomically.
    bool SaveToFileJSON(const std::filesystem::path& path);
    // Import: the whole file is parsed and checked first; the collection is
    // replaced only when every record is valid, else it stays as it was and
    // the message names the record and member at fault. Imported records
    // are marked changed; they reach the store when written.
    bool LoadFromFileJSON(const std::filesystem::path& path);

    // Record names in collection order.
    std::vector<std::string> names() const;
    const std::vector<std::unique_ptr<TRSSetting>>& records() const { return FSettingsDict; }
    TRSSetting* find(std::string_view name);

    const std::vector<std::string>& messages() const { return messages_; }
    void clearMessages() { messages_.clear(); }

private:
    // Reads a record's values and addresses; missing values get their
    // defaults (added to `fill` for writing back).
    void readRecord(TRSSetting& record, platform::SettingsStore::Batch& fill);
    void addWrite(const TRSSetting& record, platform::SettingsStore::Batch& batch) const;
    void addRecord(std::unique_ptr<TRSSetting> record);
    void sortRecords();
    std::string storeError() const;

    platform::SettingsStore& Freg;
    std::vector<std::string> FComListAllNames;
    std::vector<std::unique_ptr<TRSSetting>> FSettingsDict;
    std::string FCurentSettingName;
    std::vector<std::string> messages_;
};

}  // namespace settings
