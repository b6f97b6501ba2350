/*
 * Tests UserAccess: logins checked against password hashes in Driver.ini, tokens handed to
 * clients, rights masks on secured calls, silent clients dropped, and SetUsers replacing the
 * stored accounts without locking everyone out. The fixture creates UserAccess on first use, with
 * a temporary ini, a captured log and a clock that reads the tick field. Tests can therefore write
 * the ini before that and move time by hand. login, setUsers and listed wrap the XML-RPC shapes
 * the calls take, with text fields in Base64, and faults are checked by code and message.
 */
#include "driver/core/user_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <optional>
#include <utility>

#include "driver/core/password_hash.h"
#include "driver_test_util.h"

namespace {

using drivertest::addText64;
using drivertest::answerStruct;
using drivertest::text64;

struct UserSpec {
    std::string login;
    std::string access;
    std::optional<std::string> pass;
    std::optional<std::string> title;
};

class UserAccessTest : public ::testing::Test {
protected:
    // The ini lives in the fixture's own temporary directory, so each test starts with nothing
    // stored.
    UserAccessTest() : ini(dir.path() / "Driver.ini") {}

    driver::UserAccess& users() {
        // The clock lambda reads tick through this on each call, so later changes to tick move
        // UserAccess's time.
        if (!access)
            access = std::make_unique<driver::UserAccess>(ini, driver::DriverLog(&log.screen),
                                                          [this] { return tick; });
        return *access;
    }

    xmlrpc::TRpcFunction login(const std::string& name, const std::string& password,
                               const std::string& ip = "10.0.0.1", int port = 8081) {
        // The parameters are a Base64 call identifier and a struct with Base64 Login and Password
        // and an integer Port. The answer or fault lands in ret.
        std::vector<xmlrpc::TRpcResult> params(2);
        params[0].SetAsBase64Str("call-1");
        auto s = drivertest::makeStruct();
        addText64(*s, "Login", name);
        addText64(*s, "Password", password);
        s->AddItem("Port", std::int32_t{port});
        params[1].SetAsStruct(s);
        xmlrpc::TRpcFunction ret;
        users().Login(params, ip, ret);
        return ret;
    }

    // The token of a successful login.
    std::string loginOk(const std::string& name, const std::string& password,
                        const std::string& ip = "10.0.0.1") {
        auto ret = login(name, password, ip);
        // On a fault the test is marked failed but carries on with an empty token.
        if (ret.ErrorCode() != 0) {
            ADD_FAILURE() << name << ": fault " << ret.ErrorCode() << " " << ret.ErrorMsg();
            return {};
        }
        return text64(*ret.Items(0).AsStruct(), "Token");
    }

    xmlrpc::TRpcFunction setUsers(const std::vector<UserSpec>& list) {
        auto arr = drivertest::makeArray();
        for (const UserSpec& u : list) {
            auto s = drivertest::makeStruct();
            addText64(*s, "Login", u.login);
            addText64(*s, "Access", u.access);
            // Pass and Title are sent only when given. A user without Pass keeps a stored hash, as
            // the SetUsers tests show.
            if (u.pass) addText64(*s, "Pass", *u.pass);
            if (u.title) addText64(*s, "Title", *u.title);
            arr->AddItem(s);
        }
        return setUsersRaw(arr);
    }

    xmlrpc::TRpcFunction setUsersRaw(xmlrpc::IRpcArray arr) {
        xmlrpc::TRpcStruct args;
        args.AddItem("Users", arr);
        xmlrpc::TRpcFunction ret;
        users().SetUsers(args, ret);
        return ret;
    }

    // login -> (Access, Title) as GetUsers lists them, in order.
    std::vector<std::tuple<std::string, std::string, std::string>> listed() {
        xmlrpc::TRpcFunction ret;
        users().GetUsers("{T}", ret);
        std::vector<std::tuple<std::string, std::string, std::string>> out;
        auto arr = answerStruct(ret).Keys("Users").AsArray();
        for (int i = 0; i < arr->Count(); ++i) {
            const auto& u = *arr->Items(i).AsStruct();
            out.emplace_back(text64(u, "Login"), text64(u, "Access"), text64(u, "Title"));
        }
        return out;
    }

