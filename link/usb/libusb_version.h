// The USB library, with its version.
#pragma once

#include "tools/library_version.h"

namespace tessaly::usb {

LibraryVersion LibusbVersion();

} // namespace tessaly::usb
