#pragma once
// TzLine: one configured serial line (COM port 1..127) with its devices.
// Line types: 1 Teral (polled by the port's protocol session), 2 transparent
// (raw requests through the free port), 3 Modbus (polled by the driver over
// the free port).

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/line_runtime.h"
#include "driver/core/tz_device.h"

namespace driver {

inline constexpr int kLineTeral = 1;
inline constexpr int kLineTransparent = 2;
inline constexpr int kLineModbus = 3;

inline constexpr int kMinLinePort = 1;
inline constexpr int kMaxLinePort = 127;

// The device timer's period.
inline constexpr int kDeviceTimerMs = 10;

enum class TzModbusMode { mmRTU = 0, mmASCII = 1 };

// Serial settings of a free port as a line file gives them; each optional.
struct TzLineDcb {
    std::optional<int> baudrate, bytesize, parity, stopbits, flags, xonlim, xofflim;
    std::optional<int> xonchar, xoffchar, errorchar, eofchar, evtchar;
};
struct TzLineTimeouts {
    std::optional<int> rit, rttm, rttc, wttm, wttc;  // milliseconds
};

class TzLine {
public:
    // `runtime` may be null: the line is then a model only (nothing starts).
    explicit TzLine(ILineRuntime* runtime = nullptr);
    ~TzLine();
    TzLine(const TzLine&) = delete;
    TzLine& operator=(const TzLine&) = delete;

    int Port() const noexcept { return fPort; }
    // Also renames the line "COM" + port.
    void SetPort(int port);
    int LineType() const noexcept { return fLineType; }
    // A different type stops the line, closes its free port (which a
    // Modbus line's stop leaves open), stores the type and starts it again.
    void SetLineType(int type);
    // The type as loaded, without stopping or starting anything.
    void SetLineTypeQuiet(int type) { fLineType = type; }

    // Starts polling: Teral and enabled -> the port's session; transparent
    // or Modbus and enabled -> the free port (failure sets IsBad and returns
    // false); Teral or Modbus -> the device timer.
    bool LineStart();
    void LineStop();
    bool Running() const noexcept { return timer_ != platform::InvalidTimerId || freePortOpen_; }

    // One tick of the device timer (`elapsedMs` since the last).
    void DeviceTimerTick(int elapsedMs);

    TzDevice* FindDevice(int address);
    TzDevice& AddDevice(int address);

    std::mutex LineCS;
    std::vector<std::unique_ptr<TzDevice>> DeviceList;
    // Outstanding Modbus requests of this line (kept by the Modbus reader).
    int ModbusAnswersPending = 0;
    TzLineDcb Dcb;
    TzLineTimeouts Timeouts;
    bool Enabled = false;
    bool IsBad = false;
    bool IsLocked = false;
    std::filesystem::path LineFile;
    bool NeedSave = false;
    std::string OPCName = "OpcName";
    TzModbusMode ModbusMode = TzModbusMode::mmRTU;

private:
    ILineRuntime* runtime_;
    int fPort = 0;
    int fLineType = 0;
    platform::TimerId timer_ = platform::InvalidTimerId;
    bool freePortOpen_ = false;
    bool teralOpen_ = false;
};

}  // namespace driver
