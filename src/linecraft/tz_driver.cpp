/*
 * Runs the configurator's XML-RPC session with one remote driver: ping, login, keep-alive, lines,
 * users and live device values. Every request goes through callDriver. It sends this instance's ID
 * and, inside the struct, the session Token, then files a parser under the call's GUID in
 * ParserList. The client's asynchronous result event enters routeAnswer, which takes that record
 * out and runs it. A session goes from ping (Offline or Online) to Login, then loginParser, which
 * stores Token and the access mask and fetches lines and users as allowed. Periodic Pulse calls
 * follow, and a failed Pulse ends the session. ParserList and Lines change under the host's
 * connection lock, and every parser returns early while the host is closing.
 */
#include "linecraft/tz_driver.h"

#include <cassert>

#include "common/guid.h"
#include "common/xml_doc.h"
#include "linecraft/conf_status.h"
#include "linecraft/conf_utils.h"
#include "linecraft/conf_view.h"
#include "linecraft/tz_template.h"
#include "platform/monotonic_clock.h"
#include "xmlrpc/rpc_members.h"

namespace linecraft {
namespace {

using xmlrpc::TDataType;

// Prefix plus error code: " Код:" and code 7 give " Код:7".
std::string codeSuffix(const xmlrpc::TRpcResult& r, const char* before) {
    std::string s = before;
    s += std::to_string(r.ErrorCode());
    return s;
}

ConfBox box(BoxIcon icon, const char* caption, std::string text) {
    return ConfBox{icon, caption, std::move(text)};
}

}  // namespace

std::string driverStatusText(TzDriverStatus s) {
    switch (s) {
        case TzDriverStatus::dsOffline: return "Отсутствует";
        case TzDriverStatus::dsOnline: return "Онлайн";
        case TzDriverStatus::dsConnected: return "Подключено";
        case TzDriverStatus::dsError: return "Ошибка подключения";
    }
    // A value outside the four cases gives an empty string.
    return {};
}

// The icon is 3 plus the enum's underlying value, so reordering TzDriverStatus changes the icons.
int driverStatusIcon(TzDriverStatus s) { return 3 + static_cast<int>(s); }

// accessRowChecked and accessMaskOf index by this order, and the first row is the full-access
// mask.
const std::vector<TzAccess>& accessRows() {
    static const std::vector<TzAccess> rows = {
        {"Полный доступ", kAccessAll},
        {"Получение списка линий", kAccessLinesRead},
        {"Настройка линий", kAccessLinesConfig},
        {"Получение списка пользователей", kAccessUsersRead},
        {"Настройка пользователей", kAccessUsersConfig},
        {"ОРС - Чтение тегов", kAccessOpcRead},
        {"ОРС - Управление выходами", kAccessOpcWrite},
    };
    return rows;
}

// The full-access row is checked only when the mask equals kAccessAll exactly. Any other row is
// checked when it shares a bit with the mask. An index past the table is unchecked.
bool accessRowChecked(std::size_t index, std::uint32_t mask) {
    const auto& rows = accessRows();
    if (index >= rows.size()) return false;
    if (rows[index].Value == kAccessAll) return mask == kAccessAll;
    return (mask & rows[index].Value) != 0;
}

// Entries of checked beyond the table are ignored, and a shorter vector leaves the remaining rows
// out. Checking the first row adds all of kAccessAll.
std::uint32_t accessMaskOf(const std::vector<bool>& checked) {
    std::uint32_t mask = 0;
    const auto& rows = accessRows();
    for (std::size_t i = 0; i < rows.size() && i < checked.size(); ++i)
        if (checked[i]) mask |= rows[i].Value;
    return mask;
}

TParserRecord::TParserRecord(std::string id, TAsynkRPCParser method) : ID(std::move(id)), FMethod(std::move(method)) {
    // routeAnswer calls every record's parser without testing it, so a record must never hold an
    // empty one.
    assert(FMethod && "a pending call needs its parser");
}

TzDriver::TzDriver(platform::IMainThread& mainThread, IDriverHost& host)
    : main_(mainThread), host_(host), RpcClient_(std::make_unique<xmlrpc::TRpcClient>(mainThread)) {
    // A fresh GUID per instance identifies this configurator, and callDriver sends it first in
    // every call.
    ID = common::newGuid();
    RpcClient_->SetConnectTimeout(kConnectTimeoutMs);
    RpcClient_->Events().OnGetASYNCHResult = [this](const std::string& guid, const std::string& method,
                                                    const xmlrpc::TRpcResult& result, const std::string& h) {
        routeAnswer(guid, method, result, h);
    };
    AddInspParam("Адрес", Host, true);
    // The port row accepts only 1..65535.
    TzValue& port = AddInspParam("Порт", static_cast<std::int32_t>(Port), true);
    port.MinInt = 1;
    port.MaxInt = 65535;
    AddInspParam("Описание", Title, false);
    AddInspParam("Логин", Username, false);
    applyTarget();
}

TzDriver::~TzDriver() {
    // The client first: no answer may reach a half-destroyed entry.
    RpcClient_.reset();
}

void TzDriver::VarsToKeys() {
    // Rows 1 to 4 are host, port, title and username. Both directions end in applyTarget, so the
    // client follows edits.
    setRow(1, Host);
    setRow(2, static_cast<std::int32_t>(Port));
    setRow(3, Title);
    setRow(4, Username);
    applyTarget();
}

void TzDriver::KeysToVars() {
    if (const TzValue* r = row(1)) Host = r->asText();
    if (const TzValue* r = row(2)) Port = r->asInt();
    if (const TzValue* r = row(3)) Title = r->asText();
    if (const TzValue* r = row(4)) Username = r->asText();
    applyTarget();
}

void TzDriver::applyTarget() {
    // Skipped once the destructor has released the client.
    if (!RpcClient_) return;
    RpcClient_->SetHostName(Host);
    RpcClient_->SetHostPort(Port);
}

// --- calls -------------------------------------------------------------------

bool TzDriver::callDriver(const std::string& aMethodName, xmlrpc::IRpcStruct aStruct, TAsynkRPCParser aParser) {
    // Returns false without sending while the host closes, when the client is gone, or when
    // Execute throws. No parser is filed then, so none will run.
    if (host_.closing() || !RpcClient_) return false;
    try {
        // One lock covers Execute, LastGuid and the insert. routeAnswer holds the same lock to
        // take records out, so the GUID read belongs to this call and its record is filed in the
        // same step.
        std::lock_guard lock(host_.connectionLock());
        xmlrpc::TRpcFunction call;
        call.SetObjectMethod(aMethodName);
        call.AddItemBase64Str(ID);
        // The token rides in the struct, so a null struct sends the ID alone.
        if (aStruct) {
            aStruct->AddItemBase64Str("Token", Token);
            call.AddItem(aStruct);
        }
        xmlrpc::TRpcCallTarget target;
        target.Host = Host;
        target.Port = Port;
        RpcClient_->Execute(call, true, target);
        const std::string guid = RpcClient_->LastGuid();
        // A repeated GUID replaces the older record.
        ParserList.insert_or_assign(guid, TParserRecord(guid, std::move(aParser)));
        // Remembered so PingDriver can tell that a ping is still unanswered.
        if (aMethodName == "PingDriver") pingInFlight_ = guid;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TzDriver::callDriver(const std::string& aMethodName, TAsynkRPCParser aParser) {
    // Always sends an empty struct, so the token goes with the call.
    return callDriver(aMethodName, std::make_shared<xmlrpc::TRpcStruct>(), std::move(aParser));
}

bool TzDriver::callDriver(const std::string& aMethodName) {
    // The default parser reports only errors.
    return callDriver(aMethodName, [this](const std::string& m, const xmlrpc::TRpcResult& r, const std::string& h) {
        SomeAnswerParser(m, r, h);
    });
}

void TzDriver::routeAnswer(const std::string& guid, const std::string& method, const xmlrpc::TRpcResult& result,
                           const std::string& host) {
    // Cleared before any other check, so even a ping answer whose record was dropped frees
    // pingInFlight_.
    if (guid == pingInFlight_) pingInFlight_.clear();
    if (host_.closing()) return;
    std::optional<TParserRecord> record;
    {
        std::lock_guard lock(host_.connectionLock());
        const auto it = ParserList.find(guid);
        // Answers with no record, such as a ping PingDriver gave up on, are dropped here.
        if (it == ParserList.end()) return;
        record.emplace(std::move(it->second));
        ParserList.erase(it);
    }
    // Run after the lock is released, so a parser that sends a new call can take the lock again;
    // loginParser, for one, calls GetLines.
    record->FMethod(method, result, host);
}

// Read without the connection lock.
std::size_t TzDriver::pendingCalls() const { return ParserList.size(); }

void TzDriver::SomeAnswerParser(const std::string&, const xmlrpc::TRpcResult& result, const std::string&) {
    // Successful answers are ignored; errors go to the status line with their code.
    if (host_.closing() || !result.IsError()) return;
    std::string s = "Ошибка! ";
    s += result.ErrorMsg();
    s += codeSuffix(result, " Код:");
    host_.status().ShowStatus(s, kColorError);
}

// --- ping and pulse ----------------------------------------------------------

void TzDriver::setPingOK(bool ok) {
    // A good ping marks an idle driver Online and leaves a logged-in Status as it is. A failed
    // ping gives Error while logged in, else Offline.
    fPingOK = ok;
    if (ok) {
        if (!fIsLogin) Status = TzDriverStatus::dsOnline;
    } else {
        Status = fIsLogin ? TzDriverStatus::dsError : TzDriverStatus::dsOffline;
    }
}

DriverRow TzDriver::listRow() const {
    DriverRow r;
    r.icon = driverStatusIcon(Status);
    r.host = Host;
    r.port = std::to_string(Port);
    r.status = driverStatusText(Status);
    // Built by appending: gcc 12 sees a false overlap in assigning a
    // literal to a string that held a number.
    r.timeout.clear();
    // Shows the last round trip truncated to whole ms, so 35.8 gives "35 мс"; "*" means the last
    // ping failed.
    if (fPingOK) {
        r.timeout.append(std::to_string(static_cast<long long>(PingTimeout)));
        r.timeout.append(" мс");
    } else {
        r.timeout.push_back('*');
    }
    r.title = Title;
    return r;
}

void TzDriver::PingDriver() {
    if (!pingInFlight_.empty()) {
        // The last ping is still out: that is an unanswered ping, and its
        // late answer no longer counts.
        {
            std::lock_guard lock(host_.connectionLock());
            ParserList.erase(pingInFlight_);
        }
        // An empty result goes down pingParser's failure branch and counts as a miss; no new ping
        // is sent on this call.
        pingParser(xmlrpc::TRpcResult());
        return;
    }
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    // The driver echoes this monotonic timestamp, and pingParser subtracts it from the time the
    // answer arrives.
    s->AddItem("Timestamp", static_cast<double>(platform::monotonicMs()));
    callDriver("PingDriver", s,
               [this](const std::string&, const xmlrpc::TRpcResult& r, const std::string&) { pingParser(r); });
}

void TzDriver::pingParser(const xmlrpc::TRpcResult& result) {
    if (host_.closing()) return;
    double stamp = 0;
    if (!result.IsError() && result.IsStruct() &&
        GetRpcMember(result.AsStruct(), "Timestamp", TDataType::dtFloat, stamp)) {
        // Round trip in ms: sent at 1000 and answered at 1035 gives 35.
        PingTimeout = static_cast<double>(platform::monotonicMs()) - stamp;
        setPingOK(true);
        PingErrCount = 0;
        return;
    }
    setPingOK(false);
    // The counter restarts after the fourth failure in a row (counts 1, 2, 3, then 4 > 3).
    if (++PingErrCount > 3) {
        PingErrCount = 0;
        Status = fIsLogin ? TzDriverStatus::dsError : TzDriverStatus::dsOffline;
    }
}

void TzDriver::Pulse() {
    // The keep-alive goes out only while logged in.
    if (!fIsLogin) return;
    callDriver("Pulse", [this](const std::string&, const xmlrpc::TRpcResult& r, const std::string&) { pulseParser(r); });
}

void TzDriver::pulseParser(const xmlrpc::TRpcResult& result) {
    if (host_.closing()) return;
    // Only a boolean true keeps the session; an error, another type or false ends it.
    if (!result.IsError() && result.IsBoolean() && result.AsBoolean()) return;
    // Logout runs while Status may still be Connected, so its call can still go out. Status is
    // then forced to Error over the Offline that Logout sets.
    Logout();
    fIsLogin = false;
    Status = TzDriverStatus::dsError;
    // Armed on each successful login, so the loss warning shows once per session.
    if (lostNoticeArmed_) {
        lostNoticeArmed_ = false;
        host_.view().showBox(box(BoxIcon::Warning, "Предупреждение", "Произошла потеря связи с драйвером"));
    }
    host_.view().driversChanged();
}

// --- login -------------------------------------------------------------------

bool TzDriver::Login(const std::string& aUser, std::string aPass) {
    // Only an Online driver, or one in Error after a lost session, accepts a login. The return
    // value says whether the call was sent.
    if (Status != TzDriverStatus::dsOnline && Status != TzDriverStatus::dsError) return false;
    Username = aUser;
    VarsToKeys();
    fIsLogin = false;
    // Users and lines from any earlier session are dropped before the new login is asked.
    Users.clear();
    freeLines();
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    xmlrpc::addBase64Text(*s, "Login", aUser);
    xmlrpc::addBase64Text(*s, "Password", aPass);
    // The password is in the call now and nowhere else.
    std::fill(aPass.begin(), aPass.end(), '\0');
    aPass.clear();
    return callDriver("Login", s,
                      [this](const std::string&, const xmlrpc::TRpcResult& r, const std::string&) { loginParser(r); });
}

void TzDriver::loginParser(const xmlrpc::TRpcResult& result) {
    if (host_.closing()) return;
    std::string token, access;
    // Success needs a struct with base64 Token and Access and a token shaped as a GUID. Anything
    // else counts as a failed login.
    if (!result.IsError() && result.IsStruct() &&
        GetRpcMember(result.AsStruct(), "Token", TDataType::dtBase64, token) &&
        GetRpcMember(result.AsStruct(), "Access", TDataType::dtBase64, access) && common::isGuid(token)) {
        Token = token;
        host_.status().ShowStatus("Успешная авторизация", kColorSuccess);
        lostNoticeArmed_ = true;
        fIsLogin = true;
        Status = TzDriverStatus::dsConnected;
        // An unparseable access string gives no rights, so neither lines nor users are requested.
        Access = parseAccessMask(access).value_or(0);
        if ((Access & kAccessLinesRead) != 0) GetLines();
        if ((Access & kAccessUsersRead) != 0) GetUsers();
        host_.view().accessChanged(*this);
        host_.view().driversChanged();
        return;
    }
    Status = TzDriverStatus::dsError;
    fIsLogin = false;
    // Codes 3, 4 and 5 get their own messages, and for 4 and 5 the error text is shown as the IP.
    // Every other failure, including a malformed success, goes to ShowStatusFault.
    const int code = result.IsError() ? result.ErrorCode() : 0;
    const std::string text = result.IsError() ? result.ErrorMsg() : std::string();
    ConfStatus& status = host_.status();
    if (code == 3) {
        host_.view().showBox(box(BoxIcon::Warning, "Уведомление", "Неверный логин или пароль"));
        status.ShowStatus("Ошибка авторизации! Неверный логин или пароль.", kColorError);
    } else if (code == 4) {
        host_.view().showBox(box(BoxIcon::Warning, "Уведомление", joinText({"Аккаунт уже используется\r\nIP: ", text})));
        status.ShowStatus(joinText({"Ошибка авторизации! Конфликт аккаунтов с IP: ", text}), kColorError);
    } else if (code == 5) {
        host_.view().showBox(box(BoxIcon::Warning, "Уведомление", joinText({"Конфликт конфигураторов\r\nIP: ", text})));
        status.ShowStatus(joinText({"Ошибка авторизации! Конфликт конфигураторов с IP: ", text}), kColorError);
    } else {
        status.ShowStatusFault("Ошибка авторизации!", &result);
    }
    host_.view().driversChanged();
}

bool TzDriver::Logout(TAsynkRPCParser onAnswer) {
    bool sent = false;
    // The Logout call goes out only from Connected, with the given parser or the error-only
    // default. Locally the session ends in every case.
    if (Status == TzDriverStatus::dsConnected) {
        if (onAnswer) sent = callDriver("Logout", std::move(onAnswer));
        else sent = callDriver("Logout");
    }
    Status = TzDriverStatus::dsOffline;
    fIsLogin = false;
    return sent;
}

// --- lines -------------------------------------------------------------------

void TzDriver::GetLines() {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItem("ForConf", true);
    callDriver("GetLines", s,
               [this](const std::string&, const xmlrpc::TRpcResult& r, const std::string&) { getLinesParser(r); });
}

void TzDriver::getLinesParser(const xmlrpc::TRpcResult& result) {
    if (host_.closing()) return;
    ConfStatus& status = host_.status();
    if (result.IsError()) {
        std::string s = result.ErrorMsg();
        s += codeSuffix(result, " Код: ");
        // Error 3000 shows a missing-rights notice and calls the host's disconnectAll. Other
        // errors only reach the status line.
        if (result.ErrorCode() == 3000) {
            host_.view().showBox(box(BoxIcon::Warning, "Уведомление", "Не хватает прав доступа"));
            status.ShowStatus(s, kColorError);
            host_.disconnectAll();
            return;
        }
        status.ShowStatus(s, kColorError);
        return;
    }
    // A non-struct answer or a failed LoadLines is reported. Only success tells the view the lines
    // are loaded.
    if (!result.IsStruct() || !LoadLines(result.AsStruct())) {
        status.ShowStatus("Ошибка загрузки линий устройств", kColorError);
        return;
    }
    status.ShowStatus("Успешная загрузка линий", kColorSuccess);
    host_.view().linesLoaded(*this);
}

void TzDriver::freeLines() {
    if (Lines.empty()) return;
    // The host is told before the lines are destroyed, while its references to them are still
    // valid.
    host_.linesFreed(*this);
    std::lock_guard lock(host_.connectionLock());
    Lines.clear();
}

bool TzDriver::LoadLines(const xmlrpc::IRpcStruct& aStruct) {
    std::string token;
    // Token and the Lines array are both checked before anything changes, and only then is the
    // token renewed.
    if (!GetRpcMember(aStruct, "Token", TDataType::dtBase64, token)) return false;
    const xmlrpc::IRpcArray list = xmlrpc::memberArray(*aStruct, "Lines");
    if (!list) return false;
    Token = token;
    bool updateOnly = false;
    // A missing UpdateOnly counts as false, and the old lines are replaced. When it is true, the
    // received lines are appended.
    GetRpcMember(aStruct, "UpdateOnly", TDataType::dtBoolean, updateOnly);
    if (!updateOnly) freeLines();
    // Non-struct items are skipped, and a failing line does not fail the list; LoadLine reports it
    // itself.
    for (int i = 0; i < list->Count(); ++i) {
        const auto& item = list->Items(i);
        if (item.IsStruct()) LoadLine(item.AsStruct());
    }
    LinesListReady = true;
    return true;
}

TzLine* TzDriver::FindLine(std::int32_t aComPort) const {
    for (const auto& l : Lines)
        if (l->fComPort == aComPort) return l.get();
    return nullptr;
}

TzLine* TzDriver::AddLine(std::int32_t aType) {
    std::unique_ptr<TzLine> line;
    // An unknown type adds nothing and gives null.
    if (aType == kLineTeral) line = std::make_unique<TzLineTeral>();
    else if (aType == kLineModbus) line = std::make_unique<TzLineModbus>();
    else return nullptr;
    std::lock_guard lock(host_.connectionLock());
    Lines.push_back(std::move(line));
    return Lines.back().get();
}

bool TzDriver::LoadLine(const xmlrpc::IRpcStruct& aLineStruct) {
    std::int32_t port = 0, type = 0;
    // Without a port the line is dropped with no message; every later failure is reported by its
    // port.
    if (!GetRpcMember(aLineStruct, "Line", TDataType::dtInteger, port)) return false;
    const std::optional<std::string> data = xmlrpc::memberBase64(*aLineStruct, "LineData");
    const bool typed = GetRpcMember(aLineStruct, "LineType", TDataType::dtInteger, type);
    common::XmlDocument doc;
    const bool parsed = data && common::parseXmlBytes(*data, doc);
    if (typed && parsed) {
        if (TzLine* line = AddLine(type)) {
            if (line->LoadFrom(common::rootElement(doc.doc), host_.templates())) {
                // Port, type, raw document and rows are set only after LoadFrom succeeds.
                line->SetComPort(port);
                line->fLineType = type;
                line->XML = *data;
                line->VarsToKeys();
                line->IsGood = true;
                return true;
            }
            std::lock_guard lock(host_.connectionLock());
            // The half-loaded line is removed before its document is kept as a TzLineKept below.
            std::erase_if(Lines, [line](const auto& l) { return l.get() == line; });
        }
    }
    std::string s = "Сбой при загрузке линии COM";
    s += std::to_string(port);
    host_.status().ShowStatus(s, kColorError);
    // A line document this configurator cannot show still belongs to the
    // driver: it goes back exactly as it came, or the next "SetLines",
    // which replaces every line, would drop it.
    if (typed && parsed) {
        std::lock_guard lock(host_.connectionLock());
        Lines.push_back(std::make_unique<TzLineKept>(port, type, *data));
    }
    return false;
}

CheckResult TzDriver::SendLines() {
    // The check's boxes are shown either way. SetLines goes out only when the check passed, but
    // Reload is sent in both cases.
    CheckResult r = CheckLines(Lines);
    for (const ConfBox& b : r.boxes) host_.view().showBox(b);
    if (r.passed) {
        auto list = std::make_shared<xmlrpc::TRpcArray>();
        for (const auto& l : Lines) l->SaveTo(*list);
        auto s = std::make_shared<xmlrpc::TRpcStruct>();
        s->AddItem("Lines", list);
        callDriver("SetLines", s,
                   [this](const std::string&, const xmlrpc::TRpcResult& res, const std::string&) { setLinesParser(res); });
    }
    Reload();
    return r;
}

void TzDriver::setLinesParser(const xmlrpc::TRpcResult& result) {
    if (host_.closing()) return;
    // A rejected configuration shows a box and a status line with message and code; success shows
    // only a box.
    if (result.IsError()) {
        std::string text = "Драйвер не принял конфигурацию\r\nОшибка: ";
        text += result.ErrorMsg();
        text += codeSuffix(result, "\r\nКод: ");
        host_.view().showBox(box(BoxIcon::Warning, "Ошибка конфигурации", text));
        std::string s = "Ошибка конфигурации! ";
        s += result.ErrorMsg();
        s += codeSuffix(result, " Код:");
        host_.status().ShowStatus(s, kColorError);
        return;
    }
    host_.view().showBox(box(BoxIcon::Information, "Успешная конфигурация", "Конфигурация прошла успешно"));
}

void TzDriver::Reload() { callDriver("Reload"); }

// --- users -------------------------------------------------------------------

void TzDriver::GetUsers() {
    callDriver("GetUsers", [this](const std::string&, const xmlrpc::TRpcResult& r, const std::string&) { getUsersParser(r); });
}

void TzDriver::getUsersParser(const xmlrpc::TRpcResult& result) {
    // Errors and non-struct answers are ignored without a message.
    if (host_.closing() || result.IsError() || !result.IsStruct()) return;
    const xmlrpc::IRpcStruct answer = result.AsStruct();
    std::string token;
    const xmlrpc::IRpcArray list = xmlrpc::memberArray(*answer, "Users");
    // Token and the Users array are required, and the token is only checked, not stored.
    if (!GetRpcMember(answer, "Token", TDataType::dtBase64, token) || !list) return;
    Users.clear();
    // The list is rebuilt with admin always first and with full access, whatever the driver sends.
    auto admin = std::make_unique<TzUser>();
    admin->Login = "admin";
    admin->Access = kAccessAll;
    admin->VarsToKeys();
    Users.push_back(std::move(admin));
    for (int i = 0; i < list->Count(); ++i) {
        const auto& item = list->Items(i);
        if (!item.IsStruct()) continue;
        std::string login, access, title;
        // Entries lacking Login or Access are skipped. Title is optional and stays empty when
        // absent.
        if (!GetRpcMember(item.AsStruct(), "Login", TDataType::dtBase64, login) ||
            !GetRpcMember(item.AsStruct(), "Access", TDataType::dtBase64, access))
            continue;
        GetRpcMember(item.AsStruct(), "Title", TDataType::dtBase64, title);
        // An admin entry from the driver only sets the fixed first user's title.
        if (login == "admin") {
            Users.front()->Title = title;
            Users.front()->VarsToKeys();
            continue;
        }
        auto u = std::make_unique<TzUser>();
        u->Login = login;
        u->Title = title;
        u->Access = parseAccessMask(access).value_or(0);
        u->VarsToKeys();
        Users.push_back(std::move(u));
    }
    host_.view().usersLoaded(*this);
}

void TzDriver::SendUsers() {
    auto list = std::make_shared<xmlrpc::TRpcArray>();
    // Serialized first, so the wiping below cannot change what is sent.
    for (const auto& u : Users) u->SaveTo(*list);
    // The new passwords are in the call now and nowhere else.
    for (const auto& u : Users) {
        std::fill(u->PassNew.begin(), u->PassNew.end(), '\0');
        u->PassNew.clear();
    }
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItem("Users", list);
    callDriver("SetUsers", s,
               [this](const std::string&, const xmlrpc::TRpcResult& r, const std::string&) { setUsersParser(r); });
}

void TzDriver::setUsersParser(const xmlrpc::TRpcResult& result) {
    if (host_.closing()) return;
    if (result.IsError()) {
        host_.view().showBox(box(BoxIcon::Warning, "Ошибка", "Произошла ошибка при отправке списка пользователей"));
        std::string s = "Ошибка! ";
        s += result.ErrorMsg();
        s += codeSuffix(result, " Код:");
        host_.status().ShowStatus(s, kColorError);
        return;
    }
    host_.view().showBox(box(BoxIcon::Information, "Уведомление", "Список пользователей отправлен успешно"));
    host_.status().ShowStatus("Список пользователей отправлен успешно", kColorSuccess);
}

// --- values ------------------------------------------------------------------

void TzDriver::SetDriverTagByGUID(const std::string& aGUID, std::optional<double> aValue) {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    xmlrpc::addBase64Text(*s, "GUID", aGUID);
    // Value is left out when aValue is empty, and Data always goes as an empty array.
    if (aValue) s->AddItem("Value", *aValue);
    s->AddItem("Data", std::make_shared<xmlrpc::TRpcArray>());
    callDriver("OpcTagsChanged", s,
               [this](const std::string& m, const xmlrpc::TRpcResult& r, const std::string& h) { SomeAnswerParser(m, r, h); });
}

void TzDriver::GetDevice(const TzDevice& device) {
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    s->AddItem("Port", device.Port);
    s->AddItem("Addr", device.DevAddr);
    // The raw pointer and the selection serial at call time travel with the parser, so
    // getDeviceParser can check both before writing.
    const TzDevice* asked = &device;
    const std::uint64_t serial = host_.selectionSerial();
    callDriver("GetDevice", s, [this, asked, serial](const std::string&, const xmlrpc::TRpcResult& r, const std::string&) {
        getDeviceParser(r, asked, serial);
    });
}

void TzDriver::getDeviceParser(const xmlrpc::TRpcResult& result, const TzDevice* device, std::uint64_t serial) {
    if (host_.closing() || result.IsError() || !result.IsStruct()) return;
    // The selection may have moved on, or the device may be gone: only the
    // device still selected since the call takes the values.
    if (host_.selectedDevice() != device || host_.selectionSerial() != serial) return;
    const xmlrpc::IRpcStruct answer = result.AsStruct();
    std::string token;
    // The answer must carry the current session token, so one from an earlier session is dropped.
    if (!GetRpcMember(answer, "Token", TDataType::dtBase64, token) || token != Token) return;
    const xmlrpc::IRpcArray arr = xmlrpc::memberArray(*answer, "DeviceArr");
    // Only the first element of DeviceArr is used.
    if (!arr || arr->Count() < 1 || !arr->Items(0).IsStruct()) return;
    const xmlrpc::IRpcStruct first = arr->Items(0).AsStruct();
    // The callback holds the pointer as const; the checks above confirmed it is still the selected
    // device.
    auto* target = const_cast<TzDevice*>(device);
    {
        std::lock_guard lock(host_.connectionLock());
        std::int32_t st = 0;
        if (GetRpcMember(first, "Status", TDataType::dtInteger, st)) target->Status = static_cast<TzDeviceStatus>(st);
        if (const xmlrpc::IRpcArray items = xmlrpc::memberArray(*first, "items")) {
            for (int i = 0; i < items->Count(); ++i) {
                const auto& it = items->Items(i);
                std::int32_t id = 0;
                double value = 0;
                // The first item lacking a struct, an integer ID or a float Value ends the loop,
                // and later items are not applied. IDs with no matching tag are skipped.
                if (!it.IsStruct() || !GetRpcMember(it.AsStruct(), "ID", TDataType::dtInteger, id) ||
                    !GetRpcMember(it.AsStruct(), "Value", TDataType::dtFloat, value))
                    break;
                if (TzTag* tag = target->GetTagByID(id)) tag->Value = DecodeOffsetValue(value);
            }
        }
    }
    // The view hears only after the lock is released.
    host_.view().deviceValues(*target);
}

}  // namespace linecraft
