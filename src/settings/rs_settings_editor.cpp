/*
 * Loads the time-out records from the settings store into FSettingsDict, keeps one current record
 * by name, and turns each operation into store changes gathered in a Batch and applied in one
 * call. readRecord and addWrite are the two halves of the table-driven mapping: readRecord fills a
 * record from the store and queues defaults for missing values, addWrite queues a whole record.
 * Operations find the current record by name on every call through GetCurentSetting, so a record
 * that vanished gives nullptr and a message. Failures push texts to messages_ and return false;
 * sortRecords restores the order after each insertion or import.
 */
#include "settings/rs_settings_editor.h"

#include <algorithm>
#include <new>

#include "platform/ascii_text.h"
#include "platform/atomic_file.h"
#include "settings/settings_json.h"

namespace settings {

namespace {

using Batch = platform::SettingsStore::Batch;

// The driver reads PORT<n> keys in any letter case, so the clean-up must
// keep them all.
bool isPortKeyName(std::string_view name) {
    // Only the prefix is checked, in any case, so a key named "PORT" alone or "PORTX" is kept too.
    return platform::istartsWith(name, "PORT");
}

// For PORT2 the addresses sit under the base key\PORT2\ETHERNETIP; for the general record under
// the base key\ETHERNETIP, which is why the load keeps a base subkey of that name.
std::string ipKeyOf(const TRSSetting& record) { return record.keyPath() + "\\" + kEthernetIpKey; }

bool recordBefore(const std::unique_ptr<TRSSetting>& a, const std::unique_ptr<TRSSetting>& b) {
    // Rank 0 is the general record, 1 a name that parsed as PORT<n>, 2 any other kept name (such
    // as "PORTX", whose FPortNum is 0).
    auto rank = [](const TRSSetting& r) { return r.isGeneral() ? 0 : (r.FPortNum > 0 ? 1 : 2); };
    const int ra = rank(*a);
    const int rb = rank(*b);
    if (ra != rb) return ra < rb;
    // Ports compare by number, so PORT10 comes after PORT2 rather than before it as text would.
    if (ra == 1 && a->FPortNum != b->FPortNum) return a->FPortNum < b->FPortNum;
    // Byte comparison, so this tie-break is case-sensitive although lookups are not.
    return a->Name < b->Name;
}

}  // namespace

TRSSettingsEditor::TRSSettingsEditor(platform::SettingsStore& store) : Freg(store) {}

std::string TRSSettingsEditor::storeError() const { return Freg.lastError().message(); }

TRSSetting* TRSSettingsEditor::find(std::string_view name) {
    for (auto& record : FSettingsDict) {
        // First case-insensitive match wins; "port1" finds "PORT1".
        if (platform::iequals(record->Name, name)) return record.get();
    }
    return nullptr;
}

std::vector<std::string> TRSSettingsEditor::names() const {
    std::vector<std::string> out;
    for (const auto& record : FSettingsDict) out.push_back(record->Name);
    return out;
}

bool TRSSettingsEditor::setCurrent(std::string_view name) {
    TRSSetting* record = find(name);
    if (record == nullptr) return false;
    // Stores the record's own spelling, not the argument's.
    FCurentSettingName = record->Name;
    return true;
}

TRSSetting* TRSSettingsEditor::GetCurentSetting() {
    TRSSetting* record = find(FCurentSettingName);
    // The message is pushed on each failed lookup, so several calls leave several messages.
    if (record == nullptr) messages_.push_back("Ошибка прямого доступа к выбранной настройке!");
    return record;
}

TRSSetting* TRSSettingsEditor::GetGeneralRS() {
    TRSSetting* record = find(kGeneralName);
    if (record == nullptr) messages_.push_back("Ошибка доступа к Общим настройкам");
    return record;
}

void TRSSettingsEditor::sortRecords() {
    // Stable, so records of equal rank and name keep their insertion order.
    std::stable_sort(FSettingsDict.begin(), FSettingsDict.end(), recordBefore);
}

void TRSSettingsEditor::addRecord(std::unique_ptr<TRSSetting> record) {
    FSettingsDict.push_back(std::move(record));
    sortRecords();
}

void TRSSettingsEditor::readRecord(TRSSetting& record, Batch& fill) {
    const std::string key = record.keyPath();
    // Defaults first: a value missing from the store keeps its default here, and that same default
    // is what gets queued for writing.
    record.values = TComPortRegInfo{};
    record.FIPList.clear();
    // The key is only created in the batch; until it is applied the reads below see no key, every
    // value is missing and all defaults are queued.
    if (!Freg.keyExists(key)) fill.createKey(key);
    using Kind = platform::SettingsStore::ValueKind;
    for (const auto& field : valueFields()) {
        // An empty result means the value is absent.
        const auto kind = Freg.valueKind(key, field.name);
        const Kind wanted = field.number != nullptr ? Kind::Dword : Kind::String;
        if (!kind) {
            if (field.number != nullptr)
                fill.writeDword(key, field.name, record.values.*field.number);
            else
                fill.writeString(key, field.name, record.values.*field.text);
            continue;
        }
        // A value of the wrong kind is not rewritten now (nothing is queued); the record keeps the
        // default in memory and the store changes only when the record is written.
        if (*kind != wanted) {
            // One bad value must not cost the rest of the record: it keeps its
            // default here and gets the right kind when the record is written.
            const std::string def = field.number != nullptr
                                        ? std::to_string(record.values.*field.number)
                                        : record.values.*field.text;
            messages_.push_back("Настройка \"" + record.Name + "\": значение " + field.name +
                                " хранится в другом виде, взято значение по умолчанию " + def);
            continue;
        }
        if (field.number != nullptr) {
            // If the read itself fails, the default stays.
            const std::uint32_t value =
                Freg.readDword(key, field.name).value_or(record.values.*field.number);
            // The driver reads these as signed numbers: a larger one would be
            // negative there, and could not be exported and imported back.
            if (value > kMaxNumber) {
                messages_.push_back("Настройка \"" + record.Name + "\": значение " + field.name +
                                    " = " + std::to_string(value) +
                                    " больше 2147483647, взято значение по умолчанию " +
                                    std::to_string(record.values.*field.number));
                continue;
            }
            // Only values in 0..2147483647 reach the record.
            record.values.*field.number = value;
        } else
            record.values.*field.text =
                Freg.readString(key, field.name).value_or(record.values.*field.text);
    }
    // An older spelling of the first converter kind, read but never written.
    if (platform::iequals(record.values.FPI, "END_TO_END")) record.values.FPI = kPiEndToEnd;
    // True when the value exists, whatever its content or kind.
    record.values.FSmartPI = Freg.valueExists(key, kSmartPIName);

    const std::string ipKey = ipKeyOf(record);
    // Any value whose name contains ETHERNETIP (in any case) is an address, in the order
    // valueNames gives; the text is not checked or deduplicated here.
    for (const auto& name : Freg.valueNames(ipKey)) {
        if (!platform::icontains(name, kEthernetIpKey)) continue;
        if (auto text = Freg.readString(ipKey, name)) {
            record.FIPList.push_back(std::move(*text));
        } else {
            messages_.push_back("Настройка \"" + record.Name + "\": адрес " + name +
                                " хранится не строкой и пропущен");
        }
    }
}

void TRSSettingsEditor::addWrite(const TRSSetting& record, Batch& batch) const {
    // Every one of the 19 values is queued each time, changed or not.
    const std::string key = record.keyPath();
    batch.createKey(key);
    for (const auto& field : valueFields()) {
        if (field.number != nullptr)
            batch.writeDword(key, field.name, record.values.*field.number);
        else
            batch.writeString(key, field.name, record.values.*field.text);
    }
    // A presence flag: its content is nobody's business, so an existing
    // value is left as it is.
    if (!record.values.FSmartPI)
        batch.deleteValue(key, kSmartPIName);
    else if (!Freg.valueExists(key, kSmartPIName))
        batch.writeString(key, kSmartPIName, "");
    // The list is rewritten as a whole so a shorter list leaves no tail.
    const std::string ipKey = ipKeyOf(record);
    // Delete and recreate in one batch; the values are renamed ETHERNETIP0, ETHERNETIP1, …
    // whatever their names were, so three addresses become ETHERNETIP0..ETHERNETIP2.
    batch.deleteKey(ipKey);
    batch.createKey(ipKey);
    for (std::size_t i = 0; i < record.FIPList.size(); ++i)
        batch.writeString(ipKey, std::string(kEthernetIpKey) + std::to_string(i),
                          record.FIPList[i]);
}

bool TRSSettingsEditor::LoadDataFromRegistry() {
    // Earlier state is dropped first, so a failed load leaves only what this call read.
    FSettingsDict.clear();
    FComListAllNames.clear();
    FCurentSettingName.clear();
    bool ok = true;

    const bool baseExists = Freg.keyExists(kBaseKey);
    // With a store error the existence answer cannot be used, so loading stops before anything is
    // changed.
    if (Freg.lastError()) {
        messages_.push_back("Ошибка доступа к реестру: " + storeError());
        return false;
    }
    bool createDefaults = !baseExists;
    std::vector<std::string> portKeys;
    if (baseExists) {
        FComListAllNames = Freg.subkeys(kBaseKey);
        Batch cleanup;
        bool anyLeft = false;
        // Classifies each subkey: PORT* become records, ETHERNETIP and Prog_Settings are kept
        // untouched, any other is queued for deletion.
        for (const auto& name : FComListAllNames) {
            if (isPortKeyName(name)) {
                portKeys.push_back(name);
                anyLeft = true;
            } else if (platform::iequals(name, kEthernetIpKey) ||
                       platform::iequals(name, kProgSettingsKey)) {
                anyLeft = true;
            } else {
                cleanup.deleteKey(std::string(kBaseKey) + "\\" + name);
            }
        }
        std::error_code ec;
        // The clean-up is applied on its own; a failure is reported and the load still goes on.
        if (!cleanup.empty() && !Freg.apply(cleanup, ec)) {
            messages_.push_back("Ошибка доступа к реестру: " + ec.message());
            ok = false;
        }
        // Example: a base key with only "FOO" loses it and gets defaults; one with only ETHERNETIP
        // keeps it and reads the general record with no ports; one with no subkeys also gets
        // defaults.
        createDefaults = !anyLeft;
    }

    Batch fill;
    if (createDefaults) {
        FSettingsDict.push_back(std::make_unique<TRSSetting>(kGeneralName));
        // The default set is the general record plus PORT1..PORT4, all queued for writing.
        for (int n = 1; n <= 4; ++n)
            FSettingsDict.push_back(std::make_unique<TRSSetting>("PORT" + std::to_string(n)));
        for (const auto& record : FSettingsDict) addWrite(*record, fill);
    } else {
        // The general record is always read, from the base key itself, even if it holds no values
        // yet.
        FSettingsDict.push_back(std::make_unique<TRSSetting>(kGeneralName));
        for (const auto& name : portKeys)
            FSettingsDict.push_back(std::make_unique<TRSSetting>(name));
        for (const auto& record : FSettingsDict) readRecord(*record, fill);
    }
    std::error_code ec;
    // All defaults of all records go out in this one batch; on failure the records in memory keep
    // what was read.
    if (!fill.empty() && !Freg.apply(fill, ec)) {
        messages_.push_back("Ошибка доступа к реестру: " + ec.message());
        ok = false;
    }
    for (const auto& record : FSettingsDict) {
        // The snapshot is taken after reading, so UndoCurrent returns to the loaded values.
        record->StoreData();
        record->FChanged = false;
    }
    sortRecords();
    // After every load the general record is current, even if it was created just now.
    FCurentSettingName = kGeneralName;
    return ok;
}

bool TRSSettingsEditor::WriteCurrentToReg() {
    TRSSetting* record = GetCurentSetting();
    if (record == nullptr) return false;
    Batch batch;
    // The snapshot is not retaken, so UndoCurrent afterwards still returns to the values of the
    // last load or add.
    addWrite(*record, batch);
    std::error_code ec;
    if (!Freg.apply(batch, ec)) {
        messages_.push_back("Ошибка записи настройки \"" + record->Name +
                            "\"\r\nОшибка реестра: " + ec.message());
        return false;
    }
    record->FChanged = false;
    return true;
}

bool TRSSettingsEditor::UpdateCurrentFromReg() {
    TRSSetting* record = GetCurentSetting();
    if (record == nullptr) return false;
    Batch fill;
    readRecord(*record, fill);
    // Marked changed whether or not the read values differ; the record in memory is replaced
    // before the defaults are applied, and the snapshot stays as it was.
    record->FChanged = true;
    std::error_code ec;
    if (!fill.empty() && !Freg.apply(fill, ec)) {
        messages_.push_back("Ошибка доступа к реестру: " + ec.message());
        return false;
    }
    return true;
}

bool TRSSettingsEditor::UndoCurrent() {
    TRSSetting* record = GetCurentSetting();
    if (record == nullptr) return false;
    // Copies the snapshot back and clears FChanged.
    record->RestoreData();
    return true;
}

bool TRSSettingsEditor::ReWriteAllListOfSettings() {
    // One batch: the driver never sees half of the records new, and a
    // failure changes nothing. Port keys are not deleted first, so values
    // that only the driver uses (CodeSession, NoTime, ...) survive.
    Batch batch;
    for (const auto& record : FSettingsDict) addWrite(*record, batch);
    std::error_code ec;
    // On failure no FChanged is cleared, so IsWasAnyChanges still reports the edits.
    if (!Freg.apply(batch, ec)) {
        messages_.push_back("Ошибка записи настроек\r\nОшибка реестра: " + ec.message());
        return false;
    }
    for (const auto& record : FSettingsDict) record->FChanged = false;
    return true;
}

bool TRSSettingsEditor::DeleteCurrent() {
    TRSSetting* record = GetCurentSetting();
    if (record == nullptr) return false;
    if (record->isGeneral()) {
        messages_.push_back(std::string("Нельзя удалить \"") + kGeneralName + "\".");
        return false;
    }
    // The store key goes first and directly, not in a batch; the record leaves the list only when
    // that succeeded.
    if (!Freg.deleteKey(record->keyPath())) {
        messages_.push_back("Ошибка доступа к реестру: " + storeError());
        return false;
    }
    // Matched by address, so only this record goes even if names differ in case.
    std::erase_if(FSettingsDict, [record](const auto& r) { return r.get() == record; });
    // After sorting, the front is the general record whenever the collection holds one.
    FCurentSettingName = FSettingsDict.empty() ? std::string() : FSettingsDict.front()->Name;
    return true;
}

bool TRSSettingsEditor::AddNewCOMPort(int n) {
    if (n <= 0) return false;
    // Example: 7 gives "PORT7"; find ignores case, so an existing "port7" also refuses it.
    const std::string name = "PORT" + std::to_string(n);
    if (find(name) != nullptr) return false;
    auto record = std::make_unique<TRSSetting>(name);
    Batch batch;
    // A key left in the store (by the driver, or deleted from the list by an
    // import) is shown as it is rather than overwritten with defaults.
    if (Freg.keyExists(record->keyPath()))
        readRecord(*record, batch);
    else
        addWrite(*record, batch);
    std::error_code ec;
    if (!batch.empty() && !Freg.apply(batch, ec)) {
        messages_.push_back("Ошибка доступа к реестру: " + ec.message());
        return false;
    }
    // The record joins the list only after the store change succeeded; its snapshot covers what
    // was read or the defaults.
    record->StoreData();
    FCurentSettingName = record->Name;
    // addRecord re-sorts, so the new port lands at its number's place.
    addRecord(std::move(record));
    return true;
}

bool TRSSettingsEditor::IsWasAnyChanges() const {
    return std::any_of(FSettingsDict.begin(), FSettingsDict.end(),
                       [](const auto& r) { return r->FChanged; });
}

bool TRSSettingsEditor::SaveToFileJSON(const std::filesystem::path& path) {
    std::string bytes;
    try {
        // Export errors surface as exceptions and become a message, so nothing reaches the caller.
        bytes = exportSettingsJson(FSettingsDict);
    } catch (const std::exception&) {
        messages_.push_back("Ошибка сохранения настройки в файл");
        return false;
    }
    std::error_code ec;
    if (!platform::writeFileAtomically(path, bytes, ec)) {
        messages_.push_back("Ошибка сохранения настройки в файл " + path.string() + ": " +
                            ec.message());
        return false;
    }
    return true;
}

bool TRSSettingsEditor::LoadFromFileJSON(const std::filesystem::path& path) {
    std::string bytes;
    std::error_code ec;
    // Reading stops with an error beyond kMaxImportBytes, before any parsing.
    if (!platform::readWholeFile(path, kMaxImportBytes, bytes, ec)) {
        messages_.push_back("Ошибка сохранения файла: " + path.string() + ": " + ec.message());
        return false;
    }
    std::vector<std::unique_ptr<TRSSetting>> records;
    std::string error;
    bool ok = false;
    try {
        // importSettingsJson leaves `records` empty on failure and fills `error`; exceptions are
        // caught and their text reported the same way.
        ok = importSettingsJson(bytes, records, error);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!ok) {
        messages_.push_back("Ошибка сохранения файла: " + path.string() + ": " + error);
        return false;
    }
    // The whole collection is replaced and the store is not touched; imported records carry
    // FChanged, so IsWasAnyChanges is true until they are written.
    FSettingsDict = std::move(records);
    sortRecords();
    FCurentSettingName = FSettingsDict.empty() ? std::string() : FSettingsDict.front()->Name;
    return true;
}

}  // namespace settings
