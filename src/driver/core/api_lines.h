#pragma once
// The line-list methods of the driver's API, in XML-RPC form, on top of the
// model's plain operations (driver_model.h):
//
//   "SetLines"      member `Lines`: an array of {Line, LineType, LineData
//                   (base64 line document) or devices (the device tree)}.
//                   The whole array is checked first; any bad element
//                   changes nothing and answers fault 1 "SetLines error".
//                   Otherwise the line files and [Lines] are replaced; an
//                   empty answer.
//   "GetLines"      optional `ForConf`; {Token, Lines}: the model's lines,
//                   or with ForConf each line's number, type and file.
//   "GetTemplates"  {Token, Templates: []}.
//
// The token has been checked by the caller. Main thread.

#include <string>

#include "xmlrpc/rpc_values.h"

namespace driver {

class DriverModel;

void SetLines(DriverModel& model, const xmlrpc::TRpcStruct& args, xmlrpc::TRpcFunction& ret);
void GetLines(DriverModel& model, const xmlrpc::TRpcStruct& args, const std::string& token,
              xmlrpc::TRpcFunction& ret);
void GetTemplates(const std::string& token, xmlrpc::TRpcFunction& ret);

}  // namespace driver
