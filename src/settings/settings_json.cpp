/*
 * Converts the record collection to and from the JSON file format. Export builds one ordered
 * object per record, with every number as a decimal string, SmartPI as "-1" or "0" and the address
 * list as an array, then encodes the dump into Windows-1251. Import runs in stages: size check,
 * text encoding choice, a cheap nesting scan, parsing without exceptions, then each record through
 * RecordReader, which writes the first problem into the shared error string so every caller
 * returns at once. Records collect in a local vector and reach `out` only when all passed and no
 * two names match ignoring case.
 */
#include "settings/settings_json.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/ascii_text.h"
#include "platform/cp1251.h"

namespace settings {

namespace {

using ordered_json = nlohmann::ordered_json;

// The export has four levels (file object, list, record, address list);
// anything much deeper is not ours and is refused before it is parsed.
constexpr int kMaxDepth = 8;

// Counts bracket depth outside string literals; a backslash skips the next character so an escaped
// quote does not end the string. With limit 8, the ninth nested opener fails; stray closers only
// lower the depth and are left to the parser.
bool nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::string recordLabel(std::size_t index, const std::string& name) {
    // The index is zero-based and the label one-based: index 0 with "PORT1" gives "запись 1
    // (PORT1)".
    std::string label = "запись " + std::to_string(index + 1);
    if (!name.empty()) label += " (" + name + ")";
    return label;
}

// Holds references to the item and to the caller's error string, so it must not outlive either;
// every read method returns false after fail has set that string.
class RecordReader {
public:
    RecordReader(const ordered_json& object, std::string label, std::string& error)
        : object_(object), label_(std::move(label)), error_(error) {}

    const ordered_json* member(const char* name) {
        const auto it = object_.find(name);
        if (it == object_.end()) {
            fail(name, "поле отсутствует");
            return nullptr;
        }
        return &*it;
    }

    bool text(const char* name, std::string& out) {
        const ordered_json* v = member(name);
        if (v == nullptr) return false;
        if (!v->is_string()) return fail(name, "ожидается строка");
        const auto& s = v->get_ref<const std::string&>();
        // Longer texts than kMaxImportText are refused rather than cut.
        if (s.size() > kMaxImportText) return fail(name, "слишком длинная строка");
        out = s;
        return true;
    }

    // Accepts a non-negative integer literal (the parser stores it as unsigned) or a decimal
    // string, which is what export writes; "600" gives 600, while -1, 1.5, "-1" and 3000000000 all
    // fail. Unlike parseDecimal, leading zeros in a string pass.
    bool number(const char* name, std::uint32_t& out) {
        const ordered_json* v = member(name);
        if (v == nullptr) return false;
        std::uint64_t n = 0;
        bool ok = false;
        if (v->is_number_unsigned()) {
            n = v->get<std::uint64_t>();
            ok = true;
        } else if (v->is_string()) {
            const auto& s = v->get_ref<const std::string&>();
            if (!s.empty() && s.size() <= 10) {
                const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
                ok = ec == std::errc() && end == s.data() + s.size();
            }
        }
        if (!ok || n > kMaxNumber) return fail(name, "ожидается число от 0 до 2147483647");
        out = static_cast<std::uint32_t>(n);
        return true;
    }

