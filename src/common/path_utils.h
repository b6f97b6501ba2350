#pragma once
// Path helpers for folder values read from configuration files.
//
// Configured values may be written Windows-style with "\" or with "/"; both
// separate parts. Every result here uses "/". A value that begins with "/"
// is absolute.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// "\" -> "/".
std::string toSlashes(std::string_view path);

// Joins a relative path onto a base folder, resolving "." and "..".
//  - an empty relative gives the base;
//  - an absolute relative (beginning with "/") is returned as it is;
//  - otherwise the parts of the relative are added to the parts of the base
//    ("." skipped, ".." drops the last part); the result keeps a trailing
//    "/" only when the relative had one, and a leading "/" when the base
//    had one.
// combine("/p/", "../Data/") == "/Data/", combine("/p/", "Logs") == "/p/Logs".
std::string combine(std::string_view base, std::string_view relative);

// Ensures one trailing "/" (an empty path stays empty).
std::string withTrailingSlash(std::string_view path);

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// Expands %VAR% and ${VAR} from the environment. Fails (nothing returned)
// when a variable is unset, a reference is unterminated, or the result
// would exceed `limit` characters; callers then use the value unexpanded.
std::optional<std::string> expandEnvironment(std::string_view value, const EnvironmentLookup& lookup,
                                             std::size_t limit = 512);

}  // namespace common
