// Excel 97-2003 workbook files (.xls): the writer produces BIFF8 records of its
// own inside an OLE2 compound file; the reader takes BIFF5 and BIFF8 workbooks
// of any origin. Every cell is text in the workbook model, so the writer stores
// each cell as a shared string and the reader turns numbers, dates and times
// into their text.
#pragma once

#include "core/workbook.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly {

// Bounds of one .xls sheet and of its texts.
inline constexpr int kXlsMaxRows = 65536;
inline constexpr int kXlsMaxCols = 256;
inline constexpr int kXlsMaxSheetNameChars = 31; // UTF-16 code units
inline constexpr int kXlsMaxCellChars = 32767;   // UTF-16 code units

// The largest file the reader takes. Excel 97-2003 workbooks stay far below it
// in practice, and the reader holds the workbook stream and a copy of it in
// memory, so a larger file is refused rather than read.
inline constexpr long long kXlsMaxReadBytes = 512LL << 20;

// Raised for every failure of reading or writing a workbook file; what() tells
// the operator's side of the story (which file, sheet, row or reason).
class XlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes every sheet of `book` to `path` as an Excel 97-2003 workbook.
//
// A workbook that does not fit the format (a row past 65,536, a column past
// 256, a cell text longer than 32,767 characters) is refused before any file is
// touched. The file is first written under a temporary name in the same folder,
// flushed to the disk and then renamed over `path`, so that a failure at any
// step leaves the former file whole and no temporary file behind. A save that
// was killed midway can leave its temporary file; the next save of the same
// file removes such leftovers, but never one that a running save (of this or
// another process) is still writing.
//
// Sheet names longer than 31 characters are shortened, characters that Excel
// refuses in names ([ ] : * ? / \) become "_", and names that would then clash
// (Excel compares them without regard to case) get a " (2)", " (3)", ... suffix.
// Column titles are the grid's own and are not stored.
//
// Throws XlsError.
void WriteXls(const Workbook& book, const std::string& path);

// Whether WriteXls keeps what it builds in memory (some megabytes for a day's
// table) for the next save on the calling thread. Memory fresh from the
// system costs a page fault per page, which on some machines takes longer
// than the encoding itself. Off by default; a thread that saves again and
// again (the window's saving thread) turns it on for itself.
void KeepXlsWriteBuffers(bool keep);

// Reads the workbook at `path` into `sheets` (replacing what it held), one
// Worksheet per sheet of the file, in file order, with its name, its cells as
// text and its column widths. Every cell opens with the value the program that
// wrote it shows, by the number format of the cell (NumberCellText of
// core/cell_format.h has the rules):
//
// - a number: a whole number of up to 15 digits as its digits ("10000000000"),
//   any other as its shortest decimal text ("12.5", "0.1", "1e+21");
// - a time of day: the program's own time text to the 1/10000 s with the
//   regional separators ("10:00:01.1234", never beyond "23:59:59.9999"), so
//   that it reads back like a time the program took; an elapsed time ([h]:mm)
//   goes on past 24 hours ("36:00:00.0000");
// - a date: "2024-05-01", and "2024-05-01 13:45:00" with its time of day, from
//   1900-01-01 to 9999-12-31 in the 1900 and the 1904 date system;
// - a logical value or an error: "TRUE", "FALSE", "#DIV/0!", "#N/A", ...;
// - a formula: the result the writing program stored with it, as above; this
//   reader computes no formula. Libraries that compute nothing store an empty
//   text as the result, so such a formula opens as an empty cell, as one whose
//   result is an empty text does.
//
// Saving such a workbook stores those texts, as every cell is saved as text.
//
// Returns the BIFF version of the file (5 or 8). Throws XlsError when the file
// is missing, unreadable, not a workbook, protected by a password or damaged;
// when `path` leads to anything but a regular file (a folder, pipe or device,
// refused before anything is read from it) or to a file larger than
// kXlsMaxReadBytes; and when it holds numbers, dates or formulas beside a text
// of more than about 8,000 characters (the number reader cannot take such a
// text). `sheets` is then left as it was.
int ReadXls(const std::string& path, std::vector<Worksheet>& sheets);

// The sheets ReadXls reads; throws XlsError as it does.
inline std::vector<Worksheet> ReadXlsSheets(const std::string& path) {
    std::vector<Worksheet> sheets;
    ReadXls(path, sheets);
    return sheets;
}

} // namespace tessaly
