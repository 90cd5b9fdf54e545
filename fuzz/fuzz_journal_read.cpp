// The session journal's reader: a journal of any bytes read for the restore
// question and rebuilt into a workbook, its base file read (or not) by turns.
#include "core/journal.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const tessaly::JournalSummary summary = tessaly::SummarizeJournal(bytes);
    // A row far down makes the workbook hold a row table that long, by its
    // design; that is the workbook's size, not the reader's.
    if (!summary.headRead || summary.highestRow > 100000)
        return 0;
    tessaly::Workbook book;
    tessaly::PlacementState state;
    std::string name;
    std::string problem;
    const bool baseReadable = size % 2 == 0;
    try {
        tessaly::RestoreJournal(
            bytes, book, state, name,
            [baseReadable](const std::string& file) {
                if (!baseReadable)
                    throw std::runtime_error("no file " + file);
                std::vector<tessaly::Worksheet> sheets;
                sheets.emplace_back("Sheet1");
                sheets.back().setText(3, 4, "from the file");
                return sheets;
            },
            problem);
    } catch (const tessaly::JournalError&) {
    }
    return 0;
}
