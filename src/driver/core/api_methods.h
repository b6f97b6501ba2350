#pragma once
// DriverApi: the method table of the driver's XML-RPC server and the
// handlers of the session and user methods (the line-list methods are in
// api_lines.h, the device methods in api_device.h).
//
//   "PingDriver", "Login"                      open to every address
//   "Subscribe", "UnSubscribe", "Repeat",
//   "RepeatList", "RepeatStop", "SetTemplates" accepted, do nothing
//   "Logout", "Pulse"                          any logged-in client
//   "GetLines", "GetTemplates"                 0x200      (line lists)
//   "SetLines"                                 0x200000   (line configuration)
//   "GetUsers"                                 0x100000   (user list)
//   "SetUsers"                                 0x1000000  (user configuration)
//   "Reload"                                   0x2000000  (reload)
//
// Secured calls are checked by acceptSecuredCall() (faults 1001 and 3000)
// before the handler runs. The line and port methods that take no token are
// added with addGuardedOpenMethod(): they first pass the OpenMethodPolicy.
// Everything runs on the main thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/core/driver_log.h"
#include "xmlrpc/rpc_server.h"
#include "xmlrpc/rpc_values.h"

namespace driver {

class DeviceService;
struct PortMethodsContext;
class DriverModel;
class OpenMethodPolicy;
class UserAccess;

class DriverApi {
public:
    // "Перезагрузить драйвер" as the application does it.
    using ReloadAction = std::function<void()>;

    // How a method is reached: without a token, guarded by the open-method
    // policy, or secured with a rights mask.
    enum class Access { Open, Guarded, Secured };

    struct Method {
        std::string name;
        Access access = Access::Open;
        std::uint32_t mask = 0;  // secured methods only
        xmlrpc::TRPCMethod handler;
    };

    DriverApi(UserAccess& users, DriverModel& model, OpenMethodPolicy& policy, ReloadAction reload,
              DriverLog log = DriverLog());

    // The table, in the order the methods are registered.
    const std::vector<Method>& methods() const noexcept { return methods_; }
    const Method* find(const std::string& name) const;

    // Adds every method of the table to the server.
    void registerOn(xmlrpc::TRpcServer& server) const;

    // A line or port method without a token: the policy runs first, then
    // `handler`. Added to the table (and to `server` when given).
    void addGuardedOpenMethod(std::string name, xmlrpc::TRPCMethod handler,
                              xmlrpc::TRpcServer* server = nullptr);

    // The device methods: "OpcGetDevList" (0x10000), "GetDevice" (0x200),
    // "OpcTagsChanged" (0x20000) secured; "RSCommand" and "FreeCmd" guarded
    // open methods. `devices` outlives the table.
    void addDeviceMethods(DeviceService& devices);
    // "GetComPorts", "GetLineSetup", "LineSetup": guarded open methods.
    void addPortMethods(PortMethodsContext& context);

    // Runs a method as the server would, for a peer at `ip` (fault 1 when
    // the name is unknown; the server itself answers unknown names).
    void call(const std::string& name, const std::vector<xmlrpc::TRpcResult>& params,
              xmlrpc::TRpcFunction& ret, const std::string& ip, int port = 0) const;

    // The peer's address from the server's CallerInfoStruct ("" when absent).
    static std::string callerIp(const xmlrpc::TRpcStruct& caller);

private:
    using SecuredHandler = std::function<void(const std::string& token,
                                              const xmlrpc::TRpcStruct& args,
                                              const std::string& ip, xmlrpc::TRpcFunction& ret)>;
    void addOpen(std::string name, xmlrpc::TRPCMethod handler);
    void addSecured(std::string name, std::uint32_t mask, SecuredHandler handler);
    void reloadMethod(const std::string& token, const std::string& ip, xmlrpc::TRpcFunction& ret);

    UserAccess& users_;
    DriverModel& model_;
    OpenMethodPolicy& policy_;
    ReloadAction reload_;
    DriverLog log_;
    std::vector<Method> methods_;
};

// "PingDriver": one string -> that string; one parameter of another kind ->
// an empty answer; a second parameter that is a struct with a double
// `Timestamp` -> {Timestamp}; anything else fault 1 "Ping Error".
void PingDriver(const std::vector<xmlrpc::TRpcResult>& params, xmlrpc::TRpcFunction& ret);

}  // namespace driver
