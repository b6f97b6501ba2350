#pragma once
// DeviceService: the device side of the driver's API, in XML-RPC form, on
// top of the device engine (device_engine.h), which does the reading and
// the sending in plain types.
//
//   "OpcGetDevList" (0x10000), "GetDevice" (0x200), "OpcTagsChanged"
//   (0x20000)        secured, registered by DriverApi
//   "RSCommand", "FreeCmd"   guarded open methods (answer by call-back)
//
// The service turns the calls' structs into the engine's requests and the
// engine's replies to clients into the call-backs {GUID, ErrCode, RSAnswer}
// (device commands) and {GUID, ErrCode, FreeAnswer} (raw requests). What
// the driver's application tells of its lines and sessions goes to the
// engine through the service.
//
// Everything runs on the main thread; the free port posts its answers there.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/device_engine.h"
#include "driver/core/device_list_cache.h"
#include "xmlrpc/rpc_values.h"

namespace driver {

class DriverModel;

// Where the service's frames and call-backs go.
class IDevicePorts : public IDeviceLinks {
public:
    // Calls `method` with one struct parameter on the XML-RPC server at
    // ip:port, without waiting.
    virtual void callBack(const std::string& ip, int port, const std::string& method,
                          xmlrpc::IRpcStruct arg) = 0;
};

class DeviceService {
public:
    using Clock = DeviceEngine::Clock;

    DeviceService(DriverModel& model, IDevicePorts& ports, DriverLog log = DriverLog(), Clock clock = {});

    DeviceEngine& engine() noexcept { return engine_; }

    // Secured methods (the token checked by the caller). The device list
    // is given as a prepared answer (device_list_cache.h).
    void OpcGetDevList(const xmlrpc::TRpcStruct& args, xmlrpc::TRpcFunction& ret);
    const DeviceListCache& deviceList() const noexcept { return deviceList_; }
    void GetDevice(const xmlrpc::TRpcStruct& args, const std::string& token, xmlrpc::TRpcFunction& ret);
    void OpcTagsChanged(const xmlrpc::TRpcStruct& args, const std::string& token, xmlrpc::TRpcFunction& ret);

    // See DeviceEngine::setClientCommandsPerLine; a refused command answers -1.
    void setClientCommandsPerLine(int limit) noexcept { engine_.setClientCommandsPerLine(limit); }
    // The port observers told of each Modbus request and answer.
    void setObservers(PortObservers* observers) noexcept { engine_.setObservers(observers); }

    // Open methods; `ip` is the caller's address for the call-back.
    void RSCommand(const std::vector<xmlrpc::TRpcResult>& params, const std::string& ip,
                   xmlrpc::TRpcFunction& ret);
    void FreeCmd(const std::vector<xmlrpc::TRpcResult>& params, const std::string& ip,
                 xmlrpc::TRpcFunction& ret);

    // A session's command answered (empty: given up); a client's command
    // is answered by call-back.
    void onCommandAnswer(int port, std::int64_t code, const std::vector<std::uint8_t>& answer);
    // A free port's answer; a client's raw request is answered by call-back.
    void onFreeAnswer(int port, std::uint32_t uid, const std::vector<std::uint8_t>& answer,
                      std::uint32_t errCode);

    // The engine's own operations (see device_engine.h).
    void readDevice(TzLine& line, TzDevice& device) { engine_.readDevice(line, device); }
    bool localReadsOutstanding() const noexcept { return engine_.localReadsOutstanding(); }
    void lineStopped(int port) { engine_.lineStopped(port); }
    void deviceLost(int port, int address) { engine_.deviceLost(port, address); }
    void deviceFound(int port, int address) { engine_.deviceFound(port, address); }
    void portDown(int port, const std::string& path, const std::string& error, bool neverOpened) {
        engine_.portDown(port, path, error, neverOpened);
    }
    void portUp(int port, const std::string& path, bool firstTime) { engine_.portUp(port, path, firstTime); }
    bool isPortDown(int port) const { return engine_.isPortDown(port); }
    bool isLost(int port, int address) const { return engine_.isLost(port, address); }
    void expire() { engine_.expire(); }
    void clear() { engine_.clear(); }
    AnswerLists& lists() noexcept { return engine_.lists(); }
    std::size_t modbusOutstanding(int port) const { return engine_.modbusOutstanding(port); }

private:
    // Delivers the engine's reply; `answerMember` names the answer bytes.
    void deliver(const ClientReply& reply, const char* answerMember);

    DriverModel& model_;
    IDevicePorts& ports_;
    DeviceEngine engine_;
    DeviceListCache deviceList_;
};

// The members RSCommand and FreeCmd share; nothing when one is missing or
// mistyped, or a Cmd element is not an integer 0..255, or there are more
// than 255 of them.
std::optional<DeviceCommandCall> readDeviceCommandCall(const xmlrpc::TRpcStruct& s);

}  // namespace driver
