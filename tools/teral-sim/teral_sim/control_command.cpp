/*
 * Parses one control line into words and dispatches on the first word to the LineSimulator:
 * scripted events, device presence, analogue and typed values, keys, fault rules, reopening the
 * line, statistics and quit. Each argument is checked for format and range before the simulator is
 * called, and every path returns a ControlReply holding an ok flag, a quit flag and a text.
 * Exceptions raised while handling a command are caught and become failure replies, so the
 * caller's loop keeps running. The caller prints the text and ends when the quit flag is set.
 */
#include "teral_sim/control_command.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace teral_sim {

namespace {

// Splits on space, tab and CR, so CR LF input works; runs of separators give no empty words, and
// at most 300 words are kept.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size() && out.size() < 300) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

bool number(std::string_view s, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    int base = 10;
    // A "0x" or "0X" prefix selects base 16; a bare "0x" is left as it is and fails, because only
    // its "0" is parsed.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // The whole text must be consumed ("12a" fails) and the value must lie in [lo, hi] inclusive;
    // on failure out is left unchanged.
    if (ec != std::errc{} || p != s.data() + s.size() || s.empty() || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Fields are ok, quit, text in that order; neither helper sets quit.
ControlReply fail(std::string text) { return {false, false, std::move(text)}; }
ControlReply done(std::string text) { return {true, false, std::move(text)}; }

ControlReply faultCommand(LineSimulator& sim, const std::vector<std::string_view>& w) {
    if (w.size() < 2) return fail("нужно: fault ВИД [ИМЯ=ЗНАЧЕНИЕ...]");
    const auto kind = faultKindFromName(w[1]);
    if (!kind) return fail("неизвестный вид сбоя: " + std::string(w[1]));
    FaultRule rule;
    rule.kind = *kind;
    // -1 marks forMs as not given; only silence requires it.
    std::int64_t forMs = -1;
    for (std::size_t i = 2; i < w.size(); ++i) {
        const auto eq = w[i].find('=');
        if (eq == std::string_view::npos) return fail("нужно ИМЯ=ЗНАЧЕНИЕ: " + std::string(w[i]));
        const std::string_view name = w[i].substr(0, eq);
        const std::string_view value = w[i].substr(eq + 1);
        std::int64_t v = 0;
        bool ok = true;
        // The comma expression assigns the field only after number succeeds and then yields true,
        // so ok reflects just the parse; requestCode allows -1 as its lower bound.
        if (name == "address") ok = number(value, 0, kMaxAddress, v) && (rule.address = static_cast<std::uint8_t>(v), true);
        else if (name == "requestCode") ok = number(value, -1, 255, v) && (rule.requestCode = static_cast<int>(v), true);
        else if (name == "skip") ok = number(value, 0, 0xFFFFFFFFll, v) && (rule.skip = static_cast<std::uint32_t>(v), true);
        else if (name == "count") ok = number(value, 0, 0xFFFFFFFFll, v) && (rule.count = static_cast<std::uint32_t>(v), true);
        else if (name == "every") ok = number(value, 1, 0xFFFFFFFFll, v) && (rule.every = static_cast<std::uint32_t>(v), true);
        else if (name == "delayMs") ok = number(value, 0, 600000, v) && (rule.delayMs = static_cast<std::uint32_t>(v), true);
        else if (name == "keepBytes") ok = number(value, 0, 255, v) && (rule.keepBytes = static_cast<std::uint8_t>(v), true);
        else if (name == "forMs") ok = number(value, 1, 24ll * 3600 * 1000, forMs);
        else if (name == "probability") {
            // strtod must consume the whole text, and the probability must lie in 0..1 inclusive.
            const std::string text(value);
            char* end = nullptr;
            const double p = std::strtod(text.c_str(), &end);
            ok = !text.empty() && end == text.c_str() + text.size() && p >= 0.0 && p <= 1.0;
            if (ok) rule.probability = p;
        } else
            return fail("неизвестный параметр сбоя: " + std::string(name));
        if (!ok) return fail("неверное значение: " + std::string(w[i]));
    }
    if (rule.kind == FaultKind::Silence) {
        if (forMs < 0) return fail("для silence нужно forMs=МС");
        // Silence is a window on the simulator clock: with 5000 ms elapsed and forMs=2000 the rule
        // covers 5000 to 7000.
        rule.fromMs = sim.elapsedMs();
        rule.toMs = rule.fromMs + forMs;
    }
    // For other kinds forMs is parsed but not used, and fields not named keep their FaultRule
    // defaults.
    sim.addFault(rule);
    return done("сбой добавлен: " + std::string(faultKindName(rule.kind)));
}

}  // namespace

ControlReply runControlCommand(LineSimulator& sim, std::string_view line) {
    try {
        const auto w = words(line);
        // A blank line succeeds with empty text, which main prints nothing for.
        if (w.empty()) return done("");
        const std::string_view cmd = w[0];
        std::int64_t a = 0, b = 0, c = 0, d = 0;
        if (cmd == "event") {
            // event takes an address from 1, answer code, event code and zone, plus at most 250
            // extra bytes, each 0..255.
            if (w.size() < 5 || w.size() > 5 + 250 || !number(w[1], 1, kMaxAddress, a) || !number(w[2], 0, 255, b) ||
                !number(w[3], 0, 255, c) || !number(w[4], 0, 255, d))
                return fail("нужно: event АДРЕС КОД СОБЫТИЕ ЗОНА [БАЙТЫ...]");
            ScriptedEvent e;
            e.answerCode = static_cast<std::uint8_t>(b);
            e.eventCode = static_cast<std::uint8_t>(c);
            e.zone = static_cast<std::uint8_t>(d);
            for (std::size_t i = 5; i < w.size(); ++i) {
                std::int64_t x = 0;
                if (!number(w[i], 0, 255, x)) return fail("неверный байт: " + std::string(w[i]));
                e.extra.push_back(static_cast<std::uint8_t>(x));
            }
            if (!sim.queueEvent(static_cast<std::uint8_t>(a), e)) return fail("нет устройства с адресом " + std::to_string(a));
            return done("событие поставлено в очередь");
        }
        if (cmd == "present") {
            if (w.size() != 3 || !number(w[1], 1, kMaxAddress, a) || !number(w[2], 0, 1, b))
                return fail("нужно: present АДРЕС 0|1");
            if (!sim.setPresent(static_cast<std::uint8_t>(a), b != 0)) return fail("нет устройства с адресом " + std::to_string(a));
            return done(b ? "устройство на линии" : "устройство снято с линии");
        }
        if (cmd == "analogue") {
            if (w.size() != 4 || !number(w[1], 1, kMaxAddress, a) || !number(w[2], 0, 255, b) || !number(w[3], 0, 255, c))
                return fail("нужно: analogue АДРЕС ЗОНА ЗНАЧЕНИЕ");
            if (!sim.setAnalogue(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c)))
                return fail("нет устройства с адресом " + std::to_string(a));
            return done("значение установлено");
        }
        if (cmd == "value") {
            const std::string usage = "нужно: value АДРЕС ai|ao|di|do ИНДЕКС ЗНАЧЕНИЕ";
            // The index starts at 1; the group word must be one of ai, ao, di, do.
            if (w.size() != 5 || !number(w[1], 1, kMaxAddress, a) || !number(w[3], 1, 255, b)) return fail(usage);
            ValueGroup group{};
            if (w[2] == "ai") group = ValueGroup::AnalogInputs;
            else if (w[2] == "ao") group = ValueGroup::AnalogOutputs;
            else if (w[2] == "di") group = ValueGroup::DiscreteInputs;
            else if (w[2] == "do") group = ValueGroup::DiscreteOutputs;
            else return fail(usage);
            const std::string text(w[4]);
            char* end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            // The value must be the whole word, finite, and at most 1e12 in magnitude.
            if (end != text.c_str() + text.size() || !std::isfinite(v) || std::fabs(v) > 1e12) return fail(usage);
            if (!sim.setValue(static_cast<std::uint8_t>(a), group, static_cast<std::uint8_t>(b), v))
                return fail("нет устройства с адресом " + std::to_string(a) + " или значение не подходит");
            return done("значение установлено");
        }
        if (cmd == "key") {
            if (w.size() != 3 || !number(w[1], 1, kMaxAddress, a) || !number(w[2], 0, 255, b))
                return fail("нужно: key АДРЕС КЛЮЧ");
            if (!sim.setKey(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)))
                return fail("нет устройства с адресом " + std::to_string(a));
            return done("ключ установлен");
        }
        if (cmd == "fault") return faultCommand(sim, w);
        if (cmd == "clear-faults") {
            sim.clearFaults();
            return done("сбои сняты");
        }
        if (cmd == "reopen") {
            // With no argument the line is closed for 200 ms, the same as main's --reopen-ms
            // default.
            a = 200;
            if (w.size() > 2 || (w.size() == 2 && !number(w[1], 0, 3600000, a))) return fail("нужно: reopen [МС]");
            sim.reopen(std::chrono::milliseconds(a));
            return done("линия будет закрыта на " + std::to_string(a) + " мс");
        }
        if (cmd == "status") {
            const auto s = sim.stats();
            return done("запросов " + std::to_string(s.requests) + ", ответов " + std::to_string(s.answers) +
                        ", без ответа " + std::to_string(s.silent) + ", сбоев " + std::to_string(s.faults) +
                        ", мусора " + std::to_string(s.droppedBytes) + " байт, переоткрытий " +
                        std::to_string(s.reopens) + ", линия " + sim.linePath());
        }
        // Only this command sets the quit flag.
        if (cmd == "quit") return {true, true, "выход"};
        return fail("неизвестная команда: " + std::string(cmd));
    } catch (const std::exception& e) {
        // Any std::exception becomes a failure reply carrying its message.
        return fail(e.what());
    }
}

}  // namespace teral_sim
