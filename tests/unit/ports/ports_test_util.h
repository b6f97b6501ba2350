#pragma once
// The temporary settings store and a session made on it, as the port tests
// need them.

#include <memory>
#include <string>

#include "ports/rebuild_rss.h"
#include "protocol/session_settings.h"
#include "support/temp_store.h"

namespace portstest {

class StoreFixture : public testutil::StoreFixture {
protected:
    // A stopped session on COM<comPort>, reading this store.
    std::unique_ptr<ports::TRebuildRss> session(int comPort, std::function<std::uint8_t()> drawKey = {}) {
        ports::RebuildRssOptions o;
        o.session.store = &*store_;
        o.drawKey = std::move(drawKey);
        auto rs = std::make_unique<ports::TRebuildRss>(std::move(o));
        rs->SetComPort(comPort);
        return rs;
    }

    static std::string portKey(int n) { return std::string(protocol::kLineSettingsKey) + "\\PORT" + std::to_string(n); }
};

}  // namespace portstest
