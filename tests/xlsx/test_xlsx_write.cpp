// WriteXlsx judged by independent readers: python3-openpyxl reads every sheet
// name, cell (as text) and column width back, Gnumeric's ssconvert turns every
// sheet into CSV. Refusals, failures midway and the leftovers of killed saves
// keep the former file as the .xls writer does.
#include "core/xlsx/xlsx_file.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/workbook_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

extern char** environ;

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::Cell;
using test::Cells;
using test::FirstDifference;
using test::ReadBytes;
using test::RunProgram;
using test::TempFolder;
using test::WriteBytes;

// Concatenates `times` copies of `piece`; zero or fewer gives an empty text. With multi-byte
// pieces it builds texts whose byte, character and UTF-16 lengths differ: Repeat("🙂", 3) is 12
// bytes but 6 UTF-16 units.
std::string Repeat(std::string_view piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Wraps sheets into a Workbook through replaceSheets, so each test can write a list of sheets in
// one call.
Workbook BookOf(std::vector<Worksheet> sheets) {
    Workbook book;
    book.replaceSheets(std::move(sheets));
    return book;
}

// Debian's python3-openpyxl is a module of the system's Python.
const char* const kPython = "/usr/bin/python3";

// True only if the interpreter is executable and can import the module; tests that need the reader
// skip without it rather than fail.
bool HaveOpenpyxl() {
    return ::access(kPython, X_OK) == 0 && RunProgram({kPython, "-c", "import openpyxl"}) == 0;
}

// Checks only that the program exists at this path, while the test later starts it by its bare
// name through RunProgram.
bool HaveSsconvert() {
    return ::access("/usr/bin/ssconvert", X_OK) == 0;
}

// A workbook as openpyxl reads it, one line per item, texts as hex of UTF-8:
// "S name" per sheet, "C row column type text" per cell, "W first last width"
// per column range. A cell text is taken as Excel takes it: "_xHHHH_" stands
// for the character HHHH (openpyxl leaves that to its caller for inline texts).
const char* const kOpenpyxlDump = R"(import re, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1], read_only=(sys.argv[3] == "fast"))
escape = re.compile("_x([0-9A-Fa-f]{4})_")
def hx(text):
    return text.encode("utf-8").hex() or "-"
with open(sys.argv[2], "w") as out:
    for sheet in book.worksheets:
        out.write("S %s\n" % hx(sheet.title))
        if sys.argv[3] != "fast":
            for dim in sheet.column_dimensions.values():
                if dim.width:
                    out.write("W %d %d %r\n" % (dim.min, dim.max, dim.width))
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is None:
                    continue
                text = escape.sub(lambda m: chr(int(m.group(1), 16)), cell.value) \
                    if isinstance(cell.value, str) else str(cell.value)
                out.write("C %d %d %s %s\n" % (cell.row, cell.column, cell.data_type, hx(text)))
)";

// Reverses the dump's hx(): "-" stands for an empty text, because an empty hex field would vanish
// when the dump is read word by word. Pairs of digits become bytes, so "4142" gives "AB"; an odd
// last digit is dropped.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    if (hex == "-")
        return bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// One sheet as the dump describes it. cells and types are parallel and in the dump's order, so
// types[i] belongs to cells[i].
struct ReadSheet {
    std::string name;
    std::vector<Cell> cells;
    std::vector<std::string> types; // openpyxl's data type of each cell
    std::map<int, double> widths;   // column -> width as stored
};

