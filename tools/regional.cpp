/*
 * Holds one Regional for the whole process in a function-local static; SetRegional replaces it
 * whole after turning an empty separator back into its default.
 */
#include "tools/regional.h"

#include <utility>

namespace tessaly {

namespace {

Regional& Storage() {
    static Regional regional;
    return regional;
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

} // namespace tessaly
