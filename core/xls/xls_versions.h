// The libraries behind the .xls files, with their versions.
#pragma once

#include "tools/library_version.h"

#include <vector>

namespace tessaly {

// FreeXL (reading) and libgsf (the compound file around the workbook).
std::vector<LibraryVersion> XlsLibraryVersions();

} // namespace tessaly
