#pragma once
// DeviceEngine: the driver's device work behind its API, in plain C++ types.
//
// Teral lines: readDevice() sends group reads (analog and discrete inputs
// and outputs) and single reads ("any"/"cmd" tags) through the port's
// session; onCommandAnswer() decodes them into the tags' values and
// qualities. Modbus lines: readDevice() sends one RTU read per readable tag
// through the line's free port; onFreeAnswer() checks and stores the answer
// (quality 16 when it does not fit) and unlocks the device after its last
// tag. Clients' device commands and raw requests are sent and kept until
// their answer comes (then handed back as a ClientReply for the caller to
// deliver) or their lifetime is over. A refused command or request stores
// nothing.
//
// The API adapters (api_device.h) translate the wire format to and from
// these calls. Everything runs on the main thread; the free port posts its
// answers there.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver/core/answers.h"
#include "driver/core/driver_ini.h"
#include "driver/core/driver_log.h"
#include "driver/core/port_observers.h"
#include "driver/core/tz_line.h"

namespace ports {
class TzFreePort;
}

namespace driver {

class DriverModel;

// Where the engine's frames go.
class IDeviceLinks {
public:
    virtual ~IDeviceLinks() = default;
    // Queues a frame on the port's Teral session; the command number, or
    // -1 when the session refused it.
    virtual std::int64_t teralCommand(int port, const std::vector<std::uint8_t>& frame) = 0;
    // The line's open free port, or null.
    virtual ports::TzFreePort* freePort(int port) = 0;
};

// A client's device command ("RSCommand") or raw request ("FreeCmd"): the
// frame for the line of ComPort, and where its answer goes (the method
// AnswerMethod at ip:Port, naming the call by GUID).
struct DeviceCommandCall {
    std::string GUID;
    int Port = 0;
    std::string AnswerMethod;
    int ComPort = 0;
    std::vector<std::uint8_t> Cmd;
};

// The answer to a client's command or raw request, to be delivered.
struct ClientReply {
    std::string IP;
    int Port = 0;
    std::string AnswerMethod;
    std::string GUID;
    int ErrCode = 0;
    std::vector<std::uint8_t> Answer;  // the device's frame (empty: none came)
};

// An outstanding Modbus read of a line.
struct TzModbusAnswer {
    TzTag* Tag = nullptr;
    TzDevice* Device = nullptr;
    std::uint32_t Code = 0;
    TzModbusMode Mode = TzModbusMode::mmRTU;
    std::vector<std::uint8_t> Cmd;
    int ErrCode = 0;
    std::int64_t TimeStamp = 0;
};

class DeviceEngine {
public:
    using Clock = std::function<std::int64_t()>;  // ms, steady

    DeviceEngine(DriverModel& model, IDeviceLinks& links, DriverLog log = DriverLog(), Clock clock = {});

    // Beyond `limit` commands of API clients waiting on a line, the next
    // one is refused: one client cannot queue so much that the line takes
    // minutes to reach anybody else's command. The driver's own reads and
    // writes are not counted.
    void setClientCommandsPerLine(int limit) noexcept { clientLimit_ = limit > 0 ? limit : 1; }

    // Who is told of the Modbus requests and answers (port_observers.h);
    // null or empty: nobody, and no report is built.
    void setObservers(PortObservers* observers) noexcept { observers_ = observers; }

    // A client's device command for a working Teral line. False (nothing
    // kept) when the line is not there or not enabled, has its fill of
    // client commands, or the session refused the frame.
    bool sendClientCommand(const DeviceCommandCall& call, const std::string& ip);
    // A client's raw request for a working line's free port; false as above.
    bool sendFreeRequest(const DeviceCommandCall& call, const std::string& ip);

    // Writes `value` (absent: not given) and `data` (absent: an element was
    // not an integer) to every writable tag with that GUID, on any line.
    // True when at least one write was sent.
    bool writeTagByGuid(const std::string& guid, std::optional<double> value,
                        const std::optional<std::vector<std::int64_t>>& data);

    // A session's command answered (empty: given up). The reply when it was
    // a client's command (ErrCode 333 when the answer is short).
    std::optional<ClientReply> onCommandAnswer(int port, std::int64_t code, const std::vector<std::uint8_t>& answer);
    // A free port's answer. The reply when it was a client's raw request.
    std::optional<ClientReply> onFreeAnswer(int port, std::uint32_t uid, const std::vector<std::uint8_t>& answer,
                                            std::uint32_t errCode);

    // The device timer's read of a device whose period has come.
    void readDevice(TzLine& line, TzDevice& device);
    bool localReadsOutstanding() const noexcept { return lists_.localOutstanding(); }
    // A line stopped: its reads answer nothing more (Modbus devices unlocked).
    void lineStopped(int port);

    // What the Teral sessions say of their lines. A device the session
    // lost, or any device of a line whose port is down, is not read: its
    // outstanding reads are given up and its tags show device failure at
    // once, so nothing frozen passes for a good value and no dead line
    // holds the reads of the others. Each change is logged once.
    void deviceLost(int port, int address);
    void deviceFound(int port, int address);
    // The port failed while the line ran (`neverOpened` false) or could not
    // be opened when the line started; `path` and `error` name it.
    void portDown(int port, const std::string& path, const std::string& error, bool neverOpened);
    void portUp(int port, const std::string& path, bool firstTime);
    bool isPortDown(int port) const { return downPorts_.count(port) != 0; }
    bool isLost(int port, int address) const { return lost_.count({port, address}) != 0; }
    // Gives up what outlived its lifetime (called by a timer).
    void expire();
    // Before the model's lines go (reload, exit).
    void clear();

    AnswerLists& lists() noexcept { return lists_; }
    std::size_t modbusOutstanding(int port) const;

private:
    void readTeral(TzLine& line, TzDevice& device);
    void readModbus(TzLine& line, TzDevice& device);
    bool loadLocal(const TzLocalAnswer& local, const std::vector<std::uint8_t>& answer);
    void onModbusAnswer(TzLine& line, TzModbusAnswer req, const std::vector<std::uint8_t>& answer,
                        std::uint32_t errCode);
    bool writeTag(TzLine& line, TzTag& tag, std::optional<double> value,
                  const std::optional<std::vector<std::int64_t>>& data);
    void syncPending(TzLine& line);
    // Reads that will never be answered: the device shows device failure.
    void failReads(const std::vector<TzLocalAnswer>& reads);
    static void showFailure(TzDevice& device);
    std::uint8_t randomByte(int max);
    std::int64_t now() const;
    // False, counting the refusal, when the line of `comPort` has its fill
    // of client commands waiting.
    bool admitClientCommand(int comPort);
    bool observed() const noexcept { return observers_ != nullptr && !observers_->empty(); }
    void reportRequest(int port, std::uint32_t uid, int address, int function, const TzTag& tag,
                       const std::vector<std::uint8_t>& frame);
    // The refusals counted since the last log line, at most once a minute.
    void logRefusedCommands();

    DriverModel& model_;
    IDeviceLinks& links_;
    DriverLog log_;
    Clock clock_;
    PortObservers* observers_ = nullptr;
    AnswerLists lists_;
    std::map<int, std::vector<TzModbusAnswer>> modbus_;
    std::set<std::pair<int, int>> lost_;  // (port, address) the sessions reported lost
    std::set<int> downPorts_;
    std::minstd_rand random_;
    int clientLimit_ = kDefaultClientCommandsPerLine;
    std::map<int, std::uint64_t> refused_;  // per port, not yet logged
    std::optional<std::int64_t> refusedLoggedAt_;
};

}  // namespace driver
