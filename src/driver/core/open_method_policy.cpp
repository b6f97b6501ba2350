#include "driver/core/open_method_policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "driver/core/api_secured.h"

namespace driver {
namespace {

std::string lowerTrimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct GivenToken {
    std::string text;
    bool wrongKind = false;  // a number, a struct...: it cannot name a client
};

// The token a caller put into its struct, as text: Base64 (as the secured
// methods carry it) or a plain string. Empty when there is none.
GivenToken tokenOf(const std::vector<xmlrpc::TRpcResult>& params) {
    for (const auto& p : params) {
        if (!p.IsStruct()) continue;
        const xmlrpc::IRpcStruct s = p.AsStruct();
        if (!s) continue;
        const int i = s->IndexOf("Token");
        if (i < 0) continue;
        const auto& item = s->Items(i);
        if (item.IsBase64()) return {item.AsBase64Str()};
        if (item.IsString()) return {item.AsString()};
        return {{}, true};
    }
    return {};
}

// A log line never carries control characters from the wire.
std::string printable(std::string_view text) {
    std::string out(text.substr(0, 64));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace

OpenMethods openMethodsFromText(std::string_view text) {
    const std::string t = lowerTrimmed(text);
    if (t == "loopback") return OpenMethods::Loopback;
    if (t == "any") return OpenMethods::Any;
    return OpenMethods::LoggedIn;
}

bool isLoopbackAddress(std::string_view ip) {
    const std::string s(ip);
    in_addr v4{};
    if (::inet_pton(AF_INET, s.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, s.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool isGuardedOpenMethod(std::string_view method) {
    static constexpr std::array<std::string_view, 5> kGuarded = {
        "rscommand", "freecmd", "getcomports", "getlinesetup", "linesetup"};
    const std::string m = lowerTrimmed(method);
    return std::find(kGuarded.begin(), kGuarded.end(), m) != kGuarded.end();
}

OpenMethodPolicy::OpenMethodPolicy(OpenMethods mode, AddressCheck hasClientAt,
                                   TokenCheck knownToken)
    : mode_(mode), hasClientAt_(std::move(hasClientAt)), knownToken_(std::move(knownToken)) {}

std::optional<std::string> OpenMethodPolicy::refusal(
    std::string_view method, const std::vector<xmlrpc::TRpcResult>& params,
    const std::string& peerIp) const {
    if (!isGuardedOpenMethod(method)) return std::nullopt;
    const GivenToken token = tokenOf(params);
    if (token.wrongKind) return "token of a wrong kind";
    if (!token.text.empty() && !(knownToken_ && knownToken_(token.text))) return "unknown token";
    switch (mode_) {
        case OpenMethods::Any:
            return std::nullopt;
        case OpenMethods::Loopback:
            if (isLoopbackAddress(peerIp)) return std::nullopt;
            return "not from loopback";
        case OpenMethods::LoggedIn:
            if (isLoopbackAddress(peerIp)) return std::nullopt;
            if (hasClientAt_ && hasClientAt_(peerIp)) return std::nullopt;
            return "no logged-in client at this address";
    }
    return "refused";
}

bool OpenMethodPolicy::admit(std::string_view method,
                             const std::vector<xmlrpc::TRpcResult>& params,
                             const std::string& peerIp, xmlrpc::TRpcFunction& ret,
                             const DriverLog& log) const {
    const auto why = refusal(method, params, peerIp);
    if (!why) return true;
    log.error("Отказано в доступе: " + printable(method) + "  (IP:" + printable(peerIp) + ", " +
              *why + ")");
    ret.SetError(kFaultAccessDenied, kFaultAccessDeniedText);
    return false;
}

}  // namespace driver
