#include "core/xlsx/xlsx_file.h"

namespace tessaly {

void ReadXlsx(const std::string& path, std::vector<Worksheet>& /*sheets*/) {
    throw XlsError("Could not read " + path + ": .xlsx files cannot be read yet");
}

} // namespace tessaly
