#include "driver/core/driver_app.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <system_error>

#include "common/log_file.h"
#include "common/teral_file_path.h"
#include "driver/core/api_device.h"
#include "driver/core/api_device_lines.h"
#include "driver/core/api_methods.h"
#include "driver/core/driver_ini.h"
#include "driver/core/driver_model.h"
#include "driver/core/line_runtime.h"
#include "driver/core/line_switch.h"
#include "driver/core/open_method_policy.h"
#include "driver/core/tz_line.h"
#include "driver/core/user_access.h"
#include "platform/atomic_file.h"
#include "platform/journal_stream.h"
#include "platform/settings_store.h"
#include "ports/free_port.h"
#include "ports/mrss.h"
#include "xmlrpc/rpc_client.h"
#include "xmlrpc/rpc_server.h"

namespace driver {
namespace {

constexpr const char* kConnect = "Connect";
constexpr const char* kSecurity = "Security";

ports::TzDCB toFreePortDcb(const TzLineDcb& d) {
    ports::TzDCB out;
    if (d.baudrate) out.BaudRate = *d.baudrate;
    if (d.bytesize) out.ByteSize = *d.bytesize;
    if (d.parity) out.Parity = *d.parity;
    if (d.stopbits) out.StopBits = *d.stopbits;
    if (d.flags) out.Flags = *d.flags;
    if (d.xonlim) out.XonLim = *d.xonlim;
    if (d.xofflim) out.XoffLim = *d.xofflim;
    if (d.xonchar) out.SetXonChar(static_cast<char>(*d.xonchar));
    if (d.xoffchar) out.SetXoffChar(static_cast<char>(*d.xoffchar));
    if (d.errorchar) out.SetErrorChar(static_cast<char>(*d.errorchar));
    if (d.eofchar) out.SetEofChar(static_cast<char>(*d.eofchar));
    if (d.evtchar) out.SetEvtChar(static_cast<char>(*d.evtchar));
    return out;
}

ports::TzTimeouts toFreePortTimeouts(const TzLineTimeouts& t) {
    ports::TzTimeouts out;
    if (t.rit) out.ReadIntervalTimeout = *t.rit;
    if (t.rttm) out.ReadTotalTimeoutMultiplier = *t.rttm;
    if (t.rttc) out.ReadTotalTimeoutConstant = *t.rttc;
    if (t.wttm) out.WriteTotalTimeoutMultiplier = *t.wttm;
    if (t.wttc) out.WriteTotalTimeoutConstant = *t.wttc;
    return out;
}

}  // namespace

// The lines' way to the session manager and the free ports: the one seam
// between the model and the port services.
class DriverApp::Runtime final : public ILineRuntime, public IDevicePorts {
public:
    Runtime(platform::IMainThread& main, ports::TMRSS& mrss, platform::SettingsStore* store,
            xmlrpc::TRpcClient& client, DriverLog log)
        : main_(main), mrss_(mrss), store_(store), client_(client), log_(log) {}

    // Set once the service exists; the answers and reads go to it.
    void setDevices(DeviceService* devices) { devices_ = devices; }

