/*
 * Checks logins against the accounts stored in the INI file, keeps the list of logged-in API
 * clients, and answers the Login, Logout, GetUsers and SetUsers calls. CheckUser hashes the typed
 * password with the current key and compares it with [Users]. Login then adds a TzClient with a
 * fresh token, and later calls find that client through AcceptSecuredCall and CheckClient, which
 * also refresh its last-command tick. CleanUserList drops clients that Logout marked or that went
 * silent, and every addition or removal bumps revision_. SetUsers checks a whole new list, builds
 * an updated copy of the INI, refuses it if no one could change users afterwards, saves it, and
 * only then replaces ini_.
 */
#include "driver/core/user_access.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

#include "common/guid.h"
#include "driver/core/driver_ini.h"
#include "driver/core/password_hash.h"
#include "xmlrpc/rpc_members.h"
#include "driver/core/xml_doc.h"
#include "platform/ascii_text.h"
#include "platform/monotonic_clock.h"

namespace driver {
namespace {

// Section names of the INI file, and the one login that the default password can open.
constexpr const char* kUsers = "Users";
constexpr const char* kAccess = "Access";
constexpr const char* kTitle = "Title";
constexpr const char* kSecurity = "Security";
constexpr const char* kAdmin = "admin";

// Takes 1 to 8 hexadecimal digits of either case, so the value always fits 32 bits: "1000000"
// gives 0x1000000, while "", "12G" or nine digits give nothing. Callers use value_or(0), so an
// unreadable mask grants no right.
std::optional<std::uint32_t> parseHexMask(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (const char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return std::nullopt;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return v;
}

// Upper case, no leading zeros and at least one digit: the do-while turns 0 into "0", and 0x200
// into "200".
std::string hexMask(std::uint32_t v) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), kHex[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return out;
}

// A login as it may appear in a log line: no control character can start a
// line of its own.
std::string forLog(std::string_view text) {
    // At most 128 bytes of the login reach the log.
    std::string out(text.substr(0, 128));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// Refuses the characters that INI syntax gives a meaning to: a line break ends an entry, '='
// splits key from value, and brackets mark a section.
bool storable(std::string_view text) {
    return text.find_first_of("\r\n=[]") == std::string_view::npos;
}

// SetUsers refuses a login that starts or ends with one of these.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A stored value that passwordHash() can produce (40 upper-case hexadecimal
// digits). Anything else never equals a computed hash: its account cannot
// log in, whatever password is typed.
bool usableHash(std::string_view hash) {
    return hash.size() == 40 && std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

// Some account of `ini` can log in with the right to change the accounts,
// judged as CheckUser() judges a login: with accounts stored, the default
// administrator has no rights and does not count.
bool someoneMayChangeUsers(const platform::IniFile& ini, std::string_view defaultHash) {
    const auto logins = ini.keys(kUsers);
    // With no account stored, only the default administrator is left, and CheckUser grants it
    // kRightAll. The answer then depends only on whether the default hash could ever match.
    if (logins.empty()) return usableHash(defaultHash);
    return std::any_of(logins.begin(), logins.end(), [&](const std::string& login) {
        // A missing or unreadable mask counts as no right, as it does in CheckUser.
        const auto mask = parseHexMask(ini.readString(kAccess, login)).value_or(0);
        return (mask & kRightUsersWrite) != 0 && usableHash(ini.readString(kUsers, login));
    });
}

// What a new account list changes against the stored one, for the log:
// "добавлены: a, b; удалены: c; новый пароль: admin; новые права: d (200 -> 300)",
// or "без изменений". Names only: never a password or a hash.
std::string accountChanges(const platform::IniFile& before, const platform::IniFile& after) {
    std::vector<std::string> added, removed, password, rights;
    const auto had = before.keys(kUsers);
    const auto has = after.keys(kUsers);
    const auto in = [](const std::vector<std::string>& list, const std::string& login) {
        return std::find(list.begin(), list.end(), login) != list.end();
    };
    for (const std::string& login : has) {
        if (!in(had, login)) {
            // A new account shows its mask text as stored, "0" when absent.
            added.push_back(forLog(login) + " (" + after.readString(kAccess, login, "0") + ")");
            continue;
        }
        // Hashes are compared, so a password set again to the same value gives the same hash and
        // is not reported.
        if (before.readString(kUsers, login) != after.readString(kUsers, login)) password.push_back(forLog(login));
        const std::string was = before.readString(kAccess, login, "0");
        const std::string now = after.readString(kAccess, login, "0");
        // The parsed values are compared, so "0200" against "200" is no change, but the raw texts
        // are shown.
        if (parseHexMask(was) != parseHexMask(now)) rights.push_back(forLog(login) + " (" + was + " -> " + now + ")");
    }
    for (const std::string& login : had)
        if (!in(has, login)) removed.push_back(forLog(login));
    std::string out;
    // Non-empty groups are joined by "; " and names within a group by ", ". For example, added {a
    // (0), b (200)} alone gives "добавлены: a (0), b (200)".
    const auto part = [&out](const char* what, const std::vector<std::string>& names) {
        if (names.empty()) return;
        if (!out.empty()) out += "; ";
        out += what;
        for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : " ") + names[i];
    };
    part("добавлены:", added);
    part("удалены:", removed);
    part("новый пароль:", password);
    part("новые права:", rights);
    return out.empty() ? std::string("без изменений") : out;
}

}  // namespace

UserAccess::UserAccess(platform::IniFile& ini, DriverLog log, TickClock tick)
    : ini_(ini), log_(log), tick_(std::move(tick)) {
    // The default clock is the monotonic millisecond count cut to 32 bits, so it wraps like any
    // injected TickClock must.
    if (!tick_) tick_ = [] { return static_cast<std::uint32_t>(platform::monotonicMs()); };
}

std::uint32_t UserAccess::now() const { return tick_(); }

// A missing or empty entry falls back to the built-in key.
std::string UserAccess::passwordKey() const {
    std::string k = ini_.readString(kSecurity, "PasswordKey");
    return k.empty() ? std::string(kDefaultPasswordKey) : k;
}

std::string UserAccess::defaultAdminHash() const {
    std::string h = ini_.readString(kSecurity, "DefaultAdminHash");
    return h.empty() ? std::string(kDefaultAdminHash) : h;
}

// An empty section holds no account: it counts as missing, so that storing
// no users at all brings the default administrator back with every right.
bool UserAccess::hasUsers() const { return !ini_.keys(kUsers).empty(); }

// Compared exactly: a stored "Admin" leaves the default administrator in force.
bool UserAccess::defaultAdminInForce() const {
    const auto keys = ini_.keys(kUsers);
    return std::find(keys.begin(), keys.end(), kAdmin) == keys.end();
}

void UserAccess::logStartupNotice() const {
    if (defaultAdminInForce())
        log_.notice("Учётная запись admin открыта паролем по умолчанию: задайте ей свой пароль");
}

UserAccess::UserCheck UserAccess::CheckUser(const std::string& login,
                                            const std::string& password) const {
    const std::string hash = passwordHash(login, password, passwordKey());
    // With no accounts at all, only "admin" with the default password is accepted, with every
    // right.
    if (!hasUsers()) {
        if (login == kAdmin && hash == defaultAdminHash()) return {true, kRightAll};
        return {};
    }
    bool adminStored = false;
    // Keys are matched to the login exactly. A wrong password does not stop the loop, and
    // adminStored is still noted for the default-password check below.
    for (const std::string& key : ini_.keys(kUsers)) {
        if (key == kAdmin) adminStored = true;
        if (key != login) continue;
        if (ini_.readString(kUsers, key) == hash) {
            // A correct password with an unreadable mask is still accepted, with no rights.
            const auto mask = parseHexMask(ini_.readString(kAccess, key));
            return {true, mask.value_or(0)};
        }
    }
    // Other accounts exist but none is "admin": the default password is accepted with mask 0,
    // which fails every CheckClient that asks for a right.
    if (login == kAdmin && !adminStored && hash == defaultAdminHash()) return {true, 0};
    return {};
}

// Clients marked removed are skipped, so a logged-out token stops working before the removal pass
// erases it.
TzClient* UserAccess::FindUser(const std::string& token) {
    for (auto& c : clients_)
        if (!c->IsRemoved && c->fToken == token) return c.get();
    return nullptr;
}

// Matches only the same login with the same password hash; Login uses it to find an earlier
// session of that account.
TzClient* UserAccess::FindUser(const std::string& login, const std::string& passHash) {
    for (auto& c : clients_)
        if (!c->IsRemoved && c->fLogin == login && c->fPassHash == passHash) return c.get();
    return nullptr;
}

bool UserAccess::CheckClient(const std::string& token, std::uint32_t neededMask) {
    TzClient* c = FindUser(token);
    if (c == nullptr) return false;
    // One shared bit is enough. A client with 0x200 passes a check for 0x200|0x100000.
    if (neededMask != 0 && (c->fAccess & neededMask) == 0) return false;
    c->LastCmdTimeStamp = now();
    return true;
}

void UserAccess::CleanUserList() {
    const std::uint32_t t = now();
    bool changed = false;
    // Walks backwards, so erasing index i shifts only elements already visited.
    for (auto i = clients_.size(); i-- > 0;) {
        TzClient& c = *clients_[i];
        // Unsigned difference: correct across the tick count's wrap.
        const bool silent = static_cast<std::uint32_t>(t - c.LastCmdTimeStamp) >= kClientTimeoutMs;
        // Only clients not yet marked removed log a timeout; Logout already logged the others.
        if (!c.IsRemoved && silent)
            log_.error("Отсоединение по таймауту: " + forLog(c.fLogin) + "  (IP:" + c.fHost + ")");
        if (c.IsRemoved || silent) {
            clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
        }
    }
    if (changed) ++revision_;
}

xmlrpc::IRpcStruct UserAccess::AcceptSecuredCall(const std::vector<xmlrpc::TRpcResult>& params,
                                                 std::uint32_t neededMask, std::string& token,
                                                 xmlrpc::TRpcFunction& ret) {
    if (params.size() < 2 || !params[0].IsBase64() || !params[1].IsStruct()) {
        ret.SetError(1001, "Unknown request format or data type");
        return nullptr;
    }
    xmlrpc::IRpcStruct args = params[1].AsStruct();
    // Without a readable Base64 Token member, the form counts as wrong.
    const auto given = memberBase64(*args, "Token");
    if (!given) {
        ret.SetError(1001, "Unknown request format or data type");
        return nullptr;
    }
    // An unknown token and missing rights give the same fault, so the caller cannot tell them
    // apart.
    if (!CheckClient(*given, neededMask)) {
        ret.SetError(3000, "Unknown user or access denied");
        return nullptr;
    }
    // `token` is written only on success.
    token = *given;
    return args;
}

std::uint32_t UserAccess::silenceMs(const TzClient& client) const {
    // The unsigned difference stays right across the tick count's wrap.
    return static_cast<std::uint32_t>(now() - client.LastCmdTimeStamp);
}

std::string UserAccess::silenceText(std::uint32_t silentMs) {
    // Whole seconds are truncated: 5999 ms gives "5 сек".
    if (silentMs < 1000) return "< 1 сек";
    return std::to_string(silentMs / 1000) + " сек";
}

std::string UserAccess::connectText(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // If the local time cannot be computed, the text is empty.
    if (::localtime_r(&t, &local) == nullptr) return {};
    char buf[80];
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
    std::snprintf(buf, sizeof buf, "%04d.%02d.%02d - %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

void UserAccess::Login(const std::vector<xmlrpc::TRpcResult>& params, const std::string& peerIp,
                       xmlrpc::TRpcFunction& ret) {
    // A short parameter list and wrong parameter types answer different fault codes, 1 and 2.
    if (params.size() < 2) {
        ret.SetError(1, "Invalid parameters");
        return;
    }
    if (!params[0].IsBase64() || !params[1].IsStruct()) {
        ret.SetError(2, "Invalid parameters");
        return;
    }
    const xmlrpc::TRpcStruct& args = *params[1].AsStruct();
    // A missing Login or Password reads as empty and is judged by CheckUser like any other.
    const std::string login = memberBase64Text(args, "Login").value_or("");
    const std::string password = memberBase64Text(args, "Password").value_or("");
    const int port = memberInt(args, "Port").value_or(0);

    const UserCheck check = CheckUser(login, password);
    if (!check.accepted) {
        log_.error("Ошибка авторизации: " + forLog(login) + "  (IP:" + peerIp + ")");
        ret.SetError(3, "Bad Login/Password");
        return;
    }
    // The hash is computed again to find a live session of the same account and password.
    const std::string hash = passwordHash(login, password, passwordKey());
    if (TzClient* same = FindUser(login, hash)) {
        // The same account from another address is refused, and fault 4 carries the address that
        // holds it.
        if (same->fHost != peerIp) {
            log_.error("Конфликт аккаунтов: " + forLog(login) + "  (IP:" + same->fHost + " и IP:" +
                       peerIp + ")");
            ret.SetError(4, same->fHost);
            return;
        }
        // The same account again from the same address: the old session is
        // gone (a restarted client); let the removal pass drop it as timed out.
        same->LastCmdTimeStamp = now() - kClientTimeoutMs;
    }
    // Runs before the configurator check, so the backdated session and any silent clients no
    // longer block it.
    CleanUserList();
    // Only one client with kRightLineConfig may be logged in at a time; fault 5 carries the
    // holder's address.
    if ((check.access & kRightLineConfig) != 0) {
        for (const auto& c : clients_) {
            if (c->IsRemoved || (c->fAccess & kRightLineConfig) == 0) continue;
            log_.error("Конфликт конфигураторов: " + forLog(login) + "  (IP:" + c->fHost + " и IP:" +
                       peerIp + ")");
            ret.SetError(5, c->fHost);
            return;
        }
    }
    auto client = std::make_unique<TzClient>();
    client->fToken = common::newGuid();
    client->fHost = peerIp;
    client->fPort = port;
    client->fAccess = check.access;
    client->fLogin = login;
    client->fPassHash = hash;
    client->fTitle = ini_.readString(kTitle, login);
    client->ConnectTimeStamp = std::chrono::system_clock::now();
    client->LastCmdTimeStamp = now();
    // The answer carries the token and the rights as hexadecimal text, for example "200".
    auto answer = std::make_shared<xmlrpc::TRpcStruct>();
    answer->AddItemBase64Str("Token", client->fToken);
    answer->AddItemBase64Str("Access", hexMask(check.access));
    ret.AddItem(answer);
    clients_.push_back(std::move(client));
    // The client window sees the new client through revision().
    ++revision_;
    log_.success("Успешная авторизация: " + forLog(login) + "  (IP:" + peerIp + ")");
}

// Every live client with this token is marked and logged. The pass below erases them at once, and
// may also drop clients that timed out. An unknown token logs nothing.
void UserAccess::Logout(const std::string& token) {
    for (auto& c : clients_) {
        if (c->IsRemoved || c->fToken != token) continue;
        c->IsRemoved = true;
        log_.notice("Клиент отключился: " + forLog(c->fLogin) + "  (IP:" + c->fHost + ")");
    }
    CleanUserList();
}

// Only logins present in [Users] are listed, so an entry in [Access] or [Title] without a hash
// does not appear. Access defaults to "0" and Title to " ".
void UserAccess::GetUsers(const std::string& token, xmlrpc::TRpcFunction& ret) {
    auto answer = std::make_shared<xmlrpc::TRpcStruct>();
    answer->AddItemBase64Str("Token", token);
    auto users = std::make_shared<xmlrpc::TRpcArray>();
    for (const std::string& login : ini_.keys(kUsers)) {
        auto u = std::make_shared<xmlrpc::TRpcStruct>();
        addBase64Text(*u, "Login", login);
        addBase64Text(*u, "Access", ini_.readString(kAccess, login, "0"));
        addBase64Text(*u, "Title", ini_.readString(kTitle, login, " "));
        users->AddItem(u);
    }
    answer->AddItem("Users", users);
    ret.AddItem(answer);
}

void UserAccess::SetUsers(const xmlrpc::TRpcStruct& args, xmlrpc::TRpcFunction& ret, const std::string& token) {
    struct NewUser {
        std::string login;
        std::string access;
        std::string title;
        std::optional<std::string> pass;
    };
    const auto fail = [&ret] { ret.SetError(1, "SetUsers error"); };
    // A missing Users array is refused before any element is read.
    const xmlrpc::IRpcArray list = memberArray(args, "Users");
    if (!list) return fail();

    // Every element is checked before anything is written: a bad one must
    // not leave the accounts half replaced.
    std::vector<NewUser> users;
    for (int i = 0; i < list->Count(); ++i) {
        const auto& item = list->Items(i);
        if (!item.IsStruct()) return fail();
        const xmlrpc::TRpcStruct& e = *item.AsStruct();
        NewUser u;
        auto login = memberBase64Text(e, "Login");
        auto access = memberBase64Text(e, "Access");
        // Login and Access are required, and Title is optional and empty by default. Pass is
        // optional, but when present it must be readable.
        if (!login || !access) return fail();
        u.login = std::move(*login);
        u.access = std::move(*access);
        u.title = memberBase64Text(e, "Title").value_or("");
        if (e.KeyExists("Pass")) {
            u.pass = memberBase64Text(e, "Pass");
            if (!u.pass) return fail();
        }
        // A login must read back from the file exactly as given.
        if (u.login.empty() || !storable(u.login) || isBlank(u.login.front()) ||
            isBlank(u.login.back()) || u.login.front() == ';' || u.login.front() == '#')
            return fail();
        // Access must be 1 to 8 hexadecimal digits.
        if (!storable(u.title) || !parseHexMask(u.access)) return fail();
        // Duplicates are looked for without regard to case, because the INI file's keys ignore
        // case.
        for (const NewUser& other : users)
            if (platform::iequals(other.login, u.login)) return fail();
        users.push_back(std::move(u));
    }

    const std::string key = passwordKey();
    // Accounts that stay keep their place in the file; new ones follow.
    std::vector<std::pair<std::string, std::string>> accounts;  // login, hash
    const auto given = [&](const std::string& login) -> const NewUser* {
        for (const NewUser& u : users)
            if (u.login == login) return &u;
        return nullptr;
    };
    // Stored accounts left out of the list are dropped. Each kept account gets a new hash from its
    // Pass, or keeps its stored hash.
    for (const std::string& login : ini_.keys(kUsers)) {
        if (const NewUser* u = given(login))
            accounts.emplace_back(login, u->pass ? passwordHash(login, *u->pass, key)
                                                 : ini_.readString(kUsers, login));
    }
    for (const NewUser& u : users) {
        const bool stored = std::any_of(accounts.begin(), accounts.end(),
                                        [&](const auto& a) { return a.first == u.login; });
        // A new login given without Pass gets no [Users] entry. It cannot log in and GetUsers does
        // not list it, though its Access and Title are still written.
        if (!stored && u.pass) accounts.emplace_back(u.login, passwordHash(u.login, *u.pass, key));
    }

    // Changes go to a copy, so any refusal below leaves ini_ as it was.
    platform::IniFile updated = ini_;
    updated.eraseSection(kUsers);
    updated.eraseSection(kAccess);
    updated.eraseSection(kTitle);
    for (const auto& [login, hash] : accounts) updated.writeString(kUsers, login, hash);
    for (const NewUser& u : users) {
        // "admin" always gets every right, whatever mask was sent.
        updated.writeString(kAccess, u.login, u.login == kAdmin ? "FFFFFFFF" : u.access);
        updated.writeString(kTitle, u.login, u.title);
    }
    // A list that leaves no one able to come back here cannot be mended from
    // a configurator any more: refuse it while the caller still can fix it.
    if (!someoneMayChangeUsers(updated, defaultAdminHash())) {
        log_.error("Пользователи не изменены: не осталось бы ни одной учётной записи с паролем и "
                   "правом изменять пользователей (1000000)");
        return fail();
    }

    // The INI file's folder is created if needed. Either a creation error or a path that is not a
    // directory refuses the list.
    const std::filesystem::path folder = ini_.path().parent_path();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec || (!folder.empty() && !std::filesystem::is_directory(folder, ec))) {
        log_.error("Не удаётся создать путь: " + folder.string());
        return fail();
    }
    // When saving fails, the in-memory accounts stay unchanged.
    if (!saveDriverIni(updated, ec)) return fail();
    // The changes are computed before ini_ is replaced, since both the old and the new list are
    // needed.
    const std::string changes = accountChanges(ini_, updated);
    ini_ = std::move(updated);

    std::string who = "Учётные записи изменены";
    // An empty or unknown token logs the change without a name. On success nothing is added to
    // `ret`.
    if (const TzClient* c = token.empty() ? nullptr : FindUser(token))
        who += " пользователем " + forLog(c->fLogin) + "  (IP:" + c->fHost + ")";
    log_.notice(who + ": " + changes);
}

}  // namespace driver
