// A library the program uses, with the version it runs with and the version
// of the headers it was built against (empty where the library tells none).
#pragma once

#include <string>

namespace tessaly {

struct LibraryVersion {
    std::string name;
    std::string inUse;
    std::string builtWith;
};

} // namespace tessaly
