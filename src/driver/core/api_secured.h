#pragma once
// The secured-call form of the driver's API.
//
// A secured call has at least two parameters: a Base64 value first (the
// caller's call identifier; its content is not used) and a struct second,
// which carries `Token` (Base64 text: the token received at login) and the
// method's own members. A call in another form is fault 1001; a token that
// names no logged-in client, or a client without any bit of the method's
// rights mask (mask 0: any logged-in client), is fault 3000. An accepted
// call renews the client's last-command time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xmlrpc/rpc_values.h"

namespace driver {

class UserAccess;

inline constexpr std::int32_t kFaultBadForm = 1001;
inline constexpr const char* kFaultBadFormText = "Unknown request format or data type";
inline constexpr std::int32_t kFaultAccessDenied = 3000;
inline constexpr const char* kFaultAccessDeniedText = "Unknown user or access denied";

struct SecuredCall {
    std::string token;
    xmlrpc::IRpcStruct args;  // parameter 2, never null
};

// The token and member struct of a well-formed call; nothing when the form
// is wrong (only the Base64 and struct kinds are looked at, not the token).
std::optional<SecuredCall> securedCallForm(const std::vector<xmlrpc::TRpcResult>& params);

// The form, then the client and its rights. On refusal `ret` holds fault
// 1001 or 3000 and nothing is returned.
std::optional<SecuredCall> acceptSecuredCall(UserAccess& users,
                                             const std::vector<xmlrpc::TRpcResult>& params,
                                             std::uint32_t mask, xmlrpc::TRpcFunction& ret);

}  // namespace driver