// Writes the script into the folder and runs it on the workbook, then parses the dump into one
// ReadSheet per "S" line. Script and dump are removed before parsing, so tests that compare
// folder.entries() see only their own files. fast runs openpyxl in read-only mode, where the
// script writes no widths.
std::vector<ReadSheet> ReadWithOpenpyxl(const TempFolder& folder, const std::string& xlsx,
                                        bool fast = false) {
    const std::string script = folder.file("dump.py");
    const std::string dump = folder.file("dump.txt");
    WriteBytes(script, kOpenpyxlDump);
    // EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a
    // value; a failed run leaves a short or empty dump, which the callers' size checks then catch.
    EXPECT_EQ(RunProgram({kPython, script, xlsx, dump, fast ? "fast" : "full"}), 0);
    std::vector<ReadSheet> sheets;
    std::istringstream lines(ReadBytes(dump));
    fs::remove(script);
    fs::remove(dump);
    std::string kind;
    // Each kind token is followed by a fixed number of fields. "C" and "W" lines before any "S"
    // are skipped so that sheets.back() is never taken on an empty vector.
    while (lines >> kind) {
        if (kind == "S") {
            std::string hex;
            lines >> hex;
            sheets.push_back({FromHex(hex), {}, {}, {}});
        } else if (kind == "C" && !sheets.empty()) {
            int row = 0;
            int col = 0;
            std::string type;
            std::string hex;
            lines >> row >> col >> type >> hex;
            sheets.back().cells.emplace_back(row, col, FromHex(hex));
            sheets.back().types.push_back(type);
        } else if (kind == "W" && !sheets.empty()) {
            int first = 0;
            int last = 0;
            double width = 0;
            lines >> first >> last >> width;
            // A range covers first to last inclusive: "W 2 4 9.5" gives columns 2, 3 and 4 a width
            // of 9.5.
            for (int c = first; c <= last; ++c)
                sheets.back().widths[c] = width;
        }
    }
    return sheets;
}

// Rows of comma-separated fields; quoted fields may hold commas, doubled
// quotes and line breaks. Non-empty fields as cells, counting from 1.
std::vector<Cell> CsvCells(const std::string& text) {
    std::vector<Cell> cells;
    // Rows and columns count from 1, matching the sheet model's coordinates, so the result
    // compares directly with Cells(sheet).
    int row = 1;
    int col = 1;
    std::string field;
    bool quoted = false;
    // Ends a field. An empty field makes no cell, but the column still advances at its comma, so
    // "a,,b" gives cells in columns 1 and 3.
    auto put = [&] {
        if (!field.empty())
            cells.emplace_back(row, col, field);
        field.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote: "comma, ""quote""" gives comma,
            // "quote". Commas and line breaks met here stay in the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            put();
            ++col;
        } else if (c == '\n') {
            put();
            ++row;
            col = 1;
        } else {
            field += c;
        }
    }
    // Flushes the last field when the text does not end with a line break; after a final line
    // break the field is empty and adds nothing.
    put();
    return cells;
}

// ------------------------------------------------ what the readers see

// Texts that a careless writer turns into numbers, formulas, logical values or
// trims; every one must come back as the same text.
const char* const kTexts[] = {
    "Zürich Straße Ærø",
    "  blanks around  ",
    " ",
    "first line\nsecond line\n",
    "tab\tinside",
    "1.0800",
    "007",
    "1e5",
    "-0",
    "12:34:56.7890",
    "2024-05-01",
    "=1+1",
    "=SUM(A1:A2)",
    "+1",
    "TRUE",
    "#N/A",
    "'quoted",
    "<tag attr=\"x\">&amp;</tag>",
    "Ωmega 日本 🙂",
};

