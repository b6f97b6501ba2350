#pragma once
// User accounts, logins and the list of logged-in clients.
//
// Accounts live in Driver.ini: [Users] login=password hash, [Access]
// login=rights mask (hexadecimal), [Title] login=display title. Logins are
// compared exactly, although the INI file's keys are not: "Admin" is not
// "admin", and two accounts whose logins differ only in case are refused.
//
// Until an "admin" account is stored, "admin" logs in with the default
// password (with every right while there are no accounts at all). The
// hashing key and the default administrator's hash are [Security]
// `PasswordKey` and `DefaultAdminHash`, the built-in values by default.
//
// A client keeps the hash of its password, never the password; no password
// or hash is ever logged. Everything runs on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/driver_log.h"
#include "platform/ini_file.h"
#include "xmlrpc/rpc_values.h"

namespace driver {

// Rights mask bits.
inline constexpr std::uint32_t kRightLinesRead = 0x200;
inline constexpr std::uint32_t kRightOpcRead = 0x10000;
inline constexpr std::uint32_t kRightOpcWrite = 0x20000;
inline constexpr std::uint32_t kRightUsersRead = 0x100000;
inline constexpr std::uint32_t kRightLineConfig = 0x200000;
inline constexpr std::uint32_t kRightUsersWrite = 0x1000000;
inline constexpr std::uint32_t kRightReload = 0x2000000;
inline constexpr std::uint32_t kRightAll = 0xFFFFFFFF;

// A client silent this long is dropped by the next removal pass.
inline constexpr std::uint32_t kClientTimeoutMs = 20000;
// How often the application runs the removal pass.
inline constexpr int kCleanUserIntervalMs = 5000;

// A logged-in API client: its token, address and port, rights, login,
// password hash and title, when it logged in and when it last called.
// UserAccess owns the list and alone changes it, on the main thread: a
// logout marks the client removed, and the removal pass drops it then, or
// once it has been silent for kClientTimeoutMs. The open-method policy
// reads the list for the addresses that have a client.
struct TzClient {
    std::string fToken;
    std::string fHost;
    int fPort = 0;
    std::uint32_t fAccess = 0;
    std::string fLogin;
    std::string fPassHash;  // the hash of the password given, not the password
    std::string fTitle;
    std::chrono::system_clock::time_point ConnectTimeStamp;
    std::uint32_t LastCmdTimeStamp = 0;  // tick count, ms
    bool IsRemoved = false;
};

class UserAccess {
public:
    // Milliseconds of a tick count that wraps at 2^32.
    using TickClock = std::function<std::uint32_t()>;

    struct UserCheck {
        bool accepted = false;
        std::uint32_t access = 0;
    };

    UserAccess(platform::IniFile& ini, DriverLog log = DriverLog(), TickClock tick = {});

    std::string passwordKey() const;
    std::string defaultAdminHash() const;
    // No "admin" account is stored: the default password opens it.
    bool defaultAdminInForce() const;
    // Logs a notice while the default administrator is in force (at start).
    void logStartupNotice() const;

    // Login and password as UTF-8.
    UserCheck CheckUser(const std::string& login, const std::string& password) const;
    // The token belongs to a logged-in client whose rights share a bit with
    // `neededMask` (0: any client). On success its last-command time is now.
    bool CheckClient(const std::string& token, std::uint32_t neededMask);
    TzClient* FindUser(const std::string& token);
    TzClient* FindUser(const std::string& login, const std::string& passHash);

    // Drops clients marked removed and those silent for kClientTimeoutMs.
    void CleanUserList();

    // The form every secured method shares: parameter 1 Base64 (the call's
    // identifier), parameter 2 a struct with a Base64 `Token`. Returns that
    // struct (and the token in `token`) when the token belongs to a client
    // with a right of `neededMask` (0: any client), refreshing its time-out.
    // Otherwise null, with `ret` set to fault 1001 "Unknown request format
    // or data type" (wrong form) or 3000 "Unknown user or access denied".
    xmlrpc::IRpcStruct AcceptSecuredCall(const std::vector<xmlrpc::TRpcResult>& params,
                                         std::uint32_t neededMask, std::string& token,
                                         xmlrpc::TRpcFunction& ret);

    // Texts of the client window: the silence as "< 1 сек" or whole seconds
    // + " сек", whether the client counts as active (a call in the last 6 s),
    // and the connect time as "yyyy.mm.dd - hh:nn:ss" (local time).
    std::uint32_t silenceMs(const TzClient& client) const;
    static std::string silenceText(std::uint32_t silentMs);
    static bool isActive(std::uint32_t silentMs) noexcept { return silentMs < 6000; }
    static std::string connectText(std::chrono::system_clock::time_point when);

    const std::vector<std::unique_ptr<TzClient>>& clients() const noexcept { return clients_; }
    // Grows whenever the client list changes (the client window refreshes).
    std::uint64_t revision() const noexcept { return revision_; }

    // "Login": parameters as received, the peer's address.
    void Login(const std::vector<xmlrpc::TRpcResult>& params, const std::string& peerIp,
               xmlrpc::TRpcFunction& ret);
    // "Logout" of an accepted token: an empty answer.
    void Logout(const std::string& token);
    // "GetUsers": {Token, Users}.
    void GetUsers(const std::string& token, xmlrpc::TRpcFunction& ret);
    // "SetUsers": member `Users`. Checked whole first; a bad element changes
    // nothing and answers fault 1 "SetUsers error". So does a list after
    // which no account could log in with kRightUsersWrite (a stored password
    // hash and that bit in its mask; the default administrator only while no
    // account is stored), with an error line saying why. A stored list is
    // logged: who (the client of `token`) added, removed, gave a new
    // password or new rights to which accounts; never a password or hash.
    void SetUsers(const xmlrpc::TRpcStruct& args, xmlrpc::TRpcFunction& ret, const std::string& token = {});

private:
    bool hasUsers() const;
    std::uint32_t now() const;

    platform::IniFile& ini_;
    DriverLog log_;
    TickClock tick_;
    std::vector<std::unique_ptr<TzClient>> clients_;  // in login order
    std::uint64_t revision_ = 0;
};

}  // namespace driver
