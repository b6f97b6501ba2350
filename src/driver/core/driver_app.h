#pragma once
// DriverApp: the driver program without its window. It owns the folders,
// Driver.ini, the screen and day logs, the session manager, the free ports,
// the line/device/tag model, the logged-in clients, the lists of outstanding
// answers and the XML-RPC server, and runs on an IMainThread loop. The
// headless `teral-driver` and the window program create the same DriverApp.
//
// Base folder: ${XDG_DATA_HOME:-~/.local/share}/FieldGate/ (the folder the
// configurator shares), with "Port/", "Template/" and "Log/" inside.
//
// start() in this order: folders; day log; Driver.ini; [Connect] `Port`
// (default 30800) and the server; templates, then lines; the success line
// "Успешный запуск. Порт: <port>" - but only once the server listens. A port
// that cannot be listened on is logged as an error, the lines load all the
// same, and listening is tried again every 5 s until it succeeds.
//
// shutdown() ("Выход"): stop accepting calls, stop the timers, stop the
// lines and their free ports, destroy the sessions, write [Connect] `Port`,
// say goodbye in the log. Idempotent; the destructor calls it.
//
// Every member function runs on the main thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base_folder.h"
#include "common/screen_log.h"
#include "driver/core/answers.h"
#include "driver/core/driver_log.h"
#include "driver/core/port_observers.h"
#include "platform/ini_file.h"
#include "platform/main_thread.h"

namespace platform {
class SettingsStore;
}
namespace ports {
class TMRSS;
}
namespace xmlrpc {
class TRpcClient;
class TRpcServer;
}

namespace driver {

class DeviceService;
struct PortMethodsContext;
class DriverApi;
class DriverModel;
class OpenMethodPolicy;
class UserAccess;

inline constexpr int kDefaultServerPort = 30800;
inline constexpr std::chrono::milliseconds kListenRetryInterval{5000};

// The default base folder: $XDG_DATA_HOME (or ~/.local/share) + "/FieldGate/".
using common::defaultBaseFolder;

// A server port as typed in the "Порт" dialog: decimal digits only, 1..65535.
std::optional<int> parseServerPort(std::string_view text);
constexpr bool validServerPort(int port) noexcept { return port >= 1 && port <= 65535; }


struct DriverAppOptions {
    // Empty: defaultBaseFolder().
    std::filesystem::path baseFolder;
    // The loop everything runs on (required; outlives the app).
    platform::IMainThread* mainThread = nullptr;
    // The settings store of the sessions and free ports; null: the default.
    platform::SettingsStore* store = nullptr;
    // Copy every screen-log line to stderr (the journal of a service).
    bool echoToStderr = false;
    std::chrono::milliseconds listenRetry = kListenRetryInterval;
    // Called on the main thread when the server listens with the lines
    // loaded (at start, or when a retried listen succeeds) and after each
    // reload, with a one-line status ("Линий: 2 (работают 1), порт 30800"):
    // a service tells its manager that it is ready.
    std::function<void(const std::string& status)> onReady;
};

class DriverApp {
public:
    explicit DriverApp(DriverAppOptions options);
    ~DriverApp();
    DriverApp(const DriverApp&) = delete;
    DriverApp& operator=(const DriverApp&) = delete;

    void start();
    void shutdown();
    bool shutDown() const noexcept { return stopped_; }

    // "Перезагрузить драйвер": every line stopped and freed, the outstanding
    // answers cleared, templates and lines loaded again. Clients stay.
    void reload();

    // The "Порт" dialog's answer. Empty or the current port: Unchanged.
    // Not a number in 1..65535: Invalid (the dialog asks again). Otherwise
    // the server restarts on it and [Connect] `Port` is written.
    enum class PortChange { Unchanged, Invalid, Changed };
    PortChange changeServerPort(std::string_view text);

    // The line list's check box: see setLineChecked() (line_switch.h).
    // False when there is no line of that port.
    bool setLineChecked(int port, bool checked);

    // The Modbus traffic watchers ("Наблюдение за линией"); they outlive
    // nothing of the app, and remove themselves when they close.
    PortObservers& portObservers() noexcept { return observers_; }

    // A second start asked this instance to show itself.
    void showRequested();
    std::function<void()> OnShow;  // the window program raises its window

    int serverPort() const noexcept { return port_; }
    bool listening() const;
    // The port the server actually listens on (0 when it does not).
    int boundPort() const;

    const std::filesystem::path& baseFolder() const noexcept { return base_; }
    common::ScreenLog& screenLog() noexcept { return screen_; }
    platform::IniFile& ini() noexcept { return ini_; }
    DriverModel& model() noexcept { return *model_; }
    UserAccess& users() noexcept { return *users_; }
    DriverApi& api() noexcept { return *api_; }
    OpenMethodPolicy& openMethods() noexcept { return *policy_; }
    xmlrpc::TRpcServer& server() noexcept { return *server_; }
    ports::TMRSS* sessions() noexcept { return mrss_.get(); }
    DeviceService& devices() noexcept { return *devices_; }

private:
    class Runtime;

    void openDayLog();
    bool tryListen(bool logFailure);
    void startListenRetry();
    void stopListenRetry();
    void writeServerPort();
    void announceReady();

    DriverAppOptions options_;
    platform::IMainThread& main_;
    std::filesystem::path base_;
    common::ScreenLog screen_;
    int stderrSubscription_ = 0;
    DriverLog log_;
    platform::IniFile ini_;
    int port_ = kDefaultServerPort;
    std::unique_ptr<platform::SettingsStore> ownStore_;
    std::unique_ptr<ports::TMRSS> mrss_;
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<DriverModel> model_;
    std::unique_ptr<UserAccess> users_;
    std::unique_ptr<OpenMethodPolicy> policy_;
    std::unique_ptr<DriverApi> api_;
    PortObservers observers_;
    std::unique_ptr<xmlrpc::TRpcServer> server_;
    std::unique_ptr<xmlrpc::TRpcClient> callBacks_;
    std::unique_ptr<DeviceService> devices_;
    std::unique_ptr<PortMethodsContext> portMethods_;
    platform::TimerId expireTimer_ = platform::InvalidTimerId;
    platform::TimerId cleanTimer_ = platform::InvalidTimerId;
    platform::TimerId retryTimer_ = platform::InvalidTimerId;
    platform::TimerId dayTimer_ = platform::InvalidTimerId;
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace driver
