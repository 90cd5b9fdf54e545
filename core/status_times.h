// Times typed or copied into the status bar: start and stop are read back from
// their panel texts and the window shows their difference.
#pragma once

#include <string_view>

namespace tessaly {

// Reads a panel text as a time in 1/10000 s. Apostrophes, " AM" and " PM" are
// removed first (no 12 hours are added for PM); then the position of the
// regional decimal separator tells where hours, minutes and seconds stand, and
// the four characters after it are the fraction, read as a whole number (so a
// single "5" counts 5/10000 s). Fields that do not parse count 0; a text without
// a separator, or with it at position 10 or later, counts 0.
int StatusTimeValue(std::string_view text);

// |start - stop| in 1/10000 s.
int StatusTimeDifference(std::string_view start, std::string_view stop);

} // namespace tessaly
