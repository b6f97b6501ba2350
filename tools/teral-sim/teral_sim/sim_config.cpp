/*
 * Turns JSON text into a validated SimConfig: its line timing, a list of simulated devices with
 * their replies, scripted events and values, and a list of fault rules. Each section reader takes
 * the shared Reader, which records only the first error (file origin plus a dotted path such as
 * "devices[2].replies.5.code") and makes every later read a no-op. parseSimConfig walks the
 * document top-down, then runs validateSimConfig over the result, so a config is returned only
 * when both passes succeed. loadSimConfig adds a size-capped file read in front. parseDeviceArg
 * builds devices from a compact command-line form instead of JSON.
 */
#include "teral_sim/sim_config.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace teral_sim {

namespace {

using nlohmann::json;

// 4 MiB; loadSimConfig checks the file size against this before reading anything, and its error
// text states the same limit.
constexpr std::uintmax_t kMaxConfigFile = 4u * 1024u * 1024u;

struct FaultName {
    FaultKind kind;
    std::string_view name;
};

// One table serves both faultKindName and faultKindFromName; a new FaultKind needs an entry here,
// and the name list in readFault's error text is written out separately.
constexpr FaultName kFaultNames[] = {
    {FaultKind::Drop, "drop"},
    {FaultKind::Corrupt, "corrupt"},
    {FaultKind::Delay, "delay"},
    {FaultKind::WrongAddress, "wrongAddress"},
    {FaultKind::WrongCode, "wrongCode"},
    {FaultKind::Truncate, "truncate"},
    {FaultKind::Silence, "silence"},
};

// Reads typed values out of one JSON object and remembers the first error,
// so that the loader reads straight through and reports once.
class Reader {
public:
    explicit Reader(std::string origin) : origin_(std::move(origin)) {}

    // Every reader method starts by checking this, so after the first error the rest of the
    // document is skipped without further reports.
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

    void fail(const std::string& where, const std::string& what) {
        // Only the first failure is kept; later calls are ignored, so the reported error is always
        // the earliest one met in reading order.
        if (error_.empty()) error_ = origin_ + ": " + where + ": " + what;
    }

