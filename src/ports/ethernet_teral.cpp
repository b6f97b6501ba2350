#include "ports/ethernet_teral.h"

#include <algorithm>
#include <cstring>

#include "platform/settings_store.h"
#include "protocol/rs_session.h"
#include "protocol/session_settings.h"

namespace ports {

TEthernetTeral::TEthernetTeral(protocol::TransportOwner* AOwner, platform::SettingsStore& store)
    : TCommTeralAbstract(AOwner), store_(store) {}

TEthernetTeral::~TEthernetTeral() { ClosePortFileHandle(); }

void TEthernetTeral::setLogSink(TEthernet_COM_Simulator::LogSink sink) { ECS.setLogSink(std::move(sink)); }

bool TEthernetTeral::CreateFile(const std::string&, std::uint32_t, std::uint32_t, const void*, std::uint32_t,
                                std::uint32_t, std::intptr_t) {
    ECS.Close();
    ECS.ClearAdress();
    const int port = AOwner ? AOwner->OwnerComPort() : 1;
    const std::string key = std::string(protocol::kLineSettingsKey) + "\\PORT" + std::to_string(port);

    FLanTimeOut = kDefaultEthWaitTime;
    try {
        // Values above 2147483647 read as negative where the settings are
        // edited: those count as unusable too.
        if (const auto v = store_.readDword(key, "ETHWAITTIME"); v && *v <= 2147483647u) FLanTimeOut = *v;
        ECS.SetWaitTime(FLanTimeOut);
        const std::string listKey = key + "\\ETHERNETIP";
        for (const std::string& name : store_.valueNames(listKey)) {
            if (const auto text = store_.readString(listKey, name)) ECS.AddStrAddress(*text);
        }
    } catch (const std::exception&) {
        // An unreadable store leaves the defaults and no converters: the
        // port stays closed and the session retries it.
        ECS.SetWaitTime(FLanTimeOut);
    }
    ECS.Open();
    SendBuf.clear();
    RecvBuf.clear();
    recvPos_ = 0;
    if (!ECS.IsAllSocketOpen()) {
        lastError_ = ECS.LastError() ? ECS.LastError() : std::make_error_code(std::errc::address_not_available);
        PortFile = protocol::INVALID_HANDLE_VALUE;
        return false;
    }
    lastError_.clear();
    PortFile = port;
    return true;
}

void TEthernetTeral::ClosePortFileHandle() {
    ECS.Close();
    PortFile = protocol::INVALID_HANDLE_VALUE;
}

bool TEthernetTeral::IsInvalidHandleValue() const { return !ECS.IsAllSocketOpen(); }

bool TEthernetTeral::GetCommState(platform::DCB& dcb) {
    dcb = platform::defaultDCB();
    return true;
}

bool TEthernetTeral::GetCommTimeOuts(platform::COMMTIMEOUTS& timeouts) {
    timeouts = timeouts_;
    return true;
}

bool TEthernetTeral::SetCommTimeOuts(const platform::COMMTIMEOUTS& timeouts) {
    timeouts_ = timeouts;
    const std::uint64_t wait = std::uint64_t{timeouts.ReadTotalTimeoutConstant} + FLanTimeOut;
    ECS.SetWaitTime(static_cast<std::uint32_t>(std::min<std::uint64_t>(wait, 0xFFFFFFFFu)));
    return true;
}

bool TEthernetTeral::WriteFile(const std::uint8_t* Buffer, std::uint32_t Count, std::uint32_t& Written, void*) {
    Written = 0;
    if (Count == 0 || !Buffer) return false;
    SendBuf.insert(SendBuf.end(), Buffer, Buffer + Count);
    Written = Count;
    return true;
}

bool TEthernetTeral::Send() {
    const bool ok = ECS.Send(SendBuf);
    SendBuf.clear();
    return ok;
}

bool TEthernetTeral::Recv() {
    RecvBuf = ECS.Recv();
    recvPos_ = 0;
    return !RecvBuf.empty();
}

bool TEthernetTeral::ReadFile(std::uint8_t* Buffer, std::uint32_t Count, std::uint32_t& Read, void*) {
    const std::size_t left = RecvBuf.size() - std::min(recvPos_, RecvBuf.size());
    const std::size_t n = std::min<std::size_t>(Count, left);
    if (n > 0) std::memcpy(Buffer, RecvBuf.data() + recvPos_, n);
    recvPos_ += n;
    Read = static_cast<std::uint32_t>(n);
    return n > 0;
}

bool TEthernetTeral::ClearCommError(std::uint32_t& Errors, platform::COMSTAT* Stat) {
    Errors = 0;
    if (Stat) *Stat = {};
    return true;
}

std::unique_ptr<protocol::TCommTeralAbstract> makeTeralTransport(protocol::TRSSession& session,
                                                                 protocol::TObmenType type) {
    if (type != protocol::TObmenType::ObmenEthernet) return nullptr;
    auto t = std::make_unique<TEthernetTeral>(&session, session.Store());
    // The session owns its transport, so it outlives the sink.
    t->setLogSink([&session](const std::string& text) { session.LogLine(text); });
    return t;
}

}  // namespace ports
