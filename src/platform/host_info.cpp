/*
 * Reads facts about the process and host from Linux sources: the /proc/self/exe link, gethostname
 * and the getifaddrs list. Each function returns an empty value on failure instead of reporting an
 * error.
 */
#include "platform/host_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

std::filesystem::path executablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Any failure to read the link yields an empty path, which the callers below pass on as an
    // empty string.
    return ec ? std::filesystem::path{} : p;
}

}  // namespace

std::string executableFolder() {
    const auto p = executablePath();
    if (p.empty()) return {};
    std::string folder = p.parent_path().string();
    // Guards the root case: the parent of "/tool" is "/", which already ends with '/'.
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder;
}

std::string executableName() {
    // stem() drops only the last extension: "/opt/a/tool.bin" gives "tool".
    return executablePath().stem().string();
}

std::string hostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the zero-filled buffer keeps the result terminated even if a
    // truncated name is not.
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

std::string localIpAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    // Frees the list on every return, including the early return from inside the loop.
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> guard(list, &::freeifaddrs);
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // Only AF_INET entries are considered; the first one that is up and not loopback, in
        // getifaddrs order, wins.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr) return text;
    }
    return {};
}

std::optional<std::string> environmentVariable(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace platform