    // An integer in [lo, hi]; absent keys leave `out` alone.
    template <typename T>
    void integer(const json& obj, const char* key, const std::string& where, T& out, std::int64_t lo,
                 std::int64_t hi) {
        // An absent key is not an error here; callers that need a key check contains() themselves
        // first.
        if (failed() || !obj.contains(key)) return;
        const json& v = obj[key];
        const std::string at = where + "." + key;
        if (!v.is_number_integer()) {
            fail(at, "нужно целое число от " + std::to_string(lo) + " до " + std::to_string(hi));
            return;
        }
        // Unsigned JSON values are clamped to 2^62 before the signed cast, so a huge value such as
        // 18446744073709551615 becomes 4611686018427387904 and fails the range check below instead
        // of wrapping to a negative number.
        const std::int64_t x = v.is_number_unsigned()
                                    ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                          v.get<std::uint64_t>(), std::uint64_t{1} << 62))
                                    : v.get<std::int64_t>();
        if (x < lo || x > hi) {
            fail(at, "значение " + std::to_string(x) + " вне диапазона " + std::to_string(lo) + ".." +
                         std::to_string(hi));
            return;
        }
        // The cast is lossless because x has just been held to [lo, hi], and each caller passes
        // bounds that fit T.
        out = static_cast<T>(x);
    }

    void boolean(const json& obj, const char* key, const std::string& where, bool& out) {
        if (failed() || !obj.contains(key)) return;
        const json& v = obj[key];
        if (!v.is_boolean()) {
            fail(where + "." + key, "нужно true или false");
            return;
        }
        out = v.get<bool>();
    }

    void real(const json& obj, const char* key, const std::string& where, double& out, double lo, double hi) {
        if (failed() || !obj.contains(key)) return;
        const json& v = obj[key];
        // is_number() also accepts JSON integers, which get<double>() converts; both range ends
        // are inclusive.
        if (!v.is_number() || v.get<double>() < lo || v.get<double>() > hi) {
            fail(where + "." + key, "нужно число от " + std::to_string(lo) + " до " + std::to_string(hi));
            return;
        }
        out = v.get<double>();
    }

    // An array of bytes of at most `maxSize` entries.
    void bytes(const json& obj, const char* key, const std::string& where, std::vector<std::uint8_t>& out,
               std::size_t maxSize) {
        if (failed() || !obj.contains(key)) return;
        const json& v = obj[key];
        const std::string at = where + "." + key;
        if (!v.is_array() || v.size() > maxSize) {
            fail(at, "нужен массив не более чем из " + std::to_string(maxSize) + " байт");
            return;
        }
        // out is cleared only after the array itself is accepted; if an element fails below, out
        // keeps the elements read so far, but the error stays set.
        out.clear();
        for (std::size_t i = 0; i < v.size(); ++i) {
            std::uint8_t b = 0;
            // Each element is wrapped in a one-key object so integer() can check it; the reported
            // path then reads like "events[0].extra[3].b".
            const json wrap = json::object({{"b", v[i]}});
            integer(wrap, "b", at + "[" + std::to_string(i) + "]", b, 0, 255);
            if (failed()) return;
            out.push_back(b);
        }
    }

    // Keys of a "zone -> value" or "code -> ..." object must be numbers 0..255.
    std::optional<std::uint8_t> byteKey(const std::string& key, const std::string& where) {
        unsigned v = 0;
        // from_chars takes no sign or spaces, so "+5", " 5" and "" fail; leading zeros pass, so
        // "007" gives 7, and a later key with the same number overwrites the earlier entry.
        const auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
        if (ec != std::errc{} || p != key.data() + key.size() || v > 255) {
            fail(where, "ключ \"" + key + "\" должен быть числом 0..255");
            return std::nullopt;
        }
        return static_cast<std::uint8_t>(v);
    }

    // Returns false both when an error is already recorded and when v is not an object, so callers
    // can stop on either.
    bool object(const json& v, const std::string& where) {
        if (failed()) return false;
        if (!v.is_object()) {
            fail(where, "нужен объект {...}");
            return false;
        }
        return true;
    }

private:
    std::string origin_;
    std::string error_;
};

// The seed is read from the "line" object but stored in the separate seed argument rather than in
// TimingConfig.
void readTiming(Reader& r, const json& line, TimingConfig& t, std::uint32_t& seed) {
    if (!r.object(line, "line")) return;
    r.integer(line, "baud", "line", t.baud, 0, 4000000);
    r.integer(line, "stopBits", "line", t.stopBitsCode, 0, 2);
    r.integer(line, "tailUs", "line", t.tailUs, 0, 10000000);
    r.integer(line, "answerDelayUs", "line", t.answerDelayUs, 0, 10000000);
    r.boolean(line, "wireTime", "line", t.wireTime);
    // frameGapMs has a lower bound of 1, unlike the other timing fields here, which may be 0.
    r.integer(line, "frameGapMs", "line", t.frameGapMs, 1, 60000);
    r.integer(line, "seed", "line", seed, 0, 0xFFFFFFFFll);
}

void readEvent(Reader& r, const json& e, const std::string& where, ScriptedEvent& ev) {
    if (!r.object(e, where)) return;
    r.integer(e, "code", where, ev.answerCode, 0, 255);
    r.integer(e, "event", where, ev.eventCode, 0, 255);
    r.integer(e, "zone", where, ev.zone, 0, 255);
    r.bytes(e, "extra", where, ev.extra, 250);
    r.integer(e, "atMs", where, ev.atMs, 0, 365ll * 24 * 3600 * 1000);
    r.integer(e, "everyMs", where, ev.everyMs, 0, 24ll * 3600 * 1000);
    // times must be at least 1; validateSimConfig checks the same range again.
    r.integer(e, "times", where, ev.times, 1, kMaxEventRepeats);
}

void readValues(Reader& r, const json& values, const std::string& at, DeviceValues& out);

