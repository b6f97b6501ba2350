#pragma once
// teralctl's way into a running driver: its XML-RPC API, one synchronous
// call at a time, as any client calls it (Login with 8-bit texts in Base64,
// the token in every secured call, Logout at the end). `api watch` and
// `users` share it.

#include <string>
#include <string_view>

#include "xmlrpc/rpc_client.h"
#include "xmlrpc/rpc_values.h"

namespace platform {
class IMainThread;
}

namespace teralctl {

// Where the driver's API is.
struct ApiTarget {
    std::string host = "127.0.0.1";
    int port = 30800;
    std::string endPoint = "/RPC2";
    int timeoutMs = 10000;  // the deadline of one call

    std::string url() const;
};

// "http://HOST[:PORT][/PATH]" into host, port (30800 when absent) and end
// point ("/RPC2" when absent). False and a Russian `error` for anything
// else (another scheme, an empty host, a port outside 1..65535).
bool parseApiUrl(std::string_view url, ApiTarget& target, std::string& error);

// What one call gave: an answer, a fault, or no answer at all.
struct CallOutcome {
    bool ok = false;
    bool transport = false;  // no answer at all (code and text of the client)
    int code = 0;
    std::string text;
    xmlrpc::TRpcResult result;

    std::string describe() const;
};

// "вход не выполнен: ошибка 3: Bad Login/Password", with a hint for the
// faults that carry another client's address (4 and 5).
std::string loginFaultText(const CallOutcome& login);

class ApiSession {
public:
    // `mainThread` takes the client's connection notices; it need not run.
    ApiSession(platform::IMainThread& mainThread, const ApiTarget& target);

    CallOutcome call(const xmlrpc::TRpcFunction& function);
    // PingDriver with a text that must come back.
    CallOutcome ping();
    // Login; the texts go as the driver reads them (Windows-1251).
    CallOutcome login(const std::string& user, const std::string& password);
    // A secured call: the call id, then a struct with the token and `members`.
    CallOutcome secured(const std::string& method, const xmlrpc::IRpcStruct& members);
    void logout();

    bool loggedIn() const { return !token_.empty(); }
    const std::string& access() const { return access_; }

private:
    xmlrpc::TRpcClient client_;
    bool failed_ = false;
    xmlrpc::TASYNCExData failure_;
    std::string token_;
    std::string access_;
};

// A text member: a string, or Base64 text (UTF-8 when it is well-formed
// UTF-8, Windows-1251 otherwise).
std::string memberText(const xmlrpc::TRpcStruct& s, std::string_view key);

// A Base64 member's 8-bit text as UTF-8 (see memberText).
std::string wireText(std::string_view bytes);

}  // namespace teralctl
