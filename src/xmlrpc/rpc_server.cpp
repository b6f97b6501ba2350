// The main-thread half of TRpcServer: configuration, dispatch, introspection
// and the traffic log. The network half is in rpc_server_net.cpp.

#include "xmlrpc/rpc_server.h"

#include <algorithm>

#include "common/log_file.h"
#include "platform/ascii_text.h"
#include "platform/host_info.h"
#include "platform/settings_store.h"
#include "xmlrpc/rpc_error.h"
#include "xmlrpc/rpc_reader.h"
#include "xmlrpc/rpc_server_net.h"
#include "xmlrpc/rpc_text.h"
#include "xmlrpc/rpc_writer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace xmlrpc {
namespace {

constexpr std::size_t MaxCallerIpLength = 40;

// A connection event or a call on its way to the main thread. If the main
// thread drops a call unrun (it is stopping), the connection still gets an
// answer instead of waiting for one that never comes.
struct PendingEvent {
    enum class Kind { Connected, Disconnected, Call, PeerLimit };
    Kind kind = Kind::Call;
    std::string ip;
    int port = 0;
    TRpcIncoming request;
    TRpcServer::Net::Reply reply;
    bool answered = false;

    PendingEvent(Kind k, const std::string& host, int p) : kind(k), ip(host), port(p) {}
    PendingEvent(const PendingEvent&) = delete;
    PendingEvent& operator=(const PendingEvent&) = delete;

    ~PendingEvent() {
        if (kind != Kind::Call || answered || !reply) return;
        try {
            reply(TRpcAnswer{WriteFault(FaultHandlerException,
                                        "The server gave no answer: its main thread is not taking calls"),
                             nullptr});
        } catch (...) {
            // nothing more can be done for this connection
        }
    }
};

std::string_view methodNameOf(std::string_view text) {
    // The content of the first methodName element, found without a parser
    // so that even a document that will not parse is judged.
    for (std::size_t pos = 0; (pos = text.find('<', pos)) != std::string_view::npos; ++pos) {
        const std::string_view tag = text.substr(pos + 1, 10);
        if (!platform::iequals(tag, "methodName")) continue;
        const std::size_t open = text.find('>', pos);
        if (open == std::string_view::npos) return {};
        const std::size_t close = text.find('<', open + 1);
        if (close == std::string_view::npos) return {};
        return platform::trimControls(text.substr(open + 1, close - open - 1));
    }
    return {};
}

// The values of every member named "Token" (any case) replaced by "***":
// a token is as good as a login until it times out, and the traffic log is
// read by people who need not hold one. Found without a parser, as above.
std::string withTokensHidden(std::string text) {
    std::string lower = platform::toLowerAscii(text);
    constexpr std::string_view kName = "token</name>";
    std::size_t pos = 0;
    while ((pos = lower.find(kName, pos)) != std::string::npos) {
        pos += kName.size();
        const std::size_t valueTag = lower.find("<value", pos);
        if (valueTag == std::string::npos) break;
        const std::size_t open = lower.find('>', valueTag);
        const std::size_t close = open == std::string::npos ? open : lower.find("</value>", open);
        if (close == std::string::npos) break;
        const std::string hidden = "***";
        text.replace(open + 1, close - open - 1, hidden);
        lower.replace(open + 1, close - open - 1, hidden);
        pos = open + 1 + hidden.size();
    }
    return text;
}

}  // namespace

// The server's events queue here, in arrival order, and one task posted to
// the main thread runs every event queued when it starts. Under load the
// loop thus takes a burst of calls with one wake-up instead of one per call;
// they still run one at a time, in order, with the loop's other work between
// bursts.
class TRpcServer::Inbox : public std::enable_shared_from_this<Inbox> {
public:
    Inbox(platform::IMainThread& main, std::weak_ptr<TRpcServer*> server)
        : main_(main), server_(std::move(server)) {}

    void push(std::unique_ptr<PendingEvent> event) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(event));
            if (posted_) return;
            posted_ = true;
        }
        post();
    }

