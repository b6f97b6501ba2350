/*
 * Tests OpenMethodPolicy, which decides whether a caller may use the guarded line methods
 * (RSCommand, FreeCmd, GetComPorts, GetLineSetup, LineSetup). A policy is built from a mode parsed
 * from setting text and two callbacks. One tells whether a logged-in client sits at an address,
 * and the other whether a token belongs to a client. admit returns the decision; on refusal it
 * fills the reply with error 3000 and writes one error-coloured log line naming the method and the
 * address. refusal gives the same decision as an optional reason, without touching a reply or the
 * log.
 */
#include "driver/core/open_method_policy.h"

#include <gtest/gtest.h>

#include <set>

#include "driver_test_util.h"

namespace {

using driver::OpenMethods;
using drivertest::makeStruct;

// Text is trimmed and compared without regard to case. Empty or unknown text falls back to
// LoggedIn.
TEST(OpenMethodPolicy, SettingTextAndAddressHelpers) {
    EXPECT_EQ(driver::openMethodsFromText(""), OpenMethods::LoggedIn);
    EXPECT_EQ(driver::openMethodsFromText("loggedin"), OpenMethods::LoggedIn);
    EXPECT_EQ(driver::openMethodsFromText(" Loopback "), OpenMethods::Loopback);
    EXPECT_EQ(driver::openMethodsFromText("ANY"), OpenMethods::Any);
    EXPECT_EQ(driver::openMethodsFromText("everyone"), OpenMethods::LoggedIn) << "unknown is safe";

    // Every 127.x.x.x address counts as loopback, as do ::1 and its IPv4-mapped form. The text
    // must be a complete address with no trailing space; host names such as localhost are refused.
    for (const char* ip : {"127.0.0.1", "127.0.0.2", "127.255.1.9", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(driver::isLoopbackAddress(ip)) << ip;
    for (const char* ip : {"10.0.0.1", "128.0.0.1", "::ffff:10.0.0.1", "", "127.0.0", "localhost",
                           "127.0.0.1 ", "fe80::1"})
        EXPECT_FALSE(driver::isLoopbackAddress(ip)) << ip;

    // Method names are matched without regard to case, as rscommand shows.
    for (const char* m : {"RSCommand", "FreeCmd", "GetComPorts", "GetLineSetup", "LineSetup",
                          "rscommand"})
        EXPECT_TRUE(driver::isGuardedOpenMethod(m)) << m;
    for (const char* m : {"Login", "PingDriver", "Subscribe", "SetTemplates", "GetLines", ""})
        EXPECT_FALSE(driver::isGuardedOpenMethod(m)) << m;
}

// A call of a guarded method: one struct parameter, optionally with a token.
std::vector<xmlrpc::TRpcResult> callWith(const char* token, bool tokenAsBase64 = true) {
    // The ComPort member only makes the struct look like a real call. The token is added as base64
    // by default, or as a plain string when tokenAsBase64 is false.
    auto s = makeStruct();
    s->AddItem("ComPort", static_cast<std::int32_t>(3));
    if (token != nullptr) {
        if (tokenAsBase64)
            s->AddItemBase64Str("Token", token);
        else
            s->AddItem("Token", std::string(token));
    }
    std::vector<xmlrpc::TRpcResult> params(1);
    params[0].SetAsStruct(s);
    return params;
}

TEST(OpenMethodPolicy, WhoMayCallTheLineMethods) {
    // A client is logged in from 10.0.0.5 with token "{T}".
    const std::set<std::string> clientHosts = {"10.0.0.5"};
    const auto hasClientAt = [&](const std::string& ip) { return clientHosts.count(ip) > 0; };
    const auto knownToken = [](const std::string& t) { return t == "{T}"; };

    struct Case {
        OpenMethods mode;
        const char* method;
        const char* ip;
        const char* token;
        bool allowed;
    };
    const Case cases[] = {
        // loggedin: loopback, or an address with a client
        {OpenMethods::LoggedIn, "RSCommand", "127.0.0.1", nullptr, true},
        {OpenMethods::LoggedIn, "FreeCmd", "::1", nullptr, true},
        {OpenMethods::LoggedIn, "GetComPorts", "10.0.0.5", nullptr, true},
        {OpenMethods::LoggedIn, "LineSetup", "10.0.0.6", nullptr, false},
        {OpenMethods::LoggedIn, "GetLineSetup", "192.168.1.20", nullptr, false},
        // loopback only
        {OpenMethods::Loopback, "RSCommand", "127.0.0.2", nullptr, true},
        {OpenMethods::Loopback, "RSCommand", "10.0.0.5", nullptr, false},
        // any address
        {OpenMethods::Any, "FreeCmd", "192.168.1.20", nullptr, true},
        // a token given must be a client's, whatever the mode and address
        {OpenMethods::Any, "FreeCmd", "192.168.1.20", "{T}", true},
        {OpenMethods::Any, "FreeCmd", "192.168.1.20", "{NOBODY}", false},
        {OpenMethods::LoggedIn, "RSCommand", "127.0.0.1", "{NOBODY}", false},
        {OpenMethods::LoggedIn, "RSCommand", "10.0.0.6", "{T}", false},
        // methods outside the five are never guarded here
        {OpenMethods::Loopback, "Login", "192.168.1.20", nullptr, true},
        {OpenMethods::Loopback, "PingDriver", "192.168.1.20", "{NOBODY}", true},
        {OpenMethods::Loopback, "Subscribe", "192.168.1.20", nullptr, true},
    };
    for (const Case& c : cases) {
        // A fresh policy and log for each case keep log lines from one case out of the checks of
        // the next.
        driver::OpenMethodPolicy policy(c.mode, hasClientAt, knownToken);
        drivertest::CapturedLog log;
        xmlrpc::TRpcFunction ret;
        const bool admitted =
            policy.admit(c.method, callWith(c.token), c.ip, ret, driver::DriverLog(&log.screen));
        SCOPED_TRACE(std::string(c.method) + " from " + c.ip);
        EXPECT_EQ(admitted, c.allowed);
        // An admitted call leaves the reply without error and writes nothing to the log.
        if (c.allowed) {
            EXPECT_EQ(ret.ErrorCode(), 0);
            EXPECT_TRUE(log.lines.empty());
        } else {
            EXPECT_EQ(ret.ErrorCode(), 3000);
            EXPECT_EQ(ret.ErrorMsg(), "Unknown user or access denied");
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_NE(log.lines[0].text.find(c.method), std::string::npos);
            EXPECT_NE(log.lines[0].text.find(c.ip), std::string::npos);
            EXPECT_EQ(log.lines[0].color, driver::kColorError);
        }
    }
}

TEST(OpenMethodPolicy, ATokenOfAnotherKindNamesNoClient) {
    // The client-address callback is left empty, and every string token is accepted. An integer
    // Token still leads to a refusal, because a token that is not text names no client.
    driver::OpenMethodPolicy policy(OpenMethods::Any, {}, [](const std::string&) { return true; });
    auto s = makeStruct();
    s->AddItem("Token", static_cast<std::int32_t>(5));
    std::vector<xmlrpc::TRpcResult> params(1);
    params[0].SetAsStruct(s);
    EXPECT_TRUE(policy.refusal("RSCommand", params, "127.0.0.1").has_value());
    // A plain-string token is read as text.
    EXPECT_FALSE(policy.refusal("RSCommand", callWith("{T}", false), "127.0.0.1").has_value());
}

TEST(OpenMethodPolicy, ALogLineCarriesNoControlCharactersFromTheWire) {
    driver::OpenMethodPolicy policy(OpenMethods::Loopback, {}, {});
    drivertest::CapturedLog log;
    xmlrpc::TRpcFunction ret;
    // The address carries a newline, and the logged line must contain none. Text from the request
    // is therefore cleaned before it is logged, so it cannot start a second log line.
    EXPECT_FALSE(policy.admit("RSCommand", callWith(nullptr), "10.0.0.1\nforged line", ret,
                              driver::DriverLog(&log.screen)));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].text.find('\n'), std::string::npos);
}

}  // namespace