void readDevice(Reader& r, const json& d, const std::string& where, DeviceConfig& dev) {
    if (!r.object(d, where)) return;
    // The presence check is needed because integer() silently skips absent keys, which would leave
    // the address at its default.
    if (!d.contains("address")) {
        r.fail(where, "не задан \"address\" (1..127)");
        return;
    }
    r.integer(d, "address", where, dev.address, 1, kMaxAddress);
    r.integer(d, "type", where, dev.type, 0, 255);
    r.integer(d, "version", where, dev.version, 0, 65535);
    r.boolean(d, "longVersion", where, dev.longVersion);
    r.integer(d, "key", where, dev.key, 0, 255);
    r.boolean(d, "requireProtection", where, dev.requireProtection);
    r.boolean(d, "acceptKeys", where, dev.acceptKeys);
    r.boolean(d, "present", where, dev.present);
    // Scalars are checked before the nested sections, so a bad scalar stops reading before any map
    // or list is filled.
    if (r.failed()) return;
    if (d.contains("analogue")) {
        const std::string at = where + ".analogue";
        if (!r.object(d["analogue"], at)) return;
        for (const auto& [key, value] : d["analogue"].items()) {
            const auto zone = r.byteKey(key, at);
            if (!zone) return;
            std::uint8_t v = 0;
            // The value is read back through its own key from the "analogue" object, reusing
            // integer() for the type and range check.
            r.integer(d["analogue"], key.c_str(), at, v, 0, 255);
            if (r.failed()) return;
            dev.analogue[*zone] = v;
        }
    }
    if (d.contains("events")) {
        const std::string at = where + ".events";
        const json& events = d["events"];
        // The size limit is enforced before any element is read, so an oversized list fails at
        // once with the list's path.
        if (!events.is_array() || events.size() > kMaxQueuedEvents) {
            r.fail(at, "нужен массив не более чем из " + std::to_string(kMaxQueuedEvents) + " событий");
            return;
        }
        for (std::size_t i = 0; i < events.size() && !r.failed(); ++i) {
            ScriptedEvent ev;
            readEvent(r, events[i], at + "[" + std::to_string(i) + "]", ev);
            // A failed entry is still appended, but the loop then stops and parseSimConfig returns
            // only the error, so the partial device is never handed out.
            dev.events.push_back(std::move(ev));
        }
    }
    if (d.contains("replies")) {
        const std::string at = where + ".replies";
        if (!r.object(d["replies"], at)) return;
        for (const auto& [key, value] : d["replies"].items()) {
            const auto code = r.byteKey(key, at);
            if (!code) return;
            const std::string rat = at + "." + key;
            // Each reply is keyed by a request code and must itself be an object; its "code" and
            // "data" are optional.
            if (!r.object(value, rat)) return;
            ReplyRule rule;
            r.integer(value, "code", rat, rule.answerCode, 0, 255);
            r.bytes(value, "data", rat, rule.data, 252);
            if (r.failed()) return;
            dev.replies[*code] = std::move(rule);
        }
    }
    if (d.contains("values")) readValues(r, d["values"], where + ".values", dev.values);
}

// Limits of a value's level: beyond what a 32-bit float carries usefully,
// and short enough to print in an error text.
constexpr double kValueLimit = 1e12;

// An array of objects each with a unique "index" 1..255; `read` takes the
// rest of one object.
template <typename T, typename Read>
void readIndexed(Reader& r, const json& list, const std::string& at, std::map<std::uint8_t, T>& out, Read read) {
    // Already-failed readers return at once, so readValues can call this for each list without
    // checking in between.
    if (r.failed()) return;
    if (!list.is_array() || list.size() > 255) {
        r.fail(at, "нужен массив не более чем из 255 значений");
        return;
    }
    for (std::size_t i = 0; i < list.size() && !r.failed(); ++i) {
        const std::string where = at + "[" + std::to_string(i) + "]";
        const json& item = list[i];
        if (!r.object(item, where)) return;
        // "index" is required and checked up front because integer() skips absent keys and the 0
        // it would leave is outside 1..255.
        if (!item.contains("index")) {
            r.fail(where, "не задан \"index\" (1..255)");
            return;
        }
        std::uint8_t index = 0;
        r.integer(item, "index", where, index, 1, 255);
        if (r.failed()) return;
        // Duplicate indexes are rejected rather than overwritten; for example two entries with
        // index 4 fail on the second with path "...[1].index".
        if (out.count(index) != 0) {
            r.fail(where + ".index", "индекс " + std::to_string(index) + " уже задан");
            return;
        }
        T value;
        read(item, where, value);
        if (r.failed()) return;
        out[index] = std::move(value);
    }
}