private:
    // Clears its inbox's queue when the loop drops it unrun: every call then
    // gets its fault answer, as a dropped post would have given it.
    struct Ticket {
        std::shared_ptr<Inbox> inbox;
        bool ran = false;
        explicit Ticket(std::shared_ptr<Inbox> i) : inbox(std::move(i)) {}
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() {
            if (!ran) inbox->dropAll();
        }
    };

    void post() {
        auto ticket = std::make_shared<Ticket>(shared_from_this());
        main_.post([ticket] {
            ticket->ran = true;
            ticket->inbox->drain();
        });
    }

    void dropAll() {
        std::deque<std::unique_ptr<PendingEvent>> dropped;  // answered outside the lock
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
        posted_ = false;
    }

    void drain() {
        std::size_t count;
        {
            std::lock_guard lock(mutex_);
            count = queue_.size();
            posted_ = false;  // what comes from now on gets a task of its own
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::unique_ptr<PendingEvent> event;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                event = std::move(queue_.front());
                queue_.pop_front();
            }
            try {
                run(*event);
            } catch (...) {
                // An observer threw: the loop reports it, the rest still runs
                // in a task of its own.
                repost();
                throw;
            }
        }
    }

    void repost() {
        {
            std::lock_guard lock(mutex_);
            if (posted_ || queue_.empty()) return;
            posted_ = true;
        }
        post();
    }

    void run(PendingEvent& event) {
        auto server = server_.lock();
        if (!server || !*server) {
            event.answered = true;  // the server and its connections are gone
            return;
        }
        switch (event.kind) {
            case PendingEvent::Kind::Connected:
                return (*server)->clientConnected(event.ip, event.port);
            case PendingEvent::Kind::Disconnected:
                return (*server)->clientDisconnected(event.ip, event.port);
            case PendingEvent::Kind::PeerLimit:
                return (*server)->peerConnectionLimit(event.ip);
            case PendingEvent::Kind::Call: {
                TRpcAnswer answer = (*server)->ExecuteAnswer(event.request, event.ip, event.port);
                event.answered = true;
                event.reply(std::move(answer));
                return;
            }
        }
    }

    platform::IMainThread& main_;
    const std::weak_ptr<TRpcServer*> server_;
    std::mutex mutex_;
    std::deque<std::unique_ptr<PendingEvent>> queue_;
    bool posted_ = false;  // a drain is queued on the main thread
};

TRpcServer::TRpcServer(platform::IMainThread& mainThread, TRpcServerSettings settings)
    : mainThread_(mainThread),
      settings_(std::move(settings)),
      self_(std::make_shared<TRpcServer*>(this)) {}

TRpcServer::~TRpcServer() {
    *self_ = nullptr;
    net_.reset();
}

void TRpcServer::SetListenPort(int port) {
    const bool wasActive = Active();
    if (wasActive) SetActive(false);
    settings_.ListenPort = port;
    if (wasActive) SetActive(true);
}

bool TRpcServer::Active() const noexcept { return net_ != nullptr; }

int TRpcServer::BoundPort() const noexcept { return net_ ? net_->port() : 0; }

void TRpcServer::SetActive(bool active) {
    if (!active) {
        net_.reset();
        return;
    }
    if (net_) return;
    if (settings_.EnableIntrospect) registerIntrospection();

    auto inbox = std::make_shared<Inbox>(mainThread_, self_);
    TRpcServer::Net::Callbacks callbacks;
    callbacks.connected = [inbox](const std::string& host, int port) {
        inbox->push(std::make_unique<PendingEvent>(PendingEvent::Kind::Connected, host, port));
    };
    callbacks.disconnected = [inbox](const std::string& host, int port) {
        inbox->push(std::make_unique<PendingEvent>(PendingEvent::Kind::Disconnected, host, port));
    };
    callbacks.peerLimit = [inbox](const std::string& host) {
        inbox->push(std::make_unique<PendingEvent>(PendingEvent::Kind::PeerLimit, host, 0));
    };
    callbacks.dispatch = [inbox](TRpcIncoming request, const std::string& ip, int port,
                                 Net::Reply reply) {
        auto call = std::make_unique<PendingEvent>(PendingEvent::Kind::Call, ip, port);
        call->request = std::move(request);
        call->reply = std::move(reply);
        inbox->push(std::move(call));
    };
    net_ = std::make_unique<Net>(settings_, std::move(callbacks));
}