// Three sheets go through openpyxl: texts that could be taken for numbers or formulas, sparse
// cells out to column 256, texts at the cell length limit, column widths, a 2500-cell sheet and an
// empty one. Each must come back unchanged and typed as text.
TEST(XlsxWrite, OpenpyxlReadsEverySheetCellAndWidthAsWritten) {
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl is not installed";
    Worksheet day("DayTime");
    int row = 1;
    for (const char* text : kTexts)
        day.setText(row++, 1, text);
    day.setText(2, 3, "gap before me");
    day.setText(40, 26, "far out");
    day.setText(41, 256, "last column");
    // One text of kXlsxMaxCellChars single-byte characters, and half as many emoji, each 4 bytes
    // but 2 UTF-16 units, so that both stay within the limit as counted in UTF-16.
    day.setText(42, 2, std::string(kXlsxMaxCellChars, 'x'));
    day.setText(43, 2, Repeat("🙂", kXlsxMaxCellChars / 2));
    // Widths are in 1/256 of a character, as the check below multiplies openpyxl's width by 256:
    // 3450 is about 13.48 characters, and 65280 is exactly 255.
    const std::pair<int, int> widths[] = {{1, 3450}, {2, 3450},  {3, 256},   {5, 100},
                                          {6, 2560}, {7, 20000}, {26, 65280}};
    for (const auto& [col, width] : widths)
        day.setColumnWidth(col, width);
    Worksheet last("LastDetection");
    for (int r = 1; r <= 500; ++r)
        for (int c = 1; c <= 5; ++c)
            last.setText(r, c, std::to_string(r * 10 + c));
    Worksheet empty("Empty");
    const std::vector<Worksheet> sheets{day, last, empty};

    TempFolder folder;
    const std::string path = folder.file("book.xlsx");
    WriteXlsx(BookOf(sheets), path);
    // A successful save leaves nothing beside the target.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"book.xlsx"});

    const auto back = ReadWithOpenpyxl(folder, path);
    ASSERT_EQ(back.size(), sheets.size());
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        SCOPED_TRACE(sheets[i].name());
        EXPECT_EQ(back[i].name, sheets[i].name());
        EXPECT_EQ(FirstDifference(Cells(sheets[i]), back[i].cells), "");
        // Stops at the first cell that openpyxl does not read as a string, so a text such as "1e5"
        // stored as a number fails here.
        for (const std::string& type : back[i].types)
            ASSERT_EQ(type, "s") << "every cell is text";
    }
    // Widths to the pixel of a 7-pixel digit: within half a pixel of the model.
    for (const auto& [col, width] : widths) {
        SCOPED_TRACE(col);
        ASSERT_EQ(back[0].widths.count(col), 1U);
        // The expected value is capped at 255 characters (65280). For 20000 the expected width is
        // 78.125 characters. The tolerance of 256/14 + 1, about 19.3 units, is half of a pixel
        // that is 1/7 of a character wide, plus one for rounding.
        EXPECT_NEAR(back[0].widths.at(col) * 256, std::min(width, 255 * 256), 256.0 / 14 + 1);
    }
    // Only the columns that were set carry widths: none are added for other columns, and the
    // second sheet has none at all.
    EXPECT_EQ(back[0].widths.size(), std::size(widths));
    EXPECT_TRUE(back[1].widths.empty());
}

// Gnumeric's converter exports each sheet to CSV, and the fields must match the cells. Cells move
// among columns 1 to 3 from row to row, row 30 holds a comma and quotes, and "Many" holds 20000
// texts of varying length.
TEST(XlsxWrite, SsconvertReadsEverySheetAsWritten) {
    if (!HaveSsconvert())
        GTEST_SKIP() << "ssconvert (gnumeric) is not installed";
    Worksheet day("DayTime");
    int row = 1;
    for (const char* text : kTexts)
        day.setText(row, (row % 3) + 1, text), ++row;
    day.setText(30, 40, "comma, \"quote\"");
    Worksheet foreign("Ωmega 日本 Zürich");
    foreign.setText(1, 1, "Ωmega");
    foreign.setText(3, 2, "日本");
    Worksheet many("Many");
    // Four cells per row: i = 5 goes to row 2, column 2, and i % 61 adds 0 to 60 extra characters.
    for (int i = 0; i < 20000; ++i)
        many.setText(i / 4 + 1, i % 4 + 1,
                     "Zürich " + std::to_string(i) + std::string(i % 61, 'x'));
    const std::vector<Worksheet> sheets{day, foreign, many};

    TempFolder folder;
    const std::string path = folder.file("book.xlsx");
    WriteXlsx(BookOf(sheets), path);
    fs::create_directory(folder.path() / "csv");
    // -S writes each sheet to its own file; the loop below reads them back as 0.csv, 1.csv and
    // 2.csv, one per sheet index in place of %n.
    ASSERT_EQ(RunProgram({"ssconvert", "-S", "--export-type=Gnumeric_stf:stf_csv", path,
                          (folder.path() / "csv" / "%n.csv").string()}),
              0);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        SCOPED_TRACE(sheets[i].name());
        // The CSV name depends on the sheet's position only, so the non-ASCII sheet name plays no
        // part in the path.
        const auto csv = folder.path() / "csv" / (std::to_string(i) + ".csv");
        ASSERT_TRUE(fs::exists(csv));
        EXPECT_EQ(FirstDifference(Cells(sheets[i]), CsvCells(ReadBytes(csv.string()))), "");
    }
}

