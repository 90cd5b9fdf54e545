#include "grid/cell_block_text.h"

namespace tessaly {

namespace {

bool NeedsQuotes(std::string_view cell) {
    return cell.find_first_of("\t\r\n\"") != std::string_view::npos;
}

void AppendCell(std::string& out, std::string_view cell) {
    if (!NeedsQuotes(cell)) {
        out += cell;
        return;
    }
    out += '"';
    for (const char c : cell) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

std::string CellBlockToText(const CellBlock& block) {
    std::string out;
    for (const auto& row : block) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0)
                out += '\t';
            AppendCell(out, row[c]);
        }
        out += '\n';
    }
    return out;
}

CellBlock CellBlockFromText(std::string_view text) {
    CellBlock block;
    if (text.empty())
        return block;
    // The line end after the last row ends that row; it does not start another.
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with('\n') || text.ends_with('\r'))
        text.remove_suffix(1);

    block.emplace_back();
    std::string cell;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (true) {
        cell.clear();
        if (i < n && text[i] == '"') {
            // Quoted: up to the quote that is not doubled. Whatever follows it
            // up to the next separator is kept as written.
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        cell += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += text[i++];
            }
        }
        while (i < n && text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
            cell += text[i++];
        block.back().push_back(cell);

        if (i >= n)
            break;
        if (text[i] == '\t') {
            ++i;
            continue;
        }
        // A line end: "\r\n", "\n" or a lone "\r".
        if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        ++i;
        block.emplace_back();
    }
    return block;
}

} // namespace tessaly
