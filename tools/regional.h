// The user's regional number and time separators, kept in one place so that
// every text form of a time uses the same ones and tests can set them.
#pragma once

#include <string>

namespace tessaly {

struct Regional {
    std::string decimalSeparator = ".";
    std::string timeSeparator = ":";
};

// The separators in force. Until SetRegional is called they are "." and ":";
// the programs set the user's own at start (app/system_regional.h).
const Regional& CurrentRegional();

void SetRegional(Regional regional);

} // namespace tessaly
