#pragma once
// Appending log text to a file so that no entry is ever torn.
//
// Every append in the process goes through one mutex and is a single
// write() on an O_APPEND descriptor: entries from several threads never
// interleave, and entries from other processes land whole after each other.

#include <filesystem>
#include <string_view>

namespace platform {

// Appends `text` to `path`, creating the file (0644) when missing.
// Returns false on any failure; never throws.
bool appendToFile(const std::filesystem::path& path, std::string_view text) noexcept;

}  // namespace platform
