#pragma once
// The product's default base folder, where the driver keeps Driver.ini, its
// lines and templates, and the configurator its list of drivers, templates
// and log. Both programs of one user find the same folder.

#include <filesystem>

namespace common {

// $XDG_DATA_HOME (when absolute), else ~/.local/share (/tmp without a home),
// + "/FieldGate/".
std::filesystem::path defaultBaseFolder();

}  // namespace common
