// Every cell of some sheets or of a workbook, keyed by sheet, row and column:
// for comparing a table with a file read back or a journal restored.
#pragma once

#include "core/workbook.h"

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tessaly::test {

using BookCells = std::map<std::tuple<int, int, int>, std::string>;

inline BookCells CellsOf(const std::vector<Worksheet>& sheets) {
    BookCells cells;
    for (std::size_t s = 0; s < sheets.size(); ++s)
        sheets[s].forEachCell([&](int row, int col, std::string_view text) {
            cells[{static_cast<int>(s) + 1, row, col}] = std::string(text);
        });
    return cells;
}

inline BookCells CellsOf(const Workbook& book) {
    std::vector<Worksheet> sheets;
    for (int s = 1; s <= book.sheetCount(); ++s)
        sheets.push_back(book.sheetAt(s));
    return CellsOf(sheets);
}

} // namespace tessaly::test