void TRpcServer::AddMethod(std::string name, TRPCMethod handler, std::string help,
                           std::string signature) {
    methods_.push_back(
        TXRMethod{std::move(name), std::move(help), std::move(signature), std::move(handler)});
}

void TRpcServer::RegisterMethodHandler(std::string name, TRPCMethod handler, std::string help,
                                       std::string signature) {
    handlers_.push_back(
        TRpcMethodHandler{std::move(name), std::move(handler), std::move(help), std::move(signature)});
}

void TRpcServer::ClientDisconnect(const std::string& host, int port) {
    if (net_) net_->disconnect(host, port);
}

void TRpcServer::clientConnected(const std::string& host, int port) {
    clients_.push_back(TRpcClientInfo{host, port});
    if (OnClientConnect) OnClientConnect(host, port);
}

void TRpcServer::clientDisconnected(const std::string& host, int port) {
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->Host == host && it->Port == port) {
            clients_.erase(it);
            break;
        }
    }
    if (OnClientDisconnect) OnClientDisconnect(host, port);
}

void TRpcServer::peerConnectionLimit(const std::string& host) {
    if (OnPeerConnectionLimit) OnPeerConnectionLimit(host, settings_.MaxConnectionsPerPeer);
}

void TRpcServer::registerIntrospection() {
    handlers_.clear();
    RegisterMethodHandler(
        "system.listMethods",
        [this](const std::string&, const std::vector<TRpcResult>&, TRpcFunction& Return,
               const TRpcStruct&) {
            auto list = std::make_shared<TRpcArray>();
            for (const auto& h : handlers_) list->AddItem(h.Name);
            for (const auto& m : methods_)
                if (!m.MethodName.empty()) list->AddItem(m.MethodName);
            Return.AddItem(list);
        },
        "Returns a list  of all methods registered with the server", "array (no params)");
    RegisterMethodHandler(
        "system.methodHelp",
        [this](const std::string&, const std::vector<TRpcResult>& ParametersList,
               TRpcFunction& Return, const TRpcStruct&) {
            if (ParametersList.empty()) throw EListError("List index out of bounds (0)");
            const std::string name(platform::trimControls(ParametersList[0].AsString()));
            std::string help = name;
            for (const auto& h : handlers_)
                if (h.Name == name) help = h.Help;
            for (const auto& m : methods_)
                if (m.MethodName == name) help = m.HelpString;
            Return.AddItem(help);
        },
        "Returns any help text supplied for this method", "string (string method_name)");
    RegisterMethodHandler(
        "system.methodSignature",
        [this](const std::string&, const std::vector<TRpcResult>& ParametersList,
               TRpcFunction& Return, const TRpcStruct&) {
            if (ParametersList.empty()) throw EListError("List index out of bounds (0)");
            const std::string name(platform::trimControls(ParametersList[0].AsString()));
            auto signatures = std::make_shared<TRpcArray>();
            for (const auto& h : handlers_)
                if (h.Name == name) signatures->AddItem(h.Signature);
            for (const auto& m : methods_)
                if (m.MethodName == name) signatures->AddItem(m.Signature);
            auto outer = std::make_shared<TRpcArray>();
            outer->AddItem(signatures);
            Return.AddItem(outer);
        },
        "Returns a array of know signatures for this method", "array of arrays (string method_name)");
}

std::string TRpcServer::TrafficLogText(const std::string& requestText) {
    const std::string_view name = methodNameOf(requestText);
    // A name that cannot be read plainly (empty, hidden in CDATA or a
    // reference) might still be one of them: redact it too.
    const bool plain = !name.empty() && name.find_first_of("&[]") == std::string_view::npos;
    if (plain && !platform::iequals(name, "Login") && !platform::iequals(name, "SetUsers"))
        return withTokensHidden(requestText);
    return "<methodCall><methodName>" + std::string(name.substr(0, 100)) +
           "</methodName> (parameters not logged)</methodCall>";
}

std::string TRpcServer::Execute(const TRpcIncoming& request, const std::string& ip, int port) {
    TRpcAnswer answer = ExecuteAnswer(request, ip, port);
    return answer.Prepared ? PreparedDocument(*answer.Prepared) : std::move(answer.Document);
}

