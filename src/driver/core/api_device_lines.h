#pragma once
// The port methods of the device side: "GetComPorts", "GetLineSetup",
// "LineSetup" (guarded open methods), and the XML-RPC form of a free port's
// serial settings and time-outs.
//
// DCB struct (integers): BaudRate, Flags, wReserved, XonLim, XoffLim,
// ByteSize, Parity, StopBits, XonChar, XoffChar, ErrorChar, EofChar,
// EvtChar. CommTimeouts struct (integers, ms): ReadIntervalTimeout,
// ReadTotalTimeoutMultiplier, ReadTotalTimeoutConstant,
// WriteTotalTimeoutMultiplier, WriteTotalTimeoutConstant. Read back, every
// member is an override: a missing member keeps the port's value; a member
// of another kind, or a character outside 0..255, fails the conversion.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial_port.h"
#include "ports/free_port.h"
#include "xmlrpc/rpc_values.h"

namespace driver {

class DriverModel;
class IDevicePorts;

xmlrpc::IRpcStruct dcbToStruct(const platform::DCB& dcb);
xmlrpc::IRpcStruct timeoutsToStruct(const platform::COMMTIMEOUTS& t);
std::optional<ports::TzDCB> dcbFromStruct(const xmlrpc::TRpcStruct& s);
std::optional<ports::TzTimeouts> timeoutsFromStruct(const xmlrpc::TRpcStruct& s);

// A serial port the system lists: its COM number and device path.
struct ListedSerialPort {
    int number = 0;
    std::string path;
};

struct PortMethodsContext {
    DriverModel& model;
    IDevicePorts& ports;
    // The ports of the system's serial port list.
    std::function<std::vector<ListedSerialPort>()> listPorts;
    // Whether the port can be opened for reading and writing now.
    std::function<bool(const std::string& path)> portUsable;
};

void GetComPorts(PortMethodsContext& c, const std::vector<xmlrpc::TRpcResult>& params, xmlrpc::TRpcFunction& ret);
void GetLineSetup(PortMethodsContext& c, const std::vector<xmlrpc::TRpcResult>& params, xmlrpc::TRpcFunction& ret);
void LineSetup(PortMethodsContext& c, const std::vector<xmlrpc::TRpcResult>& params, xmlrpc::TRpcFunction& ret);

}  // namespace driver
