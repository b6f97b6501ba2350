/*
 * Derives an account's stored password hash: login and password are joined as Windows-1251 bytes,
 * hashed with MD5, and the digest is keyed with HMAC-SHA1 and spelled in hexadecimal.
 */
#include "driver/core/password_hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/cp1251.h"

namespace driver {

std::string passwordHash(std::string_view login, std::string_view password, std::string_view key) {
    // No separator is used, so login "ab" with password "c" hashes the same as login "a" with
    // password "bc".
    const std::string text = platform::cp1251::encode(login) + platform::cp1251::encode(password);
    unsigned char md5[EVP_MAX_MD_SIZE];
    unsigned int md5Length = 0;
    // Any OpenSSL failure returns an empty string instead of a hash.
    if (EVP_Digest(text.data(), text.size(), md5, &md5Length, EVP_md5(), nullptr) != 1) return {};
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), md5, md5Length, mac,
             &macLength) == nullptr)
        return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(macLength * 2);
    for (unsigned int i = 0; i < macLength; ++i) {
        // High nibble first: byte 0x3A becomes "3A".
        out += kHex[mac[i] >> 4];
        out += kHex[mac[i] & 0x0F];
    }
    return out;
}

}  // namespace driver
