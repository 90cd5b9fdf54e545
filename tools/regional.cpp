#include "tools/regional.h"

#include <clocale>
#include <langinfo.h>
#include <locale.h>

namespace tessaly {

namespace {
Regional& Storage() {
    static Regional regional;
    return regional;
}

// The separator between hours and minutes in a strftime pattern such as
// "%H:%M:%S" or "%H.%M.%S"; empty when the pattern does not show one.
std::string TimeSeparatorOf(const std::string& pattern) {
    const auto hour = pattern.find_first_of("HIkl", pattern.find('%'));
    if (hour == std::string::npos)
        return {};
    const auto minute = pattern.find("%M", hour);
    if (minute == std::string::npos || minute <= hour + 1)
        return {};
    return pattern.substr(hour + 1, minute - hour - 1);
}
} // namespace

const Regional& CurrentRegional() {
    return Storage();
}

void SetRegional(Regional regional) {
    if (regional.decimalSeparator.empty())
        regional.decimalSeparator = ".";
    if (regional.timeSeparator.empty())
        regional.timeSeparator = ":";
    Storage() = std::move(regional);
}

Regional RegionalFromSystem() {
    Regional result;
    locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return result;
    if (const char* radix = nl_langinfo_l(RADIXCHAR, loc); radix != nullptr && *radix != '\0')
        result.decimalSeparator = radix;
    if (const char* format = nl_langinfo_l(T_FMT, loc); format != nullptr) {
        std::string separator = TimeSeparatorOf(format);
        if (!separator.empty())
            result.timeSeparator = std::move(separator);
    }
    freelocale(loc);
    return result;
}

} // namespace tessaly
