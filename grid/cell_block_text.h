// A block of cells as clipboard text: tab-separated values the way spreadsheets
// exchange them. Each row ends with "\n" and cells are separated by "\t"; a cell
// holding a tab, a line break or a double quote is written in double quotes with
// the inner quotes doubled. Reading accepts "\r\n" line ends, a missing final
// line end and that quoting, so text copied from another spreadsheet pastes in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Rows of cell texts (UTF-8). Rows may differ in length.
using CellBlock = std::vector<std::vector<std::string>>;

std::string CellBlockToText(const CellBlock& block);

// An empty text gives an empty block; any other text at least one row.
CellBlock CellBlockFromText(std::string_view text);

} // namespace tessaly
