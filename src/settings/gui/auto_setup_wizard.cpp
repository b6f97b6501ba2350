#include "settings/gui/auto_setup_wizard.h"

// The pages come next; until then the wizard closes as if cancelled.

namespace settings_gui {

AutoSetupWizard::AutoSetupWizard(IPrompts& prompts, platform::IPinger& /*pinger*/, QWidget* parent)
    : QDialog(parent), prompts_(prompts),
      FReturnContainer_(std::make_unique<settings::TBaseReturnable>()) {
    setWindowTitle(QStringLiteral("Мастер настройки СОМ-порта"));
}

AutoSetupWizard::~AutoSetupWizard() = default;

std::unique_ptr<settings::TBaseReturnable> AutoSetupWizard::run() {
    prepareShow();
    return nullptr;
}

void AutoSetupWizard::prepareShow() { FQ5100Ethernet_MaxPing_ = settings::kDefaultMaxPingTime; }

AutoSetupWizard::Page AutoSetupWizard::currentPage() const { return tsWelcome; }

std::unique_ptr<settings::TBaseReturnable> AutoSetupWizard::takeResult() {
    auto result = std::move(FReturnContainer_);
    FReturnContainer_ = std::make_unique<settings::TBaseReturnable>();
    return result;
}

std::unique_ptr<settings::TBaseReturnable> runAutoSetupWizard(QWidget* parent, IPrompts& prompts,
                                                              platform::IPinger& pinger) {
    AutoSetupWizard wizard(prompts, pinger, parent);
    return wizard.run();
}

}  // namespace settings_gui
