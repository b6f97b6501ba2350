/*
 * Parses an http address into an ApiTarget and runs one synchronous XML-RPC client as a session
 * that pings, logs in, makes token-carrying calls and logs out. Every request goes through call(),
 * which folds three kinds of failure into one CallOutcome: a thrown exception, an error reported
 * through the client's OnError hook, or a fault answer. login() must succeed before secured() is
 * of use, because secured() sends whatever token_ holds. logout() sends that token once and then
 * clears it.
 */
#include "api_client.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>

#include "platform/cp1251.h"
#include "xmlrpc/rpc_members.h"

namespace teralctl {

namespace {

constexpr const char* kCallId = "teralctl";

}  // namespace

std::string ApiTarget::url() const { return "http://" + host + ":" + std::to_string(port) + endPoint; }

bool parseApiUrl(std::string_view url, ApiTarget& target, std::string& error) {
    constexpr std::string_view scheme = "http://";
    if (url.substr(0, scheme.size()) != scheme) {
        error = "адрес должен начинаться с http:// (например http://127.0.0.1:30800/RPC2)";
        return false;
    }
    std::string_view rest = url.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    const std::string_view hostPort = rest.substr(0, slash);
    // The end point keeps its leading slash, so url() can append it directly.
    const std::string endPoint = slash == std::string_view::npos ? "/RPC2" : std::string(rest.substr(slash));
    const std::size_t colon = hostPort.rfind(':');
    const std::string_view host = hostPort.substr(0, colon);
    int port = 30800;
    if (colon != std::string_view::npos) {
        const std::string_view digits = hostPort.substr(colon + 1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || port < 1 ||
            port > 65535) {
            error = "неверный порт в адресе \"" + std::string(url) + "\" (нужно 1..65535)";
            return false;
        }
    }
    if (host.empty()) {
        error = "в адресе \"" + std::string(url) + "\" нет имени компьютера";
        return false;
    }
    target.host = std::string(host);
    target.port = port;
    target.endPoint = endPoint;
    return true;
}

// Examples: a fault gives "ошибка 3: Bad Login/Password", and a transport failure gives "нет
// связи: <client text> (код N)".
std::string CallOutcome::describe() const {
    return (transport ? "нет связи: " : "ошибка " + std::to_string(code) + ": ") + text +
           (transport ? " (код " + std::to_string(code) + ")" : "");
}

std::string loginFaultText(const CallOutcome& o) {
    std::string s = "вход не выполнен: " + o.describe();
    // A transport failure's code comes from the client, not the driver, so the fault-number hints
    // below do not apply.
    if (o.transport) return s;
    // Faults 4 and 5 carry the other client's address as their text.
    if (o.code == 4) s += " (эта учётная запись уже вошла с другого адреса)";
    if (o.code == 5) s += " (с этого адреса уже подключён конфигуратор)";
    return s;
}

ApiSession::ApiSession(platform::IMainThread& mainThread, const ApiTarget& target) : client_(mainThread) {
    client_.SetHostName(target.host);
    client_.SetHostPort(target.port);
    client_.SetEndPoint(target.endPoint);
    client_.SetReadTimeout(target.timeoutMs);
    // Example: the default timeoutMs 10000 gives a 10000 ms read deadline but a 5000 ms connect
    // deadline.
    client_.SetConnectTimeout(std::min(target.timeoutMs, 5000));
    // A synchronous call reports its transport failure here, on this
    // thread, before it returns the client's empty-answer fault.
    client_.Events().OnError = [this](const xmlrpc::TASYNCExData& e) {
        failed_ = true;
        failure_ = e;
    };
}

CallOutcome ApiSession::call(const xmlrpc::TRpcFunction& function) {
    CallOutcome out;
    // Reset before every call so that a failure left over from an earlier call is not reported
    // again.
    failed_ = false;
    try {
        out.result = client_.Execute(function, false);
    } catch (const std::exception& e) {
        out.transport = true;
        out.text = e.what();
        return out;
    }
    // Checked before IsError so that the transport failure, not the client's empty-answer fault,
    // describes the call.
    if (failed_) {
        out.transport = true;
        out.code = failure_.ErrId;
        out.text = failure_.ErrorMessage;
    } else if (out.result.IsError()) {
        out.code = out.result.ErrorCode();
        out.text = out.result.ErrorMsg();
    } else {
        out.ok = true;
    }
    return out;
}

CallOutcome ApiSession::ping() {
    xmlrpc::TRpcFunction f;
    f.SetObjectMethod("PingDriver");
    f.AddItem(kCallId);
    CallOutcome out = call(f);
    // The driver must echo the exact string sent. A mismatch keeps code 0 and transport false, so
    // describe() reads "ошибка 0: ...".
    if (out.ok && !(out.result.IsString() && out.result.AsString() == kCallId)) {
        out.ok = false;
        out.text = "PingDriver ответил не своим текстом";
    }
    return out;
}

CallOutcome ApiSession::login(const std::string& user, const std::string& password) {
    xmlrpc::TRpcFunction f;
    f.SetObjectMethod("Login");
    f.AddItemBase64Str(kCallId);
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    // The driver reads these as 8-bit (Windows-1251) text.
    s->AddItemBase64Str("Login", platform::cp1251::encode(user));
    s->AddItemBase64Str("Password", platform::cp1251::encode(password));
    s->AddItem("Port", std::int32_t{0});
    f.AddItem(s);
    CallOutcome out = call(f);
    if (!out.ok) return out;
    // A non-struct answer is treated like a missing token.
    const xmlrpc::IRpcStruct answer = out.result.IsStruct() ? out.result.AsStruct() : nullptr;
    // The token goes back as it came: its Base64 text, not decoded.
    const int at = answer ? answer->IndexOf("Token") : -1;
    if (at < 0 || answer->Items(at).DataType() != xmlrpc::TDataType::dtBase64) {
        out.ok = false;
        out.text = "в ответе на Login нет Token";
        return out;
    }
    token_ = answer->Items(at).AsBase64Raw();
    // Access is empty when the answer lacks it.
    access_ = memberText(*answer, "Access");
    return out;
}

CallOutcome ApiSession::secured(const std::string& method, const xmlrpc::IRpcStruct& members) {
    xmlrpc::TRpcFunction f;
    f.SetObjectMethod(method);
    f.AddItemBase64Str(kCallId);
    auto s = std::make_shared<xmlrpc::TRpcStruct>();
    // The token always goes first, followed by `members` copied in their order. `members` may be
    // null, as for Logout and GetLines.
    s->AddItemBase64Raw("Token", token_);
    if (members)
        for (int i = 0; i < members->Count(); ++i) s->Add(members->Items(i).Name(), members->Items(i));
    f.AddItem(s);
    return call(f);
}

void ApiSession::logout() {
    if (token_.empty()) return;
    // A shorter deadline keeps logout from waiting the full call deadline. The Logout outcome is
    // ignored, and the token is cleared either way.
    client_.SetReadTimeout(2000);
    secured("Logout", nullptr);
    token_.clear();
    client_.Disconnect();
}

std::string memberText(const xmlrpc::TRpcStruct& s, std::string_view key) {
    // A plain string member wins over a Base64 one. When neither kind is present, the result is
    // empty.
    if (auto text = xmlrpc::memberString(s, key)) return *text;
    if (auto bytes = xmlrpc::memberBase64(s, key)) return wireText(*bytes);
    return {};
}

std::string wireText(std::string_view bytes) {
    if (platform::cp1251::isValidUtf8(bytes)) return std::string(bytes);
    return platform::cp1251::decode(bytes);
}

}  // namespace teralctl