TRpcAnswer TRpcServer::ExecuteAnswer(const TRpcIncoming& request, const std::string& ip, int port) {
    TRpcStruct caller;
    caller.AddItem("IP", ip.substr(0, MaxCallerIpLength));
    caller.AddItem("Port", static_cast<std::int32_t>(port));
    const std::string& text = request.Text;

    TRpcAnswer out;
    std::string& answer = out.Document;
    try {
        if (OnReceiveXML) OnReceiveXML(text, caller);
        // The redacted copy is made only when the log is on.
        if (settings_.TrafficLog)
            common::TLogFile::SafeThreadSaveTextToFile("xmlrpcdata.txt", TrafficLogText(text), true);
        if (!request.DecodeError.empty()) throw EXmlRpcError(request.DecodeError);

        // Read on the network thread as a rule; a request made without it
        // (a test, an observer's replay) is read here.
        if (request.ParseFailure) std::rethrow_exception(request.ParseFailure);
        TRpcRequest readHere;
        if (!request.Parsed) readHere = ReadRequest(text);
        const TRpcRequest& call = request.Parsed ? *request.Parsed : readHere;
        const std::string& name = call.MethodName;
        const std::vector<TRpcResult>& params = call.Params;
        TRpcFunction Return;
        bool handled = false;

        if (name == "AsyncResult") {
            // The answer to an asynchronous call we made: never a handler of
            // ours, and never "not registered", even when it is malformed.
            handled = true;
            if (params.empty())
                Return.SetError(FaultAsyncResultNoParams, "Too few parameters in AsyncResult");
            else if (!params[0].IsString())
                Return.SetError(FaultAsyncResultNoName, "First parameter should be async method name");
            else if (OnAsyncResult)
                OnAsyncResult(params[0].AsString(), params, caller, Return);
        }
        if (OnBeforeExecute) OnBeforeExecute(name, params, text, caller, Return);

        // Copies: a handler may change the tables while it runs.
        std::vector<TRPCMethod> toRun;
        for (const auto& h : handlers_)
            if (h.Name == name) toRun.push_back(h.Method);
        const std::size_t builtIns = toRun.size();
        for (const auto& m : methods_)
            if (!m.MethodName.empty() && platform::iequals(m.MethodName, name)) toRun.push_back(m.OnExecute);
        for (std::size_t i = 0; i < toRun.size(); ++i) {
            if (toRun[i]) toRun[i](name, params, Return, caller);
            else if (i < builtIns) continue;
            if (OnAfterExecute) OnAfterExecute(name, params, caller, Return);
            handled = true;
        }
        if (!handled)
            Return.SetError(FaultMethodNotRegistered,
                            "Requested method was not registered on the server: " + name);
        if (Return.ErrorCode() <= 0 && Return.Prepared()) out.Prepared = Return.Prepared();
        else answer = Return.ResponseXML();
    } catch (const std::exception& e) {
        out.Prepared.reset();
        answer = WriteFault(FaultHandlerException, e.what());
    } catch (...) {
        out.Prepared.reset();
        answer = WriteFault(FaultHandlerException, "Unknown exception in the request handler");
    }
    if (OnSendXML) {
        try {
            OnSendXML(out.Prepared ? PreparedDocument(*out.Prepared) : answer, caller);
        } catch (...) {
            // an observer must not cost the caller its answer
        }
    }
    return out;
}

int TRpcServer::GetAviableTCPPort() const {
    for (int port = std::max(settings_.ListenPort, 1); port <= 65535; ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return port;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        ::close(fd);
        if (rc != 0) return port;
    }
    return 0;
}

std::string TRpcServer::GetMyIP() { return platform::localIpAddress(); }

std::string TRpcServer::GetMyNameComp() { return platform::hostName(); }

bool TRpcServer::TrafficLogSwitchFromStore() {
    const platform::SettingsStore store;
    return TrafficLogSwitchFromStore(store);
}

bool TRpcServer::TrafficLogSwitchFromStore(const platform::SettingsStore& store) {
    return store.valueExists("SOFTWARE\\PEXAM\\TERAL_PRO\\TERCORE", "CreateWriteFile");
}

}  // namespace xmlrpc
