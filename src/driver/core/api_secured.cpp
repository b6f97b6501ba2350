#include "driver/core/api_secured.h"

#include "xmlrpc/rpc_members.h"
#include "driver/core/user_access.h"

namespace driver {

std::optional<SecuredCall> securedCallForm(const std::vector<xmlrpc::TRpcResult>& params) {
    if (params.size() < 2 || !params[0].IsBase64() || !params[1].IsStruct()) return std::nullopt;
    xmlrpc::IRpcStruct args = params[1].AsStruct();
    if (!args) return std::nullopt;
    // A token that is not Base64, or whose Base64 does not decode, makes the
    // call malformed rather than unauthorised: the client sent the wrong
    // kind, not the wrong key.
    std::optional<std::string> token = memberBase64Text(*args, "Token");
    if (!token) return std::nullopt;
    return SecuredCall{std::move(*token), std::move(args)};
}

std::optional<SecuredCall> acceptSecuredCall(UserAccess& users,
                                             const std::vector<xmlrpc::TRpcResult>& params,
                                             std::uint32_t mask, xmlrpc::TRpcFunction& ret) {
    std::optional<SecuredCall> call = securedCallForm(params);
    if (!call) {
        ret.SetError(kFaultBadForm, kFaultBadFormText);
        return std::nullopt;
    }
    if (call->token.empty() || !users.CheckClient(call->token, mask)) {
        ret.SetError(kFaultAccessDenied, kFaultAccessDeniedText);
        return std::nullopt;
    }
    return call;
}

}  // namespace driver