void readAnalog(Reader& r, const json& item, const std::string& where, AnalogValue& v) {
    r.integer(item, "kind", where, v.kind, 0, 255);
    // This check also runs when "kind" is absent, against whatever v.kind already held, so a
    // missing kind passes only if that value is 3, 6 or 7.
    if (!r.failed() && v.kind != 3 && v.kind != 6 && v.kind != 7) {
        r.fail(where + ".kind", "нужно 3 (число с плавающей точкой), 6 или 7 (с фиксированной точкой)");
        return;
    }
    r.real(item, "value", where, v.value, -kValueLimit, kValueLimit);
    // "wave" is optional; when it is present it must be an object, and its amplitude must be
    // non-negative.
    if (r.failed() || !item.contains("wave")) return;
    const std::string at = where + ".wave";
    const json& wave = item["wave"];
    if (!r.object(wave, at)) return;
    r.real(wave, "amplitude", at, v.amplitude, 0, kValueLimit);
    r.integer(wave, "periodMs", at, v.periodMs, 0, kMaxValuePeriodMs);
}

void readDiscrete(Reader& r, const json& item, const std::string& where, DiscreteValue& v) {
    r.integer(item, "value", where, v.value, 0, 255);
    r.integer(item, "toggleMs", where, v.toggleMs, 0, kMaxValuePeriodMs);
}

void readValues(Reader& r, const json& values, const std::string& at, DeviceValues& out) {
    if (!r.object(values, at)) return;
    // Lambdas bind the shared Reader so readIndexed can call a three-argument reader for each
    // element type.
    auto analog = [&r](const json& item, const std::string& where, AnalogValue& v) { readAnalog(r, item, where, v); };
    auto discrete = [&r](const json& item, const std::string& where, DiscreteValue& v) {
        readDiscrete(r, item, where, v);
    };
    if (values.contains("analogInputs"))
        readIndexed(r, values["analogInputs"], at + ".analogInputs", out.analogInputs, analog);
    if (values.contains("analogOutputs"))
        readIndexed(r, values["analogOutputs"], at + ".analogOutputs", out.analogOutputs, analog);
    if (values.contains("discreteInputs"))
        readIndexed(r, values["discreteInputs"], at + ".discreteInputs", out.discreteInputs, discrete);
    if (values.contains("discreteOutputs"))
        readIndexed(r, values["discreteOutputs"], at + ".discreteOutputs", out.discreteOutputs, discrete);
    if (r.failed() || !values.contains("params")) return;
    const std::string pat = at + ".params";
    const json& params = values["params"];
    // Params are not read through readIndexed: they are keyed by a 16-bit cmdIndex, which may be
    // 0, and the list may hold up to 1024 entries.
    if (!params.is_array() || params.size() > 1024) {
        r.fail(pat, "нужен массив не более чем из 1024 параметров");
        return;
    }
    for (std::size_t i = 0; i < params.size() && !r.failed(); ++i) {
        const std::string where = pat + "[" + std::to_string(i) + "]";
        const json& item = params[i];
        if (!r.object(item, where)) return;
        if (!item.contains("cmdIndex") || !item.contains("data")) {
            r.fail(where, "нужны \"cmdIndex\" (0..65535) и \"data\" (1.." + std::to_string(kMaxParamData) +
                              " байт)");
            return;
        }
        std::uint16_t cmdIndex = 0;
        ParamValue p;
        r.integer(item, "cmdIndex", where, cmdIndex, 0, 65535);
        r.integer(item, "memMode", where, p.memMode, 0, 255);
        r.bytes(item, "data", where, p.data, kMaxParamData);
        if (r.failed()) return;
        // bytes() accepts an empty array, so the lower bound of one data byte is checked here
        // separately.
        if (p.data.empty()) {
            r.fail(where + ".data", "нужен массив от 1 до " + std::to_string(kMaxParamData) + " байт");
            return;
        }
        // A cmdIndex given twice is rejected, matching the duplicate-index rule of the value
        // lists.
        if (out.params.count(cmdIndex) != 0) {
            r.fail(where + ".cmdIndex", "параметр " + std::to_string(cmdIndex) + " уже задан");
            return;
        }
        out.params[cmdIndex] = std::move(p);
    }
}