    void preparePort(int port) override {
        ports::TComPortProperty* prop = mrss_.AddPort(port);
        if (prop == nullptr) return;
        prop->SetCodeSession(true);
        prop->SetActive(false);
    }
    void markAllAddressesNotConfigured(int port) override {
        if (ports::TRebuildRss* rs = session(port))
            for (int a = 1; a <= 127; ++a) rs->setDevices(a, 129);
    }
    void markAddressConfigured(int port, int address) override {
        if (ports::TRebuildRss* rs = session(port)) rs->setDevices(address, 255);
    }
    void runRebuild(int port) override {
        if (ports::TRebuildRss* rs = session(port)) rs->RunRebuild();
    }
    void startTeral(int port) override {
        ports::TComPortProperty* prop = mrss_.GetOptionsComPortsFromNumber(port);
        ports::TRebuildRss* rs = session(port);
        if (prop == nullptr || rs == nullptr) return;
        stopOpenRetry(port);
        prop->SetActive(true);
        rs->RunRebuild();
        rs->SearchDevices(true, 0);
        protocol::TRSSession& s = *rs;
        if (!rs->getWork()) {
            // The port did not open (not there, not ours, not a port): the
            // line says so and tries again; its session has not started.
            if (devices_ != nullptr) devices_->portDown(port, s.PortPath(), s.PortErrorText(), true);
            openRetry_[port] = main_.startTimer(kPortOpenRetry, [this, port] { retryOpen(port); }, true);
        } else if (s.PortFailed() && devices_ != nullptr) {
            // Started again while its loop is still reopening a failed port.
            devices_->portDown(port, s.PortPath(), s.PortErrorText(), false);
        }
    }
    void stopTeral(int port) override {
        stopOpenRetry(port);
        if (devices_ != nullptr) devices_->lineStopped(port);
        // Whatever the line starts with next (reload, switched on again),
        // nothing of this run is left in its session.
        if (ports::TRebuildRss* rs = session(port)) rs->StopAfresh();
        if (ports::TComPortProperty* prop = mrss_.GetOptionsComPortsFromNumber(port))
            prop->ClosePort();
    }
    bool startFreePort(TzLine& line) override {
        auto& fp = freePorts_[line.Port()];
        if (!fp) fp = std::make_unique<ports::TzFreePort>(line.Port(), main_, store_);
        fp->SetLocDCB(toFreePortDcb(line.Dcb));
        fp->SetLocTimeouts(toFreePortTimeouts(line.Timeouts));
        fp->SetOnAsyncAnswerProc([this](int comPort, std::uint32_t uid, const common::TStringBytes& answer,
                                        std::uint32_t err) {
            if (devices_ != nullptr) devices_->onFreeAnswer(comPort, uid, answer.AsBytes(), err);
        });
        return fp->Start();
    }
    void stopFreePort(TzLine& line) override {
        if (devices_ != nullptr) devices_->lineStopped(line.Port());
        const auto it = freePorts_.find(line.Port());
        if (it != freePorts_.end() && it->second) it->second->Stop();
    }
    void releaseLine(TzLine& line) override {
        if (devices_ != nullptr) devices_->lineStopped(line.Port());
        const auto it = freePorts_.find(line.Port());
        if (it == freePorts_.end()) return;
        if (it->second) it->second->Stop();
        freePorts_.erase(it);
    }
    platform::TimerId startTimer(std::chrono::milliseconds interval,
                                 std::function<void()> tick) override {
        return main_.startTimer(interval, std::move(tick), true);
    }
    void stopTimer(platform::TimerId id) override { main_.stopTimer(id); }
    bool localReadsOutstanding() const override {
        return devices_ != nullptr && devices_->localReadsOutstanding();
    }
    void readDevice(TzLine& line, TzDevice& device) override {
        if (devices_ != nullptr) devices_->readDevice(line, device);
    }

    // --- IDevicePorts ---
    std::int64_t teralCommand(int port, const std::vector<std::uint8_t>& frame) override {
        ports::TRebuildRss* rs = session(port);
        if (rs == nullptr || frame.empty() || frame.size() > common::TStringBytes::Capacity) return -1;
        // A non-zero owner handle: the session reports the answer back.
        const std::int64_t fullAddress = (static_cast<std::int64_t>(port & 0xFF) << 24) |
                                         (static_cast<std::int64_t>(frame[0]) << 8);
        return rs->mCommandRSS(1, 0, common::TStringBytes(frame), 0, nullptr, fullAddress, 0);
    }
    ports::TzFreePort* freePort(int port) override {
        const auto it = freePorts_.find(port);
        return (it != freePorts_.end() && it->second && it->second->IsOpen()) ? it->second.get() : nullptr;
    }
    void callBack(const std::string& ip, int port, const std::string& method,
                  xmlrpc::IRpcStruct arg) override {
        try {
            xmlrpc::TRpcFunction fn;
            fn.SetObjectMethod(method);
            fn.AddItem(std::move(arg));
            xmlrpc::TRpcCallTarget target;
            target.Host = ip;
            target.Port = port;
            client_.Execute(fn, true, target);
        } catch (const std::exception& e) {
            log_.error("Не удалось отправить ответ " + method + " на " + ip + ":" + std::to_string(port) +
                       ": " + e.what());
        }
    }

