// A workbook file in either format. Writing goes by the file's name (.xlsx is
// the Office Open XML workbook, anything else the Excel 97-2003 one); reading
// goes by the file's first bytes (a zip is .xlsx), so a workbook under the
// other extension still opens.
#pragma once

#include "core/workbook.h"

#include <string>
#include <vector>

namespace tessaly {

enum class WorkbookFormat { Xls, Xlsx };

// The format a file of this name is written in: Xlsx for ".xlsx" in any case.
WorkbookFormat WorkbookFormatOfName(const std::string& path);
// The file extension of a format, with its dot.
const char* WorkbookExtension(WorkbookFormat format);

// Writes `book` to `path` in the format of its name (WriteXls or WriteXlsx).
// Throws XlsError.
void WriteWorkbookFile(const Workbook& book, const std::string& path);

// Reads the workbook at `path` in the format its content shows (ReadXls or
// ReadXlsx), replacing `sheets`; returns that format. Throws XlsError.
WorkbookFormat ReadWorkbookFile(const std::string& path, std::vector<Worksheet>& sheets);

// The sheets ReadWorkbookFile reads; throws XlsError as it does.
std::vector<Worksheet> ReadWorkbookSheets(const std::string& path);

} // namespace tessaly
