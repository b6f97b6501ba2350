/*
 * Decides whether a call to one of the guarded line and port methods may go on. refusal first
 * checks any Token the caller's struct carries, then applies the configured mode to the peer's
 * address. admit wraps refusal by logging the reason and setting the access fault. Which clients
 * are logged in is asked through the two callbacks given at construction, so the policy holds only
 * the mode and those callbacks.
 */
#include "driver/core/open_method_policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "driver/core/api_secured.h"
#include "platform/ascii_text.h"
#include "platform/ipv4_address.h"

namespace driver {
namespace {

struct GivenToken {
    std::string text;
    bool wrongKind = false;  // a number, a struct...: it cannot name a client
};

// The token a caller put into its struct, as text: Base64 (as the secured
// methods carry it) or a plain string. Empty when there is none.
GivenToken tokenOf(const std::vector<xmlrpc::TRpcResult>& params) {
    // The first struct that has a Token member decides; non-struct params and structs without one
    // are skipped.
    for (const auto& p : params) {
        if (!p.IsStruct()) continue;
        const xmlrpc::IRpcStruct s = p.AsStruct();
        if (!s) continue;
        const int i = s->IndexOf("Token");
        if (i < 0) continue;
        const auto& item = s->Items(i);
        if (item.IsBase64()) return {item.AsBase64Str()};
        if (item.IsString()) return {item.AsString()};
        // A Token of any other kind is refused outright instead of being read as absent.
        return {{}, true};
    }
    return {};
}

// A log line never carries control characters from the wire.
std::string printable(std::string_view text) {
    // Cut to 64 bytes so that one log line stays short whatever the caller sent.
    std::string out(text.substr(0, 64));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace

OpenMethods openMethodsFromText(std::string_view text) {
    const std::string_view t = platform::trim(text, platform::kSpaceTab);
    if (platform::iequals(t, "loopback")) return OpenMethods::Loopback;
    if (platform::iequals(t, "any")) return OpenMethods::Any;
    // Anything unrecognised, an empty setting included, falls to LoggedIn.
    return OpenMethods::LoggedIn;
}

bool isLoopbackAddress(std::string_view ip) {
    if (const auto v4 = platform::parseIpv4(ip)) return (ntohl(v4->s_addr) >> 24) == 127;
    const std::string s(ip);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, s.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // In ::ffff:a.b.c.d the IPv4 address fills bytes 12..15, so byte 12 is its first octet.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool isGuardedOpenMethod(std::string_view method) {
    static constexpr std::array<std::string_view, 5> kGuarded = {
        "rscommand", "freecmd", "getcomports", "getlinesetup", "linesetup"};
    const std::string_view m = platform::trim(method, platform::kSpaceTab);
    return std::any_of(kGuarded.begin(), kGuarded.end(),
                       [&](std::string_view guarded) { return platform::iequals(m, guarded); });
}

OpenMethodPolicy::OpenMethodPolicy(OpenMethods mode, AddressCheck hasClientAt,
                                   TokenCheck knownToken)
    : mode_(mode), hasClientAt_(std::move(hasClientAt)), knownToken_(std::move(knownToken)) {}

std::optional<std::string> OpenMethodPolicy::refusal(
    std::string_view method, const std::vector<xmlrpc::TRpcResult>& params,
    const std::string& peerIp) const {
    // Unguarded methods pass without the token or the address being looked at.
    if (!isGuardedOpenMethod(method)) return std::nullopt;
    const GivenToken token = tokenOf(params);
    if (token.wrongKind) return "token of a wrong kind";
    // The token is checked before the mode, so even Any refuses an unknown token. Without a
    // knownToken_ callback, every non-empty token is unknown. An empty Token string counts as
    // none.
    if (!token.text.empty() && !(knownToken_ && knownToken_(token.text))) return "unknown token";
    switch (mode_) {
        case OpenMethods::Any:
            return std::nullopt;
        case OpenMethods::Loopback:
            if (isLoopbackAddress(peerIp)) return std::nullopt;
            return "not from loopback";
        case OpenMethods::LoggedIn:
            // In LoggedIn mode loopback passes without a client; any other address needs
            // hasClientAt_ set and answering true.
            if (isLoopbackAddress(peerIp)) return std::nullopt;
            if (hasClientAt_ && hasClientAt_(peerIp)) return std::nullopt;
            return "no logged-in client at this address";
    }
    // Reached only for a mode value outside the enum.
    return "refused";
}

bool OpenMethodPolicy::admit(std::string_view method,
                             const std::vector<xmlrpc::TRpcResult>& params,
                             const std::string& peerIp, xmlrpc::TRpcFunction& ret,
                             const DriverLog& log) const {
    const auto why = refusal(method, params, peerIp);
    if (!why) return true;
    // Method and address pass through printable; the reason is one of the fixed texts above.
    log.error("Отказано в доступе: " + printable(method) + "  (IP:" + printable(peerIp) + ", " +
              *why + ")");
    ret.SetError(kFaultAccessDenied, kFaultAccessDeniedText);
    return false;
}

}  // namespace driver
