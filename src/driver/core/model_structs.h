#pragma once
// The line, device and tag structs of the API, built from the model. Only
// published tags (IsNeed) are sent, and sending a tag clears its IsChanged.

#include "driver/core/tz_line.h"
#include "xmlrpc/rpc_values.h"

namespace driver {

xmlrpc::IRpcStruct tagStruct(TzTag& tag);
xmlrpc::IRpcStruct deviceStruct(TzDevice& device);
xmlrpc::IRpcStruct lineStruct(TzLine& line);

}  // namespace driver
