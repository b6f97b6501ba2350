/*
 * Owns the list of drivers, the templates, the status and log, and three repeating timers. It
 * tells the view about every change, or a do-nothing default view when none is given. start() must
 * follow construction: it makes the log, loads the driver list file (adding a local driver when
 * the list is empty), loads templates and starts the ping, pulse and eye timers. Every change to
 * the list's content or order is saved back to the list file. A login first logs out every
 * connected driver. close() logs out the connected drivers and calls its callback once, when all
 * answers are in or the close timer fires.
 */
#include "linecraft/configurator.h"

#include <algorithm>

#include "common/base_folder.h"
#include "linecraft/conf_utils.h"

namespace linecraft {
namespace {

// An empty base folder means the default one.
std::filesystem::path baseOf(const ConfiguratorOptions& o) {
    return o.baseFolder.empty() ? common::defaultBaseFolder() : o.baseFolder;
}

// The name is taken once, at construction, so the log keeps that day's file for the whole run.
std::filesystem::path logPathOf(const ConfiguratorOptions& o) {
    const auto now = o.wallClock ? o.wallClock() : std::chrono::system_clock::now();
    return baseOf(o) / "Log" / confLogName(now);
}

}  // namespace

// The initializers read options_, not the moved-from parameter. options_.mainThread must not be
// null.
Configurator::Configurator(ConfiguratorOptions options)
    : options_(std::move(options)),
      main_(*options_.mainThread),
      view_(options_.view != nullptr ? options_.view : &defaultView_),
      base_(baseOf(options_)),
      templateFolder_(base_ / "Template"),
      status_(logPathOf(options_), options_.wallClock),
      listFile_(base_ / kDriverListFileName) {}

Configurator::~Configurator() {
    // Timers stop before the list is cleared, so no tick or close timeout calls into a
    // half-destroyed object.
    stopTimers();
    main_.stopTimer(closeTimer_);
    // The clients go first (each entry's destructor), so no answer runs on
    // a half-destroyed list.
    drivers_.clear();
}

void Configurator::start() {
    // A log that cannot be made is reported, and start goes on without it.
    if (!status_.createLog()) {
        std::string s = "Не удалось создать файл: ";
        s += status_.logFile().string();
        status_.ShowStatus(s, kColorError);
    }
    const DriverListContent list = listFile_.load();
    // An unreadable list was kept as .bak. The drivers the load still returned are used.
    if (list.movedAside) {
        std::string s = "Файл ";
        s += listFile_.path().string();
        s += " не прочитан (";
        s += list.problem;
        s += ") и сохранён как ";
        s += kDriverListFileName;
        s += ".bak";
        status_.ShowStatus(s, kColorError);
    }
    for (const DriverEntry& d : list.drivers) {
        TzDriver& driver = AddDriver(d.host, d.port, d.title);
        driver.Username = d.login;
        // Username changed after AddDriver's VarsToKeys, so the keys are written again.
        driver.VarsToKeys();
    }
    loadTemplates(list.templates);
    // The default driver is not saved here. The file is written at the next change.
    if (drivers_.empty()) AddDriver(kDefaultDriverHost, kDefaultDriverPort, "Локальная машина");
    pingTimer_ = main_.startTimer(kPingTick, [this] { pingTick(); }, true);
    pulseTimer_ = main_.startTimer(kPulseInterval, [this] {
        // While the session lasts, even when a missed ping already shows
        // "Ошибка подключения": the pulse is what tells the user it is lost.
        if (current_ != nullptr && current_->fIsLogin) current_->Pulse();
    }, true);
    eyeTimer_ = main_.startTimer(eyeInterval_, [this] { eyeTick(); }, true);
}

void Configurator::loadTemplates(const std::vector<std::string>& fileNames) {
    for (const std::string& name : fileNames) {
        // Only a name inside the template folder: a list file must not make
        // the configurator read files elsewhere.
        std::string why;
        // The name is checked first, so loadFile never sees a path. The reason in why is not
        // shown.
        if (isBareFileName(name) && templates_.loadFile(templateFolder_ / name, &why)) {
            status_.ShowStatus(joinText({"Успешная загрузка шаблона: ", name}), kColorSuccess);
        } else {
            status_.ShowStatus(joinText({"Ошибка загрузки шаблона: ", name}), kColorError);
        }
    }
}

// --- the list ----------------------------------------------------------------

void Configurator::wire(TzDriver& driver) {
    // Any driver callback refreshes the view and rewrites the list file.
    driver.OnCallBack = [this](TzInspObject&, int, const std::string&) {
        view_->driversChanged();
        saveDriverList();
    };
}

TzDriver& Configurator::AddDriver(const std::string& aHost, int aPort, const std::string& aTitle) {
    auto d = std::make_unique<TzDriver>(main_, *this);
    // An empty host and port 0 are replaced by the defaults.
    d->Host = aHost.empty() ? kDefaultDriverHost : aHost;
    d->Port = aPort == 0 ? kDefaultDriverPort : aPort;
    d->Title = aTitle;
    d->VarsToKeys();
    wire(*d);
    drivers_.push_back(std::move(d));
    // AddDriver does not save. Callers decide, as addDefaultDriver does.
    view_->driversChanged();
    return *drivers_.back();
}

TzDriver& Configurator::addDefaultDriver() {
    TzDriver& d = AddDriver({}, 0, {});
    saveDriverList();
    return d;
}

void Configurator::RemoveDriver(TzDriver* driver) {
    const auto it = std::find_if(drivers_.begin(), drivers_.end(), [driver](const auto& d) { return d.get() == driver; });
    if (it == drivers_.end()) return;
    // A connected driver is logged out, with all others, before its object is destroyed.
    if (driver->Status == TzDriverStatus::dsConnected) disconnectAll();
    // current_ is cleared so the pulse and eye timers never use the freed driver.
    if (current_ == driver) {
        current_ = nullptr;
        selectDevice(nullptr);
    }
    drivers_.erase(it);
    view_->driversChanged();
    saveDriverList();
}

bool Configurator::moveUp(TzDriver* driver) {
    const auto it = std::find_if(drivers_.begin(), drivers_.end(), [driver](const auto& d) { return d.get() == driver; });
    // The first entry cannot move up. Nothing is swapped or saved.
    if (it == drivers_.end() || it == drivers_.begin()) return false;
    std::iter_swap(it, it - 1);
    view_->driversChanged();
    saveDriverList();
    return true;
}

bool Configurator::moveDown(TzDriver* driver) {
    const auto it = std::find_if(drivers_.begin(), drivers_.end(), [driver](const auto& d) { return d.get() == driver; });
    if (it == drivers_.end() || it + 1 == drivers_.end()) return false;
    std::iter_swap(it, it + 1);
    view_->driversChanged();
    saveDriverList();
    return true;
}

bool Configurator::saveDriverList() {
    std::vector<DriverEntry> entries;
    // The order of drivers_ is the order written to the file.
    for (const auto& d : drivers_) entries.push_back({d->Host, d->Port, d->Title, d->Username});
    std::error_code ec;
    if (listFile_.saveDrivers(entries, ec)) return true;
    // The error code is dropped. The user sees only the status message.
    status_.ShowStatus(kSaveListFailed, kColorError);
    return false;
}

bool Configurator::saveTemplateList() {
    std::vector<std::string> names;
    for (const auto& t : templates_.items()) names.push_back(t->Filename.filename().string());
    std::error_code ec;
    if (listFile_.saveTemplates(names, ec)) return true;
    status_.ShowStatus(kSaveListFailed, kColorError);
    return false;
}

// --- connecting --------------------------------------------------------------

void Configurator::connect(TzDriver* driver, bool byButton) {
    if (driver == nullptr || driver->Status == TzDriverStatus::dsOffline) return;
    // current_ names the chosen driver even when the dialog is then cancelled. The pulse still
    // checks fIsLogin.
    current_ = driver;
    if (driver->Status != TzDriverStatus::dsConnected) {
        if (!options_.loginDialog) return;
        std::optional<LoginInput> typed = options_.loginDialog(driver->Username);
        if (!typed) return;
        // Every connected driver is logged out before the new login is sent.
        disconnectAll();
        current_ = driver;
        driver->Login(typed->user, std::move(typed->password));
        // Zeroes whatever characters the optional still holds after the move.
        std::fill(typed->password.begin(), typed->password.end(), '\0');
        saveDriverList();  // the login name is kept for the next time
        return;
    }
    // A second press on the connected driver disconnects it. Other calls leave the session as it
    // is.
    if (byButton) {
        disconnectAll();
        current_ = nullptr;
    }
}

void Configurator::disconnectAll() {
    for (const auto& d : drivers_) {
        if (d->Status != TzDriverStatus::dsConnected) continue;
        d->Logout();
        // Marked online at once, without waiting for the logout's answer. Its lines and users are
        // freed.
        d->Status = TzDriverStatus::dsOnline;
        d->freeLines();
        d->Users.clear();
    }
    // The selection is cleared and the view told once, after every driver.
    selectDevice(nullptr);
    view_->disconnected();
    view_->driversChanged();
}

void Configurator::linesFreed(TzDriver& driver) {
    if (&driver == current_) selectDevice(nullptr);
    view_->linesFreed(driver);
}

void Configurator::selectDevice(const TzDevice* device) {
    selected_ = device;
    // The serial advances even when the same device is chosen again, so any reselection changes
    // it.
    ++selectionSerial_;
}

void Configurator::setEyeInterval(std::chrono::milliseconds interval) {
    eyeInterval_ = interval;
    // The timer is restarted so the new interval applies from now.
    main_.stopTimer(eyeTimer_);
    eyeTimer_ = main_.startTimer(eyeInterval_, [this] { eyeTick(); }, true);
}

// --- timers ------------------------------------------------------------------

void Configurator::pingTick() {
    view_->driversChanged();
    // The view refreshes every tick, but drivers are pinged only once the ticks add up to
    // kPingInterval. With a 500 ms tick and a 2000 ms interval, every fourth tick pings.
    pingSum_ += kPingTick;
    if (pingSum_ < kPingInterval) return;
    pingSum_ = std::chrono::milliseconds{0};
    for (const auto& d : drivers_) d->PingDriver();
}

void Configurator::eyeTick() {
    // Live values are polled only while eye_ is on and a device of the current driver is selected.
    if (!eye_ || current_ == nullptr || selected_ == nullptr) return;
    current_->GetDevice(*selected_);
}

void Configurator::stopTimers() {
    main_.stopTimer(pingTimer_);
    main_.stopTimer(pulseTimer_);
    main_.stopTimer(eyeTimer_);
    pingTimer_ = pulseTimer_ = eyeTimer_ = platform::InvalidTimerId;
}

// --- closing -----------------------------------------------------------------

void Configurator::close(std::function<void()> done) {
    // Timers stop first, so no ping, pulse or poll is sent while closing.
    stopTimers();
    closeDone_ = std::move(done);
    // Only logouts actually sent are counted. Each answer takes one off.
    logoutsAwaited_ = 0;
    for (const auto& d : drivers_) {
        if (d->Status != TzDriverStatus::dsConnected) continue;
        const bool sent = d->Logout([this](const std::string&, const xmlrpc::TRpcResult&, const std::string&) {
            if (--logoutsAwaited_ == 0) finishClose();
        });
        if (sent) ++logoutsAwaited_;
        // The status goes online at once, whether the logout was sent or not.
        d->Status = TzDriverStatus::dsOnline;
    }
    selectDevice(nullptr);
    view_->disconnected();
    // When nothing was sent, close finishes now and no timer is made.
    if (logoutsAwaited_ == 0) {
        finishClose();
        return;
    }
    // One-shot timeout: close finishes even when some answers never come.
    closeTimer_ = main_.startTimer(kCloseWaitMs, [this] { finishClose(); }, false);
}

void Configurator::finishClose() {
    // closing_ makes this run once. A late answer or the timer after the first call does nothing.
    if (closing_) return;
    main_.stopTimer(closeTimer_);
    closing_ = true;
    if (closeDone_) {
        // Moved out before the call, so done can run only once even if it re-enters.
        auto done = std::move(closeDone_);
        done();
    }
}

}  // namespace linecraft
