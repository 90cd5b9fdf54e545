/*
 * Checks the conversion between a CellBlock, held as rows of cell strings, and tab-separated
 * clipboard text, in both directions. CellBlockToText must end every row with a line feed, quote a
 * cell that holds a tab, a line break or a quote, and leave other text, UTF-8 included, as it is.
 * CellBlockFromText must accept CR LF, a missing final line end and quotes as spreadsheets write
 * them. The round-trip test ties the two together.
 */
#include "grid/cell_block_text.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// One named expectation pairing a block with its text form; each table below checks a single
// direction only.
struct TextCase {
    const char* name;
    CellBlock block;
    std::string text;
};

TEST(CellBlockText, WritesTabSeparatedRowsAndQuotesOnlyWhereNeeded) {
    // A row made of one empty cell is written as a bare line feed, so the second row of the
    // empty-cells case comes out as just "\n".
    const TextCase cases[] = {
        {"one cell", {{"12:00:00.5"}}, "12:00:00.5\n"},
        {"rows and columns", {{"a", "b"}, {"c", "d"}}, "a\tb\nc\td\n"},
        {"empty cells keep their place", {{"", "x", ""}, {""}}, "\tx\t\n\n"},
        {"tab", {{"a\tb"}}, "\"a\tb\"\n"},
        {"line break", {{"one\ntwo", "z"}}, "\"one\ntwo\"\tz\n"},
        {"quote doubled", {{"say \"hi\""}}, "\"say \"\"hi\"\"\"\n"},
        {"quote inside a word only", {{"5\" disk"}}, "\"5\"\" disk\"\n"},
        {"UTF-8 as is", {{"Zürich", "€"}}, "Zürich\t€\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CellBlockToText(c.block), c.text) << c.name;
}

TEST(CellBlockText, ReadsWhatSpreadsheetsPutOnTheClipboard) {
    // An empty text gives no rows at all, while a lone line feed gives one row holding one empty
    // cell, so the two stay distinct.
    const TextCase cases[] = {
        {"nothing", {}, ""},
        {"one empty cell", {{""}}, "\n"},
        {"no final line end", {{"a", "b"}, {"c"}}, "a\tb\nc"},
        {"CRLF line ends",
         {{"Bib", "Time"}, {"12", "12:00:01.5"}},
         "Bib\tTime\r\n12\t12:00:01.5\r\n"},
        {"trailing tab is an empty cell", {{"a", ""}}, "a\t\r\n"},
        {"empty row inside", {{"a"}, {""}, {"b"}}, "a\n\nb\n"},
        {"quoted separators", {{"a\tb", "x\r\ny"}, {"z"}}, "\"a\tb\"\t\"x\r\ny\"\r\nz\r\n"},
        {"doubled quotes", {{"say \"hi\"", ""}}, "\"say \"\"hi\"\"\"\t\"\"\n"},
        {"quote not at the start is text", {{"5\" disk"}}, "5\" disk\n"},
        {"text after a closing quote is kept", {{"ab c"}}, "\"ab\" c\n"},
        {"unterminated quote runs to the end", {{"open\tstill"}}, "\"open\tstill"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CellBlockFromText(c.text), c.block) << c.name;
}

// Cells holding the separators themselves, leading quotes, a CR LF pair and an all-empty row must
// all survive a write followed by a read.
TEST(CellBlockText, EveryBlockReadsBackAsWritten) {
    const CellBlock block = {
        {"plain", "", "a\tb"},
        {"line1\nline2", "say \"hi\"", "\"quoted\""},
        {"", "", ""},
        {"\r\n", "\t", "end"},
    };
    EXPECT_EQ(CellBlockFromText(CellBlockToText(block)), block);
}

} // namespace
} // namespace tessaly
