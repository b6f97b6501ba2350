#pragma once
// GUIDs as the driver's files and clients spell them: braced, upper-case,
// 8-4-4-4-12 hexadecimal digits ("{0F8FAD5B-D9CB-469F-A165-70867728950E}").

#include <string>
#include <string_view>

namespace common {

// A new random (version 4) GUID from the system's cryptographic generator:
// tokens are made with it, so they must not be guessable.
std::string newGuid();

// True for the braced form above; hexadecimal digits of either case.
bool isGuid(std::string_view text) noexcept;

}  // namespace common