// Characters that XML cannot hold and bytes that are not UTF-8 must come back as the dump reads
// them once "_xHHHH_" is unescaped.
TEST(XlsxWrite, CharactersXmlCannotHoldAndBytesThatAreNoUtf8ComeBackAsExcelReadsThem) {
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl is not installed";
    // The UTF-8 form of the replacement character U+FFFD, which the expected texts below are built
    // from.
    const std::string r = "\xEF\xBF\xBD"; // U+FFFD
    // Pairs of the written text and the text expected back. The "nul" case gives its length
    // explicitly, because the literal would otherwise end at the zero byte. "_x0041_" can only
    // come back unchanged if the writer stores it in a form that one pass of the dump's unescaping
    // turns back into the literal text. "\xC0\x80" yields two replacements, because neither byte
    // starts a valid sequence.
    const std::pair<std::string, std::string> cases[] = {
        // Stored as "_xHHHH_", which Excel reads back as the character.
        {"bell\x07"
         "end",
         "bell\x07"
         "end"},
        {std::string("nul\0here", 8), std::string("nul\0here", 8)},
        {"windows\r\nline", "windows\r\nline"},
        {"lone\rreturn", "lone\rreturn"},
        {"\xEF\xBF\xBF and \xEF\xBF\xBE", "\xEF\xBF\xBF and \xEF\xBF\xBE"},
        // A text that looks like such an escape stays as it is.
        {"_x0041_", "_x0041_"},
        {"_x0041_x0042_", "_x0041_x0042_"},
        {"_x00411_ _xZZZZ_ _x12_", "_x00411_ _xZZZZ_ _x12_"},
        // Each byte that starts no valid sequence becomes U+FFFD, as in .xls.
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\x80", r + r},
        {"\xED\xA0\x80", r + r + r},
        {"x\xE2\x82", "x" + r + r},
        {"\x80\xC3\xA9", r + "\xC3\xA9"},
    };
    Worksheet sheet("Bytes");
    // Row i + 1, column 2, so each case sits on its own row and the expected list below lines up
    // with it.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        sheet.setText(static_cast<int>(i + 1), 2, cases[i].first);
    TempFolder folder;
    const std::string path = folder.file("bytes.xlsx");
    WriteXlsx(BookOf({sheet}), path);
    const auto back = ReadWithOpenpyxl(folder, path);
    ASSERT_EQ(back.size(), 1U);
    std::vector<Cell> want;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        want.emplace_back(static_cast<int>(i + 1), 2, cases[i].second);
    EXPECT_EQ(FirstDifference(want, back[0].cells), "");
}

TEST(XlsxWrite, SheetNamesAreMadeFitAsForXls) {
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl is not installed";
    const std::string thirty(30, 'x');
    // Each case gives the sheet names written and those openpyxl must read. A 40-character name is
    // cut to 31. A name that differs only in case gets " (n)", where n is its position: "DATA
    // (2)", "data (3)". An empty name gets "Sheet" plus its position. Thirty characters plus an
    // emoji, which is two UTF-16 units, would be 32, so the emoji is dropped whole, while "日"
    // still fits at 31. With " (2)" added, the base is cut to 27 so the whole stays at 31.
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> written;
    } cases[] = {
        {{"DayTime", "LastDetection"}, {"DayTime", "LastDetection"}},
        {{"Zürich", "Ωmega 日本"}, {"Zürich", "Ωmega 日本"}},
        {{std::string(40, 'a')}, {std::string(31, 'a')}},
        {{"Data", "DATA", "data"}, {"Data", "DATA (2)", "data (3)"}},
        {{"a/b:c*d?e[f]g\\h"}, {"a_b_c_d_e_f_g_h"}},
        {{"", ""}, {"Sheet1", "Sheet2"}},
        {{"'quoted'"}, {"_quoted_"}},
        {{thirty + "🙂"}, {thirty}},
        {{thirty + "日本"}, {thirty + "日"}},
        {{std::string(31, 'b'), std::string(31, 'B')},
         {std::string(31, 'b'), std::string(27, 'B') + " (2)"}},
        {{"tab\there", "bad\xFF"}, {"tab_here", "bad\xEF\xBF\xBD"}},
        {{"no\xEF\xBF\xBF"
          "char"},
         {"no_char"}},
        {{"History", "Sheet2", ""}, {"History", "Sheet2", "Sheet3"}},
    };
    TempFolder folder;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.front());
        std::vector<Worksheet> sheets;
        for (const auto& name : c.names) {
            sheets.emplace_back(name);
            // Each sheet holds "in N", N being its 1-based position, so the check below ties every
            // sheet it reads to the sheet written at that place.
            sheets.back().setText(1, 1, "in " + std::to_string(sheets.size()));
        }
        // A separate file per case, in one folder, named names1.xlsx, names2.xlsx and so on.
        const std::string path = folder.file("names" + std::to_string(++n) + ".xlsx");
        WriteXlsx(BookOf(sheets), path);
        const auto back = ReadWithOpenpyxl(folder, path);
        ASSERT_EQ(back.size(), c.written.size());
        for (std::size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].name, c.written[i]);
            EXPECT_EQ(back[i].cells, (std::vector<Cell>{{1, 1, "in " + std::to_string(i + 1)}}));
        }
    }
}

