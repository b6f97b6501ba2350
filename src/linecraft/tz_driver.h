#pragma once
// TzDriver: one entry of the configurator's list of drivers, and the
// connection to that driver: its XML-RPC client, the calls waiting for
// their answers (ParserList), the login and its rights, the lines and users
// read from it, and the answer parsers of every call.
//
// Every call is asynchronous: callDriver() queues it and registers its
// parser under the call's GUID; the client delivers the answer on the main
// thread and the parser runs then. A password given to Login() lives only
// in the call being sent; the entry keeps the login name alone.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "linecraft/check_lines.h"
#include "linecraft/insp_object.h"
#include "linecraft/tz_line.h"
#include "linecraft/tz_user.h"
#include "platform/main_thread.h"
#include "xmlrpc/rpc_client.h"

namespace linecraft {

class ConfStatus;
class IConfView;
class TemplateList;

enum class TzDriverStatus { dsOffline = 0, dsOnline = 1, dsConnected = 2, dsError = 3 };

// "Отсутствует", "Онлайн", "Подключено", "Ошибка подключения"; icons 3..6.
std::string driverStatusText(TzDriverStatus s);
int driverStatusIcon(TzDriverStatus s);

// Rights masks the configurator acts on.
inline constexpr std::uint32_t kAccessAll = 0xFFFFFFFF;
inline constexpr std::uint32_t kAccessLinesRead = 0x200;
inline constexpr std::uint32_t kAccessLinesConfig = 0x200000;
inline constexpr std::uint32_t kAccessUsersRead = 0x100000;
inline constexpr std::uint32_t kAccessUsersConfig = 0x1000000;
inline constexpr std::uint32_t kAccessOpcRead = 0x10000;
inline constexpr std::uint32_t kAccessOpcWrite = 0x20000;

// A row of the access check list.
struct TzAccess {
    std::string Name;
    std::uint32_t Value = 0;
};
// The seven rows in list order.
const std::vector<TzAccess>& accessRows();
// Whether row `index` (0-based) of the access list is checked for `mask`:
// "Полный доступ" only for every bit, the others when a bit is shared.
bool accessRowChecked(std::size_t index, std::uint32_t mask);
// The mask of the checked rows (OR of their masks).
std::uint32_t accessMaskOf(const std::vector<bool>& checked);

inline constexpr int kDefaultDriverPort = 30800;
inline constexpr const char* kDefaultDriverHost = "127.0.0.1";
// Connecting to a driver may take this long before the call fails.
inline constexpr int kConnectTimeoutMs = 3000;

// An answer parser: the method name, the result (value or fault), the host.
using TAsynkRPCParser =
    std::function<void(const std::string& method, const xmlrpc::TRpcResult& result, const std::string& host)>;

// A call waiting for its answer. A record without a parser is a
// programming error.
struct TParserRecord {
    TParserRecord(std::string id, TAsynkRPCParser method);
    std::string ID;
    TAsynkRPCParser FMethod;
};

// What a driver entry needs from the program around it.
class IDriverHost {
public:
    virtual ~IDriverHost() = default;
    virtual bool closing() const = 0;
    // The connection lock: guards the pending calls of every driver, the
    // rebuilding of the lines and the storing of live values. Never held
    // while a parser runs.
    virtual std::mutex& connectionLock() = 0;
    virtual ConfStatus& status() = 0;
    virtual IConfView& view() = 0;
    virtual const TemplateList& templates() const = 0;
    // Logs out of every connected driver and forgets what they showed.
    virtual void disconnectAll() = 0;
    // The device whose live values are asked for, and a number that changes
    // whenever the selection does.
    virtual const TzDevice* selectedDevice() const = 0;
    virtual std::uint64_t selectionSerial() const = 0;
    // Lines of `driver` are about to be freed.
    virtual void linesFreed(class TzDriver& driver) = 0;
};

// The texts of an entry's row in the connections list.
struct DriverRow {
    int icon = 0;
    std::string host;
    std::string port;
    std::string status;
    std::string timeout;  // the last round trip + " мс", "*" after a failed ping
    std::string title;
};

class TzDriver : public TzInspObject {
public:
    TzDriver(platform::IMainThread& mainThread, IDriverHost& host);
    ~TzDriver() override;

