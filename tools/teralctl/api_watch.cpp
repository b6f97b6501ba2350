/*
 * Watches the driver's tag table through ApiSession. devListRows flattens each OpcGetDevList
 * answer into ApiTagRow rows, markChanges compares them by key() with the previous refresh, and
 * tableLines lays them out as aligned text. runApiWatch pings, logs in and reads GetLines once,
 * then loops: fetch the table, diff it, draw it (in place on a terminal, as plain blocks
 * otherwise), and wait on a signalfd for the next interval, the time limit or a signal. The map
 * `previous` and the deque `recent` carry state from one refresh to the next.
 */
#include "api_watch.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <iostream>
#include <memory>

#include "platform/cp1251.h"
#include "platform/main_thread.h"
#include "platform/signal_descriptor.h"
#include "xmlrpc/rpc_client.h"
#include "xmlrpc/rpc_members.h"
#include "xmlrpc/rpc_values.h"

namespace teralctl {

namespace {

// Values, limits and radius travel with this added, so that a client
// without signed doubles still reads them; a value never read is this
// number itself.
constexpr double kWireOffset = 2147483647.0;

// The driver fault the loop treats as a dropped token, answered by one fresh login.
constexpr int kFaultAccessDenied = 3000;
// How many change lines the terminal screen keeps under the table.
constexpr std::size_t kRecentChanges = 8;

// The structs of an array; other elements are skipped.
std::vector<xmlrpc::IRpcStruct> structsOf(const xmlrpc::IRpcArray& array) {
    std::vector<xmlrpc::IRpcStruct> out;
    // A null array, for example a missing member, yields no structs.
    if (!array) return out;
    for (int i = 0; i < array->Count(); ++i) {
        const auto& item = array->Items(i);
        if (item.IsStruct() && item.AsStruct()) out.push_back(item.AsStruct());
    }
    return out;
}

// --- texts ---------------------------------------------------------------------

std::size_t displayWidth(std::string_view utf8) {
    // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). For example, "Линия" is
    // 10 bytes but width 5. Every code point counts as one column.
    std::size_t n = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string padded(const std::string& text, std::size_t width, bool right = false) {
    const std::size_t w = displayWidth(text);
    // Text already at or over the width comes back whole; it is never cut.
    if (w >= width) return text;
    const std::string pad(width - w, ' ');
    return right ? pad + text : text + pad;
}

std::string lineName(int port) { return "COM" + std::to_string(port); }

std::string lineTypeName(int type) {
    switch (type) {
    case 1: return "Teral";
    case 2: return "прозрачная";
    case 3: return "Modbus";
    default: return "тип " + std::to_string(type);
    }
}

std::string deviceStateText(int status) {
    switch (status) {
    case 1: return "исправно";
    case 2: return "неисправно";
    default: return "нет данных";
    }
}

std::string clockNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string rowName(const ApiTagRow& r) {
    // Device rows have no tag name, so the device name stands in for it.
    return lineName(r.line) + "/" + std::to_string(r.address) + " " + (r.tag.empty() ? r.device : r.tag);
}

// Standard output; false once it cannot be written.
bool writeOut(const std::string& text) {
    // Flushing on every write makes each redraw visible at once. It also means a closed output is
    // reported on this write rather than at some later point.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

// The cursor hidden while the table is redrawn in place, shown again after.
class CursorHidden {
public:
    explicit CursorHidden(bool on) : on_(on) {
        // The screen is cleared once, at the start. Each redraw then overwrites it from the home
        // position.
        if (on_) writeOut("\x1b[?25l\x1b[2J");
    }
    ~CursorHidden() {
        if (on_) writeOut("\x1b[?25h");
    }
    CursorHidden(const CursorHidden&) = delete;
    CursorHidden& operator=(const CursorHidden&) = delete;

private:
    bool on_;
};

int terminalRows() {
    winsize ws{};
    // Returns 0 when the size cannot be read, for example when output is not a terminal. The
    // caller then does not trim the screen.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
    return 0;
}

std::string linesSummary(const CallOutcome& lines) {
    if (!lines.ok) return "Линии: " + lines.describe();
    const xmlrpc::IRpcStruct answer = lines.result.IsStruct() ? lines.result.AsStruct() : nullptr;
    // A missing or non-struct answer falls through to the "no lines" text.
    const auto list = structsOf(answer ? memberArray(*answer, "Lines") : nullptr);
    if (list.empty()) return "Линии: нет настроенных линий";
    std::string s = "Линии:";
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& l = *list[i];
        // The device count of a line is the number of struct elements in its "items".
        s += (i ? "; " : " ") + lineName(memberInt(l, "Line").value_or(0)) + " " +
             lineTypeName(memberInt(l, "LineType").value_or(0)) + ", устройств " +
             std::to_string(structsOf(memberArray(l, "items")).size());
    }
    return s;
}

}  // namespace

// --- pure parts ----------------------------------------------------------------

std::string ApiTagRow::key() const {
    return std::to_string(line) + ":" + std::to_string(address) + ":" + std::to_string(tagId);
}

std::optional<std::chrono::milliseconds> parseInterval(std::string_view text) {
    // Plain numbers are seconds. "ms" is tested before "s" because "500ms" also ends in "s".
    // Examples: "1.5s" becomes 1500 ms, "2m" becomes 120000 ms, and "2" becomes 2000 ms.
    double scale = 1000.0;
    std::string_view number = text;
    if (number.ends_with("ms")) {
        scale = 1.0;
        number.remove_suffix(2);
    } else if (number.ends_with("s")) {
        number.remove_suffix(1);
    } else if (number.ends_with("m")) {
        scale = 60000.0;
        number.remove_suffix(1);
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
    // Rejects empty text, trailing junk, inf/nan, negatives and anything above 1e9 ms. "0" is
    // accepted and gives a zero interval.
    if (number.empty() || ec != std::errc{} || end != number.data() + number.size() || !std::isfinite(v) ||
        v < 0 || v * scale > 1e9)
        return std::nullopt;
    // Rounds to the nearest millisecond, so "0.0004s" becomes 0 ms.
    return std::chrono::milliseconds(static_cast<long long>(std::llround(v * scale)));
}

std::vector<ApiTagRow> devListRows(const xmlrpc::TRpcStruct& answer) {
    std::vector<ApiTagRow> rows;
    for (const auto& line : structsOf(memberArray(answer, "Lines"))) {
        const int port = memberInt(*line, "Line").value_or(0);
        for (const auto& device : structsOf(memberArray(*line, "items"))) {
            ApiTagRow base;
            base.line = port;
            base.address = memberInt(*device, "DevAddr").value_or(0);
            base.device = memberText(*device, "DevName");
            base.deviceStatus = memberInt(*device, "Status").value_or(0);
            const auto tags = structsOf(memberArray(*device, "items"));
            // A device with no tag structs still gets one row, with tagId -1 and no value.
            if (tags.empty()) rows.push_back(base);
            for (const auto& tag : tags) {
                ApiTagRow r = base;
                r.tag = memberText(*tag, "OpcName");
                r.tagId = memberInt(*tag, "ID").value_or(0);
                r.quality = memberInt(*tag, "Quality").value_or(0);
                if (const auto v = memberDouble(*tag, "Value")) {
                    // Example: a wire value of 2147483657 becomes 10. A decoded value equal to
                    // kWireOffset stays empty, and so does a missing Value member.
                    const double value = *v - kWireOffset;
                    if (value != kWireOffset) r.value = value;
                }
                rows.push_back(std::move(r));
            }
        }
    }
    return rows;
}

std::vector<std::string> markChanges(std::vector<ApiTagRow>& rows,
                                     const std::map<std::string, ApiTagRow>& previous) {
    std::vector<std::string> changes;
    for (ApiTagRow& r : rows) {
        r.changed = false;
        // Device rows never count as changed.
        if (r.tagId < 0) continue;
        const auto it = previous.find(r.key());
        // A key absent from `previous` is new to the table, not a change.
        if (it == previous.end()) continue;
        const ApiTagRow& before = it->second;
        std::string text;
        // Comparing optionals means a value that appears or disappears also counts as a change,
        // shown as "— → 5" or "5 → —".
        if (before.value != r.value) text = valueText(before.value) + " → " + valueText(r.value);
        if (before.quality != r.quality)
            text += (text.empty() ? "" : ", ") + std::string("качество ") + qualityText(before.quality) + " → " +
                    qualityText(r.quality);
        if (text.empty()) continue;
        r.changed = true;
        changes.push_back(rowName(r) + ": " + text);
    }
    return changes;
}

std::string qualityText(int quality) {
    const char* word = nullptr;
    switch (quality) {
    case 0: word = "плохое"; break;
    case 4: word = "ошибка настройки"; break;
    case 8: word = "нет связи"; break;
    case 12: word = "отказ устройства"; break;
    case 16: word = "отказ датчика"; break;
    case 20: word = "последнее известное"; break;
    case 24: word = "сбой обмена"; break;
    case 28: word = "выведен из работы"; break;
    case 32: word = "ожидание"; break;
    case 192: word = "норма"; break;
    default:
        // Codes without a word of their own are classed by their top two bits. Examples: 216 has
        // 0xC0 and reads "норма", 68 has 0x40 and reads "недостоверное", and 128 has 0x80 and
        // reads "неизвестное".
        switch (quality & 0xC0) {
        case 0xC0: word = "норма"; break;
        case 0x40: word = "недостоверное"; break;
        case 0x00: word = "плохое"; break;
        default: word = "неизвестное"; break;
        }
    }
    return std::to_string(quality) + " " + word;
}

std::string valueText(const std::optional<double>& value) {
    if (!value) return "—";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", *value);
    std::string s = buf;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    // Tiny negatives such as -0.0004 print "-0.000", shrink to "-0", and are shown as "0".
    if (s == "-0") s = "0";
    return s;
}

std::vector<std::string> tableLines(const std::vector<ApiTagRow>& rows) {
    const std::vector<std::string> head = {"Линия", "Адр", "Устройство", "Состояние", "Тег", "Значение", "Качество"};
    std::vector<std::vector<std::string>> cells;
    for (const ApiTagRow& r : rows)
        cells.push_back({lineName(r.line), std::to_string(r.address), r.device, deviceStateText(r.deviceStatus),
                         r.tagId < 0 ? "—" : r.tag, r.tagId < 0 ? "" : valueText(r.value),
                         r.tagId < 0 ? "" : qualityText(r.quality)});
    std::vector<std::size_t> width(head.size());
    for (std::size_t c = 0; c < head.size(); ++c) {
        // Each column's width is the widest display width among the header and all cells.
        width[c] = displayWidth(head[c]);
        for (const auto& row : cells) width[c] = std::max(width[c], displayWidth(row[c]));
    }
    // Numbers to the right: address and value.
    auto render = [&](const std::vector<std::string>& cols, const std::string& mark) {
        std::string s;
        for (std::size_t c = 0; c < cols.size(); ++c) {
            if (c) s += "  ";
            s += padded(cols[c], width[c], c == 1 || c == 5);
        }
        s += "  " + mark;
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    std::vector<std::string> out;
    out.push_back(render(head, ""));
    // cells[i] was built from rows[i], so the index pairs each rendered line with its own change
    // flag.
    for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(render(cells[i], rows[i].changed ? "*" : ""));
    return out;
}

// --- the watch -------------------------------------------------------------------

int runApiWatch(const ApiWatchOptions& options) {
    // SIGPIPE blocked: a closed standard output is a write error, not a death.
    const platform::SignalDescriptor signals({SIGINT, SIGTERM}, {SIGPIPE});
    if (!signals.valid()) {
        std::cerr << "teralctl: signalfd не создан\n";
        return 1;
    }
    const std::string where = options.url();
    // The client posts its connection notices to a loop; nothing here needs
    // them, so the loop never runs and drops them when it goes.
    platform::MainThread mainThread;
    ApiSession api(mainThread, options);

    // Pinging before login separates an unreachable driver from refused credentials in the message
    // and exit path.
    if (const CallOutcome ping = api.ping(); !ping.ok) {
        std::cerr << "teralctl: драйвер " << where << " не отвечает: " << ping.describe() << "\n";
        return 1;
    }
    if (const CallOutcome login = api.login(options.user, options.password); !login.ok) {
        std::cerr << "teralctl: " << loginFaultText(login) << "\n";
        return 1;
    }
    // Logs out whatever way the watch ends.
    struct LogoutOnExit {
        ApiSession& api;
        ~LogoutOnExit() { api.logout(); }
    } logoutOnExit{api};

    const std::string header = "Драйвер " + where + ", вход: " + options.user + " (права " + api.access() + ")";
    // GetLines is read once. A failure becomes the text of this line instead of stopping the
    // watch.
    const std::string linesText = linesSummary(api.secured("GetLines", nullptr));

    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    // Declared after the logout guard, so it is destroyed first: the cursor comes back before
    // Logout is sent.
    const CursorHidden cursor(terminal);
    // Plain output prints the header and line summary once. A terminal repeats them at the top of
    // every redraw.
    if (!terminal && !writeOut(header + "\n" + linesText + "\n\n")) return 1;

    std::map<std::string, ApiTagRow> previous;
    std::deque<std::string> recent;
    const auto started = std::chrono::steady_clock::now();
    int refresh = 0;
    // Built once and sent unchanged with every OpcGetDevList call.
    auto changesArg = std::make_shared<xmlrpc::TRpcStruct>();
    changesArg->AddItem("Changes", false);

    for (;;) {
        // The deadline is fixed before the call, so call time counts toward the interval. With a 1
        // s interval and a 300 ms call, the wait is about 700 ms.
        const auto due = std::chrono::steady_clock::now() + options.interval;
        ++refresh;
        CallOutcome list = api.secured("OpcGetDevList", changesArg);
        // Only the driver's fault 3000 triggers the retry, never a transport failure. If the new
        // login fails, its outcome becomes this refresh's status.
        if (!list.ok && !list.transport && list.code == kFaultAccessDenied) {
            // The driver no longer knows the token: log in again, once.
            const CallOutcome again = api.login(options.user, options.password);
            list = again.ok ? api.secured("OpcGetDevList", changesArg) : again;
        }
        std::vector<ApiTagRow> rows;
        std::vector<std::string> changes;
        std::string status;
        const xmlrpc::IRpcStruct answer = list.ok && list.result.IsStruct() ? list.result.AsStruct() : nullptr;
        if (answer) {
            rows = devListRows(*answer);
            changes = markChanges(rows, previous);
            // `previous` is replaced wholly. A tag missing from one table and back in a later one
            // therefore counts as new, not changed.
            previous.clear();
            for (const ApiTagRow& r : rows) previous[r.key()] = r;
            std::size_t devices = 0, tags = 0;
            std::map<int, int> lineSet;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                lineSet[rows[i].line] = 1;
                if (rows[i].tagId >= 0) ++tags;
                // Counts a device whenever line or address differs from the row before. This
                // relies on the driver listing each device's tags together.
                if (i == 0 || rows[i].line != rows[i - 1].line || rows[i].address != rows[i - 1].address) ++devices;
            }
            status = clockNow() + ", опрос " + std::to_string(refresh) + ": линий " +
                     std::to_string(lineSet.size()) + ", устройств " + std::to_string(devices) + ", тегов " +
                     std::to_string(tags) + ", изменилось " + std::to_string(changes.size());
            for (const std::string& c : changes) {
                recent.push_back(clockNow() + "  " + c);
                if (recent.size() > kRecentChanges) recent.pop_front();
            }
        } else {
            // An ok answer of the wrong kind keeps code 0, so the status reads "ошибка 0: ...".
            if (list.ok) list.text = "OpcGetDevList ответил не структурой";
            // On failure `previous` is left as it was, so the next good table is compared with the
            // last good one.
            status = clockNow() + ", опрос " + std::to_string(refresh) + ": " + list.describe();
        }

        std::vector<std::string> table = answer ? tableLines(rows) : std::vector<std::string>{};
        bool written = true;
        if (terminal) {
            std::vector<std::string> screen = {header, linesText, status, ""};
            screen.insert(screen.end(), table.begin(), table.end());
            screen.push_back("");
            screen.push_back("Последние изменения (Ctrl-C: выход):");
            if (recent.empty()) screen.push_back("  пока нет");
            for (const std::string& r : recent) screen.push_back("  " + r);
            const int rows_ = terminalRows();
            // Trims to fit the terminal. Example: 24 rows and 30 lines keep 22 lines and add a "…
            // ещё строк: 8" line, 23 in all, leaving the last row free.
            if (rows_ > 2 && screen.size() > static_cast<std::size_t>(rows_ - 1)) {
                const std::size_t keep = static_cast<std::size_t>(rows_ - 2);
                const std::size_t cut = screen.size() - keep;
                screen.resize(keep);
                screen.push_back("… ещё строк: " + std::to_string(cut));
            }
            std::string out = "\x1b[H";
            // Erasing to end of line after each line, and below the last line with \x1b[J, clears
            // what a longer earlier screen left behind.
            for (const std::string& l : screen) out += l + "\x1b[K\n";
            out += "\x1b[J";
            written = writeOut(out);
        } else {
            std::string out = "== " + status + "\n";
            for (const std::string& l : table) out += l + "\n";
            for (const std::string& c : changes) out += "изменение: " + c + "\n";
            out += "\n";
            written = writeOut(out);
        }
        // With SIGPIPE blocked, a closed output arrives here as a failed write and ends the watch
        // with 1.
        if (!written) return 1;
        if (options.once) {
            if (!answer) std::cerr << "teralctl: таблица не прочитана: " << list.describe() << "\n";
            return answer ? 0 : 1;
        }

        // Sleep until the next refresh, the end of the time, or a signal.
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            auto until = due;
            if (options.seconds > 0) {
                const auto end = started + std::chrono::seconds(options.seconds);
                // The time limit is checked while waiting, so it ends the watch even in the middle
                // of an interval.
                if (now >= end) return 0;
                until = std::min(until, end);
            }
            if (now >= until) break;
            pollfd p{signals.fd(), POLLIN, 0};
            // The extra millisecond keeps poll from waking just short of `until` and looping.
            // Waits are capped at one second, and the poll result is ignored: each wake checks the
            // signal and re-reads the clock.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
            if (signals.arrived()) return 0;
        }
    }
}

}  // namespace teralctl