    // Declared before ini, so the directory exists when the constructor builds ini's path from it.
    testutil::TempDir dir;
    platform::IniFile ini;
    drivertest::CapturedLog log;
    std::uint32_t tick = 1000;
    std::unique_ptr<driver::UserAccess> access;
};

// With nothing stored, admin/admin logs in with access FFFFFFFF. The token is 38 characters, the
// length of a braced GUID such as the one used in the unknown-token checks. The client records the
// caller's address and Port.
TEST_F(UserAccessTest, DefaultAdministratorHasFullRightsAndIsAnnounced) {
    users().logStartupNotice();
    EXPECT_EQ(log.colourOf("admin"), driver::kColorNotice);
    auto ret = login("admin", "admin");
    const auto& a = answerStruct(ret);
    EXPECT_EQ(text64(a, "Access"), "FFFFFFFF");
    EXPECT_EQ(text64(a, "Token").size(), 38u);
    ASSERT_EQ(users().clients().size(), 1u);
    const driver::TzClient& c = *users().clients()[0];
    EXPECT_EQ(c.fHost, "10.0.0.1");
    EXPECT_EQ(c.fPort, 8081);
    // The client keeps the hash, never the password.
    EXPECT_EQ(c.fPassHash, driver::passwordHash("admin", "admin"));
    EXPECT_TRUE(log.contains("Успешная авторизация: admin  (IP:10.0.0.1)"));
}

// Logins compare case-sensitively. Every case gets fault 3 with the same message and adds no
// client, and the wrong password does not reach the log.
TEST_F(UserAccessTest, EveryOtherLoginIsFault3) {
    const std::pair<const char*, const char*> cases[] = {
        {"admin", "wrong"}, {"Admin", "admin"}, {"ADMIN", "admin"}, {"root", "admin"}, {"", ""},
    };
    for (const auto& [name, password] : cases) {
        auto ret = login(name, password);
        EXPECT_EQ(ret.ErrorCode(), 3) << name;
        EXPECT_EQ(ret.ErrorMsg(), "Bad Login/Password");
    }
    EXPECT_TRUE(users().clients().empty());
    EXPECT_TRUE(log.contains("Ошибка авторизации: root  (IP:10.0.0.1)"));
    EXPECT_FALSE(log.contains("wrong"));
}

// Fewer than two parameters gives fault 1. A first parameter not in Base64, or a second that is
// not a struct, gives fault 2.
TEST_F(UserAccessTest, LoginParameterFaults) {
    xmlrpc::TRpcFunction ret;
    std::vector<xmlrpc::TRpcResult> one(1);
    one[0].SetAsBase64Str("x");
    users().Login(one, "1.1.1.1", ret);
    EXPECT_EQ(ret.ErrorCode(), 1);

    std::vector<xmlrpc::TRpcResult> notBase64(2);
    notBase64[0].SetAsString("x");
    notBase64[1].SetAsStruct(drivertest::makeStruct());
    xmlrpc::TRpcFunction ret2;
    users().Login(notBase64, "1.1.1.1", ret2);
    EXPECT_EQ(ret2.ErrorCode(), 2);
    EXPECT_EQ(ret2.ErrorMsg(), "Invalid parameters");

    std::vector<xmlrpc::TRpcResult> notStruct(2);
    notStruct[0].SetAsBase64Str("x");
    notStruct[1].SetAsInteger(5);
    xmlrpc::TRpcFunction ret3;
    users().Login(notStruct, "1.1.1.1", ret3);
    EXPECT_EQ(ret3.ErrorCode(), 2);
}

TEST_F(UserAccessTest, AfterStoringAdminOnlyTheNewPasswordWorks) {
    // Access "200" is asked for, yet both the login answer and the ini show FFFFFFFF, and the
    // default password stops working once admin has its own.
    ASSERT_EQ(setUsers({{"admin", "200", "n3w-Pass", "Администратор"}}).ErrorCode(), 0);
    EXPECT_FALSE(users().defaultAdminInForce());
    EXPECT_EQ(login("admin", "admin").ErrorCode(), 3);
    auto ret = login("admin", "n3w-Pass");
    // "admin" always has every right, whatever was asked for.
    EXPECT_EQ(text64(answerStruct(ret), "Access"), "FFFFFFFF");
    EXPECT_EQ(ini.readString("Access", "admin"), "FFFFFFFF");
}

TEST_F(UserAccessTest, StoredLoginsCompareExactly) {
    ASSERT_EQ(setUsers({{"Bob", "1000200", "pw", std::nullopt}}).ErrorCode(), 0);
    EXPECT_EQ(login("bob", "pw").ErrorCode(), 3);
    EXPECT_EQ(login("BOB", "pw").ErrorCode(), 3);
    auto ret = login("Bob", "pw");
    EXPECT_EQ(text64(answerStruct(ret), "Access"), "1000200");
    // With accounts stored but no "admin" among them the default password
    // still opens "admin", without rights.
    auto admin = login("admin", "admin", "10.0.0.9");
    EXPECT_EQ(text64(answerStruct(admin), "Access"), "0");
}

TEST_F(UserAccessTest, SameAccountFromAnotherAddressIsFault4) {
    loginOk("admin", "admin", "10.0.0.1");
    // The second address is refused with fault 4, whose message is the first client's address, and
    // the first client stays.
    auto ret = login("admin", "admin", "10.0.0.2");
    EXPECT_EQ(ret.ErrorCode(), 4);
    EXPECT_EQ(ret.ErrorMsg(), "10.0.0.1");
    EXPECT_TRUE(log.contains("Конфликт аккаунтов: admin  (IP:10.0.0.1 и IP:10.0.0.2)"));
    EXPECT_EQ(users().clients().size(), 1u);
}

TEST_F(UserAccessTest, SameAccountFromTheSameAddressReplacesTheOldClient) {
    // A login from the same address issues a new token and voids the old one. It logs the same
    // line a time-out removal gives, and one client remains.
    const std::string first = loginOk("admin", "admin");
    const std::string second = loginOk("admin", "admin");
    EXPECT_NE(first, second);
    EXPECT_FALSE(users().CheckClient(first, 0));
    EXPECT_TRUE(users().CheckClient(second, 0));
    EXPECT_EQ(users().clients().size(), 1u);
    EXPECT_TRUE(log.contains("Отсоединение по таймауту: admin  (IP:10.0.0.1)"));
}

TEST_F(UserAccessTest, SecondConfiguratorIsFault5WhateverItsAccount) {
    // conf1 (1200000) and conf2 (200200) share the 0x200000 bit, which viewer's 200 lacks. The
    // second of them gets fault 5 naming the first one's address, while viewer logs in from that
    // same address.
    ASSERT_EQ(setUsers({{"conf1", "1200000", "a", std::nullopt},
                        {"conf2", "200200", "b", std::nullopt},
                        {"viewer", "200", "c", std::nullopt}})
                  .ErrorCode(),
              0);
    loginOk("conf1", "a", "192.168.1.10");
    auto ret = login("conf2", "b", "192.168.1.20");
    EXPECT_EQ(ret.ErrorCode(), 5);
    EXPECT_EQ(ret.ErrorMsg(), "192.168.1.10");
    EXPECT_TRUE(log.contains("Конфликт конфигураторов: conf2  (IP:192.168.1.10 и IP:192.168.1.20)"));
    // A client without the configuration right is not in the way.
    loginOk("viewer", "c", "192.168.1.20");
}

TEST_F(UserAccessTest, RightsMaskDecidesSecuredCalls) {
    ASSERT_EQ(setUsers({{"admin", "0", "root-pw", std::nullopt}, {"viewer", "200", "c", std::nullopt}})
                  .ErrorCode(),
              0);
    const std::string token = loginOk("viewer", "c");
    // Mask 0 accepts any known token. viewer (200) passes with kRightLinesRead | kRightUsersRead
    // but fails with kRightUsersRead alone, so holding one bit of the mask is enough.
    EXPECT_TRUE(users().CheckClient(token, 0));
    EXPECT_TRUE(users().CheckClient(token, driver::kRightLinesRead | driver::kRightUsersRead));
    EXPECT_FALSE(users().CheckClient(token, driver::kRightUsersRead));
    EXPECT_FALSE(users().CheckClient("{00000000-0000-4000-8000-000000000000}", 0));
}

TEST_F(UserAccessTest, SilentClientLosesItsTokenAtTheNextRemovalPass) {
    // Start just below the tick count's wrap so the time-out is counted
    // across it.
    tick = 0xFFFFFFFFu - 5000u;
    const std::string token = loginOk("admin", "admin");
    tick += 15000;
    ASSERT_TRUE(users().CheckClient(token, 0));  // a call restarts the count
    // One millisecond short of kClientTimeoutMs the client stays, and one more lets the removal
    // pass drop it, logged in the error colour. A client therefore goes once its silence reaches
    // the time-out.
    tick += driver::kClientTimeoutMs - 1;
    users().CleanUserList();
    ASSERT_TRUE(users().FindUser(token) != nullptr);
    tick += 1;
    users().CleanUserList();
    EXPECT_TRUE(users().clients().empty());
    EXPECT_FALSE(users().CheckClient(token, 0));
    EXPECT_EQ(log.colourOf("Отсоединение по таймауту: admin"), driver::kColorError);
}

TEST_F(UserAccessTest, LogoutRemovesTheClient) {
    const std::string token = loginOk("admin", "admin");
    const auto before = users().revision();
    // Logout must remove the client, raise revision and log the departure in the notice colour.
    users().Logout(token);
    EXPECT_TRUE(users().clients().empty());
    EXPECT_GT(users().revision(), before);
    EXPECT_EQ(log.colourOf("Клиент отключился: admin  (IP:10.0.0.1)"), driver::kColorNotice);
}

TEST_F(UserAccessTest, SetUsersKeepsHashesOfUsersGivenWithoutPassword) {
    ASSERT_EQ(setUsers({{"anna", "1000200", "one", "Анна"}, {"boris", "10000", "two", std::nullopt}})
                  .ErrorCode(),
              0);
    // anna without Pass keeps her password; boris is left out and deleted;
    // carl is new without Pass and gets no account.
    ASSERT_EQ(setUsers({{"anna", "1210000", std::nullopt, "Анна К."},
                        {"carl", "200", std::nullopt, std::nullopt}})
                  .ErrorCode(),
              0);
    auto anna = login("anna", "one");
    EXPECT_EQ(text64(answerStruct(anna), "Access"), "1210000");
    EXPECT_EQ(login("boris", "two", "10.0.0.5").ErrorCode(), 3);
    using Row = std::tuple<std::string, std::string, std::string>;
    EXPECT_EQ(listed(), (std::vector<Row>{{"anna", "1210000", "Анна К."}}));
    // carl's access is written under Access even though, with no hash under Users, carl is neither
    // an account nor listed.
    EXPECT_EQ(ini.readString("Access", "carl"), "200");
}

TEST_F(UserAccessTest, GetUsersFillsMissingAccessAndTitle) {
    // A hash under Users alone is enough to be listed. A missing Access reads as "0" and a missing
    // Title as one space.
    ini.writeString("Users", "old", driver::passwordHash("old", "x"));
    using Row = std::tuple<std::string, std::string, std::string>;
    EXPECT_EQ(listed(), (std::vector<Row>{{"old", "0", " "}}));
}

TEST_F(UserAccessTest, EmptyUserListBringsBackTheDefaultAdministrator) {
    ASSERT_EQ(setUsers({{"admin", "0", "secret", std::nullopt}}).ErrorCode(), 0);
    // The empty list removes every account, including the admin with its own password, and
    // admin/admin again gives every right.
    ASSERT_EQ(setUsers({}).ErrorCode(), 0);
    EXPECT_TRUE(listed().empty());
    auto ret = login("admin", "admin");
    EXPECT_EQ(text64(answerStruct(ret), "Access"), "FFFFFFFF");
}

TEST_F(UserAccessTest, BadSetUsersChangesNothing) {
    ASSERT_EQ(setUsers({{"admin", "FFFFFFFF", "root-pw", "Главный"}, {"op", "200", "op-pw", "Оп"}})
                  .ErrorCode(),
              0);
    // The file text is kept so each refused list can be checked to leave the file unchanged byte
    // for byte.
    const std::string fileBefore = testutil::readFile(ini.path());

    struct Case {
        const char* what;
        std::vector<UserSpec> users;
    };
    // Rules the cases show: Access is one to eight hex digits. A login is non-empty, has no
    // leading blank, and has no =, [, ] or line break. A title has no CR or =. No two logins may
    // match when case is ignored. One bad entry refuses the whole list, as the first case shows
    // with a valid admin beside it.
    const Case cases[] = {
        {"access not hex", {{"admin", "FFFFFFFF", "x", std::nullopt}, {"op", "xyz", std::nullopt, std::nullopt}}},
        {"access too long", {{"op", "123456789", std::nullopt, std::nullopt}}},
        {"access empty", {{"op", "", std::nullopt, std::nullopt}}},
        {"login with =", {{"a=b", "200", "p", std::nullopt}}},
        {"login with [", {{"[x", "200", "p", std::nullopt}}},
        {"login with ]", {{"x]", "200", "p", std::nullopt}}},
        {"login with LF", {{"x\nAdmin=1", "200", "p", std::nullopt}}},
        {"login empty", {{"", "200", "p", std::nullopt}}},
        {"login blank-edged", {{" op", "200", "p", std::nullopt}}},
        {"title with CR", {{"op", "200", "p", std::string("t\r[Users]")}}},
        {"title with =", {{"op", "200", "p", std::string("a=b")}}},
        {"access with ]", {{"op", "2]", "p", std::nullopt}}},
        {"logins differing in case", {{"Op", "200", "p", std::nullopt}, {"op", "200", "q", std::nullopt}}},
    };
    for (const Case& c : cases) {
        auto ret = setUsers(c.users);
        EXPECT_EQ(ret.ErrorCode(), 1) << c.what;
        EXPECT_EQ(ret.ErrorMsg(), "SetUsers error") << c.what;
        EXPECT_EQ(testutil::readFile(ini.path()), fileBefore) << c.what;
    }

    // Elements of the wrong shape.
    auto notStruct = drivertest::makeArray();
    notStruct->AddItem(std::int32_t{5});
    auto noLogin = drivertest::makeArray();
    auto s = drivertest::makeStruct();
    addText64(*s, "Access", "200");
    noLogin->AddItem(s);
    auto textNotBase64 = drivertest::makeArray();
    auto t = drivertest::makeStruct();
    t->AddItem("Login", "op");
    addText64(*t, "Access", "200");
    textNotBase64->AddItem(t);
    for (const auto& arr : {notStruct, noLogin, textNotBase64}) {
        EXPECT_EQ(setUsersRaw(arr).ErrorCode(), 1);
        EXPECT_EQ(testutil::readFile(ini.path()), fileBefore);
    }
    xmlrpc::TRpcFunction ret;
    users().SetUsers(xmlrpc::TRpcStruct(), ret);
    EXPECT_EQ(ret.ErrorCode(), 1);

    // Nothing changed in memory either: both accounts still log in.
    loginOk("admin", "root-pw");
    loginOk("op", "op-pw", "10.0.0.3");
}

// After any accepted list someone can still log in and change the accounts;
// a list that would leave no one is refused and changes nothing.
TEST_F(UserAccessTest, SetUsersNeverLocksOutEveryoneWhoMayChangeUsers) {
    struct Stored {
        std::string login;
        std::string hash;
        std::string access;
    };
    struct Case {
        const char* what;
        std::vector<Stored> stored;
        std::vector<UserSpec> users;
        // Accepted: an account that may then change users; empty: refused.
        std::optional<std::pair<std::string, std::string>> keeper;
    };
    const auto none = std::nullopt;
    const std::string adminHash = driver::passwordHash("admin", "a-pw");
    // A lower-case copy of the admin hash checks that a stored hash differing only in case does
    // not count as a password.
    std::string adminLower = adminHash;
    for (char& c : adminLower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const Stored keeper{"keeper", driver::passwordHash("keeper", "k-pw"), "1000000"};
    // Keeps the stored admin and demotes keeper, so whether the list is accepted rests on admin's
    // stored hash alone.
    const std::vector<UserSpec> adminKeptKeeperDemoted = {{"admin", "FFFFFFFF", none, none},
                                                          {"keeper", "200", none, none},
                                                          {"op", "200", "op-pw", none}};
    using Login = std::pair<std::string, std::string>;
    // Traced: "admin left on the default password" is refused because, with other accounts stored,
    // the default password opens admin without rights. "every right but that one" is refused
    // because FEFFFFFF lacks only 0x01000000, the bit keeper's 1000000 holds. Admin with access 0
    // still passes, since admin is given every right.
    const Case cases[] = {
        {"admin left on the default password, one new user", {},
         {{"admin", "FFFFFFFF", none, none}, {"op", "200", "op-pw", none}}, none},
        {"admin given a password", {},
         {{"admin", "0", "a-pw", none}, {"op", "200", "op-pw", none}}, Login{"admin", "a-pw"}},
        {"a user with only the right to change users", {},
         {{"admin", "FFFFFFFF", none, none}, {"keeper", "1000000", "k-pw", none}},
         Login{"keeper", "k-pw"}},
        {"that right among others", {}, {{"keeper", "3200200", "k-pw", none}}, Login{"keeper", "k-pw"}},
        {"every right but that one", {}, {{"op", "FEFFFFFF", "op-pw", none}}, none},
        {"\"Admin\" is not the administrator", {}, {{"Admin", "200", "a-pw", none}}, none},
        {"the right but no password", {},
         {{"keeper", "1000000", none, none}, {"op", "200", "op-pw", none}}, none},
        {"nobody with a password: the default administrator", {},
         {{"admin", "0", none, none}, {"keeper", "1000000", none, none}}, Login{"admin", "admin"}},
        {"empty list: the default administrator", {keeper}, {}, Login{"admin", "admin"}},
        {"stored password kept", {keeper},
         {{"keeper", "1000000", none, none}, {"op", "200", "op-pw", none}}, Login{"keeper", "k-pw"}},
        {"the only one with the right loses it", {keeper}, {{"keeper", "200", none, none}}, none},
        {"the only one with the right left out", {keeper}, {{"op", "200", "op-pw", none}}, none},
        {"stored admin keeps its password", {{"admin", adminHash, "FFFFFFFF"}, keeper},
         adminKeptKeeperDemoted, Login{"admin", "a-pw"}},
        {"stored admin hash in lower case", {{"admin", adminLower, "FFFFFFFF"}, keeper},
         adminKeptKeeperDemoted, none},
        {"stored admin hash cut short", {{"admin", adminHash.substr(1), "FFFFFFFF"}, keeper},
         adminKeptKeeperDemoted, none},
        {"stored admin hash empty", {{"admin", "", "FFFFFFFF"}, keeper}, adminKeptKeeperDemoted, none},
    };
    // Lists every key of Users, Access and Title as section/key=value, so the ini is compared in
    // memory as well as on disk.
    const auto snapshot = [this] {
        std::vector<std::string> out;
        for (const char* section : {"Users", "Access", "Title"})
            for (const std::string& key : ini.keys(section))
                out.push_back(std::string(section) + "/" + key + "=" + ini.readString(section, key));
        return out;
    };
    // The error line the log must show, in the error colour, whenever a list is refused here.
    const std::string reason = "не осталось бы ни одной учётной записи с паролем и правом изменять";
    for (const Case& c : cases) {
        // Each case clears and reseeds the ini and saves it so the file has a baseline. It also
        // clears the log so colourOf sees only this case's lines.
        ini.clear();
        for (const Stored& st : c.stored) {
            ini.writeString("Users", st.login, st.hash);
            ini.writeString("Access", st.login, st.access);
        }
        std::error_code ec;
        ASSERT_TRUE(ini.save(ec)) << c.what << ": " << ec.message();
        ASSERT_EQ(ini.keys("Users").size(), c.stored.size()) << c.what;
        const std::string fileBefore = testutil::readFile(ini.path());
        const auto before = snapshot();
        log.lines.clear();

        auto ret = setUsers(c.users);
        if (c.keeper) {
            EXPECT_EQ(ret.ErrorCode(), 0) << c.what << ": " << ret.ErrorMsg() << "\n" << log.all();
            // CheckUser tests the credentials without a login and returns the access, which must
            // contain kRightUsersWrite.
            const auto check = users().CheckUser(c.keeper->first, c.keeper->second);
            EXPECT_TRUE(check.accepted) << c.what;
            EXPECT_NE(check.access & driver::kRightUsersWrite, 0u) << c.what;
            EXPECT_FALSE(log.contains(reason)) << c.what;
        } else {
            EXPECT_EQ(ret.ErrorCode(), 1) << c.what;
            EXPECT_EQ(ret.ErrorMsg(), "SetUsers error") << c.what;
            EXPECT_EQ(testutil::readFile(ini.path()), fileBefore) << c.what;
            EXPECT_EQ(snapshot(), before) << c.what;
            EXPECT_EQ(log.colourOf(reason), driver::kColorError) << c.what << "\n" << log.all();
        }
    }
}

TEST_F(UserAccessTest, DriverIniIsPrivateAndHoldsNoSecretInTheLog) {
    // After a store the ini is readable and writable by its owner alone (mode 0600). Neither the
    // password nor its hash appears in the log after a failed and a successful login.
    ASSERT_EQ(setUsers({{"admin", "1", "Sup3r-Secret", std::nullopt}}).ErrorCode(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(ini.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string hash = driver::passwordHash("admin", "Sup3r-Secret");
    EXPECT_EQ(login("admin", "Sup3r-Secret-wrong").ErrorCode(), 3);
    loginOk("admin", "Sup3r-Secret");
    EXPECT_FALSE(log.contains("Sup3r"));
    EXPECT_FALSE(log.contains(hash));
}

TEST_F(UserAccessTest, HashingKeyAndDefaultHashComeFromSecuritySettings) {
    // Changing PasswordKey changes the hash, so admin/admin no longer matches the default.
    // DefaultAdminHash then supplies the hash the default administrator is checked against.
    ini.writeString("Security", "PasswordKey", "another-key");
    // Python: hmac.new(b"another-key", hashlib.md5(b"adminadmin").digest(),
    //                  hashlib.sha1).hexdigest().upper()
    EXPECT_EQ(login("admin", "admin").ErrorCode(), 3);
    ini.writeString("Security", "DefaultAdminHash", "2EF13C222C4B7788B812D0936152225B49E12A78");
    auto ret = login("admin", "admin");
    EXPECT_EQ(text64(answerStruct(ret), "Access"), "FFFFFFFF");
}

}  // namespace

namespace {

// Reuses UserAccessTest's fixture. call builds a secured call's parameters: an identifier in
// Base64 or plain text, and a struct with an optional Base64 Token and a ForConf flag.
class SecuredCallTest : public UserAccessTest {
protected:
    std::vector<xmlrpc::TRpcResult> call(const std::optional<std::string>& token, bool base64Id = true) {
        std::vector<xmlrpc::TRpcResult> params(2);
        if (base64Id)
            params[0].SetAsBase64Str("id");
        else
            params[0].SetAsString("id");
        auto s = drivertest::makeStruct();
        if (token) s->AddItemBase64Str("Token", *token);
        s->AddItem("ForConf", true);
        params[1].SetAsStruct(s);
        return params;
    }
};

TEST_F(SecuredCallTest, FormTokenAndRightsGiveTheirFaults) {
    ASSERT_EQ(setUsers({{"admin", "0", "root-pw", std::nullopt}, {"viewer", "200", "c", std::nullopt}})
                  .ErrorCode(),
              0);
    const std::string token = loginOk("viewer", "c");
    struct Case {
        const char* what;
        std::vector<xmlrpc::TRpcResult> params;
        std::uint32_t mask;
        int fault;  // 0: accepted
    };
    // Fault 1001 is for a malformed call (no token, a plain identifier, one parameter), and 3000
    // for an unknown token or a missing right. Only accepted calls return the argument struct and
    // the token.
    const Case cases[] = {
        {"accepted", call(token), driver::kRightLinesRead, 0},
        {"any client", call(token), 0, 0},
        {"no right", call(token), driver::kRightUsersWrite, 3000},
        {"unknown token", call(std::string("{00000000-0000-4000-8000-000000000000}")), 0, 3000},
        {"no token", call(std::nullopt), 0, 1001},
        {"identifier not Base64", call(token, false), 0, 1001},
        {"one parameter", {call(token)[0]}, 0, 1001},
    };
    for (const Case& c : cases) {
        xmlrpc::TRpcFunction ret;
        std::string got;
        const auto args = users().AcceptSecuredCall(c.params, c.mask, got, ret);
        EXPECT_EQ(ret.ErrorCode(), c.fault) << c.what;
        EXPECT_EQ(args != nullptr, c.fault == 0) << c.what;
        if (c.fault == 0) {
            EXPECT_EQ(got, token);
            EXPECT_TRUE(args->KeyExists("ForConf"));
        }
    }
}

TEST(ClientWindowText, SilenceAndActivity) {
    // silenceText gives whole seconds rounded down (19999 ms is 19), with a separate text under
    // one second. isActive holds below 6000 ms. connectText of a default-constructed value is as
    // long as its format pattern.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "< 1 сек"}, {999, "< 1 сек"}, {1000, "1 сек"}, {19999, "19 сек"}};
    for (const auto& [ms, text] : cases) EXPECT_EQ(driver::UserAccess::silenceText(ms), text);
    EXPECT_TRUE(driver::UserAccess::isActive(5999));
    EXPECT_FALSE(driver::UserAccess::isActive(6000));
    EXPECT_EQ(driver::UserAccess::connectText({}).size(), std::string("yyyy.mm.dd - hh:nn:ss").size());
}

}  // namespace
