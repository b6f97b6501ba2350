#pragma once
// Who may call the methods that act on lines and ports without a token
// ("RSCommand", "FreeCmd", "GetComPorts", "GetLineSetup", "LineSetup").
//
// Driver.ini [Security] `OpenMethods`:
//   loggedin (default)  from loopback, or from an address that has a
//                       logged-in client
//   loopback            from loopback only
//   any                 from every address
// Whatever the mode, a non-empty `Token` member in the call's struct must
// name a logged-in client. A refusal is fault 3000 plus a log line.
// "Login", "PingDriver" and the methods that do nothing are not guarded.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/driver_log.h"
#include "xmlrpc/rpc_values.h"

namespace driver {

enum class OpenMethods { LoggedIn, Loopback, Any };

// The setting's text (case ignored, blanks trimmed); anything unknown is the
// default, the safe choice.
OpenMethods openMethodsFromText(std::string_view text);

// 127.0.0.0/8, ::1 and IPv4-mapped loopback (::ffff:127.x.y.z).
bool isLoopbackAddress(std::string_view ip);

// One of the five line and port methods (name compared without case, as
// the server's method table does).
bool isGuardedOpenMethod(std::string_view method);

class OpenMethodPolicy {
public:
    using AddressCheck = std::function<bool(const std::string& ip)>;
    using TokenCheck = std::function<bool(const std::string& token)>;

    // `hasClientAt`: an address has a logged-in client; `knownToken`: a token
    // names a logged-in client.
    OpenMethodPolicy(OpenMethods mode, AddressCheck hasClientAt, TokenCheck knownToken);

    OpenMethods mode() const noexcept { return mode_; }
    void setMode(OpenMethods mode) noexcept { mode_ = mode; }

    // Nothing when the call may go on; otherwise why not (for the log).
    std::optional<std::string> refusal(std::string_view method,
                                       const std::vector<xmlrpc::TRpcResult>& params,
                                       const std::string& peerIp) const;

    // The guard a handler runs first: a refusal sets fault 3000, logs an
    // error line and returns false.
    bool admit(std::string_view method, const std::vector<xmlrpc::TRpcResult>& params,
               const std::string& peerIp, xmlrpc::TRpcFunction& ret, const DriverLog& log) const;

private:
    OpenMethods mode_;
    AddressCheck hasClientAt_;
    TokenCheck knownToken_;
};

}  // namespace driver
