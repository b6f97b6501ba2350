/*
 * Tests the driver's RPC method table and dispatch. ApiRig builds a temporary Driver.ini, a
 * DriverModel, a UserAccess driven by a hand-set clock, an open-method policy and a DriverApi
 * whose reload callback counts its calls. Its helpers log in and make secured calls in the form
 * the API expects: a Base64 identifier followed by a struct carrying the Token. The tests check
 * each secured method's mask, the faults for missing rights, unknown tokens and malformed forms,
 * and which calls renew a session. They also cover the Pulse, Reload and Logout answers,
 * PingDriver's parameter shapes, the no-op open methods and a guarded open method filtered by
 * client address.
 */
#include "driver/core/api_methods.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "driver/core/api_secured.h"
#include "driver/core/driver_model.h"
#include "driver/core/open_method_policy.h"
#include "driver/core/password_hash.h"
#include "driver/core/user_access.h"
#include "driver_test_util.h"

namespace {

using drivertest::makeStruct;
using xmlrpc::TRpcFunction;
using xmlrpc::TRpcResult;
using Params = std::vector<TRpcResult>;

// Formats the mask as uppercase hex with no prefix or padding, so 0x1F becomes "1F"; this is the
// form account() stores under [Access]. Sixteen bytes hold the eight digits plus the terminator.
std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// Secured calls need their first parameter typed as Base64; the "identifier not Base64" case shows
// that a plain string is rejected with 1001.
TRpcResult base64(const std::string& bytes) {
    TRpcResult r;
    r.SetAsBase64Str(bytes);
    return r;
}
TRpcResult structParam(xmlrpc::IRpcStruct s) {
    TRpcResult r;
    r.SetAsStruct(std::move(s));
    return r;
}
TRpcResult text(const std::string& t) {
    TRpcResult r;
    r.SetAsString(t);
    return r;
}

// The driver's API over a temporary Driver.ini with one account per test.
struct ApiRig {
    // Members initialise in declaration order, so ini exists before model and users read it, and
    // tick is set before users can call its clock. Both lambdas capture this, so they read this
    // rig's tick and count this rig's reloads.
    ApiRig()
        : ini(dir.path() / "Driver.ini"),
          model(dir.path(), ini, nullptr, driver::DriverLog(&log.screen)),
          users(ini, driver::DriverLog(&log.screen), [this] { return tick; }),
          policy(driver::OpenMethods::LoggedIn, {}, {}),
          api(users, model, policy, [this] { ++reloads; }, driver::DriverLog(&log.screen)) {}

    // An account "u" with password "pw" and the given rights.
    void account(std::uint32_t mask) {
        // The stored hash is built from both the name and the password, so only login("u", "pw")
        // matches this account.
        ini.writeString("Users", "u", driver::passwordHash("u", "pw"));
        ini.writeString("Access", "u", hex(mask));
    }

    // Sends the identifier "1" and a struct with Base64 Login and Password members. It returns the
    // Token member of the first answer item, or an empty string on any fault, which is why callers
    // assert that the token is non-empty.
    std::string login(const std::string& name, const std::string& pass,
                      const std::string& ip = "127.0.0.1") {
        auto s = makeStruct();
        drivertest::addText64(*s, "Login", name);
        drivertest::addText64(*s, "Password", pass);
        TRpcFunction ret;
        api.call("Login", {base64("1"), structParam(s)}, ret, ip);
        if (ret.ErrorCode() != 0) return {};
        return drivertest::text64(*ret.Items(0).AsStruct(), "Token");
    }

    // A secured call: the call identifier, then {Token, members...}.
    TRpcFunction secured(const std::string& method, const std::string& token,
                         xmlrpc::IRpcStruct args = makeStruct(),
                         const std::string& ip = "127.0.0.1") {
        // The Token must be Base64; as a string or an integer the call fails with 1001, as
        // MalformedSecuredCallsAreFault1001 shows.
        args->AddItemBase64Str("Token", token);
        TRpcFunction ret;
        api.call(method, {base64("call-1"), structParam(args)}, ret, ip);
        return ret;
    }