    // Stops and frees every free port (their workers end here).
    void clearFreePorts() { freePorts_.clear(); }

    // Null while the lines are being replaced (reload, exit): what the
    // sessions report meanwhile concerns lines that are going away.
    DeviceService* devices() const noexcept { return devices_; }

private:
    static constexpr std::chrono::milliseconds kPortOpenRetry{1000};

    void retryOpen(int port) {
        ports::TComPortProperty* prop = mrss_.GetOptionsComPortsFromNumber(port);
        ports::TRebuildRss* rs = session(port);
        if (prop == nullptr || rs == nullptr) {
            stopOpenRetry(port);
            return;
        }
        // The session itself, not the port settings: those would tell their
        // listeners of a change every second.
        rs->setWork(true);
        if (!rs->getWork()) return;
        stopOpenRetry(port);
        prop->SetActive(true);
        if (devices_ != nullptr) devices_->portUp(port, rs->PortPath(), true);
    }
    void stopOpenRetry(int port) {
        const auto it = openRetry_.find(port);
        if (it == openRetry_.end()) return;
        main_.stopTimer(it->second);
        openRetry_.erase(it);
    }

    ports::TRebuildRss* session(int port) {
        for (int i = 0; i < mrss_.getCounter(); ++i) {
            ports::TRebuildRss& rs = mrss_.Port(i);
            if (rs.getComport() == port) return &rs;
        }
        return nullptr;
    }

