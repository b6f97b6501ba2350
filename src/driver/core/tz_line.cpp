/*
 * Starts and stops a line's polling through the runtime according to its type. teralOpen_,
 * freePortOpen_ and timer_ record what has been opened, so LineStop and the destructor undo only
 * that. A Modbus line's free port survives LineStop; only the destructor and SetLineType close it.
 * The device timer drives DeviceTimerTick, which gives each ready device a read once its counter
 * reaches Freq.
 */
#include "driver/core/tz_line.h"

namespace driver {

TzLine::TzLine(ILineRuntime* runtime) : runtime_(runtime) {}

TzLine::~TzLine() {
    // A model-only line opened nothing.
    if (runtime_ == nullptr) return;
    if (timer_ != platform::InvalidTimerId) runtime_->stopTimer(timer_);
    // The free port goes with its line, whatever the type says now.
    if (freePortOpen_) runtime_->stopFreePort(*this);
}

void TzLine::SetPort(int port) {
    fPort = port;
    OPCName = "COM" + std::to_string(port);
    for (auto& d : DeviceList) d->Port = port;
}

void TzLine::SetLineType(int type) {
    // Setting the same type again restarts nothing.
    if (type == fLineType) return;
    LineStop();
    // A Modbus line's stop leaves its free port open (its polling only
    // pauses); under another type nothing would ever close it, and a Teral
    // session could never open the port.
    if (freePortOpen_) {
        runtime_->stopFreePort(*this);
        freePortOpen_ = false;
    }
    fLineType = type;
    LineStart();
}

bool TzLine::LineStart() {
    if (runtime_ == nullptr) return true;
    bool ok = true;
    if (fLineType == kLineTeral && Enabled) {
        runtime_->startTeral(fPort);
        teralOpen_ = true;
    } else if ((fLineType == kLineTransparent || fLineType == kLineModbus) && Enabled && !freePortOpen_) {
        if (runtime_->startFreePort(*this)) {
            freePortOpen_ = true;
        } else {
            IsBad = true;
            ok = false;
        }
    }
    // A transparent line gets no timer, so DeviceTimerTick never runs for it.
    if ((fLineType == kLineTeral || fLineType == kLineModbus) && timer_ == platform::InvalidTimerId) {
        timer_ = runtime_->startTimer(std::chrono::milliseconds(kDeviceTimerMs),
                                      [this] { DeviceTimerTick(kDeviceTimerMs); });
    }
    return ok;
}

void TzLine::LineStop() {
    if (runtime_ == nullptr) return;
    if (fLineType == kLineTeral && teralOpen_) {
        runtime_->stopTeral(fPort);
        teralOpen_ = false;
    } else if (fLineType == kLineTransparent && freePortOpen_) {
        runtime_->stopFreePort(*this);
        freePortOpen_ = false;
    }
    if (timer_ != platform::InvalidTimerId) {
        runtime_->stopTimer(timer_);
        timer_ = platform::InvalidTimerId;
    }
}

void TzLine::DeviceTimerTick(int elapsedMs) {
    if (!Enabled || runtime_ == nullptr) return;
    if (fLineType == kLineTeral) {
        // While reads are outstanding no counter advances: the tick is dropped, not saved for
        // later.
        if (runtime_->localReadsOutstanding()) return;
    } else if (fLineType == kLineModbus) {
        std::lock_guard lock(LineCS);
        if (ModbusAnswersPending > 0) return;
    } else {
        return;
    }
    for (auto& d : DeviceList) {
        d->FreqCounter += elapsedMs;
        // With Freq 1000 and 10 ms ticks, a device is read on every hundredth counted tick.
        // Counters keep growing for devices that are not ready or are locked, so these are read on
        // the first tick after they become free.
        if (d->Ready && !d->IsLocked && d->FreqCounter >= d->Freq) {
            d->FreqCounter = 0;
            // One Modbus read at a time per device: the answer handler
            // unlocks it.
            if (fLineType == kLineModbus) d->IsLocked = true;
            runtime_->readDevice(*this, *d);
        }
    }
}

TzDevice* TzLine::FindDevice(int address) {
    for (auto& d : DeviceList)
        if (d->Address == address) return d.get();
    return nullptr;
}

TzDevice& TzLine::AddDevice(int address) {
    auto d = std::make_unique<TzDevice>();
    d->Address = address;
    d->Port = fPort;
    d->Line = this;
    DeviceList.push_back(std::move(d));
    return *DeviceList.back();
}

}  // namespace driver
