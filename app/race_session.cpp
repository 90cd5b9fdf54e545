/*
 * The file is parsed into a separate sheet list first, so a failure leaves the book untouched.
 * Only after success are the sheets swapped and the undo history cleared.
 */
#include "app/race_session.h"

#include "core/xls/xls_file.h"
#include "core/xlsx/workbook_file.h"

#include <utility>
#include <vector>

namespace tessaly {

bool RaceSession::ReadWorkbook(const std::string& path, std::string& error) {
    std::vector<Worksheet> sheets;
    try {
        ReadWorkbookFile(path, sheets);
    } catch (const XlsError& e) {
        error = e.what();
        return false;
    }
    error.clear();
    book_.replaceSheets(std::move(sheets));
    edits_.Clear();
    if (OnWorkbookRead)
        OnWorkbookRead();
    return true;
}

void RaceSession::WriteWorkbook(const std::string& path) const {
    WriteWorkbookFile(book_, path);
}

} // namespace tessaly
