// Puts regional separators in force for one test and the former ones back.
#pragma once

#include "tools/regional.h"

#include <utility>

namespace tessaly::test {

class RegionalGuard {
public:
    explicit RegionalGuard(Regional r) : former_(CurrentRegional()) { SetRegional(std::move(r)); }
    RegionalGuard(const RegionalGuard&) = delete;
    RegionalGuard& operator=(const RegionalGuard&) = delete;
    ~RegionalGuard() { SetRegional(former_); }

private:
    Regional former_;
};

} // namespace tessaly::test