    testutil::TempDir dir;
    drivertest::CapturedLog log;
    platform::IniFile ini;
    driver::DriverModel model;
    // The session clock in milliseconds, moved by hand in the tests; 15000 is 15 s.
    std::uint32_t tick = 1000;
    driver::UserAccess users;
    driver::OpenMethodPolicy policy;
    // Counts calls to the reload callback; it must stay 0 whenever Reload is refused.
    int reloads = 0;
    driver::DriverApi api;
};

// Each test gets a fresh rig because the fixture inherits it.
class Api : public ::testing::Test, public ApiRig {};

struct Secured {
    const char* method;
    std::uint32_t mask;
};
// The expected mask for each secured method; a mask of 0 means any logged-in account may call it.
const Secured kSecured[] = {
    {"Logout", 0},
    {"Pulse", 0},
    {"Reload", driver::kRightReload},
    {"GetLines", driver::kRightLinesRead},
    {"GetTemplates", driver::kRightLinesRead},
    {"SetLines", driver::kRightLineConfig},
    {"GetUsers", driver::kRightUsersRead},
    {"SetUsers", driver::kRightUsersWrite},
};

// Either fault counts as a refusal, so a method that runs and then fails for its own reasons still
// passes the "with right" check.
bool refused(const TRpcFunction& ret) {
    return ret.ErrorCode() == driver::kFaultAccessDenied || ret.ErrorCode() == driver::kFaultBadForm;
}

// Builds the API with no log sink and no reload callback, because only the table lookup is under
// test.
TEST(ApiTable, EverySecuredMethodIsInTheTableWithItsMask) {
    testutil::TempDir dir;
    platform::IniFile ini(dir.path() / "Driver.ini");
    driver::DriverModel model(dir.path(), ini, nullptr);
    driver::UserAccess users(ini);
    driver::OpenMethodPolicy policy(driver::OpenMethods::LoggedIn, {}, {});
    driver::DriverApi api(users, model, policy, {});
    for (const Secured& s : kSecured) {
        const auto* m = api.find(s.method);
        ASSERT_NE(m, nullptr) << s.method;
        EXPECT_EQ(m->access, driver::DriverApi::Access::Secured) << s.method;
        EXPECT_EQ(m->mask, s.mask) << s.method;
    }
    for (const char* open : {"PingDriver", "Login", "Subscribe", "UnSubscribe", "Repeat",
                             "RepeatList", "RepeatStop", "SetTemplates"}) {
        const auto* m = api.find(open);
        ASSERT_NE(m, nullptr) << open;
        EXPECT_EQ(m->access, driver::DriverApi::Access::Open) << open;
    }
    // Lookup ignores case, so "pulse" finds "Pulse".
    EXPECT_NE(api.find("pulse"), nullptr) << "names match without case, as the server's table";
}

// Methods x rights: the exact right is enough, an unrelated one is refused
// with 3000, an unknown token always with 3000.
TEST_F(Api, RightsOfEverySecuredMethod) {
    for (const Secured& s : kSecured) {
        SCOPED_TRACE(s.method);
        for (const bool withRight : {true, false}) {
            // With a mask of 0 there is no right to withhold, so the "without" case would repeat
            // the "with" case.
            if (s.mask == 0 && !withRight) continue;  // no right can be missing
            // A new rig per case keeps accounts and sessions from one method out of the next.
            ApiRig fresh;
            // Without the method's right, the account holds only kRightOpcRead, standing in for an
            // unrelated right.
            fresh.account(withRight ? s.mask : driver::kRightOpcRead);
            const std::string token = fresh.login("u", "pw");
            ASSERT_FALSE(token.empty()) << fresh.log.all();
            const TRpcFunction ret = fresh.secured(s.method, token);
            if (withRight) {
                EXPECT_FALSE(refused(ret)) << ret.ErrorCode() << " " << ret.ErrorMsg();
            } else {
                EXPECT_EQ(ret.ErrorCode(), 3000);
                EXPECT_EQ(ret.ErrorMsg(), "Unknown user or access denied");
                // A refused call must not reach the handler; the reload count is the observable
                // trace of that.
                EXPECT_EQ(fresh.reloads, 0);
            }
            const TRpcFunction unknown = fresh.secured(s.method, "{00000000-0000-0000-0000-000000000000}");
            EXPECT_EQ(unknown.ErrorCode(), 3000);
        }
    }
}

TEST_F(Api, MalformedSecuredCallsAreFault1001) {
    account(driver::kRightAll);
    const std::string token = login("u", "pw");
    ASSERT_FALSE(token.empty());

    auto withToken = [&] {
        auto s = makeStruct();
        s->AddItemBase64Str("Token", token);
        return s;
    };
    auto tokenAsString = makeStruct();
    tokenAsString->AddItem("Token", token);
    auto tokenAsInt = makeStruct();
    tokenAsInt->AddItem("Token", static_cast<std::int32_t>(1));

    // For every secured method, each of these eight shapes must fail with 1001 before the token is
    // even checked.
    const std::pair<const char*, Params> forms[] = {
        {"no parameters", {}},
        {"only the identifier", {base64("1")}},
        {"only the struct", {structParam(withToken())}},
        {"identifier not Base64", {text("1"), structParam(withToken())}},
        {"second not a struct", {base64("1"), text(token)}},
        {"struct without Token", {base64("1"), structParam(makeStruct())}},
        {"Token as a string", {base64("1"), structParam(tokenAsString)}},
        {"Token as an integer", {base64("1"), structParam(tokenAsInt)}},
    };
    for (const Secured& s : kSecured) {
        for (const auto& [what, params] : forms) {
            TRpcFunction ret;
            api.call(s.method, params, ret, "127.0.0.1");
            EXPECT_EQ(ret.ErrorCode(), 1001) << s.method << ": " << what;
            EXPECT_EQ(ret.ErrorMsg(), "Unknown request format or data type");
        }
    }
    // The well-formed call still works: nothing above logged the client out.
    EXPECT_EQ(secured("Pulse", token).ErrorCode(), 0);
    // None of the malformed Reload calls reached the reload callback.
    EXPECT_EQ(reloads, 0);
}

TEST_F(Api, AcceptedCallsKeepTheClientAliveAndRefusedOnesDoNot) {
    account(driver::kRightLinesRead);
    const std::string token = login("u", "pw");
    ASSERT_FALSE(token.empty());
    tick += 15000;
    ASSERT_EQ(secured("Pulse", token).ErrorCode(), 0);
    tick += 15000;  // 30 s since login, 15 s since the pulse
    // Pruning at 31000 keeps the session, since only 15 s have passed since the pulse at 16000.
    users.CleanUserList();
    ASSERT_EQ(secured("GetUsers", token).ErrorCode(), 3000);  // no right: no renewal
    // At 37000 it is 21 s since the pulse. Had the refused GetUsers at 31000 renewed the session,
    // only 6 s would have passed and Pulse would still succeed.
    tick += 6000;
    users.CleanUserList();
    EXPECT_EQ(secured("Pulse", token).ErrorCode(), 3000) << "dropped after 20 s of silence";
}

TEST_F(Api, PulseAndReloadAnswers) {
    account(driver::kRightReload);
    const std::string token = login("u", "pw", "10.1.2.3");
    ASSERT_FALSE(token.empty());

    // Pulse answers a single boolean true.
    TRpcFunction pulse = secured("Pulse", token, makeStruct(), "10.1.2.3");
    ASSERT_EQ(pulse.Count(), 1);
    EXPECT_TRUE(pulse.Items(0).IsBoolean());
    EXPECT_TRUE(pulse.Items(0).AsBoolean());

    // Reload calls the callback once, echoes the token in its answer struct and logs the success
    // with the client address in the notice colour.
    TRpcFunction reload = secured("Reload", token, makeStruct(), "10.1.2.3");
    EXPECT_EQ(reloads, 1);
    auto& answer = drivertest::answerStruct(reload);
    EXPECT_EQ(answer.Keys("Token").AsBase64Str(), token);
    EXPECT_TRUE(log.contains("Успешный перезапуск.  (IP:10.1.2.3)")) << log.all();
    EXPECT_EQ(log.colourOf("Успешный перезапуск."), driver::kColorNotice);
}

TEST_F(Api, LogoutEndsTheToken) {
    account(0);
    const std::string token = login("u", "pw");
    ASSERT_FALSE(token.empty());
    // Logout answers with no items, and afterwards the token is unknown (3000).
    const TRpcFunction out = secured("Logout", token);
    EXPECT_EQ(out.ErrorCode(), 0);
    EXPECT_EQ(out.Count(), 0);
    EXPECT_EQ(secured("Pulse", token).ErrorCode(), 3000);
}

// Calls PingDriver directly, without the API. One parameter of any kind, or an identifier plus a
// struct with a double Timestamp, is accepted; any other shape gives fault 1 "Ping Error".
TEST(PingDriver, Answers) {
    struct Case {
        const char* what;
        Params params;
        int fault;
    };
    auto stamp = makeStruct();
    stamp->AddItem("Timestamp", 5.5);
    auto intStamp = makeStruct();
    intStamp->AddItem("Timestamp", static_cast<std::int32_t>(5));
    TRpcResult number;
    number.SetAsInteger(7);
    const Case cases[] = {
        {"one string", {text("x")}, 0},
        {"one integer", {number}, 0},
        {"struct with a double", {text("id"), structParam(stamp)}, 0},
        {"struct with an integer stamp", {text("id"), structParam(intStamp)}, 1},
        {"no parameters", {}, 1},
        {"two strings", {text("a"), text("b")}, 1},
        {"three parameters", {text("a"), structParam(stamp), text("c")}, 1},
    };
    for (const Case& c : cases) {
        TRpcFunction ret;
        driver::PingDriver(c.params, ret);
        EXPECT_EQ(ret.ErrorCode(), c.fault) << c.what;
        if (c.fault != 0) {
            EXPECT_EQ(ret.ErrorMsg(), "Ping Error") << c.what;
        }
    }
    // A lone string is echoed back, a lone integer gets an empty answer, and the
    // identifier-plus-struct form returns the struct with its Timestamp.
    TRpcFunction s;
    driver::PingDriver({text("x")}, s);
    ASSERT_EQ(s.Count(), 1);
    EXPECT_EQ(s.Items(0).AsString(), "x");
    TRpcFunction n;
    driver::PingDriver({number}, n);
    EXPECT_EQ(n.Count(), 0) << "another kind: an empty answer";
    TRpcFunction t;
    driver::PingDriver({text("id"), structParam(stamp)}, t);
    ASSERT_EQ(t.Count(), 1);
    EXPECT_DOUBLE_EQ(t.Items(0).AsStruct()->Keys("Timestamp").AsFloat(), 5.5);
}

// These open methods answer empty with no fault for any parameters, with no token and from a
// non-local address.
TEST_F(Api, TheMethodsThatDoNothingAnswerEmptyWithoutAToken) {
    for (const char* m : {"Subscribe", "UnSubscribe", "Repeat", "RepeatList", "RepeatStop",
                          "SetTemplates"}) {
        for (const Params& p : {Params{}, Params{text("junk")}}) {
            TRpcFunction ret;
            api.call(m, p, ret, "203.0.113.9");
            EXPECT_EQ(ret.ErrorCode(), 0) << m;
            EXPECT_EQ(ret.Count(), 0) << m;
        }
    }
}

TEST_F(Api, AGuardedOpenMethodRunsOnlyPastThePolicy) {
    int ran = 0;
    api.addGuardedOpenMethod("GetComPorts",
                             [&](const std::string&, const Params&, TRpcFunction& ret,
                                 const xmlrpc::TRpcStruct&) {
                                 ++ran;
                                 ret.AddItem(static_cast<std::int32_t>(1));
                             });
    auto s = makeStruct();
    TRpcFunction local;
    api.call("GetComPorts", {structParam(s)}, local, "127.0.0.1");
    EXPECT_EQ(local.ErrorCode(), 0);
    TRpcFunction remote;
    api.call("GetComPorts", {structParam(s)}, remote, "198.51.100.7");
    EXPECT_EQ(remote.ErrorCode(), 3000);
    // Only the local call reached the handler.
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(log.contains("198.51.100.7")) << log.all();
}

}  // namespace
