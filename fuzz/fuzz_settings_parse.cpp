// The settings store's file parser, and the writer on whatever it accepted:
// what the writer produces must read back to the same contents.
#include "tools/settings_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const tessaly::SettingsParse parsed = tessaly::ParseSettingsText(text);
    if (!parsed.ok)
        return 0;
    const std::string written = tessaly::SettingsText(parsed.contents);
    const tessaly::SettingsParse again = tessaly::ParseSettingsText(written);
    if (!again.ok || tessaly::SettingsText(again.contents) != written)
        std::abort(); // the file the program writes must read back unchanged
    return 0;
}
