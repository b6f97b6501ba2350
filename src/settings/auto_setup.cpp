#include "settings/auto_setup.h"

#include <algorithm>

#include "settings/rs_setting.h"
#include "settings/rs_settings_editor.h"

namespace settings {

namespace {

// The sums are taken in 64 bits from inputs of at most 32, so they cannot
// wrap; the store keeps what the driver can read as a signed number.
std::uint32_t stored(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kMaxNumber));
}

void applyRpi(const TQ5100_RPI& result, TComPortRegInfo& values) {
    const std::uint64_t points =
        static_cast<std::uint64_t>(std::clamp(result.FCountRetranslatorPoints, 0, kMaxRetranslatorPoints));
    values.FTimeOutConstantant = stored(100 * points + 100);
    values.FPauseFromSession = 30;
    values.FWorkType = kWorkTypeComPort;
}

void applyVirtual(const TQ5100_EthrntVirt& result, TRSSetting& record) {
    auto& values = record.values;
    if (result.FProtocolType == TQ5100_ProtocolType::ptTeralPRO) {
        values.FLOOPINTERFACE = kLoopPku;
    } else {
        values.FLOOPINTERFACE = kLoopStandart;
        values.FPauseTotalCommand = 10;
    }
    values.FWorkType = kWorkTypeEthernet;
    values.FETHWAITTIME = stored(std::uint64_t{result.FMaxPingTime} + 50);
    // The records hold only addresses the driver can connect to.
    std::vector<std::string> valid;
    std::copy_if(result.FIPList.begin(), result.FIPList.end(), std::back_inserter(valid),
                 [](const std::string& entry) { return isIpv4AndPort(entry); });
    ListsAddingDupIgnore(record.FIPList, valid);
}

void applyPhysical(const TQ5100_EthrntPhys& result, TComPortRegInfo& values) {
    const std::uint64_t m = result.FMaxPingTime;
    const std::uint64_t remote =
        15 * static_cast<std::uint64_t>(std::clamp(result.FCountOfRemoteQ5100, kMinRemoteQ5100, kMaxRemoteQ5100));
    if (result.FWorkMode == TQ5100WorkMode::WorkMode_EventsSave) {
        // The converters keep the events themselves: the driver's requests
        // are answered locally, only commands travel to the remote ones.
        values.FTimeOutConstantant = 80;
        values.FPauseTotalCommand = stored(m + 50 + remote);
        values.FCmdTimeOutConstant = stored(m + 650);
    } else {
        values.FTimeOutConstantant = stored(m + 80 + remote);
        values.FPauseTotalCommand = stored(m + 50 + remote);
        values.FCmdTimeOutConstant = stored(m + 650 + remote);
    }
    values.FWorkType = kWorkTypeEthernet;
}

}  // namespace

bool applyAutoSetupResult(const TBaseReturnable& result, TRSSetting& record) {
    switch (result.FReturnType) {
    case TReturnTypes::rtQ5100_RPI:
        if (const auto* rpi = dynamic_cast<const TQ5100_RPI*>(&result)) {
            applyRpi(*rpi, record.values);
            break;
        }
        return false;
    case TReturnTypes::rtQ5100_Virtual:
        if (const auto* virt = dynamic_cast<const TQ5100_EthrntVirt*>(&result)) {
            applyVirtual(*virt, record);
            break;
        }
        return false;
    case TReturnTypes::rtQ5100_Physical:
        if (const auto* phys = dynamic_cast<const TQ5100_EthrntPhys*>(&result)) {
            applyPhysical(*phys, record.values);
            break;
        }
        return false;
    case TReturnTypes::rtBase:
    default:
        return false;
    }
    record.FChanged = true;
    return true;
}

std::string applyAutoSetupResult(const TBaseReturnable& result, TRSSettingsEditor& editor) {
    TRSSetting* current = editor.find(editor.currentName());
    if (current == nullptr) return "Ошибка прямого доступа к выбранной настройке!";
    TRSSetting* general = editor.find(kGeneralName);
    if (general == nullptr) return "Ошибка доступа к Общим настройкам";
    if (!applyAutoSetupResult(result, *current)) return kWrongResultTypeError;
    // Appending addresses twice would be harmless, but the record is one.
    if (general != current) applyAutoSetupResult(result, *general);
    return {};
}

}  // namespace settings
