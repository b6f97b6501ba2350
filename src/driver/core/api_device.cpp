/*
 * Turns XML-RPC calls into device-engine requests and engine replies into client call-backs.
 * RSCommand and FreeCmd both read their struct through readDeviceCommandCall and hand the result
 * to the engine. They answer the client's GUID when the engine accepts and -1 when it refuses.
 * Answers from the lines pass through the engine first, and deliver sends the call-back only when
 * the engine yields a reply.
 */
#include "driver/core/api_device.h"

#include "driver/core/driver_model.h"
#include "driver/core/model_structs.h"
#include "xmlrpc/rpc_members.h"

namespace driver {
namespace {

// Each byte becomes one XML-RPC integer, so a frame arrives as an array of values 0..255.
xmlrpc::IRpcArray byteArray(const std::vector<std::uint8_t>& bytes) {
    auto a = std::make_shared<xmlrpc::TRpcArray>();
    for (const std::uint8_t b : bytes) a->AddItem(static_cast<std::int32_t>(b));
    return a;
}

}  // namespace

// All five members are required. A missing or mistyped one yields nothing rather than a call with
// defaults.
std::optional<DeviceCommandCall> readDeviceCommandCall(const xmlrpc::TRpcStruct& s) {
    const auto guid = memberString(s, "GUID");
    const auto port = memberInt(s, "Port");
    const auto method = memberString(s, "AnswerMethod");
    const auto comPort = memberInt(s, "ComPort");
    const xmlrpc::IRpcArray cmd = memberArray(s, "Cmd");
    if (!guid || !port || !method || !comPort || !cmd) return std::nullopt;
    // A frame is at most one byte string: a longer or wider list is not a
    // frame, and cutting it would send something the caller never asked for.
    if (cmd->Count() > 255) return std::nullopt;
    DeviceCommandCall call{*guid, *port, *method, *comPort, {}};
    for (int i = 0; i < cmd->Count(); ++i) {
        const auto& item = cmd->Items(i);
        // One non-integer or out-of-range element rejects the whole call. No partial frame is
        // built.
        if (!item.IsInteger()) return std::nullopt;
        const std::int32_t v = item.AsInteger();
        if (v < 0 || v > 255) return std::nullopt;
        call.Cmd.push_back(static_cast<std::uint8_t>(v));
    }
    return call;
}

DeviceService::DeviceService(DriverModel& model, IDevicePorts& ports, DriverLog log, Clock clock)
    : model_(model), ports_(ports), engine_(model, ports, log, std::move(clock)) {}

// --- secured methods -----------------------------------------------------------

void DeviceService::OpcGetDevList(const xmlrpc::TRpcStruct& args, xmlrpc::TRpcFunction& ret) {
    // When "Changes" is absent or not a boolean, the full list is asked for rather than the
    // changes only.
    ret.SetPrepared(deviceList_.answer(model_.lines(), memberBool(args, "Changes").value_or(false)));
}

void DeviceService::GetDevice(const xmlrpc::TRpcStruct& args, const std::string& token,
                              xmlrpc::TRpcFunction& ret) {
    const auto port = memberInt(args, "Port");
    const auto addr = memberInt(args, "Addr");
    // A missing or mistyped Port or Addr is error 100, which is kept apart from error 1 for a
    // device that does not exist.
    if (!port || !addr) {
        ret.SetError(100, "Device in/out info error");
        return;
    }
    TzLine* line = model_.findLine(*port);
    TzDevice* device = line != nullptr ? line->FindDevice(*addr) : nullptr;
    // An unknown line and an unknown address on a known line both give the same error 1.
    if (device == nullptr) {
        ret.SetError(1, "Device not found");
        return;
    }
    auto answer = std::make_shared<xmlrpc::TRpcStruct>();
    answer->AddItemBase64Str("Token", token);
    auto arr = std::make_shared<xmlrpc::TRpcArray>();
    arr->AddItem(deviceStruct(*device));
    answer->AddItem("DeviceArr", arr);
    ret.AddItem(answer);
}

void DeviceService::OpcTagsChanged(const xmlrpc::TRpcStruct& args, const std::string& token,
                                   xmlrpc::TRpcFunction& ret) {
    const auto guid = memberBase64Text(args, "GUID");
    const std::optional<double> value = memberDouble(args, "Value");
    // Data starts as present but empty, so a call without a "Data" array writes with an empty
    // list. Any non-integer element resets it to nothing, and the loop then stops.
    std::optional<std::vector<std::int64_t>> data = std::vector<std::int64_t>{};
    if (const xmlrpc::IRpcArray arr = memberArray(args, "Data")) {
        for (int i = 0; i < arr->Count() && data; ++i) {
            if (arr->Items(i).IsInteger()) data->push_back(arr->Items(i).AsInteger());
            else data.reset();
        }
    }
    // Without a readable GUID the engine is not called, and the reply is the same error as for a
    // refused write.
    const bool written = guid && engine_.writeTagByGuid(*guid, value, data);
    if (!written) {
        ret.SetError(1, "SetTag error");
        return;
    }
    auto answer = std::make_shared<xmlrpc::TRpcStruct>();
    answer->AddItemBase64Str("Token", token);
    ret.AddItem(answer);
}

// --- open methods ----------------------------------------------------------------

void DeviceService::RSCommand(const std::vector<xmlrpc::TRpcResult>& params, const std::string& ip,
                              xmlrpc::TRpcFunction& ret) {
    // A call that is not exactly one struct gets no result at all, and `ret` is left untouched.
    if (params.size() != 1 || !params[0].IsStruct()) return;
    const xmlrpc::IRpcStruct s = params[0].AsStruct();
    if (!s) return;
    const auto call = readDeviceCommandCall(*s);
    // An empty frame or a negative ComPort also returns nothing, unlike an engine refusal, which
    // answers -1.
    if (!call || call->Cmd.empty() || call->ComPort < 0) return;
    if (!engine_.sendClientCommand(*call, ip)) {
        ret.AddItem(std::int32_t{-1});
        return;
    }
    // On acceptance the caller's own GUID is echoed back. The same GUID later marks the answer in
    // the call-back.
    ret.AddItem(call->GUID);
}

void DeviceService::FreeCmd(const std::vector<xmlrpc::TRpcResult>& params, const std::string& ip,
                            xmlrpc::TRpcFunction& ret) {
    // Here extra parameters are allowed and only the first is read, whereas RSCommand demands
    // exactly one.
    if (params.empty() || !params[0].IsStruct()) return;
    const xmlrpc::IRpcStruct s = params[0].AsStruct();
    if (!s) return;
    const auto call = readDeviceCommandCall(*s);
    if (!call || call->Cmd.empty() || call->ComPort < 0) return;
    if (!engine_.sendFreeRequest(*call, ip)) {
        ret.AddItem(std::int32_t{-1});
        return;
    }
    ret.AddItem(call->GUID);
}

// --- answers -------------------------------------------------------------------------

void DeviceService::onCommandAnswer(int port, std::int64_t code, const std::vector<std::uint8_t>& answer) {
    // The engine yields a reply only for a command some client sent. For anything else there is no
    // call-back.
    if (const std::optional<ClientReply> reply = engine_.onCommandAnswer(port, code, answer))
        deliver(*reply, "RSAnswer");
}

void DeviceService::onFreeAnswer(int port, std::uint32_t uid, const std::vector<std::uint8_t>& answer,
                                 std::uint32_t errCode) {
    if (const std::optional<ClientReply> reply = engine_.onFreeAnswer(port, uid, answer, errCode))
        deliver(*reply, "FreeAnswer");
}

void DeviceService::deliver(const ClientReply& reply, const char* answerMember) {
    auto arg = std::make_shared<xmlrpc::TRpcStruct>();
    arg->AddItem("GUID", reply.GUID);
    // ErrCode is sent as a 32-bit XML-RPC integer.
    arg->AddItem("ErrCode", static_cast<std::int32_t>(reply.ErrCode));
    arg->AddItem(answerMember, byteArray(reply.Answer));
    // The call-back does not wait, so the main thread is not held by a slow or absent client.
    ports_.callBack(reply.IP, reply.Port, reply.AnswerMethod, arg);
}

}  // namespace driver
