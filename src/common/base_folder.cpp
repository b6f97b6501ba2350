/*
 * Resolves the per-user base folder from the environment alone, without checking that it exists or
 * creating it.
 */
#include "common/base_folder.h"

#include <cstdlib>

namespace common {

std::filesystem::path defaultBaseFolder() {
    std::filesystem::path data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        data = std::filesystem::path(home != nullptr && home[0] != '\0' ? home : "/tmp") /
               ".local" / "share";
    }
    // The empty last part leaves a trailing separator on the result.
    return data / "FieldGate" / "";
}

}  // namespace common
