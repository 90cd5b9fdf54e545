// The user's regional separators, read once for the window and for the replay
// tool alike, so that a table rebuilt from a capture writes its times in the
// same form as the window that read them.
#pragma once

#include "tools/regional.h"

namespace tessaly {

// The separators of the user's locale as the toolkit reads it (its own locale
// data, so that they do not depend on which locales the C library has
// installed): the decimal point and the separator between hours and minutes
// in the long time format.
Regional SystemRegional();

} // namespace tessaly
