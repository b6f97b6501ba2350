#pragma once
// The "OpcGetDevList" answer made once and sent again while nothing in it
// changed: a client polling the list, or several at once, get the same
// prepared answer (written, encoded and digested once), shared by every
// connection that sends it.
//
// Every call still walks the model and compares it with a compact key of
// everything the last answer held, written from the same member description
// the value tree is built from (model_structs.h); the walk also does to the
// tags what sending them does (a never-read value's quality, IsChanged). A
// model that matches the key means the ready answer is still exact; any
// difference writes the key and builds the answer anew. No change has to be
// announced, so none can be missed. Main thread only.

#include "driver/core/tz_line.h"
#include "xmlrpc/rpc_server_wire.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace driver {

class DeviceListCache {
public:
    // The answer {UpdateMode, Lines: one line struct per enabled Teral or
    // Modbus line} for `lines` as they are now.
    std::shared_ptr<const xmlrpc::TRpcPreparedAnswer> answer(const std::vector<std::unique_ptr<TzLine>>& lines,
                                                             bool updateMode);
    // How many answers were built so far (the others were sent ready).
    std::uint64_t builds() const noexcept { return builds_; }

private:
    std::string key_;
    std::shared_ptr<const xmlrpc::TRpcPreparedAnswer> ready_[2];  // by UpdateMode
    std::uint64_t builds_ = 0;
};

}  // namespace driver