    // Always false, so callers can return its result directly.
    bool fail(const char* name, const char* what) {
        error_ = label_ + ", поле \"" + name + "\": " + what;
        return false;
    }

private:
    const ordered_json& object_;
    std::string label_;
    std::string& error_;
};

std::unique_ptr<TRSSetting> readRecord(const ordered_json& item, std::size_t index,
                                       std::string& error) {
    // Checked before any member lookup, since RecordReader calls find on the item.
    if (!item.is_object()) {
        error = recordLabel(index, {}) + ": ожидается объект";
        return nullptr;
    }
    std::string name;
    {
        // A label without the name is used until the name itself has passed.
        RecordReader head(item, recordLabel(index, {}), error);
        if (!head.text("SettingName", name)) return nullptr;
        // The general name must match exactly, including case; port names go through
        // portNumberOfName.
        if (name != kGeneralName && portNumberOfName(name) == 0) {
            head.fail("SettingName", "ожидается \"Общие RS\" или PORT<номер>");
            return nullptr;
        }
    }
    RecordReader r(item, recordLabel(index, name), error);
    auto record = std::make_unique<TRSSetting>(name);
    std::uint32_t portNum = 0;
    // PortNum from the file replaces the number the constructor took from the name.
    if (!r.number("PortNum", portNum)) return nullptr;
    record->FPortNum = static_cast<int>(portNum);
    for (const auto& field : valueFields()) {
        if (field.number != nullptr) {
            // Every one of the 19 table members is required; the first missing or bad one rejects
            // the record.
            if (!r.number(field.member, record->values.*field.number)) return nullptr;
        } else if (!r.text(field.member, record->values.*field.text)) {
            return nullptr;
        }
    }
    std::string flag;
    if (!r.text("FSmartPI", flag)) return nullptr;
    // Any text but "0" counts as set, so "-1" and "" both give true.
    record->values.FSmartPI = flag != "0";

    const ordered_json* list = r.member("IPList");
    if (list == nullptr) return nullptr;
    if (!list->is_array()) {
        r.fail("IPList", "ожидается массив строк");
        return nullptr;
    }
    // The count is checked before any element, so an oversized list is refused without looking at
    // the entries.
    if (list->size() > kMaxImportAddresses) {
        r.fail("IPList", "слишком много адресов");
        return nullptr;
    }
    for (const auto& entry : *list) {
        // One bad address rejects the whole record, and with it the import.
        if (!entry.is_string() || !isIpv4AndPort(entry.get_ref<const std::string&>())) {
            r.fail("IPList", "ожидается IP-адрес и порт (например 192.168.0.5:40000)");
            return nullptr;
        }
        const auto& text = entry.get_ref<const std::string&>();
        // A repeated address is dropped silently; the first occurrence keeps its place.
        if (std::find(record->FIPList.begin(), record->FIPList.end(), text) ==
            record->FIPList.end())
            record->FIPList.push_back(text);
    }
    record->FChanged = true;
    return record;
}

}  // namespace

std::string exportSettingsJson(const std::vector<std::unique_ptr<TRSSetting>>& records) {
    ordered_json list = ordered_json::array();
    for (const auto& record : records) {
        ordered_json item = ordered_json::object();
        const TComPortRegInfo& v = record->values;
        item["SettingName"] = record->Name;
        // Numbers are written as strings; RecordReader::number accepts both forms on the way back.
        item["PortNum"] = std::to_string(record->FPortNum);
        // The file's member order differs from the store's write order.
        auto number = [&](const char* member, std::uint32_t value) {
            item[member] = std::to_string(value);
        };
        number("FCmdIntervalTimeout", v.FCmdIntervalTimeout);
        number("FCmdTimeOutConstant", v.FCmdTimeOutConstant);
        number("FCmdTimeoutMultiplier", v.FCmdTimeoutMultiplier);
        number("FConfirmationTimeOut", v.FConfirmationTimeOut);
        number("FIntervalTimeout", v.FIntervalTimeout);
        item["FLOOPINTERFACE"] = v.FLOOPINTERFACE;
        item["FSmartPI"] = v.FSmartPI ? "-1" : "0";
        item["FPI"] = v.FPI;
        number("FTimeOutConstantant", v.FTimeOutConstantant);
        number("FStartTimeOut", v.FStartTimeOut);
        number("FStopBits", v.FStopBits);
        number("FPortBaud", v.FPortBaud);
        number("FTailInUS", v.FTailInUS);
        number("FTimeoutMultiplier", v.FTimeoutMultiplier);
        number("FTotalWriteConstant", v.FTotalWriteConstant);
        number("FCmdTotalWriteConstant", v.FCmdTotalWriteConstant);
        number("FETHWAITTIME", v.FETHWAITTIME);
        number("FPauseFromSession", v.FPauseFromSession);
        number("FPauseTotalCommand", v.FPauseTotalCommand);
        item["FWorkType"] = v.FWorkType;
        // Written in list order; import keeps that order.
        item["IPList"] = record->FIPList;
        list.push_back(std::move(item));
    }
    ordered_json root = ordered_json::object();
    root["Settings"] = std::move(list);
    // A text from the store may hold bytes that are not UTF-8; they become
    // U+FFFD in the JSON and '?' in the code page instead of failing.
    return platform::cp1251::encode(
        root.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

bool importSettingsJson(std::string_view fileBytes, std::vector<std::unique_ptr<TRSSetting>>& out,
                        std::string& error) {
    // Checked before any copy or decoding of the bytes.
    if (fileBytes.size() > kMaxImportBytes) {
        error = "файл слишком велик";
        return false;
    }
    std::string text;
    // A leading UTF-8 byte order mark is stripped and the rest is taken as UTF-8 without further
    // checks.
    if (fileBytes.starts_with("\xEF\xBB\xBF")) {
        text.assign(fileBytes.substr(3));
    } else if (platform::cp1251::isValidUtf8(fileBytes)) {
        text.assign(fileBytes);
    } else {
        // Cyrillic in Windows-1251 is never valid UTF-8, and ASCII reads the
        // same either way.
        text = platform::cp1251::decode(fileBytes);
    }
    if (!nestingWithin(text, kMaxDepth)) {
        error = "слишком глубокая вложенность JSON";
        return false;
    }
    // With exceptions off, malformed text yields a discarded value instead of throwing.
    const ordered_json root = ordered_json::parse(text, nullptr, false);
    if (root.is_discarded()) {
        error = "файл не является текстом JSON";
        return false;
    }
    if (!root.is_object() || !root.contains("Settings")) {
        error = "нет поля \"Settings\"";
        return false;
    }
    const ordered_json& list = root["Settings"];
    if (!list.is_array()) {
        error = "поле \"Settings\" должно быть массивом";
        return false;
    }
    // The record count is limited before any record is read.
    if (list.size() > kMaxImportRecords) {
        error = "слишком много записей в \"Settings\"";
        return false;
    }
    std::vector<std::unique_ptr<TRSSetting>> records;
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto record = readRecord(list[i], i, error);
        if (!record) return false;
        // Names compare ignoring case, so "PORT1" and "port1" in one file are refused.
        for (const auto& other : records) {
            if (platform::iequals(other->Name, record->Name)) {
                error = recordLabel(i, record->Name) + ", поле \"SettingName\": имя повторяется";
                return false;
            }
        }
        records.push_back(std::move(record));
    }
    // `out` is only assigned here, after every record passed.
    out = std::move(records);
    return true;
}

}  // namespace settings
