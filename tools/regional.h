// The user's regional number and time separators, kept in one place so that
// every text form of a time uses the same ones and tests can set them.
#pragma once

#include <string>

namespace tessaly {

struct Regional {
    std::string decimalSeparator = ".";
    std::string timeSeparator = ":";
};

// The separators in force. Until SetRegional or LoadRegionalFromSystem is
// called they are "." and ":".
const Regional& CurrentRegional();

void SetRegional(Regional regional);

// Reads the separators of the user's locale (LC_NUMERIC for the decimal
// separator, the LC_TIME time format for the time separator). Falls back to
// "." and ":" for anything the locale does not say.
Regional RegionalFromSystem();

inline void LoadRegionalFromSystem() {
    SetRegional(RegionalFromSystem());
}

} // namespace tessaly
