#include "driver/core/password_hash.h"

#include <gtest/gtest.h>

namespace {

// The expected hashes were computed apart from this code, with Python:
//   import hashlib, hmac
//   hmac.new(key, hashlib.md5(login + password).digest(),
//            hashlib.sha1).hexdigest().upper()
// with key = b"FieldGate/TeralDriver/2026!" unless the row names another,
// and login/password as Windows-1251 bytes (.encode("cp1251")).
struct HashVector {
    const char* login;
    const char* password;
    const char* key;  // null: the built-in key
    const char* hash;
};

const HashVector kVectors[] = {
    {"admin", "admin", nullptr, "30DFA7FF58AFD2F5E3D8F6133FEF0F3DF9CC73CC"},
    {"operator", "secret", nullptr, "A548C395B1A610D3FE546F61A3025611A0000584"},
    {"admin", "", nullptr, "8AAD2E580C3002E3CA24E07EED20FC72FFF119A2"},
    {"Оператор", "пароль", nullptr, "598625717F3D347513F2947697AACF2C192994FE"},
    {"admin", "admin", "another-key", "2EF13C222C4B7788B812D0936152225B49E12A78"},
};

TEST(PasswordHash, MatchesIndependentlyComputedVectors) {
    for (const HashVector& v : kVectors) {
        const std::string got = v.key ? driver::passwordHash(v.login, v.password, v.key)
                                       : driver::passwordHash(v.login, v.password);
        EXPECT_EQ(got, v.hash) << v.login << " / key " << (v.key ? v.key : "built-in");
    }
}

TEST(PasswordHash, BuiltInConstantsAgree) {
    EXPECT_EQ(driver::kDefaultPasswordKey.size(), 27u);
    // The default administrator's hash is that of the default password.
    EXPECT_EQ(driver::passwordHash("admin", "admin"), driver::kDefaultAdminHash);
}

}  // namespace