void readFault(Reader& r, const json& f, const std::string& where, FaultRule& rule) {
    if (!r.object(f, where)) return;
    // The kind must be a string naming a known fault; the name is looked up again below only after
    // this check has proved it valid.
    if (!f.contains("kind") || !f["kind"].is_string() ||
        !faultKindFromName(f["kind"].get<std::string>())) {
        r.fail(where + ".kind",
               "нужно одно из: drop, corrupt, delay, wrongAddress, wrongCode, truncate, silence");
        return;
    }
    rule.kind = *faultKindFromName(f["kind"].get<std::string>());
    r.integer(f, "address", where, rule.address, 0, kMaxAddress);
    // requestCode allows -1 as well as 0..255.
    r.integer(f, "requestCode", where, rule.requestCode, -1, 255);
    r.integer(f, "skip", where, rule.skip, 0, 0xFFFFFFFFll);
    r.integer(f, "count", where, rule.count, 0, 0xFFFFFFFFll);
    r.integer(f, "every", where, rule.every, 1, 0xFFFFFFFFll);
    r.real(f, "probability", where, rule.probability, 0.0, 1.0);
    r.integer(f, "delayMs", where, rule.delayMs, 0, 600000);
    r.integer(f, "keepBytes", where, rule.keepBytes, 0, 255);
    r.integer(f, "fromMs", where, rule.fromMs, 0, 365ll * 24 * 3600 * 1000);
    r.integer(f, "toMs", where, rule.toMs, 0, 365ll * 24 * 3600 * 1000);
    // Only silence rules need a window; this check runs after the other fields, so absent fromMs
    // or toMs take their defaults before the comparison.
    if (!r.failed() && rule.kind == FaultKind::Silence && rule.toMs <= rule.fromMs)
        r.fail(where, "окно тишины: toMs должно быть больше fromMs");
}

// Repeats on a finished DeviceValues the range checks the reader applies, and returns the first
// problem found; values built outside the JSON path, as by parseDeviceArg, pass through here too.
std::optional<std::string> validateValues(const DeviceValues& v) {
    for (const auto* list : {&v.analogInputs, &v.analogOutputs})
        for (const auto& [index, a] : *list) {
            if (index == 0) return std::string("индекс 0 (нужно 1..255)");
            if (a.kind != 3 && a.kind != 6 && a.kind != 7)
                return "индекс " + std::to_string(index) + ": вид " + std::to_string(a.kind) + " (нужно 3, 6 или 7)";
            // Only finiteness is checked for value and amplitude here; the ±1e12 limit is applied
            // only while reading JSON.
            if (a.periodMs < 0 || a.periodMs > kMaxValuePeriodMs || !std::isfinite(a.value) ||
                !std::isfinite(a.amplitude))
                return "индекс " + std::to_string(index) + ": значение или волна вне диапазона";
        }
    for (const auto* list : {&v.discreteInputs, &v.discreteOutputs})
        for (const auto& [index, d] : *list) {
            if (index == 0) return std::string("индекс 0 (нужно 1..255)");
            if (d.toggleMs < 0 || d.toggleMs > kMaxValuePeriodMs)
                return "индекс " + std::to_string(index) + ": toggleMs вне диапазона";
        }
    for (const auto& [cmdIndex, p] : v.params)
        if (p.data.empty() || p.data.size() > kMaxParamData)
            return "параметр " + std::to_string(cmdIndex) + ": data от 1 до " + std::to_string(kMaxParamData) + " байт";
    return std::nullopt;
}

}  // namespace

