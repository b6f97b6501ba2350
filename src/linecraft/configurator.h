#pragma once
// Configurator: the configurator program without its windows. It owns the
// list of drivers (kept in ViziRiduz.xml), the loaded templates, the status
// line and its log, the timers that ping every driver, keep the session
// alive and ask for live values, and the current driver with the selection
// the windows make. The windows implement IConfView and give the login
// dialog as a callback.
//
// Folders: the base folder (the driver's default, common/base_folder.h,
// unless the options name another), "Template/" and "Log/" in it.
//
// Closing logs out of every connected driver and waits for the answers, at
// most kCloseWaitMs, so that the driver frees the configurator's seat at
// once; then no call is sent and no answer read any more.
//
// Main thread only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "linecraft/conf_status.h"
#include "linecraft/conf_view.h"
#include "linecraft/driver_list_file.h"
#include "linecraft/tz_driver.h"
#include "linecraft/tz_template.h"
#include "platform/main_thread.h"

namespace linecraft {

inline constexpr std::chrono::milliseconds kPingTick{250};
inline constexpr std::chrono::milliseconds kPingInterval{2000};
inline constexpr std::chrono::milliseconds kPulseInterval{6000};
inline constexpr std::chrono::milliseconds kDefaultEyeInterval{2000};
inline constexpr std::chrono::milliseconds kCloseWaitMs{2000};

inline constexpr const char* kSaveListFailed = "Не удаётся сохранить. Возможно не хватает прав доступа.";

// What the login dialog gives back on OK.
struct LoginInput {
    std::string user;
    std::string password;
};

struct ConfiguratorOptions {
    platform::IMainThread* mainThread = nullptr;  // required
    IConfView* view = nullptr;                    // null: nothing is shown
    // Empty: common::defaultBaseFolder().
    std::filesystem::path baseFolder;
    // The login dialog: the name to show; nothing on Cancel.
    std::function<std::optional<LoginInput>(const std::string& user)> loginDialog;
    // Wall clock of the log's name, header and the hint (default: now).
    ConfStatus::WallClock wallClock;
};

class Configurator final : public IDriverHost {
public:
    explicit Configurator(ConfiguratorOptions options);
    ~Configurator() override;
    Configurator(const Configurator&) = delete;
    Configurator& operator=(const Configurator&) = delete;

    // Makes the log, reads the list file and the templates (a default entry
    // when no driver was read) and starts the timers.
    void start();

    const std::filesystem::path& baseFolder() const noexcept { return base_; }
    const std::filesystem::path& templateFolder() const noexcept { return templateFolder_; }
    const std::filesystem::path& listFile() const noexcept { return listFile_.path(); }

    // The list of drivers.
    const std::vector<std::unique_ptr<TzDriver>>& drivers() const noexcept { return drivers_; }
    // An entry (empty host: 127.0.0.1, port 0: 30800), not saved.
    TzDriver& AddDriver(const std::string& aHost, int aPort, const std::string& aTitle);
    // "Добавить компьютер": an entry with the defaults, saved.
    TzDriver& addDefaultDriver();
    // Disconnects it when connected, frees it, saves.
    void RemoveDriver(TzDriver* driver);
    // One place up or down (not past the ends), saved. False when it did not move.
    bool moveUp(TzDriver* driver);
    bool moveDown(TzDriver* driver);
    bool saveDriverList();
    bool saveTemplateList();

    // "Подключиться"/"Отключиться" or a double click on an entry.
    void connect(TzDriver* driver, bool byButton);
    void disconnectAll() override;
    TzDriver* current() const noexcept { return current_; }

    // The device selected in the tree (null: none); live values are asked
    // for it while the eye is on.
    void selectDevice(const TzDevice* device);
    const TzDevice* selectedDevice() const override { return selected_; }
    std::uint64_t selectionSerial() const override { return selectionSerial_; }
    void setEye(bool on) { eye_ = on; }
    bool eye() const noexcept { return eye_; }
    // 1, 2, 5 or 10 s.
    void setEyeInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds eyeInterval() const noexcept { return eyeInterval_; }

    // Logs out, waits for the answers (at most kCloseWaitMs), then calls
    // `done`; from then on nothing is sent or read.
    void close(std::function<void()> done);

    // IDriverHost
    bool closing() const override { return closing_; }
    std::mutex& connectionLock() override { return lock_; }
    ConfStatus& status() override { return status_; }
    IConfView& view() override { return *view_; }
    const TemplateList& templates() const override { return templates_; }
    TemplateList& templates() { return templates_; }
    void linesFreed(TzDriver& driver) override;

    // What escaped a handler of the loop (the window program hands it over
    // from the loop's error hook): shown in the status line, nothing else.
    void showException(const std::string& what) { status_.ShowStatus(what, kColorError); }

    // Loads the templates named in the list file from the template folder.
    void loadTemplates(const std::vector<std::string>& fileNames);

private:
    void pingTick();
    void eyeTick();
    void stopTimers();
    void finishClose();
    void wire(TzDriver& driver);

    ConfiguratorOptions options_;
    platform::IMainThread& main_;
    IConfView defaultView_;
    IConfView* view_;
    std::filesystem::path base_;
    std::filesystem::path templateFolder_;
    ConfStatus status_;
    DriverListFile listFile_;
    TemplateList templates_;
    std::mutex lock_;
    std::vector<std::unique_ptr<TzDriver>> drivers_;
    TzDriver* current_ = nullptr;
    const TzDevice* selected_ = nullptr;
    std::uint64_t selectionSerial_ = 0;
    bool eye_ = false;
    std::chrono::milliseconds eyeInterval_ = kDefaultEyeInterval;
    std::chrono::milliseconds pingSum_{0};
    platform::TimerId pingTimer_ = platform::InvalidTimerId;
    platform::TimerId pulseTimer_ = platform::InvalidTimerId;
    platform::TimerId eyeTimer_ = platform::InvalidTimerId;
    platform::TimerId closeTimer_ = platform::InvalidTimerId;
    int logoutsAwaited_ = 0;
    std::function<void()> closeDone_;
    bool closing_ = false;
};

}  // namespace linecraft