// 70000 rows is more than the 65536 rows an .xls sheet holds; the whole sheet must come back from
// an .xlsx. It is read in fast mode, which skips widths.
TEST(XlsxWrite, RowsPastWhatAnXlsHoldsComeBack) {
    if (!HaveOpenpyxl())
        GTEST_SKIP() << "python3-openpyxl is not installed";
    Worksheet detections("LastDetection");
    for (int r = 1; r <= 70000; ++r) {
        detections.setText(r, 1, std::to_string(r));
        detections.setText(r, 2, r % 2 == 0 ? "C0" : "C1");
        detections.setText(r, 3, "12:00:" + std::to_string(r % 60) + ".0001");
    }
    TempFolder folder;
    const std::string path = folder.file("day.xlsx");
    WriteXlsx(BookOf({Worksheet("DayTime"), detections}), path);
    const auto back = ReadWithOpenpyxl(folder, path, true);
    ASSERT_EQ(back.size(), 2U);
    // The empty first sheet is still written and read first, with no cells.
    EXPECT_TRUE(back[0].cells.empty());
    EXPECT_EQ(FirstDifference(Cells(detections), back[1].cells), "");
}

// ------------------------------------------------ refusals and failures

struct OldFile {
    // Writes a one-sheet workbook at book.xlsx and keeps its bytes, so a test can check that a
    // refused or failed save left them unchanged byte for byte.
    explicit OldFile(const TempFolder& folder) : path(folder.file("book.xlsx")) {
        Worksheet sheet("Old");
        sheet.setText(1, 1, "former contents");
        WriteXlsx(BookOf({sheet}), path);
        bytes = ReadBytes(path);
    }
    std::string path;
    std::string bytes;
};

