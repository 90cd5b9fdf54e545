// The .xlsx reader on arbitrary bytes, written to a temporary file per input.
// A file it cannot take must raise XlsError and leave the sheets as they were.
#include "core/workbook.h"
#include "core/xlsx/xlsx_file.h"
#include "fuzz/fuzz_input_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = tessaly::fuzz::InputFilePath("xlsx", ".xlsx");
    tessaly::fuzz::WriteInputFile(path, data, size);
    std::vector<tessaly::Worksheet> sheets;
    sheets.emplace_back("before");
    sheets[0].setText(1, 1, "kept");
    try {
        tessaly::ReadXlsx(path, sheets);
    } catch (const tessaly::XlsError&) {
        if (sheets.size() != 1 || sheets[0].name() != "before" || sheets[0].text(1, 1) != "kept")
            std::abort(); // a failed read must leave the sheets alone
    }
    std::remove(path.c_str());
    return 0;
}
