/*
 * Builds and runs the driver's table of XML-RPC methods. The constructor, addDeviceMethods and
 * addPortMethods append entries through addOpen, addSecured or addGuardedOpenMethod. Secured and
 * guarded handlers are wrapped, so secured calls first pass acceptSecuredCall with their rights
 * mask and guarded ones first pass OpenMethodPolicy::admit. registerOn copies the table into a
 * server, and call looks up a name case-insensitively and runs the wrapped handler with a caller
 * struct built from the given address and port. Methods added after registerOn reach a server only
 * when addGuardedOpenMethod is given that server.
 */
#include "driver/core/api_methods.h"

#include <algorithm>

#include "driver/core/api_device.h"
#include "driver/core/api_device_lines.h"
#include "driver/core/api_lines.h"
#include "driver/core/api_secured.h"
#include "driver/core/driver_model.h"
#include "driver/core/open_method_policy.h"
#include "platform/ascii_text.h"
#include "xmlrpc/rpc_members.h"
#include "driver/core/user_access.h"

namespace driver {
namespace {

// Handler for the accepted no-op methods: it adds nothing to ret, so the caller gets an empty
// answer.
void nothing(const std::string&, const std::vector<xmlrpc::TRpcResult>&, xmlrpc::TRpcFunction&,
             const xmlrpc::TRpcStruct&) {}

}  // namespace

void PingDriver(const std::vector<xmlrpc::TRpcResult>& params, xmlrpc::TRpcFunction& ret) {
    // With one parameter, a string is echoed back and any other kind gets an empty answer, not a
    // fault.
    if (params.size() == 1) {
        if (params[0].IsString()) ret.AddItem(params[0].AsString());
        return;
    }
    // The first of two parameters is ignored; only the struct's double Timestamp is echoed.
    if (params.size() == 2 && params[1].IsStruct()) {
        const xmlrpc::IRpcStruct s = params[1].AsStruct();
        if (s) {
            if (const auto stamp = memberDouble(*s, "Timestamp")) {
                auto answer = std::make_shared<xmlrpc::TRpcStruct>();
                answer->AddItem("Timestamp", *stamp);
                ret.AddItem(answer);
                return;
            }
        }
    }
    ret.SetError(1, "Ping Error");
}

std::string DriverApi::callerIp(const xmlrpc::TRpcStruct& caller) {
    // Only a string IP member is used; an IP of another kind also gives an empty address.
    return memberString(caller, "IP").value_or("");
}

// The handlers capture this, so this object must outlive the table and any server the table is
// registered on.
DriverApi::DriverApi(UserAccess& users, DriverModel& model, OpenMethodPolicy& policy,
                     ReloadAction reload, DriverLog log)
    : users_(users), model_(model), policy_(policy), reload_(std::move(reload)), log_(log) {
    addOpen("PingDriver", [](const std::string&, const std::vector<xmlrpc::TRpcResult>& params,
                             xmlrpc::TRpcFunction& ret, const xmlrpc::TRpcStruct&) {
        PingDriver(params, ret);
    });
    addOpen("Login", [this](const std::string&, const std::vector<xmlrpc::TRpcResult>& params,
                            xmlrpc::TRpcFunction& ret, const xmlrpc::TRpcStruct& caller) {
        users_.Login(params, callerIp(caller), ret);
    });
    // Mask 0 admits any logged-in client; every other mask needs at least one of its bits in the
    // client's rights.
    addSecured("Logout", 0,
               [this](const std::string& token, const xmlrpc::TRpcStruct&, const std::string&,
                      xmlrpc::TRpcFunction&) { users_.Logout(token); });
    addSecured("Pulse", 0,
               [](const std::string&, const xmlrpc::TRpcStruct&, const std::string&,
                  xmlrpc::TRpcFunction& ret) { ret.AddItem(true); });
    addSecured("Reload", kRightReload,
               [this](const std::string& token, const xmlrpc::TRpcStruct&, const std::string& ip,
                      xmlrpc::TRpcFunction& ret) { reloadMethod(token, ip, ret); });
    addSecured("GetLines", kRightLinesRead,
               [this](const std::string& token, const xmlrpc::TRpcStruct& args,
                      const std::string&, xmlrpc::TRpcFunction& ret) {
                   GetLines(model_, args, token, ret);
               });
    addSecured("GetTemplates", kRightLinesRead,
               [this](const std::string& token, const xmlrpc::TRpcStruct&, const std::string&,
                      xmlrpc::TRpcFunction& ret) { GetTemplates(token, ret); });
    addSecured("SetLines", kRightLineConfig,
               [this](const std::string&, const xmlrpc::TRpcStruct& args, const std::string&,
                      xmlrpc::TRpcFunction& ret) { SetLines(model_, args, ret); });
    addSecured("GetUsers", kRightUsersRead,
               [this](const std::string& token, const xmlrpc::TRpcStruct&, const std::string&,
                      xmlrpc::TRpcFunction& ret) { users_.GetUsers(token, ret); });
    addSecured("SetUsers", kRightUsersWrite,
               [this](const std::string& token, const xmlrpc::TRpcStruct& args, const std::string&,
                      xmlrpc::TRpcFunction& ret) { users_.SetUsers(args, ret, token); });
    // Accepted for the clients that call them; the driver pushes no values.
    for (const char* name :
         {"Subscribe", "UnSubscribe", "Repeat", "RepeatList", "RepeatStop", "SetTemplates"})
        addOpen(name, nothing);
}

void DriverApi::addDeviceMethods(DeviceService& devices) {
    // OpcGetDevList gets neither token nor address, while GetDevice and OpcTagsChanged also
    // receive the token.
    addSecured("OpcGetDevList", kRightOpcRead,
               [&devices](const std::string&, const xmlrpc::TRpcStruct& args, const std::string&,
                          xmlrpc::TRpcFunction& ret) { devices.OpcGetDevList(args, ret); });
    addSecured("GetDevice", kRightLinesRead,
               [&devices](const std::string& token, const xmlrpc::TRpcStruct& args, const std::string&,
                          xmlrpc::TRpcFunction& ret) { devices.GetDevice(args, token, ret); });
    addSecured("OpcTagsChanged", kRightOpcWrite,
               [&devices](const std::string& token, const xmlrpc::TRpcStruct& args, const std::string&,
                          xmlrpc::TRpcFunction& ret) { devices.OpcTagsChanged(args, token, ret); });
    // Guarded methods take no token, so they get the raw parameter list plus the caller's address.
    addGuardedOpenMethod("RSCommand", [&devices](const std::string&, const std::vector<xmlrpc::TRpcResult>& params,
                                                 xmlrpc::TRpcFunction& ret, const xmlrpc::TRpcStruct& caller) {
        devices.RSCommand(params, callerIp(caller), ret);
    });
    addGuardedOpenMethod("FreeCmd", [&devices](const std::string&, const std::vector<xmlrpc::TRpcResult>& params,
                                               xmlrpc::TRpcFunction& ret, const xmlrpc::TRpcStruct& caller) {
        devices.FreeCmd(params, callerIp(caller), ret);
    });
}

void DriverApi::addPortMethods(PortMethodsContext& context) {
    using Fn = void (*)(PortMethodsContext&, const std::vector<xmlrpc::TRpcResult>&, xmlrpc::TRpcFunction&);
    // The three port methods share one signature, so one wrapper shape serves them all; context is
    // captured by reference and must outlive the table.
    for (const auto& entry : {std::pair<const char*, Fn>{"GetComPorts", &GetComPorts},
                              {"GetLineSetup", &GetLineSetup},
                              {"LineSetup", &LineSetup}}) {
        // A plain copy: structured bindings cannot be captured before C++20
        // compilers all allow it.
        const Fn fn = entry.second;
        addGuardedOpenMethod(entry.first,
                             [&context, fn](const std::string&, const std::vector<xmlrpc::TRpcResult>& params,
                                            xmlrpc::TRpcFunction& ret,
                                            const xmlrpc::TRpcStruct&) { fn(context, params, ret); });
    }
}

void DriverApi::addOpen(std::string name, xmlrpc::TRPCMethod handler) {
    // Open handlers are stored unwrapped, so the server's arguments reach them unchanged.
    methods_.push_back(Method{std::move(name), Access::Open, 0, std::move(handler)});
}

void DriverApi::addSecured(std::string name, std::uint32_t mask, SecuredHandler handler) {
    // The mask is captured by value; this is captured to reach users_ at call time.
    auto wrapped = [this, mask, h = std::move(handler)](
                       const std::string&, const std::vector<xmlrpc::TRpcResult>& params,
                       xmlrpc::TRpcFunction& ret, const xmlrpc::TRpcStruct& caller) {
        // On refusal acceptSecuredCall has already put the fault in ret, so the handler is
        // skipped.
        const auto call = acceptSecuredCall(users_, params, mask, ret);
        if (!call) return;
        // The handler gets the token and the member struct from parameter 2 instead of the raw
        // list.
        h(call->token, *call->args, callerIp(caller), ret);
    };
    methods_.push_back(Method{std::move(name), Access::Secured, mask, std::move(wrapped)});
}

void DriverApi::addGuardedOpenMethod(std::string name, xmlrpc::TRPCMethod handler,
                                     xmlrpc::TRpcServer* server) {
    auto wrapped = [this, h = std::move(handler)](
                       const std::string& method, const std::vector<xmlrpc::TRpcResult>& params,
                       xmlrpc::TRpcFunction& ret, const xmlrpc::TRpcStruct& caller) {
        // A refusal from admit skips the handler, and whatever admit left in ret is the answer.
        if (!policy_.admit(method, params, callerIp(caller), ret, log_)) return;
        h(method, params, ret, caller);
    };
    // name and wrapped are copied into the table so that they can still be moved into the server
    // below.
    methods_.push_back(Method{name, Access::Guarded, 0, wrapped});
    if (server != nullptr) server->AddMethod(std::move(name), std::move(wrapped));
}

void DriverApi::reloadMethod(const std::string& token, const std::string& ip,
                             xmlrpc::TRpcFunction& ret) {
    // An unset ReloadAction still answers with the token.
    if (reload_) reload_();
    auto answer = std::make_shared<xmlrpc::TRpcStruct>();
    answer->AddItemBase64Str("Token", token);
    ret.AddItem(answer);
    // The address is added to the notice only when it is known.
    log_.notice(ip.empty() ? std::string("Успешный перезапуск. ")
                           : "Успешный перезапуск. " + std::string(" (IP:") + ip + ")");
}

const DriverApi::Method* DriverApi::find(const std::string& name) const {
    // Names match case-insensitively, and the first registered entry wins when two names differ
    // only in case.
    const auto it = std::find_if(methods_.begin(), methods_.end(),
                                 [&](const Method& m) { return platform::iequals(m.name, name); });
    return it == methods_.end() ? nullptr : &*it;
}

void DriverApi::registerOn(xmlrpc::TRpcServer& server) const {
    for (const Method& m : methods_) server.AddMethod(m.name, m.handler);
}

void DriverApi::call(const std::string& name, const std::vector<xmlrpc::TRpcResult>& params,
                     xmlrpc::TRpcFunction& ret, const std::string& ip, int port) const {
    const Method* m = find(name);
    if (m == nullptr) {
        ret.SetError(1, "Unknown method");
        return;
    }
    // The caller struct carries IP and Port members, so callerIp reads the address the same way as
    // for server calls.
    xmlrpc::TRpcStruct caller;
    caller.AddItem("IP", ip);
    caller.AddItem("Port", static_cast<std::int32_t>(port));
    // The stored name is passed, not the requested spelling, so wrappers and policies see the
    // registered name.
    m->handler(m->name, params, ret, caller);
}

}  // namespace driver
