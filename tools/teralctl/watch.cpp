/*
 * Runs a driver session on one serial line and prints what it reports as JSON lines. runWatch
 * resolves the port to a COM number through sessionPortFor, which may add a mapping to the
 * settings store that AddedMapping takes out on exit. It then builds the session and lets its
 * OnLoopMessage callback turn reports into lines through WatchReport. When the command address is
 * found, the optional command is queued from that callback. Startup runs as the loop's first
 * posted task, and a signal timer, an optional time limit, an output failure or the command's
 * answer end the loop through finish. The session is then torn down and "stop" printed last.
 */
#include "watch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>

#include "byte_args.h"
#include "common/log_file.h"
#include "common/string_bytes.h"
#include "platform/main_thread.h"
#include "platform/serial_port_names.h"
#include "platform/settings_store.h"
#include "platform/signal_descriptor.h"
#include "protocol/rs_session.h"
#include "protocol/session_settings.h"

namespace teralctl {

namespace {

// The owner handle of the watch's commands: any value but 0 asks for the
// answer to be reported.
constexpr std::uintptr_t kWatchHandle = 1;

// Milliseconds are the epoch count modulo 1000, and gmtime_r gives UTC. The result looks like
// "2026-12-13T13:45:01.234Z".
std::string utcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

// stat follows symbolic links, so a link to a terminal counts. A missing path gives false.
bool isCharDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A mapping the watch added to the store for its path, taken out again at
// the end: the store is left as it was found.
class AddedMapping {
public:
    AddedMapping(platform::SettingsStore& store, std::string devicePath, bool added, bool keyWasThere)
        : store_(store), devicePath_(std::move(devicePath)), added_(added), keyWasThere_(keyWasThere) {}
    // Only a mapping the watch itself wrote is removed. The key goes too only if it did not exist
    // before and now has no values and no subkeys, so keys that other settings use stay.
    ~AddedMapping() {
        if (!added_) return;
        store_.deleteValue(platform::kSerialCommKey, devicePath_);
        if (!keyWasThere_ && store_.valueNames(platform::kSerialCommKey).empty() &&
            store_.subkeys(platform::kSerialCommKey).empty())
            store_.deleteKey(platform::kSerialCommKey);
    }
    AddedMapping(const AddedMapping&) = delete;
    AddedMapping& operator=(const AddedMapping&) = delete;

private:
    platform::SettingsStore& store_;
    std::string devicePath_;
    bool added_;
    bool keyWasThere_;
};

// Standard output, one line at a time; false once it cannot be written.
bool emit(const std::string& line) {
    std::string out = line;
    out += '\n';
    // Both a short write and a failed flush count as failure, for example a reader that closed the
    // pipe. Flushing each line makes it visible at once.
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0;
}

}  // namespace

// ordered_json keeps insertion order, so "time" and "kind" come first and the fields follow as
// given. A field with a number is written as a number, otherwise as its text.
std::string jsonLine(const std::string& kind, const std::vector<JsonField>& fields) {
    nlohmann::ordered_json j;
    j["time"] = utcNow();
    j["kind"] = kind;
    for (const JsonField& f : fields) {
        if (f.number)
            j[f.name] = *f.number;
        else
            j[f.name] = f.text;
    }
    // A device path is the only outside text here; bytes that are not UTF-8
    // are replaced rather than ending the watch.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Command answers are printed for any address. Loop reports are printed only for addresses 0..127,
// the range seen_ covers.
std::optional<std::string> WatchReport::line(const protocol::OwnerMessage& m, int type, int version) {
    const long long address = m.address;
    if (m.message == protocol::kMsgCommandAnswer)
        return jsonLine("answer", {{"number", m.value, {}}, {"address", address, {}}, {"answer", {}, hex(m.bytes)}});
    if (m.message != protocol::kMsgLoopReport || m.address > 127) return std::nullopt;
    switch (m.reason) {
    case protocol::kReasonDeviceFound: {
        // The bit is tested before it is set, so the first found report is "found" and any later
        // one "returned".
        const bool again = seen_.test(m.address);
        seen_.set(m.address);
        return jsonLine(again ? "returned" : "found",
                        {{"address", address, {}}, {"type", type, {}}, {"version", version, {}}});
    }
    case protocol::kReasonDeviceLost:
        // Lost and false reports mark the address too. For example, address 9 reported false and
        // then found prints "returned", although it was never "found".
        seen_.set(m.address);
        return jsonLine("lost", {{"address", address, {}}});
    case protocol::kReasonFalseDevice:
        seen_.set(m.address);
        return jsonLine("false", {{"address", address, {}}});
    case protocol::kReasonNewEvent:
        return jsonLine("event", {{"address", address, {}}, {"bytes", {}, hex(m.bytes)}});
    case protocol::kReasonBadLoop:
        return jsonLine("bad-loop", {{"address", address, {}}});
    default:
        return std::nullopt;
    }
}

std::optional<SessionPort> sessionPortFor(platform::SettingsStore& store, const std::string& name, std::string& error) {
    SessionPort port;
    // A COM name is used directly. Numbers above 127 are refused, since the session and seen_
    // cover only COM1..COM127.
    if (const auto com = platform::comPortNumber(name)) {
        if (*com > 127) {
            error = "порт " + name + ": сеанс работает с портами COM1..COM127";
            return std::nullopt;
        }
        port.number = *com;
        port.devicePath = platform::comPortDevicePath(store, *com);
        return port;
    }
    port.devicePath = name;
    std::bitset<128> mapped;
    // Each value name is a device path and its data a COM name. An exact match for name returns
    // its number at once, and every other number up to 127 is noted as taken for the two fallbacks
    // below.
    for (const std::string& device : store.valueNames(platform::kSerialCommKey)) {
        const auto comName = store.readString(platform::kSerialCommKey, device);
        const auto n = comName ? platform::comPortNumber(*comName) : std::nullopt;
        if (!n) continue;
        if (device == name && *n <= 127) {
            port.number = *n;
            return port;
        }
        if (*n <= 127) mapped.set(static_cast<std::size_t>(*n));
    }
    // Unmapped, COM k+1 is /dev/ttyS<k> already.
    constexpr std::string_view ttyS = "/dev/ttyS";
    // For example, "/dev/ttyS4" becomes "COM4", so n = 4 and COM5 is used if COM5 is not mapped. A
    // suffix comPortNumber cannot read falls through to the free-number search.
    if (name.starts_with(ttyS)) {
        const auto n = platform::comPortNumber("COM" + name.substr(ttyS.size()));
        if (n && *n < 127 && !mapped.test(static_cast<std::size_t>(*n + 1))) {
            port.number = *n + 1;
            return port;
        }
    }
    // Searches down from the highest number. For example, with COM127 and COM126 mapped the path
    // gets COM125, written to the store so the session finds it there.
    for (int n = 127; n >= 1; --n) {
        if (mapped.test(static_cast<std::size_t>(n))) continue;
        if (!store.writeString(platform::kSerialCommKey, name, "COM" + std::to_string(n))) {
            error = "хранилище настроек " + store.path().string() + " не записывается: " + store.lastError().message();
            return std::nullopt;
        }
        port.number = n;
        port.added = true;
        return port;
    }
    error = "нет свободного номера порта COM1..COM127 в " + store.path().string();
    return std::nullopt;
}

int runWatch(const WatchOptions& options) {
    // This is checked before anything is opened or mapped, and exits with the bad-argument code.
    if (options.first > options.last) {
        std::cerr << "teralctl: --from больше --to\n";
        return 2;
    }
    // SIGPIPE blocked: a closed standard output is a write error, not a death.
    const platform::SignalDescriptor signals({SIGINT, SIGTERM}, {SIGPIPE});
    if (!signals.valid()) {
        std::cerr << "teralctl: signalfd не создан\n";
        return 1;
    }
    std::unique_ptr<platform::SettingsStore> store =
        options.storeFile.empty() ? std::make_unique<platform::SettingsStore>()
                                  : std::make_unique<platform::SettingsStore>(options.storeFile);
    // Nothing is mapped for a device that is not there.
    if (const std::string device = platform::serialDevicePath(*store, options.port); !isCharDevice(device)) {
        std::cerr << "teralctl: порт " << options.port << " не открылся (" << device
                  << ": нет такого символьного устройства)\n";
        return 1;
    }
    std::string error;
    // This is read before sessionPortFor can create the key, so AddedMapping knows whether the key
    // itself was added.
    const bool mapKeyWasThere = store->keyExists(platform::kSerialCommKey);
    const std::optional<SessionPort> port = sessionPortFor(*store, options.port, error);
    if (!port) {
        std::cerr << "teralctl: " << error << "\n";
        return 1;
    }
    // This is declared before the loop, report and session, so the mapping is removed only after
    // the session is gone.
    const AddedMapping mapping(*store, port->devicePath, port->added, mapKeyWasThere);
    if (!options.logFolder.empty()) common::TLogFile::setLogFolder(options.logFolder);

    platform::MainThread mainThread;
    WatchReport report;
    int exitCode = 0;
    std::string stopReason = "signal";
    bool outputBroken = false;
    // The number stays -1 until a command is queued. The answer check below requires it to be >=
    // 0, so no answer matches before then.
    int commandNumber = -1;
    bool commandQueued = false;
    bool commandAnswered = false;

    // Declared after everything its callbacks use, so it goes first.
    std::unique_ptr<protocol::TRSSession> session;
    // Each call overwrites the code and reason and asks the loop to stop.
    auto finish = [&](int code, const char* reason) {
        exitCode = code;
        stopReason = reason;
        mainThread.quit();
    };
    // After the first failed write no more lines are tried, and the watch ends once with code 1
    // and reason "output".
    auto print = [&](const std::string& line) {
        if (!outputBroken && !emit(line)) {
            outputBroken = true;
            finish(1, "output");
        }
    };
    // commandQueued makes this run at most once, even if the address is found again later.
    auto queueCommand = [&] {
        if (commandQueued || options.command.empty()) return;
        commandQueued = true;
        const common::TStringBytes request(
            std::span<const std::uint8_t>(options.command.data(), options.command.size()));
        // The port number takes the top byte and the device address bits 8..15. For example,
        // COM127 and address 5 give 0x7F000500.
        const std::int64_t fullAddress = (static_cast<std::int64_t>(port->number & 0xFF) << 24) |
                                         (static_cast<std::int64_t>(options.commandAddress) << 8);
        // A negative number means the session did not queue the command.
        commandNumber = session->CommandRSS(kWatchHandle, 0, request, 0, nullptr, fullAddress, -1, 0);
        if (commandNumber < 0) {
            std::cerr << "teralctl: команда не поставлена в очередь\n";
            finish(1, "command");
            return;
        }
        print(jsonLine("command", {{"number", commandNumber, {}},
                                   {"address", options.commandAddress, {}},
                                   {"request", {}, hex(options.command)}}));
    };

    protocol::TRSSessionOptions sessionOptions;
    sessionOptions.store = store.get();
    sessionOptions.mainThread = &mainThread;
    session = std::make_unique<protocol::TRSSession>(sessionOptions);
    session->OnLoopMessage = [&](const protocol::OwnerMessage& m) {
        // An address above 127 reads entry 0 so the table lookup stays in range. report.line
        // prints nothing for such loop reports anyway.
        const std::uint8_t a = m.address <= 127 ? m.address : 0;
        if (auto line = report.line(m, session->devices.GetDeviceType(a), session->devices.GetDeviceVersion(a)))
            print(*line);
        if (m.message == protocol::kMsgLoopReport && m.reason == protocol::kReasonDeviceFound &&
            m.address == options.commandAddress && !commandQueued && !options.command.empty()) {
            // Queued after this report has returned to the loop.
            mainThread.post(queueCommand);
        }
        // An answer counts only if it carries bytes. Without a time limit it ends the watch: exit
        // 0 when answered, 1 otherwise. With a limit the watch keeps going, and the limit's timer
        // reads commandAnswered.
        if (m.message == protocol::kMsgCommandAnswer && m.value == commandNumber && commandNumber >= 0) {
            commandAnswered = !m.bytes.empty();
            if (options.seconds == 0) finish(commandAnswered ? 0 : 1, "answered");
        }
    };
    // Searching only the range asked for: the one-address walk would probe
    // the rest of the line as well.
    session->loss.FPSearchLostDevices = false;

    // The "stop" line is printed only when "start" was printed.
    bool started = false;
    // This runs once the loop is running. The baud rate is the session's default, replaced by the
    // port's stored PortBaud if there is one, and by --baud over both.
    mainThread.post([&] {
        session->SetComPort(port->number);
        if (options.verbose) session->LogCommand = true;
        std::uint32_t baud = static_cast<std::uint32_t>(session->SpeedRSS);
        if (store->valueExists(std::string(protocol::kLineSettingsKey) + "\\PORT" + std::to_string(port->number),
                               "PortBaud"))
            baud = protocol::readPortBaud(*store, port->number);
        if (options.baud) baud = *options.baud;
        session->SpeedRSS = static_cast<int>(baud);
        if (!session->OpenPort()) {
            std::cerr << "teralctl: порт " << options.port << " не открылся (" << port->devicePath << ")\n";
            finish(1, "port");
            return;
        }
        // The search range is set before work is switched on, so polling starts on that range.
        session->SearchInBackground(options.first, options.last);
        session->SetWork(true);
        if (!session->Work()) {
            std::cerr << "teralctl: порт " << options.port << " не открылся (" << port->devicePath << ")\n";
            finish(1, "port");
            return;
        }
        started = true;
        print(jsonLine("start", {{"port", {}, session->GetComName()},
                                 {"path", {}, port->devicePath},
                                 {"baud", baud, {}},
                                 {"from", options.first, {}},
                                 {"to", options.last, {}}}));
    });
    // Signals are not handled asynchronously but read from the descriptor on this 50 ms timer, so
    // the loop's own thread calls finish.
    mainThread.startTimer(
        std::chrono::milliseconds(50),
        [&] {
            if (signals.arrived()) finish(0, "signal");
        },
        true);
    if (options.seconds > 0) {
        mainThread.startTimer(
            std::chrono::seconds(options.seconds),
            [&] { finish(options.command.empty() || commandAnswered ? 0 : 1, "time"); }, false);
    }
    mainThread.run();

    // The loop has ended: a polling thread waiting on it is let go, work
    // goes off at the loop's next safe point and the thread is joined.
    session->SetWork(false);
    // The session is destroyed here, before the mapping and the loop it used.
    session.reset();
    // "stop" is written straight through emit, because print would call finish after the loop has
    // already ended.
    if (started && !outputBroken) emit(jsonLine("stop", {{"reason", {}, stopReason}}));
    return exitCode;
}

}  // namespace teralctl
