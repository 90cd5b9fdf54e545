// The libraries behind the .xlsx files, with their versions.
#pragma once

#include "tools/library_version.h"

#include <vector>

namespace tessaly {

// libxlsxwriter (writing), libzip and expat (reading).
std::vector<LibraryVersion> XlsxLibraryVersions();

} // namespace tessaly
