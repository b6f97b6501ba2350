#include "protocol/comm_teral.h"

#include "platform/serial_port_names.h"
#include "platform/settings_store.h"

namespace protocol {

TComTeral::TComTeral(TransportOwner* AOwner, platform::SettingsStore* store)
    : TCommTeralAbstract(AOwner), store_(store) {}

TComTeral::~TComTeral() { ClosePortFileHandle(); }

void TComTeral::ClosePortFileHandle() {
    if (PortFile != INVALID_HANDLE_VALUE) port_.close();
    PortFile = INVALID_HANDLE_VALUE;
}

bool TComTeral::CreateFile(const std::string& FileName, std::uint32_t, std::uint32_t, const void*, std::uint32_t,
                           std::uint32_t, std::intptr_t) {
    if (!store_) {
        if (!ownStore_) ownStore_ = std::make_unique<platform::SettingsStore>();
        store_ = ownStore_.get();
    }
    ClosePortFileHandle();
    devicePath_ = platform::serialDevicePath(*store_, FileName);
    if (!result(port_.open(devicePath_))) return false;
    lastError_.clear();
    PortFile = port_.nativeHandle();
    return true;
}

bool TComTeral::GetCommState(platform::DCB& dcb) { return result(port_.getState(dcb)); }
bool TComTeral::SetCommState(const platform::DCB& dcb) { return result(port_.setState(dcb)); }
bool TComTeral::GetCommTimeOuts(platform::COMMTIMEOUTS& t) { return result(port_.getTimeouts(t)); }
bool TComTeral::SetCommTimeOuts(const platform::COMMTIMEOUTS& t) { return result(port_.setTimeouts(t)); }
bool TComTeral::SetupComm(std::uint32_t in, std::uint32_t out) { return result(port_.setupComm(in, out)); }
bool TComTeral::EscapeCommFunction(std::uint32_t f) { return result(port_.escape(f)); }
bool TComTeral::PurgeComm(std::uint32_t flags) {
    if (!result(port_.purge(flags))) return false;
    lastError_.clear();
    return true;
}

bool TComTeral::WriteFile(const std::uint8_t* Buffer, std::uint32_t Count, std::uint32_t& Written, void*) {
    std::size_t n = 0;
    const bool ok = result(port_.write({Buffer, Count}, n));
    Written = static_cast<std::uint32_t>(n);
    return ok;
}

bool TComTeral::ReadFile(std::uint8_t* Buffer, std::uint32_t Count, std::uint32_t& Read, void*) {
    std::size_t n = 0;
    const bool ok = result(port_.read({Buffer, Count}, n));
    Read = static_cast<std::uint32_t>(n);
    return ok;
}

bool TComTeral::ClearCommError(std::uint32_t& Errors, platform::COMSTAT* Stat) {
    return result(port_.clearError(Errors, Stat));
}

}  // namespace protocol
