#pragma once
// Password hashes of the user accounts: MD5 of the login followed directly
// by the password (both as Windows-1251 bytes), then HMAC-SHA1 of those 16
// bytes with the hashing key, as 40 upper-case hexadecimal digits.
//
// Stored hashes depend on the key, so it never changes by itself: it is the
// built-in constant unless Driver.ini [Security] names another.

#include <string>
#include <string_view>

namespace driver {

// The built-in hashing key (27 characters).
inline constexpr std::string_view kDefaultPasswordKey = "FieldGate/TeralDriver/2026!";
// The hash of "admin" with the built-in default password "admin" under the
// built-in key; the default administrator logs in with it until an "admin"
// account is stored.
inline constexpr std::string_view kDefaultAdminHash = "30DFA7FF58AFD2F5E3D8F6133FEF0F3DF9CC73CC";

// Login and password are UTF-8 and hashed as Windows-1251 bytes.
std::string passwordHash(std::string_view login, std::string_view password,
                         std::string_view key = kDefaultPasswordKey);

}  // namespace driver