// Each case breaks one limit in an otherwise valid two-sheet workbook. WriteXlsx must throw
// XlsError naming the sheet and the place, without changing book.xlsx or leaving any other file.
// "\x01" is stored as the 7-character "_x0001_", so 5000 of them make 35000. 16384 emoji make
// 32768 UTF-16 units.
TEST(XlsxWrite, RefusesWhatAnXlsxCannotHoldBeforeTouchingTheFile) {
    const struct {
        const char* name;
        std::function<void(std::vector<Worksheet>&)> fill;
        std::vector<std::string> told; // parts of the message
    } cases[] = {
        {"row past the last",
         [](auto& s) { s[1].setText(kXlsxMaxRows + 1, 1, "x"); },
         {"LastDetection", "1048577", "1048576"}},
        {"text longer than a cell",
         [](auto& s) { s[1].setText(4, 2, std::string(kXlsxMaxCellChars + 1, 'a')); },
         {"LastDetection", "row 4", "column 2", "32768"}},
        {"UTF-16 text longer than a cell",
         [](auto& s) { s[0].setText(3, 3, Repeat("🙂", 16384)); },
         {"DayTime", "row 3", "column 3", "32768"}},
        {"text whose stored form is longer than a cell",
         [](auto& s) { s[0].setText(5, 1, Repeat("\x01", 5000)); },
         {"DayTime", "row 5", "column 1", "35000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const OldFile old(folder);
        std::vector<Worksheet> sheets{Worksheet("DayTime"), Worksheet("LastDetection")};
        for (int r = 1; r <= 100; ++r)
            sheets[1].setText(r, 1, std::to_string(r));
        c.fill(sheets);
        // Any exception other than XlsError escapes the try and fails the test, and a save that
        // returns without throwing is reported as "written".
        try {
            WriteXlsx(BookOf(sheets), old.path);
            ADD_FAILURE() << "written";
        } catch (const XlsError& e) {
            for (const auto& part : c.told)
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
        EXPECT_EQ(ReadBytes(old.path), old.bytes);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"book.xlsx"});
    }
}

// Each case prepares a path that cannot take the file. The save must throw XlsError whose message
// contains that path, and the folder must list exactly what it did before.
TEST(XlsxWrite, AFolderOrTargetThatCannotTakeTheFileFailsWithoutLeftovers) {
    const struct {
        const char* name;
        std::function<std::string(const TempFolder&)> prepare; // returns the path to write
    } cases[] = {
        {"folder does not exist", [](const auto& f) { return f.file("missing/book.xlsx"); }},
        {"target is a folder",
         [](const auto& f) {
             // A folder named book.xlsx stands where the file would go.
             fs::create_directory(f.file("book.xlsx"));
             return f.file("book.xlsx");
         }},
        {"target is a folder, given with a slash",
         [](const auto& f) { return f.path().string() + "/"; }},
        {"folder is a file",
         [](const auto& f) {
             // "plain" is a regular file, so "plain/book.xlsx" has a file where its folder should
             // be.
             WriteBytes(f.file("plain"), "text");
             return f.file("plain/book.xlsx");
         }},
    };
    Worksheet sheet("DayTime");
    sheet.setText(1, 1, "new");
    const Workbook book = BookOf({sheet});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = c.prepare(folder);
        // Taken after prepare, so whatever prepare made is expected to stay and only the save's
        // own files would differ.
        const auto before = folder.entries();
        try {
            WriteXlsx(book, path);
            ADD_FAILURE() << "written";
        } catch (const XlsError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        EXPECT_EQ(folder.entries(), before);
    }
}

// The file size limit stops writes midway, as a full disk does: in the
// library's frame, in a sheet's blocks or in the archive's directory. The
// former file stays and nothing is left behind.
using test::FileSizeLimit;

// Saves the same 90000-cell workbook under four file size limits, so that writing stops at
// different stages of the file. Each save must throw with the file's name in its message, leave
// the former bytes and leave no other entry; without a limit it must then succeed.
TEST(XlsxWrite, AWriteThatFailsMidwayKeepsTheFormerFile) {
    TempFolder folder;
    const OldFile old(folder);
    Worksheet big("DayTime");
    for (int r = 1; r <= 30000; ++r)
        for (int c = 1; c <= 3; ++c)
            big.setText(r, c, "row " + std::to_string(r) + " column " + std::to_string(c));
    const Workbook book = BookOf({big});
    WriteXlsx(book, folder.file("measure.xlsx"));
    // The size is measured with an unlimited write and then removed, so it does not show up in the
    // entries checked below.
    const auto size = static_cast<rlim_t>(ReadBytes(folder.file("measure.xlsx")).size());
    std::filesystem::remove(folder.file("measure.xlsx"));
    // The file's size varies by a few bytes with the time it records.
    for (const rlim_t limit : {rlim_t{4096}, size / 3, size * 2 / 3, size - 256}) {
        SCOPED_TRACE(limit);
        {
            const FileSizeLimit limited(limit);
            try {
                WriteXlsx(book, old.path);
                ADD_FAILURE() << "written";
            } catch (const XlsError& e) {
                EXPECT_NE(std::string(e.what()).find("book.xlsx"), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(ReadBytes(old.path), old.bytes);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"book.xlsx"});
    }
    // Without the limit the same workbook replaces the file.
    WriteXlsx(book, old.path);
    // Only a full save changes the bytes. Openpyxl then confirms that every cell was written; fast
    // mode is enough here, since widths are not checked.
    EXPECT_NE(ReadBytes(old.path), old.bytes);
    if (HaveOpenpyxl()) {
        const auto back = ReadWithOpenpyxl(folder, old.path, true);
        ASSERT_EQ(back.size(), 1U);
        EXPECT_EQ(FirstDifference(Cells(big), back[0].cells), "");
    }
}

// A replaced file keeps its mode, here 0640, even though the save creates a new file. A new file
// gets 0666 less the umask: 022 gives 0644, and 077 gives 0600.
TEST(XlsxWrite, ReplacingAFileKeepsItsPermissionsAndANewFileFollowsTheUmask) {
    Worksheet sheet("DayTime");
    sheet.setText(1, 1, "second");
    const Workbook book = BookOf({sheet});
    TempFolder folder;
    const OldFile old(folder);
    const auto kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(old.path, kept);
    WriteXlsx(book, old.path);
    EXPECT_NE(ReadBytes(old.path), old.bytes);
    EXPECT_EQ(fs::status(old.path).permissions() & fs::perms::all, kept);

    const struct {
        mode_t umask;
        fs::perms mode;
    } cases[] = {
        {022, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read},
        {077, fs::perms::owner_read | fs::perms::owner_write},
    };
    for (const auto& c : cases) {
        // The umask is process-wide, so it is set only around the one write and then restored.
        // umask() returns the former value, which is what gets put back.
        const mode_t saved = ::umask(c.umask);
        // to_string of the octal 022 gives "18", so the files are new18.xlsx and new63.xlsx.
        const std::string path = folder.file("new" + std::to_string(c.umask) + ".xlsx");
        WriteXlsx(book, path);
        ::umask(saved);
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, c.mode) << c.umask;
    }
}

// A temporary file as a save of `name` makes it: ".name.XXXXXX", beside it.
std::string TemporaryOf(const TempFolder& folder, const std::string& name) {
    // mkstemp replaces the six X's in place, which is why the string's own buffer is passed. Only
    // the file name is returned, to match what folder.entries() lists.
    std::string path = folder.file("." + name + ".XXXXXX");
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    ::write(fd, "cut short", 9);
    ::close(fd);
    return fs::path(path).filename().string();
}

// Unlocked temporaries of book.xlsx must be removed by the next save. One held under flock must
// stay with its contents until the lock is released. Temporaries of book.xls and Book.xlsx, and a
// name with seven characters where the pattern has six, must never be touched.
TEST(XlsxWrite, ASaveRemovesTheUnheldTemporaryFilesOfItsOwnFileOnly) {
    TempFolder folder;
    const std::string target = folder.file("book.xlsx");
    Worksheet sheet("DayTime");
    sheet.setText(1, 1, "saved");
    WriteXlsx(BookOf({sheet}), target);

    // What killed saves of book.xlsx left, one that a running save holds (its
    // lock taken through a descriptor of its own), and what must stay.
    const std::string killed1 = TemporaryOf(folder, "book.xlsx");
    const std::string killed2 = TemporaryOf(folder, "book.xlsx");
    const std::string held = TemporaryOf(folder, "book.xlsx");
    // A read-only descriptor is enough for flock. LOCK_NB makes the assert fail at once rather
    // than block if something else already holds the lock.
    const int holder = ::open(folder.file(held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::string otherFile = TemporaryOf(folder, "book.xls");
    const std::string otherName = TemporaryOf(folder, "Book.xlsx");
    WriteBytes(folder.file(".book.xlsx.ABCDEFG"), "seven characters");

    // The expected listing is everything present now minus the two unheld leftovers; the target
    // and the held file stay.
    auto stay = folder.entries();
    stay.erase(std::find(stay.begin(), stay.end(), killed1));
    stay.erase(std::find(stay.begin(), stay.end(), killed2));
    WriteXlsx(BookOf({sheet}), target);
    EXPECT_EQ(folder.entries(), stay);
    EXPECT_EQ(ReadBytes(folder.file(held)), "cut short");

    ::close(holder);
    // Once the descriptor is closed its lock is gone, and this save removes the third leftover
    // too.
    WriteXlsx(BookOf({sheet}), target);
    stay.erase(std::find(stay.begin(), stay.end(), held));
    EXPECT_EQ(folder.entries(), stay);
}

// The save goes through link.xlsx to real/day.xlsx. The link must remain a link, the file it
// points to must get the new contents, and the top folder must hold only the link and the
// subfolder.
TEST(XlsxWrite, ASaveThroughASymbolicLinkReplacesTheFileItPointsTo) {
    TempFolder folder;
    fs::create_directory(folder.file("real"));
    const std::string real = folder.file("real/day.xlsx");
    const OldFile old(folder);
    // Moves the file OldFile wrote into the subfolder, so the link points at a file whose former
    // bytes are known.
    fs::rename(old.path, real);
    fs::create_symlink(real, folder.file("link.xlsx"));
    Worksheet sheet("DayTime");
    sheet.setText(1, 1, "through the link");
    WriteXlsx(BookOf({sheet}), folder.file("link.xlsx"));
    EXPECT_TRUE(fs::is_symlink(folder.file("link.xlsx")));
    EXPECT_NE(ReadBytes(real), old.bytes);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"link.xlsx", "real"}));
    if (HaveOpenpyxl()) {
        const auto back = ReadWithOpenpyxl(folder, real);
        ASSERT_EQ(back.size(), 1U);
        EXPECT_EQ(back[0].cells, Cells(sheet));
    }
}

} // namespace
} // namespace tessaly