std::string_view faultKindName(FaultKind kind) noexcept {
    for (const auto& f : kFaultNames)
        if (f.kind == kind) return f.name;
    // Kinds missing from kFaultNames print as "?" instead of failing.
    return "?";
}

std::optional<FaultKind> faultKindFromName(std::string_view name) noexcept {
    for (const auto& f : kFaultNames)
        if (f.name == name) return f.kind;
    return std::nullopt;
}

// Public check over a whole SimConfig, returning the first problem found or nullopt; fault rules
// are not checked here.
std::optional<std::string> validateSimConfig(const SimConfig& config) {
    std::set<int> seen;
    for (std::size_t i = 0; i < config.devices.size(); ++i) {
        const DeviceConfig& d = config.devices[i];
        const std::string where = "devices[" + std::to_string(i) + "]";
        if (d.address < 1 || d.address > kMaxAddress)
            return where + ".address: значение " + std::to_string(d.address) + " вне диапазона 1..127";
        // Addresses must be unique across all devices; set::insert returns false in .second for
        // the second device with the same address.
        if (!seen.insert(d.address).second)
            return where + ".address: адрес " + std::to_string(d.address) + " уже занят";
        if (d.version < 0 || d.version > 65535)
            return where + ".version: значение " + std::to_string(d.version) + " вне диапазона 0..65535";
        if (d.events.size() > kMaxQueuedEvents)
            return where + ".events: больше " + std::to_string(kMaxQueuedEvents) + " событий";
        for (const auto& e : d.events)
            if (e.extra.size() > 250) return where + ".events: extra длиннее 250 байт";
        for (const auto& e : d.events)
            if (e.times < 1 || e.times > kMaxEventRepeats || e.everyMs < 0)
                return where + ".events: times вне 1.." + std::to_string(kMaxEventRepeats) + " или everyMs < 0";
        for (const auto& [code, reply] : d.replies)
            if (reply.data.size() > 252) return where + ".replies: data длиннее 252 байт";
        if (auto err = validateValues(d.values)) return where + ".values: " + *err;
    }
    // The stop-bits code is checked again here; other timing fields are checked only while reading
    // JSON.
    if (config.timing.stopBitsCode > 2) return std::string("line.stopBits: значение вне диапазона 0..2");
    return std::nullopt;
}

SimConfigResult parseSimConfig(std::string_view jsonText, std::string_view origin) {
    SimConfigResult result;
    Reader r{std::string(origin)};
    try {
        // Parsing with exceptions off yields a discarded value on bad syntax, so malformed text
        // gives a plain error instead of a thrown parse error.
        const json doc = json::parse(jsonText.begin(), jsonText.end(), nullptr, false);
        if (doc.is_discarded()) {
            result.error = std::string(origin) + ": не разбирается как JSON";
            return result;
        }
        SimConfig cfg;
        // The root must be an object; all three sections are optional, so "{}" gives a config with
        // no devices and no faults.
        if (!r.object(doc, "(корень)")) {
            result.error = r.error();
            return result;
        }
        if (doc.contains("line")) readTiming(r, doc["line"], cfg.timing, cfg.seed);
        if (doc.contains("devices")) {
            const json& devices = doc["devices"];
            // The device count is capped at kMaxAddress, so the list can never hold more devices
            // than there are addresses.
            if (!devices.is_array() || devices.size() > kMaxAddress) {
                r.fail("devices", "нужен массив не более чем из 127 устройств");
            } else {
                for (std::size_t i = 0; i < devices.size() && !r.failed(); ++i) {
                    DeviceConfig dev;
                    readDevice(r, devices[i], "devices[" + std::to_string(i) + "]", dev);
                    cfg.devices.push_back(std::move(dev));
                }
            }
        }
        if (doc.contains("faults")) {
            const json& faults = doc["faults"];
            if (!faults.is_array() || faults.size() > 1000) {
                r.fail("faults", "нужен массив не более чем из 1000 правил");
            } else {
                for (std::size_t i = 0; i < faults.size() && !r.failed(); ++i) {
                    FaultRule rule;
                    readFault(r, faults[i], "faults[" + std::to_string(i) + "]", rule);
                    cfg.faults.push_back(rule);
                }
            }
        }
        // The Reader's message already begins with the origin, while the validator's does not,
        // which is why only the second path adds it.
        if (r.failed()) {
            result.error = r.error();
            return result;
        }
        if (auto err = validateSimConfig(cfg)) {
            result.error = std::string(origin) + ": " + *err;
            return result;
        }
        result.config = std::move(cfg);
    } catch (const std::exception& e) {
        result.error = std::string(origin) + ": " + e.what();
    }
    return result;
}

