#pragma once
// Facts about this computer and this process that the product configuration
// needs: the program's own folder, the host name, the local IPv4 address.

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The folder of the running executable, with a trailing '/'.
// Empty when /proc/self/exe cannot be read.
std::string executableFolder();

// The executable's file name without its extension ("teral-driver").
std::string executableName();

// The host name; empty on failure.
std::string hostName();

// The first non-loopback IPv4 address of the interfaces that are up, in
// dotted form; empty when there is none.
std::string localIpAddress();

// An environment variable; nothing when unset.
std::optional<std::string> environmentVariable(const std::string& name);

}  // namespace platform