    bool fPingOK = false;
    bool fIsLogin = false;
    std::string ID;     // this configurator towards the driver
    std::string Token;  // given at login
    std::string Host = kDefaultDriverHost;
    int Port = kDefaultDriverPort;
    std::string Username;
    std::uint32_t Access = 0;
    TzDriverStatus Status = TzDriverStatus::dsOffline;
    std::string Title;
    double PingTimeout = 0;
    int PingErrCount = 0;
    std::vector<std::unique_ptr<TzLine>> Lines;
    bool LinesListReady = false;
    // Users[0] is the local placeholder of "admin" once users are read.
    std::vector<std::unique_ptr<TzUser>> Users;

    void VarsToKeys() override;
    void KeysToVars() override;

    // Queues a call: parameter 1 the Base64 of ID, parameter 2 `aStruct`
    // with Token added. False (nothing sent) while closing or when the call
    // cannot be queued.
    bool callDriver(const std::string& aMethodName, xmlrpc::IRpcStruct aStruct, TAsynkRPCParser aParser);
    bool callDriver(const std::string& aMethodName, TAsynkRPCParser aParser);
    bool callDriver(const std::string& aMethodName);

    // The calls. Login only while dsOnline or dsError.
    bool Login(const std::string& aUser, std::string aPass);
    // "Logout" when connected (its answer to `onAnswer`, else the generic
    // parser); dsOffline in any case. True when a call was sent.
    bool Logout(TAsynkRPCParser onAnswer = {});
    // A ping still unanswered when the next is due counts as unanswered,
    // and no second one is queued behind it.
    void PingDriver();
    // While logged in (also when missed pings show dsError).
    void Pulse();
    void GetLines();
    void GetUsers();
    void Reload();
    // The check, then "SetLines" when it passes, then "Reload" in any case.
    CheckResult SendLines();
    void SendUsers();
    void SetDriverTagByGUID(const std::string& aGUID, std::optional<double> aValue);
    void GetDevice(const TzDevice& device);

    TzLine* FindLine(std::int32_t aComPort) const;
    TzLine* AddLine(std::int32_t aType);
    bool LoadLines(const xmlrpc::IRpcStruct& aStruct);
    bool LoadLine(const xmlrpc::IRpcStruct& aLineStruct);
    void freeLines();

    void setPingOK(bool ok);
    DriverRow listRow() const;
    // Calls waiting for an answer.
    std::size_t pendingCalls() const;
    xmlrpc::TRpcClient& RpcClient() noexcept { return *RpcClient_; }

    // Parsers (public: the tests feed them answers as the client would).
    void SomeAnswerParser(const std::string& method, const xmlrpc::TRpcResult& result, const std::string& host);
    void pingParser(const xmlrpc::TRpcResult& result);
    void loginParser(const xmlrpc::TRpcResult& result);
    void pulseParser(const xmlrpc::TRpcResult& result);
    void getLinesParser(const xmlrpc::TRpcResult& result);
    void getUsersParser(const xmlrpc::TRpcResult& result);
    void setLinesParser(const xmlrpc::TRpcResult& result);
    void setUsersParser(const xmlrpc::TRpcResult& result);
    void getDeviceParser(const xmlrpc::TRpcResult& result, const TzDevice* device, std::uint64_t serial);

private:
    void routeAnswer(const std::string& guid, const std::string& method, const xmlrpc::TRpcResult& result,
                     const std::string& host);
    void applyTarget();

    platform::IMainThread& main_;
    IDriverHost& host_;
    std::unique_ptr<xmlrpc::TRpcClient> RpcClient_;
    std::map<std::string, TParserRecord> ParserList;
    std::string pingInFlight_;
    bool lostNoticeArmed_ = true;
};

}  // namespace linecraft