SimConfigResult loadSimConfig(const std::filesystem::path& file) {
    SimConfigResult result;
    std::error_code ec;
    // The size is taken before opening so an oversized file is refused without reading it; a
    // missing file fails here with the system's message.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) {
        result.error = file.string() + ": не читается (" + ec.message() + ")";
        return result;
    }
    if (size > kMaxConfigFile) {
        result.error = file.string() + ": файл больше 4 МБ";
        return result;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        result.error = file.string() + ": не открывается";
        return result;
    }
    std::ostringstream text;
    // Reads the whole file in one step; the size check above bounds how much this can load.
    text << in.rdbuf();
    return parseSimConfig(text.str(), file.string());
}

SimConfigResult parseDeviceArg(std::string_view arg) {
    SimConfigResult result;
    const std::string bad = "устройство \"" + std::string(arg) +
                            "\": нужно АДРЕС:ТИП:ВЕРСИЯ или ПЕРВЫЙ-ПОСЛЕДНИЙ:ТИП:ВЕРСИЯ "
                            "(версия x 100, например 5:4:159)";
    // Accepts only a whole non-empty decimal string no larger than max; for "12a" p stops short of
    // the end, so it fails.
    auto number = [](std::string_view s, unsigned long max, unsigned long& out) {
        const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc{} && p == s.data() + s.size() && !s.empty() && out <= max;
    };
    const auto c1 = arg.find(':');
    // Exactly two colons are required: c2 stays npos when there is no first colon, and a third
    // colon is rejected on the next line.
    const auto c2 = c1 == std::string_view::npos ? c1 : arg.find(':', c1 + 1);
    if (c2 == std::string_view::npos || arg.find(':', c2 + 1) != std::string_view::npos) {
        result.error = bad;
        return result;
    }
    const std::string_view range = arg.substr(0, c1);
    unsigned long first = 0, last = 0, type = 0, version = 0;
    const auto dash = range.find('-');
    // The comma expression sets last to first for a single address; for example "5:4:159" gives
    // first = last = 5, type 4, version 159, and "3-6:4:159" gives addresses 3 through 6.
    const bool ok = (dash == std::string_view::npos
                         ? number(range, kMaxAddress, first) && (last = first, true)
                         : number(range.substr(0, dash), kMaxAddress, first) &&
                               number(range.substr(dash + 1), kMaxAddress, last)) &&
                    number(arg.substr(c1 + 1, c2 - c1 - 1), 255, type) &&
                    number(arg.substr(c2 + 1), 65535, version) && first >= 1 && first <= last;
    if (!ok) {
        result.error = bad;
        return result;
    }
    SimConfig cfg;
    // One device per address in the range, each with the same type and version and every other
    // field left at its default.
    for (unsigned long a = first; a <= last; ++a) {
        DeviceConfig d;
        d.address = static_cast<std::uint8_t>(a);
        d.type = static_cast<std::uint8_t>(type);
        d.version = static_cast<int>(version);
        cfg.devices.push_back(d);
    }
    result.config = std::move(cfg);
    return result;
}

}  // namespace teral_sim
