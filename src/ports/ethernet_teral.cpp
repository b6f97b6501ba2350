/*
 * Connects a Teral session to its line through Ethernet converters held in ECS. open() rebuilds
 * the link from the port's settings key: it reads the converter wait and every converter address,
 * then opens the sockets. write() drops any held answer and sends the frame. The first
 * readAnswer() after a write receives one datagram, and later reads hand out the rest of it in
 * order. makeTeralTransport builds this transport only for ObmenEthernet.
 */
#include "ports/ethernet_teral.h"

#include <algorithm>
#include <cstring>

#include "platform/settings_store.h"
#include "protocol/rs_session.h"
#include "protocol/session_settings.h"

namespace ports {

TEthernetTeral::TEthernetTeral(protocol::TransportOwner* AOwner, platform::SettingsStore& store)
    : TCommTeralAbstract(AOwner), store_(store) {}

TEthernetTeral::~TEthernetTeral() { close(); }

void TEthernetTeral::setLogSink(TEthernet_COM_Simulator::LogSink sink) { ECS.setLogSink(std::move(sink)); }

bool TEthernetTeral::open(const std::string&) {
    // open_ drops first, so isOpen() is false for the whole reconfiguration and stays false on
    // every failure path below.
    open_ = false;
    ECS.Close();
    ECS.ClearAdress();
    // Without an owner the key is the line settings key plus "\PORT1"; an owner on port 3 gives
    // "\PORT3".
    const int port = AOwner ? AOwner->OwnerComPort() : 1;
    const std::string key = std::string(protocol::kLineSettingsKey) + "\\PORT" + std::to_string(port);

    // Reset before reading, so a missing, non-DWORD or out-of-range value gives 500 ms rather than
    // the value from an earlier open.
    FLanTimeOut = kDefaultEthWaitTime;
    try {
        // Values above 2147483647 read as negative where the settings are
        // edited: those count as unusable too.
        if (const auto v = store_.readDword(key, "ETHWAITTIME"); v && *v <= 2147483647u) FLanTimeOut = *v;
        ECS.SetWaitTime(FLanTimeOut);
        const std::string listKey = key + "\\ETHERNETIP";
        // Every value name under ETHERNETIP is tried; a value readString cannot return as text is
        // skipped.
        for (const std::string& name : store_.valueNames(listKey)) {
            if (const auto text = store_.readString(listKey, name)) ECS.AddStrAddress(*text);
        }
    } catch (const std::exception&) {
        // An unreadable store leaves the defaults and no converters: the
        // port stays closed and the session retries it.
        ECS.SetWaitTime(FLanTimeOut);
    }
    ECS.Open();
    answer_.clear();
    answerPos_ = 0;
    answerFetched_ = false;
    if (!ECS.IsAllSocketOpen()) {
        // When ECS gives no error of its own, address_not_available is reported instead.
        lastError_ = ECS.LastError() ? ECS.LastError() : std::make_error_code(std::errc::address_not_available);
        return false;
    }
    lastError_.clear();
    open_ = true;
    return true;
}

void TEthernetTeral::close() noexcept {
    open_ = false;
    ECS.Close();
}

bool TEthernetTeral::isOpen() const noexcept { return open_.load(); }

bool TEthernetTeral::write(std::span<const std::uint8_t> frame, const protocol::LineWaits&) {
    // Clearing here makes the next readAnswer fetch a fresh datagram, even when the frame is
    // refused.
    answer_.clear();
    answerPos_ = 0;
    answerFetched_ = false;
    if (frame.empty()) return false;
    return ECS.Send(std::vector<std::uint8_t>(frame.begin(), frame.end()));
}

std::size_t TEthernetTeral::readAnswer(std::span<std::uint8_t> into, const protocol::LineWaits& waits) {
    if (!answerFetched_) {
        // Summed in 64 bits and capped at 0xFFFFFFFF: a constant of 1000 plus the default 500
        // waits 1500 ms.
        const std::uint64_t wait = std::uint64_t{waits.ReadTotalTimeoutConstant} + FLanTimeOut;
        ECS.SetWaitTime(static_cast<std::uint32_t>(std::min<std::uint64_t>(wait, 0xFFFFFFFFu)));
        answer_ = ECS.Recv();
        answerPos_ = 0;
        answerFetched_ = true;
    }
    // left reaches 0 once the answer is used up, so reads return 0 until the next write.
    const std::size_t left = answer_.size() - std::min(answerPos_, answer_.size());
    const std::size_t n = std::min(into.size(), left);
    if (n > 0) std::memcpy(into.data(), answer_.data() + answerPos_, n);
    answerPos_ += n;
    return n;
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
