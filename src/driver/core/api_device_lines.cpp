/*
 * Serves the three port methods over XML-RPC and converts a free port's serial settings and
 * time-outs between the platform structs and XML-RPC structs. GetComPorts reports each listed
 * system port with a line type taken from the model or, for ports without a line, from the
 * usability probe. GetLineSetup reads a transparent line's free port and packs its settings with
 * dcbToStruct and timeoutsToStruct. LineSetup dispatches one command on one line and, for DCB and
 * CommTimeouts, reads overrides back with dcbFromStruct and timeoutsFromStruct before handing them
 * to the free port. All three take the model, port access and probes from the PortMethodsContext.
 */
#include "driver/core/api_device_lines.h"

#include "driver/core/api_device.h"
#include "driver/core/driver_model.h"
#include "xmlrpc/rpc_members.h"

namespace driver {
namespace {

// A member that must be an integer when present: nothing when absent,
// false when of another kind.
bool readInt(const xmlrpc::TRpcStruct& s, std::string_view key, std::int32_t& out, bool& present) {
    // present is set on every call, so a caller that reuses one flag for several keys sees only
    // the last key's state.
    present = s.KeyExists(key);
    // An absent key leaves out untouched, which is how a missing member keeps the value already
    // held in out.
    if (!present) return true;
    const auto v = memberInt(s, key);
    // memberInt yields nothing for a member of another kind, and that counts as failure, which is
    // distinct from absence.
    if (!v) return false;
    out = *v;
    return true;
}

}  // namespace

// Each field is widened to a 32-bit XML-RPC integer under the same member name that dcbFromStruct
// reads, so a struct sent from here can be sent back unchanged.
xmlrpc::IRpcStruct dcbToStruct(const platform::DCB& d) {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItem("BaudRate", static_cast<std::int32_t>(d.BaudRate));
    s->AddItem("Flags", static_cast<std::int32_t>(d.Flags));
    s->AddItem("wReserved", static_cast<std::int32_t>(d.wReserved));
    s->AddItem("XonLim", static_cast<std::int32_t>(d.XonLim));
    s->AddItem("XoffLim", static_cast<std::int32_t>(d.XoffLim));
    s->AddItem("ByteSize", static_cast<std::int32_t>(d.ByteSize));
    s->AddItem("Parity", static_cast<std::int32_t>(d.Parity));
    s->AddItem("StopBits", static_cast<std::int32_t>(d.StopBits));
    // The character fields pass through unsigned char first, so a byte 0xC8 reaches the client as
    // 200 rather than -56 where char is signed; dcbFromStruct accepts exactly 0..255 back.
    s->AddItem("XonChar", static_cast<std::int32_t>(static_cast<unsigned char>(d.XonChar)));
    s->AddItem("XoffChar", static_cast<std::int32_t>(static_cast<unsigned char>(d.XoffChar)));
    s->AddItem("ErrorChar", static_cast<std::int32_t>(static_cast<unsigned char>(d.ErrorChar)));
    s->AddItem("EofChar", static_cast<std::int32_t>(static_cast<unsigned char>(d.EofChar)));
    s->AddItem("EvtChar", static_cast<std::int32_t>(static_cast<unsigned char>(d.EvtChar)));
    return s;
}

xmlrpc::IRpcStruct timeoutsToStruct(const platform::COMMTIMEOUTS& t) {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItem("ReadIntervalTimeout", static_cast<std::int32_t>(t.ReadIntervalTimeout));
    s->AddItem("ReadTotalTimeoutMultiplier", static_cast<std::int32_t>(t.ReadTotalTimeoutMultiplier));
    s->AddItem("ReadTotalTimeoutConstant", static_cast<std::int32_t>(t.ReadTotalTimeoutConstant));
    s->AddItem("WriteTotalTimeoutMultiplier", static_cast<std::int32_t>(t.WriteTotalTimeoutMultiplier));
    s->AddItem("WriteTotalTimeoutConstant", static_cast<std::int32_t>(t.WriteTotalTimeoutConstant));
    return s;
}

// Starts from a default TzDCB and overwrites only the members present; a member of the wrong kind
// or a character out of range rejects the whole struct, so the caller gets nothing to apply.
std::optional<ports::TzDCB> dcbFromStruct(const xmlrpc::TRpcStruct& s) {
    ports::TzDCB d;
    bool present = false;
    // The integer members are written straight into the TzDCB fields through pointers into d.
    for (auto [key, field] : {std::pair<const char*, std::int32_t*>{"BaudRate", &d.BaudRate},
                              {"Flags", &d.Flags},
                              {"wReserved", &d.wReserved},
                              {"XonLim", &d.XonLim},
                              {"XoffLim", &d.XoffLim},
                              {"ByteSize", &d.ByteSize},
                              {"Parity", &d.Parity},
                              {"StopBits", &d.StopBits}})
        if (!readInt(s, key, *field, present)) return std::nullopt;
    using Setter = void (ports::TzDCB::*)(char);
    // Characters go through TzDCB's setters rather than fields, so each is read into a local and
    // range-checked before the setter sees it.
    for (auto [key, set] : {std::pair<const char*, Setter>{"XonChar", &ports::TzDCB::SetXonChar},
                            {"XoffChar", &ports::TzDCB::SetXoffChar},
                            {"ErrorChar", &ports::TzDCB::SetErrorChar},
                            {"EofChar", &ports::TzDCB::SetEofChar},
                            {"EvtChar", &ports::TzDCB::SetEvtChar}}) {
        std::int32_t v = 0;
        if (!readInt(s, key, v, present)) return std::nullopt;
        // An absent character keeps whatever the default TzDCB holds.
        if (!present) continue;
        // Example: 300 or -1 fails the whole conversion, while 200 is stored as the byte 0xC8.
        if (v < 0 || v > 255) return std::nullopt;
        (d.*set)(static_cast<char>(static_cast<unsigned char>(v)));
    }
    return d;
}

// Same override rule as dcbFromStruct: each present member must be an integer, absent ones keep
// the TzTimeouts default, and any wrong kind yields nothing.
std::optional<ports::TzTimeouts> timeoutsFromStruct(const xmlrpc::TRpcStruct& s) {
    ports::TzTimeouts t;
    bool present = false;
    for (auto [key, field] :
         {std::pair<const char*, std::int32_t*>{"ReadIntervalTimeout", &t.ReadIntervalTimeout},
          {"ReadTotalTimeoutMultiplier", &t.ReadTotalTimeoutMultiplier},
          {"ReadTotalTimeoutConstant", &t.ReadTotalTimeoutConstant},
          {"WriteTotalTimeoutMultiplier", &t.WriteTotalTimeoutMultiplier},
          {"WriteTotalTimeoutConstant", &t.WriteTotalTimeoutConstant}})
        if (!readInt(s, key, *field, present)) return std::nullopt;
    return t;
}

// Answers {Lines: [{Line, LineType}]}, one entry per listed system port.
void GetComPorts(PortMethodsContext& c, const std::vector<xmlrpc::TRpcResult>& params, xmlrpc::TRpcFunction& ret) {
    if (params.size() != 1) {
        ret.SetError(1001, "Required one struct parameter");
        return;
    }
    if (!params[0].IsStruct()) {
        ret.SetError(1002, "Unknown data format");
        return;
    }
    const xmlrpc::IRpcStruct s = params[0].AsStruct();
    // A request without a string GUID, an integer Port and a string AnswerMethod gets an empty
    // response with no fault.
    if (!s || !memberString(*s, "GUID") || !memberInt(*s, "Port") || !memberString(*s, "AnswerMethod")) return;
    auto lines = std::make_shared<xmlrpc::TRpcArray>();
    // With no listPorts function set, the loop runs over an empty list and the answer is {Lines:
    // []}.
    for (const ListedSerialPort& p : c.listPorts ? c.listPorts() : std::vector<ListedSerialPort>{}) {
        auto l = std::make_shared<xmlrpc::TRpcStruct>();
        l->AddItem("Line", static_cast<std::int32_t>(p.number));
        std::int32_t type = 0;
        // A port that already has a line reports that line's type; otherwise 0 when portUsable
        // says it can be opened now, and -1 when it cannot or no probe is set.
        if (TzLine* line = c.model.findLine(p.number)) type = line->LineType();
        else type = (c.portUsable && c.portUsable(p.path)) ? 0 : -1;
        l->AddItem("LineType", type);
        lines->AddItem(l);
    }
    auto answer = std::make_shared<xmlrpc::TRpcStruct>();
    answer->AddItem("Lines", lines);
    ret.AddItem(answer);
}

// Checks run in order and the first failure sets its fault: a struct, an integer ComPort, an
// existing line, a transparent line type, then the line's free port.
void GetLineSetup(PortMethodsContext& c, const std::vector<xmlrpc::TRpcResult>& params, xmlrpc::TRpcFunction& ret) {
    // Any parameter count other than one answers nothing, with no fault.
    if (params.size() != 1) return;
    if (!params[0].IsStruct() || !params[0].AsStruct()) {
        ret.SetError(1001, "Required one struct");
        return;
    }
    const xmlrpc::TRpcStruct& s = *params[0].AsStruct();
    const auto comPort = memberInt(s, "ComPort");
    if (!comPort) {
        ret.SetError(1, "Bad ComPort type");
        return;
    }
    TzLine* line = c.model.findLine(*comPort);
    if (line == nullptr) {
        ret.SetError(1, "Line not found");
        return;
    }
    if (line->LineType() != kLineTransparent) {
        ret.SetError(2, "Bad line type. Freedom type need");
        return;
    }
    ports::TzFreePort* fp = c.ports.freePort(*comPort);
    if (fp == nullptr) {
        ret.SetError(3, "FreePort error");
        return;
    }
    // Param selects the parts: 1 gives only DCB, 2 only CommTimeouts, and any other or absent
    // value both.
    const int param = memberInt(s, "Param").value_or(0);
    auto answer = std::make_shared<xmlrpc::TRpcStruct>();
    if (param != 2) {
        platform::DCB dcb;
        // A failed read returns before answer is attached, so the client gets only the fault even
        // if the DCB part was already built.
        if (!fp->GetDCB(dcb)) {
            ret.SetError(11, "DCB convert error");
            return;
        }
        answer->AddItem("DCB", dcbToStruct(dcb));
    }
    if (param != 1) {
        platform::COMMTIMEOUTS t;
        if (!fp->GetTimeouts(t)) {
            ret.SetError(22, "Timeouts convert error");
            return;
        }
        answer->AddItem("CommTimeouts", timeoutsToStruct(t));
    }
    ret.AddItem(answer);
}

void LineSetup(PortMethodsContext& c, const std::vector<xmlrpc::TRpcResult>& params, xmlrpc::TRpcFunction& ret) {
    // A malformed request, or one missing GUID, Port, AnswerMethod, Cmd or ComPort, returns with
    // neither fault nor answer; only an unknown line is a fault.
    if (params.empty() || !params[0].IsStruct() || !params[0].AsStruct()) return;
    const xmlrpc::TRpcStruct& s = *params[0].AsStruct();
    const auto guid = memberString(s, "GUID");
    const auto cmd = memberString(s, "Cmd");
    if (!guid || !memberInt(s, "Port") || !memberString(s, "AnswerMethod") || !cmd) return;
    const auto comPort = memberInt(s, "ComPort");
    if (!comPort) return;
    TzLine* line = c.model.findLine(*comPort);
    if (line == nullptr) {
        ret.SetError(1, "BadComPort");
        return;
    }
    const xmlrpc::IRpcStruct p = memberStruct(s, "Params");
    // result stays 1000 for an unknown Cmd and for Add or SetType without Params; it is sent as
    // ErrCode, not as a fault.
    int result = 1000;
    if (*cmd == "Add" || *cmd == "SetType") {
        if (p) {
            // Params without an integer Type still counts as success and leaves the type
            // unchanged.
            if (const auto type = memberInt(*p, "Type")) line->SetLineType(*type);
            result = 0;
        }
    } else if (*cmd == "Remove") {
        // Stops the line and takes it, with its free port, out of the model;
        // `line` is gone after this.
        line = nullptr;
        // removeLine's result alone decides between 0 and 1000.
        result = c.model.removeLine(*comPort) ? 0 : 1000;
    } else if (*cmd == "DCB") {
        // On a non-transparent line or without Params, the command is skipped and ErrCode stays
        // 1000; a failed conversion, a missing free port or a refused assignment gives 10.
        if (p && line->LineType() == kLineTransparent) {
            const auto dcb = dcbFromStruct(*p);
            ports::TzFreePort* fp = c.ports.freePort(*comPort);
            result = (dcb && fp != nullptr && fp->AssignDCB(*dcb)) ? 0 : 10;
        }
    } else if (*cmd == "CommTimeouts") {
        // Same pattern as DCB, with 11 for a failed conversion, missing free port or refused
        // assignment.
        if (p && line->LineType() == kLineTransparent) {
            const auto t = timeoutsFromStruct(*p);
            ports::TzFreePort* fp = c.ports.freePort(*comPort);
            result = (t && fp != nullptr && fp->AssignCommTimeouts(*t)) ? 0 : 11;
        }
    } else if (*cmd == "Refresh") {
        // Refresh is a stop followed by a start of the same line object, always reported as 0.
        line->LineStop();
        line->LineStart();
        result = 0;
    }
    // Every command that gets this far answers {MethodName, GUID, ErrCode}, echoing the caller's
    // GUID.
    auto answer = std::make_shared<xmlrpc::TRpcStruct>();
    answer->AddItem("MethodName", "LineSetup");
    answer->AddItem("GUID", *guid);
    answer->AddItem("ErrCode", static_cast<std::int32_t>(result));
    ret.AddItem(answer);
}

}  // namespace driver