    platform::IMainThread& main_;
    ports::TMRSS& mrss_;
    platform::SettingsStore* store_;
    xmlrpc::TRpcClient& client_;
    DriverLog log_;
    DeviceService* devices_ = nullptr;
    std::map<int, std::unique_ptr<ports::TzFreePort>> freePorts_;
    std::map<int, platform::TimerId> openRetry_;  // Teral ports that never opened
};

namespace {

// [Connect] Port as written in Driver.ini; nothing when absent.
std::optional<std::string> storedServerPort(const platform::IniFile& ini) {
    if (!ini.valueExists(kConnect, "Port")) return std::nullopt;
    return ini.readString(kConnect, "Port");
}

}  // namespace

std::optional<int> parseServerPort(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (!validServerPort(v)) return std::nullopt;
    return v;
}

namespace {

// Day files older than [Log] KeepDays days go; nothing but day files is
// ever touched.
void removeExpiredDayLogs(const std::filesystem::path& folder, const platform::IniFile& ini,
                          const DriverLog& log) {
    constexpr int kDefaultKeepDays = 90;
    const int keepDays = ini.readInteger("Log", "KeepDays", kDefaultKeepDays);
    const common::DayLogCleanup done =
        common::ScreenLog::removeOldDayLogs(folder, keepDays, std::chrono::system_clock::now());
    if (!done.removed.empty())
        log.notice("Удалены файлы журнала старше " + std::to_string(keepDays) +
                   " дн.: " + std::to_string(done.removed.size()));
    for (const auto& [file, ec] : done.failed)
        log.error("Не удалось удалить файл журнала " + file.string() + ": " + ec.message());
}

}  // namespace

DriverApp::DriverApp(DriverAppOptions options)
    : options_(std::move(options)),
      main_(*options_.mainThread),
      base_(options_.baseFolder.empty() ? defaultBaseFolder() : options_.baseFolder),
      log_(&screen_),
      ini_(base_ / kDriverIniName) {
    // The screen log keeps lines (and writes the day log) only while someone
    // watches it; the headless driver watches through stderr.
    // Under systemd each line carries its syslog priority, so that the
    // journal can filter by severity; a terminal or a file gets plain lines.
    stderrSubscription_ = screen_.subscribe(
        [echo = options_.echoToStderr, journal = options_.echoToStderr && platform::stderrIsJournal()](
            const common::ScreenLogLine& line) {
            if (!echo) return;
            const std::string out = common::stderrText(line, journal);
            std::fwrite(out.data(), 1, out.size(), stderr);
            std::fflush(stderr);
        });
}

DriverApp::~DriverApp() {
    try {
        shutdown();
    } catch (...) {
        // Nothing may leave a destructor; shutdown() logs what it can.
    }
    screen_.unsubscribe(stderrSubscription_);
}

void DriverApp::start() {
    if (started_) return;
    started_ = true;

    std::error_code ec;
    for (const char* sub : {"Port", "Template", "Log"})
        std::filesystem::create_directories(base_ / sub, ec);

    openDayLog();
    // A save killed between writing its temporary file and renaming it
    // leaves the file behind, a full copy of a line or of the user list with
    // its password hashes. This instance holds the single-instance lock and
    // has not written yet, so every such file here is a leftover.
    for (const std::filesystem::path& folder : {base_, base_ / "Port"}) {
        const auto removed = platform::removeAtomicLeftovers(folder, ec);
        if (!removed.empty()) {
            std::string line = "Удалены временные файлы, оставшиеся от прерванной записи (";
            line += folder.string();
            line += "): ";
            line += std::to_string(removed.size());
            log_.notice(line);
        }
        if (ec) {
            std::string line = "Не удалось удалить временные файлы в ";
            line += folder.string();
            line += ": ";
            line += ec.message();
            log_.error(line);
        }
    }
    // A service runs for days: each day gets its own file, and with a new
    // day the oldest file expires.
    dayTimer_ = main_.startTimer(
        std::chrono::minutes(1),
        [this] {
            const std::filesystem::path before = screen_.logFile();
            openDayLog();
            if (screen_.logFile() != before) removeExpiredDayLogs(base_ / "Log", ini_, log_);
        },
        true);

    if (options_.store == nullptr) {
        ownStore_ = std::make_unique<platform::SettingsStore>(platform::SettingsStore::defaultPath());
        options_.store = ownStore_.get();
    }
    log_.notice("Хранилище настроек: " + options_.store->path().string());

    // The sessions' exchange logs (LogCommand) and the XML-RPC traffic log
    // write nothing until they have a folder. Unless teral.ini places the
    // logs elsewhere they go under the base folder's "Log/": the folder of
    // the executable is not writable once installed.
    {
        common::StartupInputs paths = common::StartupInputs::fromProcess(options_.store);
        paths.defaultLogFolder = (base_ / "Log" / "").string();
        common::TLogFile::setLogFolder(common::TeralFilePath::startup(paths).programLogFolder());
    }
    // Read once: the switch holds for the whole run.
    const bool trafficLog = xmlrpc::TRpcServer::TrafficLogSwitchFromStore(*options_.store);
    if (trafficLog)
        log_.notice("Журнал запросов XML-RPC: " +
                    (common::TLogFile::logFolder() / "xmlrpcdata.txt").string());

    ini_.load();
    removeExpiredDayLogs(base_ / "Log", ini_, log_);

    ports::MrssOptions mo;
    mo.mainThread = &main_;
    mo.store = options_.store;
    mrss_ = std::make_unique<ports::TMRSS>(std::move(mo));
    callBacks_ = std::make_unique<xmlrpc::TRpcClient>(main_);
    callBacks_->SetTrafficLog(trafficLog);
    // A call-back that fails is not sent again; the log says so.
    callBacks_->Events().OnGetASYNCHResult = [this](const std::string&, const std::string& method,
                                                    const xmlrpc::TRpcResult& result, const std::string& host) {
        if (result.IsError())
            log_.error("Ответ " + method + " не доставлен на " + host + ": " +
                       std::to_string(result.ErrorCode()) + " " + result.ErrorMsg());
    };
    runtime_ = std::make_unique<Runtime>(main_, *mrss_, options_.store, *callBacks_, log_);

    model_ = std::make_unique<DriverModel>(base_, ini_, runtime_.get(), log_);
    devices_ = std::make_unique<DeviceService>(*model_, *runtime_, log_);
    {
        std::string complaint;
        devices_->setClientCommandsPerLine(readClientCommandsPerLine(ini_, complaint));
        if (!complaint.empty()) log_.error(complaint);
    }
    devices_->setObservers(&observers_);
    runtime_->setDevices(devices_.get());
    mrss_->OnMAsynchAnswer = [this](ports::TRebuildRss& rs, std::uint8_t, std::uintptr_t, int, int,
                                    std::int64_t, const protocol::TLoopMessage& record) {
        devices_->onCommandAnswer(rs.getComport(), record.GUID, record.Answer);
    };
    mrss_->OnMLostDevice = [this](ports::TRebuildRss&, std::uint8_t port, std::uint8_t address, std::uint8_t,
                                  const void*, ports::TMRSS::TimePoint) {
        if (DeviceService* d = runtime_->devices()) d->deviceLost(port, address);
    };
    mrss_->OnMNewDevice = [this](ports::TRebuildRss&, std::uint8_t port, std::uint8_t address, int, int,
                                 std::uint8_t, const void*, ports::TMRSS::TimePoint) {
        if (DeviceService* d = runtime_->devices()) d->deviceFound(port, address);
    };
    mrss_->OnMPortState = [this](ports::TRebuildRss&, std::uint8_t port, bool failed, const std::string& path,
                                 const std::string& error) {
        DeviceService* d = runtime_->devices();
        if (d == nullptr) return;
        if (failed)
            d->portDown(port, path, error, false);
        else
            d->portUp(port, path, false);
    };
    users_ = std::make_unique<UserAccess>(ini_, log_);
    policy_ = std::make_unique<OpenMethodPolicy>(
        openMethodsFromText(ini_.readString(kSecurity, "OpenMethods")),
        [this](const std::string& ip) {
            for (const auto& c : users_->clients())
                if (!c->IsRemoved && c->fHost == ip) return true;
            return false;
        },
        [this](const std::string& token) { return users_->FindUser(token) != nullptr; });
    api_ = std::make_unique<DriverApi>(*users_, *model_, *policy_, [this] { reload(); }, log_);
    api_->addDeviceMethods(*devices_);
    portMethods_ = std::make_unique<PortMethodsContext>(PortMethodsContext{
        *model_, *runtime_,
        [store = options_.store] {
            // The system's list: value name = device, data = "COM<n>".
            constexpr const char* kSerialComm = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
            std::vector<ListedSerialPort> out;
            for (const std::string& device : store->valueNames(kSerialComm)) {
                const auto name = store->readString(kSerialComm, device);
                if (!name) continue;
                int n = 0;
                bool digits = false;
                for (const char ch : *name)
                    if (ch >= '0' && ch <= '9' && n < 100000) n = n * 10 + (ch - '0'), digits = true;
                if (digits) out.push_back(ListedSerialPort{n, device});
            }
            return out;
        },
        [](const std::string& path) {
            platform::SerialPort probe;
            return !probe.open(path);
        }});
    api_->addPortMethods(*portMethods_);

    // A stored port that is not a number 1..65535 cannot be listened on: the
    // default serves, and the file keeps what the user wrote (the exit skips
    // its write) so that the mistake can be seen and mended there.
    port_ = kDefaultServerPort;
    if (const auto stored = storedServerPort(ini_)) {
        if (const auto parsed = parseServerPort(*stored)) {
            port_ = *parsed;
        } else {
            log_.error("Недопустимое значение [Connect] Port=\"" + *stored + "\" " + iniPlace(ini_, kConnect, "Port") +
                       " (нужно число 1..65535): используется порт " +
                       std::to_string(kDefaultServerPort) + ", файл не изменяется");
        }
    }
    xmlrpc::TRpcServerSettings ss;
    ss.ListenPort = port_;
    ss.EnableIntrospect = true;
    ss.TrafficLog = trafficLog;
    ss.BindAddress = ini_.readString(kConnect, "Address");
    // What one client may hold of the server ([Server] in Driver.ini); a
    // value that is not a positive number keeps the default, and says so.
    const auto serverLimit = [this](const char* key, int fallback) {
        const int value = ini_.readInteger("Server", key, 0);
        if (value > 0) return value;
        if (ini_.valueExists("Server", key)) {
            std::string line = "Недопустимое значение [Server] ";
            line += key;
            line += "=\"";
            line += ini_.readString("Server", key);
            line += "\" ";
            line += iniPlace(ini_, "Server", key);
            line += " (нужно целое число больше 0): используется ";
            line += std::to_string(fallback);
            log_.error(line);
        }
        return fallback;
    };
    ss.FirstRequestTimeout = std::chrono::seconds(serverLimit("FirstRequestTimeoutSec", 30));
    ss.MaxConnectionsPerPeer = static_cast<std::size_t>(serverLimit("MaxConnectionsPerAddress", 64));
    ss.MaxRequestBytesHeld = static_cast<std::size_t>(serverLimit("RequestMemoryMiB", 128)) * 1024u * 1024u;
    server_ = std::make_unique<xmlrpc::TRpcServer>(main_, ss);
    server_->OnPeerConnectionLimit = [this](const std::string& host, std::size_t limit) {
        std::string line = "Адрес ";
        line += host;
        line += " достиг предела подключений (";
        line += std::to_string(limit);
        line += "): его самые старые простаивающие подключения закрываются";
        log_.notice(line);
    };
    api_->registerOn(*server_);
    const bool listeningNow = tryListen(true);

    users_->logStartupNotice();
    model_->load();

    cleanTimer_ = main_.startTimer(std::chrono::milliseconds(kCleanUserIntervalMs),
                                   [this] { users_->CleanUserList(); }, true);
    expireTimer_ = main_.startTimer(std::chrono::seconds(1), [this] { devices_->expire(); }, true);

    if (listeningNow) {
        log_.success("Успешный запуск. Порт: " + std::to_string(port_));
        announceReady();
    } else {
        startListenRetry();
    }
}

void DriverApp::announceReady() {
    if (!options_.onReady || !model_) return;
    std::size_t running = 0;
    for (const auto& line : model_->lines())
        if (line->Enabled) ++running;
    std::string status = "Линий: ";
    status += std::to_string(model_->lines().size());
    status += " (работают ";
    status += std::to_string(running);
    status += "), порт ";
    status += std::to_string(port_);
    options_.onReady(status);
}

void DriverApp::openDayLog() {
    const std::filesystem::path dayLog =
        common::ScreenLog::dayLogPath(base_ / "Log" / "", std::chrono::system_clock::now());
    if (dayLog == screen_.logFile()) return;
    if (!screen_.setLogFile(dayLog, true)) log_.error("Не удалось создать файл: " + dayLog.string());
}

bool DriverApp::tryListen(bool logFailure) {
    // Said once: the retries that follow fail the same way until, say, the
    // interface of [Connect] Address comes up at boot.
    auto failed = [&](const std::string& reason) {
        if (!logFailure) return false;
        const std::string address = ini_.readString(kConnect, "Address");
        std::string where;
        if (!address.empty())
            where = " на адресе " + address + " ([Connect] Address " + iniPlace(ini_, kConnect, "Address") + ")";
        log_.error("Не удалось открыть порт сервера " + std::to_string(port_) + where + ": " + reason +
                   ". Повтор каждые " + std::to_string(options_.listenRetry.count() / 1000) + " с");
        return false;
    };
    try {
        server_->SetActive(true);
        return true;
    } catch (const std::system_error& e) {
        return failed(e.code().message());
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}

void DriverApp::startListenRetry() {
    stopListenRetry();
    retryTimer_ = main_.startTimer(
        options_.listenRetry,
        [this] {
            if (stopped_ || !tryListen(false)) return;
            stopListenRetry();
            log_.success("Успешный запуск. Порт: " + std::to_string(port_));
            announceReady();
        },
        true);
}

void DriverApp::stopListenRetry() {
    main_.stopTimer(retryTimer_);
    retryTimer_ = platform::InvalidTimerId;
}

bool DriverApp::listening() const { return server_ && server_->Active(); }

int DriverApp::boundPort() const { return listening() ? server_->BoundPort() : 0; }

void DriverApp::reload() {
    if (!model_) return;
    // The lines go away under the service: it hears nothing while they do.
    devices_->clear();
    runtime_->setDevices(nullptr);
    model_->reload();
    runtime_->setDevices(devices_.get());
    if (listening()) announceReady();
}

DriverApp::PortChange DriverApp::changeServerPort(std::string_view text) {
    if (text.empty()) return PortChange::Unchanged;
    const std::optional<int> port = parseServerPort(text);
    if (!port) return PortChange::Invalid;
    if (*port == port_) return PortChange::Unchanged;
    port_ = *port;
    stopListenRetry();
    if (server_) {
        server_->SetActive(false);
        server_->SetListenPort(port_);
    }
    writeServerPort();
    if (server_ && !stopped_) {
        if (tryListen(true))
            log_.success("Успешный запуск. Порт: " + std::to_string(port_));
        else
            startListenRetry();
    }
    return PortChange::Changed;
}

bool DriverApp::setLineChecked(int port, bool checked) {
    if (!model_) return false;
    TzLine* line = model_->findLine(port);
    if (line == nullptr) return false;
    driver::setLineChecked(*line, checked);
    return true;
}

void DriverApp::showRequested() {
    if (OnShow) {
        OnShow();
        return;
    }
    log_.notice("Повторный запуск драйвера: программа уже работает");
}

void DriverApp::writeServerPort() {
    ini_.writeInteger(kConnect, "Port", port_);
    std::error_code ec;
    if (!saveDriverIni(ini_, ec))
        log_.error("Не удалось записать " + ini_.path().string() + ": " + ec.message());
}

void DriverApp::shutdown() {
    if (!started_ || stopped_) return;
    stopped_ = true;
    // No call may arrive while the lines and sessions go away.
    if (server_) server_->SetActive(false);
    stopListenRetry();
    main_.stopTimer(cleanTimer_);
    cleanTimer_ = platform::InvalidTimerId;
    main_.stopTimer(dayTimer_);
    dayTimer_ = platform::InvalidTimerId;
    main_.stopTimer(expireTimer_);
    expireTimer_ = platform::InvalidTimerId;
    if (mrss_) mrss_->OnMAsynchAnswer = nullptr;
    if (runtime_) runtime_->setDevices(nullptr);
    if (model_) {
        if (devices_) devices_->clear();
        model_->clear();
    }
    if (runtime_) runtime_->clearFreePorts();
    mrss_.reset();
    // A stored port that was not usable stays as the user wrote it; one the
    // user has changed since (the "Порт" dialog) is written already and
    // again here.
    const auto stored = storedServerPort(ini_);
    if (!stored || parseServerPort(*stored)) writeServerPort();
    log_.notice("Драйвер остановлен");
}

}  // namespace driver
