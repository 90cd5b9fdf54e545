#include "core/xlsx/xlsx_file.h"

namespace tessaly {

void WriteXlsx(const Workbook& /*book*/, const std::string& path) {
    throw XlsError("Could not write " + path + ": .xlsx files cannot be written yet");
}

} // namespace tessaly
