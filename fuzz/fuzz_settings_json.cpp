// The import reads files a user picks: any bytes must be refused cleanly or
// give records that export again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::unique_ptr<settings::TRSSetting>> records;
    std::string error;
    if (settings::importSettingsJson(bytes, records, error)) {
        // What was accepted must export and read back.
        std::vector<std::unique_ptr<settings::TRSSetting>> again;
        const std::string text = settings::exportSettingsJson(records);
        if (!settings::importSettingsJson(text, again, error)) __builtin_trap();
        if (again.size() != records.size()) __builtin_trap();
    }
    return 0;
}
