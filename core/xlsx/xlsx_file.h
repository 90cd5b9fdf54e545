// Office Open XML workbooks (.xlsx): libxlsxwriter writes each file's frame
// and the cells are streamed in by our own writer; read with libzip and
// expat. The same workbook model as the .xls files: every cell is text, each
// sheet with its name and column widths.
#pragma once

#include "core/workbook.h"
#include "core/xls/xls_file.h"

#include <string>
#include <vector>

namespace tessaly {

// Bounds of one .xlsx sheet.
inline constexpr int kXlsxMaxRows = 1048576;
inline constexpr int kXlsxMaxCols = 16384;
inline constexpr int kXlsxMaxCellChars = 32767; // UTF-16 code units

// Writes every sheet of `book` to `path` as an .xlsx workbook, with the same
// promises as WriteXls: a workbook that does not fit (past 1,048,576 rows,
// 16,384 columns, a cell text longer than 32,767 characters) is refused before
// any file is touched; the file is written under a temporary name in the same
// folder, flushed and renamed over `path`, so that any failure leaves the
// former file whole and no temporary file behind; sheet names are shortened
// and cleaned as for .xls. Every cell is stored as text.
//
// Throws XlsError.
void WriteXlsx(const Workbook& book, const std::string& path);

// Reads the .xlsx workbook at `path` into `sheets` (replacing what it held),
// one Worksheet per sheet in workbook order, with names, cells as text (the
// same texts as ReadXls gives: numbers, formula results, errors, TRUE/FALSE,
// times and dates by their number format) and column widths. A file that is
// no workbook, is damaged or hostile (a part inflating past its limits, XML
// nested too deep, references past the sheet's bounds) is refused with the
// reason, `sheets` left as it was, memory bounded.
//
// Throws XlsError.
void ReadXlsx(const std::string& path, std::vector<Worksheet>& sheets);

} // namespace tessaly
