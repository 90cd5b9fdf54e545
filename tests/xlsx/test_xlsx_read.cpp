// Reading .xlsx workbooks that other programs wrote: python3-xlsxwriter,
// python3-openpyxl and Gnumeric's ssconvert make them here, and each opens
// cell for cell as those programs show it, with the texts the .xls reader
// gives for the same values. Workbooks built by hand hold what those programs
// never write (cells and rows without references, escaped characters, parts
// in other places), and hostile ones are refused with the reason.
#include "core/xlsx/xlsx_file.h"
#include "tests/support/regional_guard.h"
#include "tests/support/workbook_files.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

extern char** environ;

namespace tessaly {
namespace {

using test::RegionalGuard;
namespace fs = std::filesystem;
using test::Cell;
using test::Cells;
using test::FirstDifference;
using test::HaveProgram;
using test::ReadBytes;
using test::RunProgram;
using test::TempFolder;
using test::WriteBytes;

// Debian's python3-openpyxl and python3-xlsxwriter are modules of the
// system's Python.
const char* const kPython = "/usr/bin/python3";

// The interpreter is looked for first, so a missing python3 skips the test without spawning
// anything; otherwise the module counts as present only when `import` exits with 0.
bool HavePythonModule(const char* module) {
    return ::access(kPython, X_OK) == 0 &&
           RunProgram({kPython, "-c", std::string("import ") + module}) == 0;
}

// Concatenates `piece` `times` times; a count of zero or less gives an empty string. Repeat("Ω",
// 30000) is 30,000 code points and 60,000 bytes.
std::string Repeat(std::string_view piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Runs `script` with the system's Python and the arguments.
int RunPython(const TempFolder& folder, const std::string& script,
              const std::vector<std::string>& args) {
    // Every call writes the same script.py in `folder`, replacing the one before; the arguments
    // follow the script's path, so the script sees them as sys.argv[1] onward.
    const std::string file = folder.file("script.py");
    WriteBytes(file, script);
    std::vector<std::string> argv{kPython, file};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

// Reads into an empty vector; a refusal throws XlsError out of here.
std::vector<Worksheet> Read(const std::string& path) {
    std::vector<Worksheet> sheets;
    ReadXlsx(path, sheets);
    return sheets;
}

// One cell written by a Python library into column B: the statement that
// writes it (ROW stands for its row from 0) and the text it opens with.
struct PyCell {
    std::string write;
    // Expected text in column B; empty means column B must hold no cell at all, not an empty one.
    std::string text; // "": no cell
};

// Replaces every ROW by the number; the next search starts at the digits just put in, which cannot
// hold ROW. With row 4, "ws.cell(ROW + 1, 2, x)" becomes "ws.cell(4 + 1, 2, x)".
std::string WithRow(std::string line, std::size_t row) {
    for (std::size_t at = line.find("ROW"); at != std::string::npos; at = line.find("ROW", at))
        line.replace(at, 3, std::to_string(row));
    return line;
}

// The Python lines that write such cells, and "row N" in column A by
// `title` (ROW its row from 0, TITLE the text), each line after `indent`.
std::string PyRows(const std::vector<PyCell>& cells, const std::string& title,
                   const std::string& indent = "") {
    // For each cell two lines: the title with ROW and TITLE replaced, then the cell's statement.
    // `title` must contain TITLE, or find's npos makes std::string::replace throw
    // std::out_of_range. With i = 0, "ws.write_string(ROW, 0, TITLE)" becomes "ws.write_string(0,
    // 0, 'row 1')".
    std::string script;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string head = WithRow(title, i);
        head.replace(head.find("TITLE"), 5, "'row " + std::to_string(i + 1) + "'");
        script += indent + head + "\n" + indent + WithRow(cells[i].write, i) + "\n";
    }
    return script;
}

// Cell i of the table is expected at row i + 1: the xlsxwriter statements write at ROW, counting
// from 0, and the openpyxl ones at ROW + 1, counting from 1, so both land there.
std::vector<Cell> PyWant(const std::vector<PyCell>& cells) {
    std::vector<Cell> want;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int row = static_cast<int>(i + 1);
        want.emplace_back(row, 1, "row " + std::to_string(row));
        if (!cells[i].text.empty())
            want.emplace_back(row, 2, cells[i].text);
    }
    return want;
}

// A second as a fraction of a day, written as a Python expression to paste into statements, such
// as 86399.9999*(1/86400), a tenth of a millisecond before midnight.
constexpr const char* kSecond = "(1/86400)";

TEST(XlsxRead, XlsxWriterWorkbooksOpenAsWritten) {
    if (!HavePythonModule("xlsxwriter"))
        GTEST_SKIP() << "python3-xlsxwriter is not installed";
    // The expected texts are spelled with '.' in numbers and ':' in times, the two the guard is
    // given.
    RegionalGuard guard({".", ":"});
    const std::string s = kSecond;
    // Each entry is a statement and its expected text. 86399.99996 seconds is expected as
    // 23:59:59.9999 rather than rolling over into the next day, serial 60 as 1900-02-29, and
    // 2958466, one day past 9999-12-31, as its bare number.
    const std::vector<PyCell> cells{
        {"ws.write_string(ROW, 1, 'Zürich Ölstraße')", "Zürich Ölstraße"},
        {"ws.write_string(ROW, 1, 'ä' * 20000 + '日本')", Repeat("ä", 20000) + "日本"},
        {"ws.write_string(ROW, 1, 'a\\rb\\tc\\nd')", "a\rb\tc\nd"},
        {"ws.write_string(ROW, 1, '_x0041_ stays')", "_x0041_ stays"},
        {"ws.write_rich_string(ROW, 1, 'fett ', bold, 'und', ' normal')", "fett und normal"},
        {"ws.write_number(ROW, 1, 123456789012345)", "123456789012345"},
        {"ws.write_number(ROW, 1, 1234567890123456)", "1234567890123456"},
        {"ws.write_number(ROW, 1, 12.5)", "12.5"},
        {"ws.write_number(ROW, 1, 0.1)", "0.1"},
        {"ws.write_number(ROW, 1, -0.25)", "-0.25"},
        {"ws.write_number(ROW, 1, 1e21)", "1e+21"},
        {"ws.write_number(ROW, 1, 1.5e-7)", "1.5e-07"},
        {"ws.write_number(ROW, 1, 0.1, fixed)", "0.1"},
        {"ws.write_boolean(ROW, 1, True)", "TRUE"},
        {"ws.write_boolean(ROW, 1, False)", "FALSE"},
        {"ws.write_formula(ROW, 1, '=1/0', None, '#DIV/0!')", "#DIV/0!"},
        {"ws.write_formula(ROW, 1, '=NA()', None, '#N/A')", "#N/A"},
        {"ws.write_formula(ROW, 1, '=\"Zü\"&\"rich\"', None, 'Zürich')", "Zürich"},
        {"ws.write_formula(ROW, 1, '=2+3', None, 5)", "5"},
        {"ws.write_formula(ROW, 1, '=1=1', None, True)", "TRUE"},
        {"ws.write_formula(ROW, 1, '=\"\"', None, '')", ""},
        // xlsxwriter stores 0 as the result it was not told.
        {"ws.write_formula(ROW, 1, '=TODAY()')", "0"},
        {"ws.write_formula(ROW, 1, '=TIME(10,0,1)', time, 36001.1234*" + s + ")", "10:00:01.1234"},
        {"ws.write_number(ROW, 1, 86399.9999*" + s + ", time)", "23:59:59.9999"},
        {"ws.write_number(ROW, 1, 86399.99996*" + s + ", time)", "23:59:59.9999"},
        {"ws.write_number(ROW, 1, 0, time)", "0.0000"},
        {"ws.write_number(ROW, 1, 1, date)", "1900-01-01"},
        {"ws.write_number(ROW, 1, 60, date)", "1900-02-29"},
        {"ws.write_number(ROW, 1, 2958465, date)", "9999-12-31"},
        {"ws.write_number(ROW, 1, 2958466, date)", "2958466"},
        {"ws.write_number(ROW, 1, 45413, builtin_date)", "2024-05-01"},
        {"ws.write_number(ROW, 1, 45413.5, stamp)", "2024-05-01 12:00:00"},
        {"ws.write_datetime(ROW, 1, datetime.datetime(2024, 5, 1, 13, 45, 1), stamp)",
         "2024-05-01 13:45:01"},
        {"ws.write_number(ROW, 1, 1.5, elapsed)", "36:00:00.0000"},
        {"ws.write_blank(ROW, 1, None, time)", ""},
    };
    // Formats are made once at the top and named in the statements; after the cells come widths
    // for A and for C to D, a second sheet with one cell and an empty third sheet.
    const std::string script = "import datetime, sys, xlsxwriter\n"
                               "wb = xlsxwriter.Workbook(sys.argv[1])\n"
                               "ws = wb.add_worksheet('Werte')\n"
                               "bold = wb.add_format({'bold': True})\n"
                               "fixed = wb.add_format({'num_format': '0.00'})\n"
                               "time = wb.add_format({'num_format': 'hh:mm:ss.000'})\n"
                               "date = wb.add_format({'num_format': 'yyyy-mm-dd'})\n"
                               "builtin_date = wb.add_format({'num_format': 14})\n"
                               "stamp = wb.add_format({'num_format': 'yyyy-mm-dd hh:mm:ss'})\n"
                               "elapsed = wb.add_format({'num_format': '[h]:mm:ss'})\n" +
                               PyRows(cells, "ws.write_string(ROW, 0, TITLE)") +
                               "ws.set_column(0, 0, 20)\n"
                               "ws.set_column(2, 3, 5)\n"
                               "two = wb.add_worksheet('Zweite Ω')\n"
                               "two.write_string(2, 3, 'drei')\n"
                               "wb.add_worksheet('Leer')\n"
                               "wb.close()\n";
    TempFolder folder;
    const std::string xlsx = folder.file("xlsxwriter.xlsx");
    // The script gets the output path as sys.argv[1]; a failing script ends the test here.
    ASSERT_EQ(RunPython(folder, script, {xlsx}), 0);

    // The vector starts with a sheet that a successful read must replace, not keep, which the
    // count of three sheets checks.
    std::vector<Worksheet> sheets{Worksheet("kept")};
    ReadXlsx(xlsx, sheets);
    ASSERT_EQ(sheets.size(), 3U);
    EXPECT_EQ(sheets[0].name(), "Werte");
    EXPECT_EQ(sheets[1].name(), "Zweite Ω");
    EXPECT_EQ(sheets[2].name(), "Leer");
    EXPECT_EQ(FirstDifference(PyWant(cells), Cells(sheets[0])), "");
    // two.write_string(2, 3, ...) counts from 0, so the cell is row 3, column 4.
    EXPECT_EQ(FirstDifference({{3, 4, "drei"}}, Cells(sheets[1])), "");
    // An empty sheet still comes back as a sheet, only without cells.
    EXPECT_TRUE(Cells(sheets[2]).empty());
    // Widths of 20 and 5 characters, which xlsxwriter stores with the
    // padding of the digit zero: 20.7109375 and 5.7109375 characters.
    const std::vector<std::pair<int, int>> widths{{1, 5302}, {3, 1462}, {4, 1462}};
    // Pairs of column and width, only for columns given a width: A is 1, and set_column(2, 3,
    // ...), counting from 0, names C and D, columns 3 and 4. The widths are in 256ths of a
    // character: 20.7109375 × 256 = 5302 and 5.7109375 × 256 = 1462.
    EXPECT_EQ(sheets[0].columnWidths(), widths);
}

TEST(XlsxRead, OpenpyxlWorkbooksOpenAsWritten) {
    if (!HavePythonModule("openpyxl"))
        GTEST_SKIP() << "python3-openpyxl is not installed";
    RegionalGuard guard({".", ":"});
    // Rows of this table count from 1 in the checks below: the date 1900-01-01 is row 10 and the
    // two times are rows 8 and 9.
    const std::vector<PyCell> cells{
        {"ws.cell(ROW + 1, 2, 'Zürich')", "Zürich"},
        {"ws.cell(ROW + 1, 2, 'Ω' * 30000)", Repeat("Ω", 30000)},
        {"ws.cell(ROW + 1, 2, 12.5)", "12.5"},
        {"ws.cell(ROW + 1, 2, 123456789012345)", "123456789012345"},
        {"ws.cell(ROW + 1, 2, True)", "TRUE"},
        // openpyxl stores no result of a formula, so it opens empty, as such a
        // formula does in an .xls workbook.
        {"ws.cell(ROW + 1, 2, '=1+2')", ""},
        {"ws.cell(ROW + 1, 2, datetime.datetime(2024, 5, 1, 13, 45, 1))", "2024-05-01 13:45:01"},
        {"ws.cell(ROW + 1, 2, datetime.time(23, 59, 59, 999900))", "23:59:59.9999"},
        {"ws.cell(ROW + 1, 2, datetime.time(10, 0, 1, 123400))", "10:00:01.1234"},
        {"ws.cell(ROW + 1, 2, datetime.date(1900, 1, 1))", "1900-01-01"},
        {"ws.cell(ROW + 1, 2, datetime.date(9999, 12, 31))", "9999-12-31"},
        {"c = ws.cell(ROW + 1, 2, 0.5); c.number_format = 'hh:mm:ss'", "12:00:00.0000"},
    };
    // One loop writes the same cells three times, a plain file, one in the 1904 date system and
    // one with ISO dates, to sys.argv[1], [2] and [3]. PyRows indents its lines by four spaces to
    // sit in the loop's body.
    const std::string script =
        "import datetime, sys, openpyxl\n"
        "from openpyxl.utils.datetime import CALENDAR_MAC_1904\n"
        "for out, mac, iso in ((sys.argv[1], False, False), (sys.argv[2], True, False),\n"
        "                      (sys.argv[3], False, True)):\n"
        "    wb = openpyxl.Workbook()\n"
        "    if mac: wb.epoch = CALENDAR_MAC_1904\n"
        "    wb.iso_dates = iso\n"
        "    ws = wb.active\n"
        "    ws.title = 'Eins'\n" +
        PyRows(cells, "ws.cell(ROW + 1, 1, TITLE)", "    ") +
        "    ws.column_dimensions['A'].width = 20\n"
        "    wb.create_sheet('Zwei')['C3'] = 'drei'\n"
        "    wb.save(out)\n";
    TempFolder folder;
    const std::string plain = folder.file("openpyxl.xlsx");
    const std::string mac = folder.file("openpyxl1904.xlsx");
    const std::string iso = folder.file("openpyxliso.xlsx");
    // All three files come from this one Python run.
    ASSERT_EQ(RunPython(folder, script, {plain, mac, iso}), 0);
    // Inline strings in every one; the 1904 date system in one, where a day
    // before 1904 has no date and shows its number, as in an .xls workbook;
    // dates stored as ISO 8601 texts (type d) in another, whose times
    // openpyxl cuts to the millisecond.
    const std::map<std::string, std::vector<Cell>> differences{
        {mac, {{10, 2, "-1460"}}},
        {iso, {{8, 2, "23:59:59.9990"}, {9, 2, "10:00:01.1230"}}},
    };
    for (const std::string& path : {plain, mac, iso}) {
        SCOPED_TRACE(path);
        std::vector<Cell> want = PyWant(cells);
        // A difference replaces the expected cell at its row and column; one with no match in
        // `want` is not added. For the 1904 file row 10, column 2 becomes -1460, the 365 × 4 days
        // from 1904-01-01 back to 1900-01-01.
        if (const auto d = differences.find(path); d != differences.end())
            for (const Cell& cell : d->second)
                for (Cell& w : want)
                    if (std::get<0>(w) == std::get<0>(cell) && std::get<1>(w) == std::get<1>(cell))
                        w = cell;
        // Read throws on a refusal, which fails the test here.
        const auto sheets = Read(path);
        ASSERT_EQ(sheets.size(), 2U);
        EXPECT_EQ(sheets[0].name(), "Eins");
        EXPECT_EQ(sheets[1].name(), "Zwei");
        EXPECT_EQ(FirstDifference(want, Cells(sheets[0])), "");
        EXPECT_EQ(FirstDifference({{3, 3, "drei"}}, Cells(sheets[1])), "");
        // 5120 is 20 × 256 with no padding, unlike xlsxwriter's 5302.
        EXPECT_EQ(sheets[0].columnWidth(1), 5120);
    }
}

// Gnumeric's own file of the cells below in column B ("row N" in column A),
// with column widths; ssconvert turns it into .xls and into .xlsx.
struct GnumericCell {
    std::string content;
    int valueType; // 0 a formula, 20 logical, 40 number, 50 error, 60 text
    // Gnumeric number format of the cell in column B, put into a style region of that cell alone.
    const char* format;
    // Expected text; nullptr means the content itself, as GnumericWant reads it.
    const char* text;
};

// Escapes &, < and ", which covers element text and attributes in double quotes; > and ' pass as
// they are. "a<b" becomes "a&lt;b".
std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (const char c : text)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : std::string(1, c);
    return out;
}

// Rows count from 0 in this XML, so cell i sits in row i and is titled row i + 1. Each cell gets a
// style region over column 1 of its row, the title in column 0 and its content in column 1, with
// ValueType left out for formulas so the '=' content is parsed. Column A is 150 points wide and B
// 90, and the second sheet holds Ωmega in A1.
std::string GnumericXml(const std::vector<GnumericCell>& cells, bool date1904) {
    std::string styles;
    std::string content;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::string row = std::to_string(i);
        styles += "<gnm:StyleRegion startCol=\"1\" startRow=\"" + row +
                  "\" endCol=\"1\" endRow=\"" + row + "\"><gnm:Style Format=\"" +
                  XmlEscaped(cells[i].format) + "\"/></gnm:StyleRegion>\n";
        content += "<gnm:Cell Row=\"" + row + "\" Col=\"0\" ValueType=\"60\">row " +
                   std::to_string(i + 1) + "</gnm:Cell>\n";
        content +=
            "<gnm:Cell Row=\"" + row + "\" Col=\"1\"" +
            (cells[i].valueType != 0 ? " ValueType=\"" + std::to_string(cells[i].valueType) + "\""
                                     : "") +
            ">" + XmlEscaped(cells[i].content) + "</gnm:Cell>\n";
    }
    // date1904 only adds the Calculation element; the serial numbers written are the same in both
    // passes.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<gnm:Workbook xmlns:gnm=\"http://www.gnumeric.org/v10.dtd\">\n") +
           (date1904 ? "<gnm:Calculation DateConvention=\"Apple:1904\"/>\n" : "") +
           "<gnm:SheetNameIndex><gnm:SheetName>Werte</gnm:SheetName>"
           "<gnm:SheetName>Zwei</gnm:SheetName></gnm:SheetNameIndex>\n"
           "<gnm:Sheets><gnm:Sheet><gnm:Name>Werte</gnm:Name>\n"
           "<gnm:MaxCol>2</gnm:MaxCol><gnm:MaxRow>" +
           std::to_string(cells.size()) +
           "</gnm:MaxRow>\n"
           "<gnm:Cols DefaultSizePts=\"48\"><gnm:ColInfo No=\"0\" Unit=\"150\" HardSize=\"1\"/>"
           "<gnm:ColInfo No=\"1\" Unit=\"90\" HardSize=\"1\"/></gnm:Cols>\n"
           "<gnm:Styles>\n" +
           styles + "</gnm:Styles>\n<gnm:Cells>\n" + content +
           "</gnm:Cells></gnm:Sheet>\n"
           "<gnm:Sheet><gnm:Name>Zwei</gnm:Name><gnm:MaxCol>1</gnm:MaxCol><gnm:MaxRow>1"
           "</gnm:MaxRow><gnm:Cells><gnm:Cell Row=\"0\" Col=\"0\" ValueType=\"60\">Ωmega"
           "</gnm:Cell></gnm:Cells></gnm:Sheet></gnm:Sheets></gnm:Workbook>\n";
}

// std::to_chars without a format gives the shortest text that reads back as the same double, so
// Gnumeric parses exactly the value meant: 12.5 gives "12.5". 64 characters hold any double.
std::string Num(double v) {
    char buffer[64];
    return {buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr};
}

// One second as a fraction of a day; 86399.9999 * kDaySecond is a tenth of a millisecond before
// midnight.
constexpr double kDaySecond = 1.0 / 86400;

const std::vector<GnumericCell>& GnumericCells() {
    // Built once, on the first call, and returned by reference, so Num and Repeat run only then.
    // The last text, 3,000 code points, has no separate expected text and must come back as
    // written.
    static const std::vector<GnumericCell> cells{
        {"=5*2", 0, "General", "10"},
        {"=\"Zü\"&\"rich\"", 0, "General", "Zürich"},
        {"=1/0", 0, "General", "#DIV/0!"},
        {"=NA()", 0, "General", "#N/A"},
        {"=nosuchname", 0, "General", "#NAME?"},
        {"=TRUE()", 0, "General", "TRUE"},
        {"=\"\"", 0, "General", ""},
        {"=TIME(10,0,1)+0.1234/86400", 0, "hh:mm:ss.0000", "10:00:01.1234"},
        {Num(86399.9999 * kDaySecond), 40, "hh:mm:ss.0000", "23:59:59.9999"},
        {Num(1.5 * kDaySecond), 40, "mm:ss.00", "1.5000"},
        {Num(2958465), 40, "yyyy-mm-dd", "9999-12-31"},
        {Num(45413.5), 40, "yyyy-mm-dd hh:mm:ss", "2024-05-01 12:00:00"},
        {Num(1.5), 40, "[h]:mm:ss", "36:00:00.0000"},
        {Num(123456789012345), 40, "General", "123456789012345"},
        {Num(12.5), 40, "General", "12.5"},
        {Num(0.1), 40, "0.00", "0.1"},
        {"TRUE", 20, "General", "TRUE"},
        {"#DIV/0!", 50, "General", "#DIV/0!"},
        {"Zürich Ωmega", 60, "General", "Zürich Ωmega"},
        {Repeat("日本ü", 1000), 60, "General", nullptr},
    };
    return cells;
}

// The empty formula result of row 7 gives no cell in column B, only "row 7" in column A.
std::vector<Cell> GnumericWant() {
    const auto& cells = GnumericCells();
    std::vector<Cell> want;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int row = static_cast<int>(i + 1);
        want.emplace_back(row, 1, "row " + std::to_string(row));
        const std::string text = cells[i].text != nullptr ? cells[i].text : cells[i].content;
        if (!text.empty())
            want.emplace_back(row, 2, text);
    }
    return want;
}

TEST(XlsxRead, GnumericWorkbooksOpenAsTheirXlsTwinDoes) {
    if (!HaveProgram("ssconvert"))
        GTEST_SKIP() << "ssconvert (gnumeric) is not installed";
    RegionalGuard guard({".", ":"});
    TempFolder folder;
    // Both date systems run through the same steps; the files keep their names, each pass
    // overwriting the last.
    for (const bool mac : {false, true}) {
        SCOPED_TRACE(mac ? "1904" : "1900");
        const std::string source = folder.file("values.gnumeric");
        WriteBytes(source, GnumericXml(GnumericCells(), mac));
        const std::string xls = folder.file("values.xls");
        const std::string xlsx = folder.file("values.xlsx");
        // From one source Gnumeric writes an .xls and an .xlsx, and the .xls read is the twin the
        // .xlsx must match.
        ASSERT_EQ(
            RunProgram({"ssconvert", "--export-type=Gnumeric_Excel:excel_biff8", source, xls}), 0);
        ASSERT_EQ(RunProgram({"ssconvert", "--export-type=Gnumeric_Excel:xlsx2", source, xlsx}), 0);

        const auto fromXls = ReadXlsSheets(xls);
        const auto fromXlsx = Read(xlsx);
        ASSERT_EQ(fromXlsx.size(), 2U);
        ASSERT_EQ(fromXls.size(), 2U);
        EXPECT_EQ(fromXlsx[0].name(), "Werte");
        EXPECT_EQ(fromXlsx[1].name(), "Zwei");
        // The same serial numbers are days 1462 later in the 1904 date
        // system, and the last of them is past 9999-12-31 there.
        const std::map<std::string, std::string> in1904{
            {"9999-12-31", "2958465"}, {"2024-05-01 12:00:00", "2028-05-02 12:00:00"}};
        std::vector<Cell> want = GnumericWant();
        // Only in the 1904 pass are the two texts of in1904 swapped in.
        for (Cell& w : want)
            if (const auto m = in1904.find(std::get<2>(w)); mac && m != in1904.end())
                std::get<2>(w) = m->second;
        EXPECT_EQ(FirstDifference(want, Cells(fromXlsx[0])), "");
        // Both sheets, Zwei as well, must match their .xls twins by name and cell for cell.
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(fromXlsx[i].name(), fromXls[i].name());
            EXPECT_EQ(FirstDifference(Cells(fromXls[i]), Cells(fromXlsx[i])), "");
        }
        // The widths of 150 and 90 points in the unit of both formats, which
        // Gnumeric's two writers round apart by a few parts in a thousand.
        const auto xlsWidths = fromXls[0].columnWidths();
        const auto xlsxWidths = fromXlsx[0].columnWidths();
        ASSERT_GE(xlsxWidths.size(), 2U);
        ASSERT_GE(xlsWidths.size(), 2U);
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_EQ(xlsxWidths[c].first, xlsWidths[c].first);
            // Half a percent of the .xls width is allowed: a width of 5000 may differ by 25.
            EXPECT_NEAR(xlsxWidths[c].second, xlsWidths[c].second, xlsWidths[c].second / 200) << c;
        }
        // Column A, 150 points, must stay wider than B, 90 points.
        EXPECT_GT(xlsxWidths[0].second, xlsxWidths[1].second);
    }
}

// A workbook put together part by part: the name of each part and its
// content, zipped by Python's zipfile.
using Parts = std::map<std::string, std::string>;

// Namespace of relationship types; Rel appends a type to it and WorkbookXml binds it to the r
// prefix.
const char* const kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The type is the namespace plus '/' and a short name, so "worksheet" becomes kRelNs +
// "/worksheet"; the target is written as given, relative or absolute.
std::string Rel(const std::string& id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + kRelNs + "/" + type + "\" Target=\"" +
           target + "\"/>";
}

std::string Rels(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           body + "</Relationships>";
}

const char* const kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// `rows` goes in unescaped inside sheetData; callers pass ready-made row elements.
std::string SheetXml(const std::string& rows) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet xmlns=\"") +
           kMainNs + "\"><sheetData>" + rows + "</sheetData></worksheet>";
}

// `before` goes ahead of <sheets>, where workbookPr is placed.
std::string WorkbookXml(const std::string& sheets, const std::string& before = "") {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<workbook xmlns=\"") + kMainNs +
           "\" xmlns:r=\"" + kRelNs + "\">" + before + "<sheets>" + sheets + "</sheets></workbook>";
}

// Items go in as given; each <si>'s position, from 0, is its shared index.
std::string SharedXml(const std::string& items) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst xmlns=\"") + kMainNs +
           "\">" + items + "</sst>";
}

// One sheet "Eins" holding shared text 0 ("Zürich") in A1.
Parts BaseParts() {
    // Five parts: root relationships to xl/workbook.xml, whose own relationships name the sheet
    // and the shared strings; there is no styles part.
    return {
        {"_rels/.rels", Rels(Rel("rId1", "officeDocument", "xl/workbook.xml"))},
        {"xl/workbook.xml", WorkbookXml("<sheet name=\"Eins\" sheetId=\"1\" r:id=\"rId1\"/>")},
        {"xl/_rels/workbook.xml.rels", Rels(Rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                            Rel("rId2", "sharedStrings", "sharedStrings.xml"))},
        {"xl/sharedStrings.xml", SharedXml("<si><t>Zürich</t></si>")},
        {"xl/worksheets/sheet1.xml",
         SheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>")},
    };
}

// Writes each workbook of `books` as folder/<name>.xlsx with one run of Python.
void ZipAll(const TempFolder& folder, const std::vector<std::pair<std::string, Parts>>& books) {
    // Each part is written under folder/src/<name>/<part>, folders made as the name nests, e.g.
    // src/case0/xl/worksheets/sheet1.xml.
    for (const auto& [name, parts] : books)
        for (const auto& [part, content] : parts) {
            const fs::path file = folder.path() / "src" / name / part;
            fs::create_directories(file.parent_path());
            WriteBytes(file.string(), content);
        }
    // The script zips every folder under src into folder/<name>.xlsx with entries named by their
    // path inside it, so a second call in the same folder zips the earlier books again.
    const std::string script = "import os, sys, zipfile\n"
                               "src = os.path.join(sys.argv[1], 'src')\n"
                               "for name in os.listdir(src):\n"
                               "    root = os.path.join(src, name)\n"
                               "    with zipfile.ZipFile(os.path.join(sys.argv[1], name + "
                               "'.xlsx'), 'w', zipfile.ZIP_DEFLATED) as z:\n"
                               "        for d, _, files in os.walk(root):\n"
                               "            for f in files:\n"
                               "                p = os.path.join(d, f)\n"
                               "                z.write(p, os.path.relpath(p, root))\n";
    ASSERT_EQ(RunPython(folder, script, {folder.path().string()}), 0);
}

TEST(XlsxRead, WorkbooksOfOtherShapesOpen) {
    struct Case {
        std::string name;
        Parts parts;
        std::vector<Cell> want;
    };
    std::vector<Case> cases;
    const Parts base = BaseParts();
    // Zürich is shared text 0, referenced from A1.
    cases.push_back({"base", base, {{1, 1, "Zürich"}}});
    {
        // Rows and cells without references follow the one before; prefixed
        // element names; a styled empty cell far right is no cell.
        Parts p = base;
        p["xl/worksheets/sheet1.xml"] =
            std::string("<x:worksheet xmlns:x=\"") + kMainNs +
            "\"><x:sheetData>"
            "<x:row><x:c><x:v>1</x:v></x:c><x:c t=\"inlineStr\"><x:is><x:t>b</x:t></x:is></x:c>"
            "</x:row><x:row r=\"5\"><x:c r=\"C5\"><x:v> 2 </x:v></x:c><x:c><x:v>3</x:v></x:c>"
            "</x:row><x:row><x:c><x:v>4</x:v></x:c><x:c r=\"XFD6\" s=\"0\"/></x:row>"
            "</x:sheetData></x:worksheet>";
        // Traced: the first row, with no r, is row 1 with A1 and B1; C5 is followed by D5; the
        // next row without r is 6, its first cell A6, and " 2 " loses its spaces.
        cases.push_back({"no references",
                         p,
                         {{1, 1, "1"}, {1, 2, "b"}, {5, 3, "2"}, {5, 4, "3"}, {6, 1, "4"}}});
    }
    {
        // Rich text runs join, phonetic readings show nowhere, escaped
        // characters come back, an empty text makes no cell.
        Parts p = base;
        // Runs "Zü" and "rich " join to "Zürich ", the trailing space kept by xml:space; _x000D_
        // becomes a carriage return, _x005F_ an underscore that leaves _x0041_ as it is, and
        // _xD83D__xDE42_ one 🙂.
        p["xl/sharedStrings.xml"] = SharedXml(
            "<si><r><t>Zü</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">rich </t></r>"
            "<rPh sb=\"0\" eb=\"1\"><t>ZU</t></rPh></si>"
            "<si><t>a_x000D_b_x005F_x0041_ _xD83D__xDE42_</t></si><si><t></t></si>");
        // C1 refers to the empty text and D1 holds a formula with an empty result; neither makes a
        // cell, while the error in E1 reads as its text.
        p["xl/worksheets/sheet1.xml"] =
            SheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v>"
                     "</c><c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"str\"><f>\"\"</f><v></v>"
                     "</c><c r=\"E1\" t=\"e\"><v>#REF!</v></c></row>");
        cases.push_back(
            {"texts", p, {{1, 1, "Zürich "}, {1, 2, "a\rb_x0041_ 🙂"}, {1, 5, "#REF!"}}});
    }
    {
        // The workbook elsewhere, named by the package; absolute targets; a
        // chart sheet between the worksheets holds no cells; a hidden sheet
        // is read like any other; no shared strings at all.
        Parts p;
        // The package names the workbook at an absolute path outside xl/.
        p["_rels/.rels"] = Rels(Rel("rId1", "officeDocument", "/book/main.xml"));
        // The chart sheet sits between A and B; date1904 puts serial 0 at 1904-01-01.
        p["book/main.xml"] = WorkbookXml("<sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
                                         "<sheet name=\"Chart\" sheetId=\"2\" r:id=\"rId2\"/>"
                                         "<sheet name=\"B\" sheetId=\"3\" state=\"hidden\" "
                                         "r:id=\"rId3\"/>",
                                         "<workbookPr date1904=\"true\"/>");
        // Targets come absolute, relative and with ./ and ../, the last resolving to
        // book/s/two.xml. The chart sheet's own part is not in the package at all.
        p["book/_rels/main.xml.rels"] = Rels(
            Rel("rId1", "worksheet", "/book/s/one.xml") + Rel("rId2", "chartsheet", "c/chart.xml") +
            Rel("rId3", "worksheet", "./s/../s/two.xml") + Rel("rId4", "styles", "look.xml"));
        // cellXfs gives style 1 the custom time format 170 and style 2 the built-in date format
        // 14. cellStyleXfs names 14 too, yet D2, with no style, is expected as a plain 0, so only
        // cellXfs decides.
        p["book/look.xml"] =
            std::string("<styleSheet xmlns=\"") + kMainNs +
            "\"><numFmts count=\"1\"><numFmt numFmtId=\"170\" formatCode=\"hh:mm:ss.00\"/>"
            "</numFmts><cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
            "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"170\"/><xf numFmtId=\"14\"/>"
            "</cellXfs></styleSheet>";
        // B2 is half a day in the time format; C2 is serial 0 as a date in the 1904 system; E2
        // names style 99, past the three, and shows a plain 7; F2 and G2 are ISO texts, G2 in the
        // time format showing only its 6 hours.
        p["book/s/one.xml"] = SheetXml("<row r=\"2\"><c r=\"B2\" s=\"1\"><v>0.5</v></c>"
                                       "<c r=\"C2\" s=\"2\"><v>0</v></c><c r=\"D2\"><v>0</v></c>"
                                       "<c r=\"E2\" s=\"99\"><v>7</v></c>"
                                       "<c r=\"F2\" t=\"d\"><v>2024-05-01T13:45:00</v></c>"
                                       "<c r=\"G2\" t=\"d\" s=\"1\"><v>1904-01-01T06:00:00</v>"
                                       "</c></row>");
        // The hidden sheet B holds a boolean 0, read as FALSE.
        p["book/s/two.xml"] = SheetXml("<row r=\"1\"><c r=\"A1\" t=\"b\"><v>0</v></c></row>");
        cases.push_back({"elsewhere",
                         p,
                         {{2, 2, "12:00:00.0000"},
                          {2, 3, "1904-01-01"},
                          {2, 4, "0"},
                          {2, 5, "7"},
                          {2, 6, "2024-05-01 13:45:00"},
                          {2, 7, "6:00:00.0000"}}});
    }
    // All cases are zipped in one Python run, as case0.xlsx, case1.xlsx and so on.
    TempFolder folder;
    std::vector<std::pair<std::string, Parts>> books;
    for (std::size_t i = 0; i < cases.size(); ++i)
        books.emplace_back("case" + std::to_string(i), cases[i].parts);
    ZipAll(folder, books);
    RegionalGuard guard({".", ":"});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::vector<Worksheet> sheets;
        // Only the first sheet's cells are compared in every case; the other sheets are checked
        // for "elsewhere" alone.
        ASSERT_NO_THROW(ReadXlsx(folder.file("case" + std::to_string(i) + ".xlsx"), sheets));
        ASSERT_FALSE(sheets.empty());
        EXPECT_EQ(FirstDifference(cases[i].want, Cells(sheets[0])), "");
        // Looked up by name, so the case may move in the list.
        if (cases[i].name == "elsewhere") {
            ASSERT_EQ(sheets.size(), 2U);
            EXPECT_EQ(sheets[0].name(), "A");
            EXPECT_EQ(sheets[1].name(), "B");
            EXPECT_EQ(FirstDifference({{1, 1, "FALSE"}}, Cells(sheets[1])), "");
        }
    }
}

// A sheet of several megabytes is read in pieces on several threads; what
// that cannot read soundly (comments, character data sections, processing
// instructions, rows numbered by the one before, another encoding) and every
// fault are read by one parser. Either way the cells, and the reason of a
// fault with its line, are those of reading the part whole.
TEST(XlsxRead, ALargeSheetOpensAsReadWhole) {
    struct Case {
        std::string name;
        std::string head;                 // before the rows
        std::map<int, std::string> extra; // inserted before row N
        std::string tail;                 // after the last row, in the sheet data
        std::vector<Cell> changed;        // cells besides the plain ones
        std::string reason;               // of a fault; empty: read
    };
    // Forty thousand rows take each sheet part past 4 MiB, as the size check below requires.
    constexpr int kRows = 40000;
    // Each row holds an inline text with an escaped &, read as "a&b r", the number "r.5" and
    // shared text 0, Zürich. Rows end with a line break, so with nothing inserted row r sits on
    // line r + 2 of the part.
    const auto plain = [](int r) {
        return "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
               "\" t=\"inlineStr\"><is><t>a&amp;b " + std::to_string(r) + "</t></is></c><c r=\"B" +
               std::to_string(r) + "\"><v>" + std::to_string(r) + ".5</v></c><c r=\"C" +
               std::to_string(r) + "\" t=\"s\"><v>0</v></c></row>\n";
    };
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string open = std::string("<worksheet xmlns=\"") + kMainNs + "\"><sheetData>\n";
    const std::vector<Case> cases{
        {"plain", declaration + open, {}, "", {}, ""},
        {"a row again, later",
         declaration + open,
         {},
         "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>again</t></is></c>"
         "<c r=\"D3\"><v>4</v></c></row>\n",
         {{3, 1, "again"}, {3, 4, "4"}},
         ""},
        {"a row ahead, early",
         declaration + open,
         {{10000, "<row r=\"39500\"><c r=\"A39500\" t=\"inlineStr\"><is><t>early</t></is></c>"
                  "<c r=\"D39500\"><v>4</v></c></row>\n"}},
         "",
         {{39500, 4, "4"}},
         ""},
        {"byte order mark", "\xEF\xBB\xBF" + declaration + open, {}, "", {}, ""},
        {"comment among the rows",
         declaration + open,
         {{30000, "<!-- <row r=\"1\"><c r=\"A1\"><v>9</v></c></row> -->\n"}},
         "",
         {},
         ""},
        {"character data",
         declaration + open,
         {{25000, "<row r=\"40001\"><c r=\"A40001\" t=\"inlineStr\"><is><t><![CDATA[<row "
                  "r=\"7\">&]]></t></is></c></row>\n"}},
         "",
         {{40001, 1, "<row r=\"7\">&"}},
         ""},
        {"processing instruction", declaration + open, {{12345, "<?note <row> ?>\n"}}, "", {}, ""},
        {"row numbered by the one before",
         declaration + open,
         {},
         "<row><c r=\"A40001\"><v>1</v></c></row><row><c><v>2</v></c></row>\n",
         {{40001, 1, "1"}, {40002, 1, "2"}},
         ""},
        {"another encoding",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + open,
         {},
         "<row r=\"40001\"><c r=\"A40001\" t=\"inlineStr\"><is><t>Z\xFCrich</t></is></c></row>\n",
         {{40001, 1, "Zürich"}},
         ""},
        {"a cell past the model's columns, late",
         declaration + open,
         {{35000, "<row r=\"40001\"><c r=\"IW40001\"><v>1</v></c></row>\n"}},
         "",
         {},
         "column IW (257), past the 256 columns"},
        {"not well-formed, late",
         declaration + open,
         {{38000, "<row r=\"40001\"><c><v>1</c></row>\n"}},
         "",
         {},
         "no well-formed XML (line 38002"},
    };
    TempFolder folder;
    std::vector<std::pair<std::string, Parts>> books;
    // Every case's parts are built in memory before a single zip run.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string rows;
        for (int r = 1; r <= kRows; ++r) {
            // An extra line goes right before plain row r, never in place of it.
            if (const auto found = cases[i].extra.find(r); found != cases[i].extra.end())
                rows += found->second;
            rows += plain(r);
        }
        Parts p = BaseParts();
        p["xl/worksheets/sheet1.xml"] =
            cases[i].head + rows + cases[i].tail + "</sheetData></worksheet>";
        // 4 << 20 is 4 MiB; each case's part must exceed it to count as a large sheet.
        ASSERT_GT(p["xl/worksheets/sheet1.xml"].size(), std::size_t{4} << 20);
        books.emplace_back("case" + std::to_string(i), p);
    }
    ZipAll(folder, books);
    RegionalGuard guard({".", ":"});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string path = folder.file("case" + std::to_string(i) + ".xlsx");
        // A refused read must leave the vector as it was, with its one sheet named kept.
        std::vector<Worksheet> sheets{Worksheet("kept")};
        if (!cases[i].reason.empty()) {
            try {
                ReadXlsx(path, sheets);
                ADD_FAILURE() << "read";
            } catch (const XlsError& e) {
                // The reason is looked for as a piece of the message, not the whole of it.
                EXPECT_NE(std::string(e.what()).find(cases[i].reason), std::string::npos)
                    << e.what();
            }
            EXPECT_EQ(sheets[0].name(), "kept");
            continue;
        }
        ASSERT_NO_THROW(ReadXlsx(path, sheets));
        ASSERT_EQ(sheets.size(), 1U);
        // Keyed by row and column, so the list built from it comes out in row, then column order.
        std::map<std::pair<int, int>, std::string> want;
        for (int r = 1; r <= kRows; ++r) {
            want[{r, 1}] = "a&b " + std::to_string(r);
            want[{r, 2}] = std::to_string(r) + ".5";
            want[{r, 3}] = "Zürich";
        }
        // A changed cell overwrites the plain one at the same place or adds a new one.
        for (const auto& [row, col, text] : cases[i].changed)
            want[{row, col}] = text;
        std::vector<Cell> wanted;
        for (const auto& [at, text] : want)
            wanted.emplace_back(at.first, at.second, text);
        EXPECT_EQ(FirstDifference(wanted, Cells(sheets[0])), "");
    }
}

// A table of shared texts of several megabytes is read in pieces too; rich
// texts, phonetic readings and escapes come out as read whole, and so does
// a table the pieces cannot read soundly.
TEST(XlsxRead, ALargeTableOfSharedTextsOpensAsReadWhole) {
    // 120,000 items take the table past 2 MiB, as the size check below requires.
    constexpr int kTexts = 120000;
    // Every thousandth item, from 7, is rich: two runs, the second with a kept leading space and
    // _x0041_, plus a phonetic reading.
    const auto item = [](int i) {
        if (i % 1000 == 7)
            return "<si><r><t>rich " + std::to_string(i) +
                   "</t></r><r><t xml:space=\"preserve\"> _x0041_</t></r><rPh><t>no</t></rPh></si>";
        return "<si><t>text &amp; " + std::to_string(i) + "</t></si>";
    };
    // A rich item reads as "rich i A", its runs joined, the escape decoded and the reading
    // dropped; a plain one reads with &amp; as &.
    const auto text = [](int i) {
        if (i % 1000 == 7)
            return "rich " + std::to_string(i) + " A";
        return "text & " + std::to_string(i);
    };
    // Items at the start, the first rich one, around the middle, a rich one there and the last.
    const std::vector<int> used = {0, 1, 7, 59999, 60007, 119999};
    std::string rows;
    // Row r + 1 holds A(r + 1), referring to used[r].
    for (std::size_t r = 0; r < used.size(); ++r)
        rows += "<row r=\"" + std::to_string(r + 1) + "\"><c r=\"A" + std::to_string(r + 1) +
                "\" t=\"s\"><v>" + std::to_string(used[r]) + "</v></c></row>";
    struct Case {
        std::string name;
        std::string inserted; // before item 80000
    };
    // The comment holds an <si> that must not count: taken as an item it would push every later
    // index back by one, and 119999 would read item 119998.
    const std::vector<Case> cases{{"plain", ""},
                                  {"comment", "<!-- <si><t>not a text</t></si> -->"},
                                  {"instruction", "<?x?>"}};
    TempFolder folder;
    std::vector<std::pair<std::string, Parts>> books;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string items;
        for (int t = 0; t < kTexts; ++t) {
            // The insertion goes right before item 80,000, past the middle of the table.
            if (t == 80000)
                items += cases[i].inserted;
            items += item(t);
        }
        Parts p = BaseParts();
        p["xl/sharedStrings.xml"] = SharedXml(items);
        // 2 << 20 is 2 MiB.
        ASSERT_GT(p["xl/sharedStrings.xml"].size(), std::size_t{2} << 20);
        p["xl/worksheets/sheet1.xml"] = SheetXml(rows);
        books.emplace_back("case" + std::to_string(i), p);
    }
    ZipAll(folder, books);
    std::vector<Cell> want;
    for (std::size_t r = 0; r < used.size(); ++r)
        want.emplace_back(static_cast<int>(r + 1), 1, text(used[r]));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::vector<Worksheet> sheets;
        ASSERT_NO_THROW(ReadXlsx(folder.file("case" + std::to_string(i) + ".xlsx"), sheets));
        ASSERT_EQ(sheets.size(), 1U);
        EXPECT_EQ(FirstDifference(want, Cells(sheets[0])), "");
    }
}

// Text that deflate cannot shrink much: letters from a simple generator.
std::string Scrambled(std::size_t n) {
    std::string s(n, 'a');
    // A fixed seed, so every run makes the same text.
    std::uint32_t x = 12345;
    for (char& c : s) {
        // A linear congruential step, wrapping in 32 bits; the letter comes from the high bits by
        // x >> 16, since the low bits of such a generator repeat after few steps.
        x = x * 1103515245U + 12345U;
        c = static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

TEST(XlsxRead, HostileAndDamagedWorkbooksAreRefusedWithTheReason) {
    struct Case {
        std::string name;
        std::optional<Parts> parts; // nullopt: the bytes of `raw`
        std::string raw;
        std::string reason; // a piece of the message
    };
    const Parts base = BaseParts();
    // A copy of the base parts with one part replaced, or removed when `content` is nullopt.
    const auto with = [&](const std::string& part, std::optional<std::string> content) {
        Parts p = base;
        if (content)
            p[part] = *content;
        else
            p.erase(part);
        return p;
    };
    // The base package with sheet1.xml holding `rows`.
    const auto sheet = [&](const std::string& rows) {
        return with("xl/worksheets/sheet1.xml", SheetXml(rows));
    };
    // Five nested entities, each ten of the one before: &e; is 100,000 characters and the text ten
    // of them, a million. The expected reason names the document type declaration itself, not any
    // expanded size.
    const std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE sst [<!ENTITY a \"aaaaaaaaaa\">"
                               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
                               "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                               "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e "
                               "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                               "]>\n<sst><si><t>&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;</t></si></sst>";
    // An entity defined by a SYSTEM identifier and used in a sheet name; it is expected to be
    // refused for its document type as well.
    const std::string external =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE workbook [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<workbook><sheets><sheet name=\"&x;\" r:id=\"rId1\"/></sheets></workbook>";
    // The twenty-digit reference is beyond any 64-bit integer and must still read as past the last
    // row; 300 nested elements pass the 256 limit; the text is one byte over 1 << 20, made of
    // Scrambled letters so the part's packed size stays close to its size.
    const std::vector<Case> cases{
        {"not a zip", std::nullopt, "Name,Value\n1,2\n", "is no zip archive"},
        {"empty file", std::nullopt, "", "is no zip archive"},
        {"no workbook part", with("xl/workbook.xml", std::nullopt), "",
         "has no part xl/workbook.xml"},
        {"no list of parts", with("xl/_rels/workbook.xml.rels", std::nullopt), "",
         "no list of its parts"},
        {"no sheet part", with("xl/worksheets/sheet1.xml", std::nullopt), "",
         "xl/worksheets/sheet1.xml of sheet \"Eins\" is missing"},
        {"sheet without relationship",
         with("xl/workbook.xml", WorkbookXml("<sheet name=\"Eins\" r:id=\"rId9\"/>")), "",
         "sheet \"Eins\" has no part"},
        {"shared text past the table", sheet("<row><c t=\"s\"><v>1</v></c></row>"), "",
         "shared text 1, which is not there"},
        {"shared text by no number", sheet("<row><c t=\"s\"><v>x</v></c></row>"), "",
         "by a wrong number"},
        {"column past XFD", sheet("<row><c r=\"XFE1\"><v>1</v></c></row>"), "", "past column XFD"},
        {"cell past the last row", sheet("<row><c r=\"A1048577\"><v>1</v></c></row>"), "",
         "past row 1,048,576"},
        {"row past the last", sheet("<row r=\"1048577\"><c><v>1</v></c></row>"), "",
         "past row 1,048,576"},
        {"reference overflowing", sheet("<row><c r=\"A99999999999999999999\"><v>1</v></c></row>"),
         "", "past row 1,048,576"},
        {"a cell past the model's columns", sheet("<row><c r=\"IW1\"><v>1</v></c></row>"), "",
         "column IW (257), past the 256 columns"},
        {"wrong reference", sheet("<row><c r=\"A1B\"><v>1</v></c></row>"), "", "wrong reference"},
        {"no number", sheet("<row><c><v>12abc</v></c></row>"), "", "the number \"12abc\""},
        {"unknown type", sheet("<row><c t=\"q\"><v>1</v></c></row>"), "", "unknown type \"q\""},
        {"nested too deep", sheet(Repeat("<a>", 300) + Repeat("</a>", 300)), "",
         "nests elements more than 256 deep"},
        {"not well-formed", sheet("<row><c><v>1</c></row>"), "", "no well-formed XML (line 2"},
        {"billion laughs", with("xl/sharedStrings.xml", laughs), "", "declares a document type"},
        {"external entity", with("xl/workbook.xml", external), "", "declares a document type"},
        {"undeclared entity", sheet("<row><c t=\"inlineStr\"><is><t>&x;</t></is></c></row>"), "",
         "undefined entity"},
        {"text past 1 MB",
         sheet("<row><c t=\"inlineStr\"><is><t>" + Scrambled((1 << 20) + 1) +
               "</t></is></c></row>"),
         "", "a text of more than 1 MB"},
    };
    TempFolder folder;
    std::vector<std::pair<std::string, Parts>> books;
    // Only cases with parts are zipped; names keep the case's index, so raw cases leave gaps in
    // the numbering.
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (cases[i].parts)
            books.emplace_back("case" + std::to_string(i), *cases[i].parts);
    ZipAll(folder, books);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string path = folder.file("case" + std::to_string(i) + ".xlsx");
        // Raw cases are written as they are at their path, the empty one as a file of 0 bytes.
        if (!cases[i].parts)
            WriteBytes(path, cases[i].raw);
        std::vector<Worksheet> sheets{Worksheet("kept")};
        // A cell that must stay: a refused read leaves the old sheet, its name and its cells,
        // untouched.
        sheets[0].setText(2, 3, "old");
        try {
            ReadXlsx(path, sheets);
            // Reaching this means the workbook was read instead of refused; the checks after the
            // try still run.
            ADD_FAILURE() << "read";
        } catch (const XlsError& e) {
            EXPECT_NE(std::string(e.what()).find(cases[i].reason), std::string::npos) << e.what();
            // The message must also name the file's path.
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        ASSERT_EQ(sheets.size(), 1U);
        EXPECT_EQ(sheets[0].name(), "kept");
        EXPECT_EQ(FirstDifference({{2, 3, "old"}}, Cells(sheets[0])), "");
    }
}

// The script's patch writes `size` into the uncompressed-size field of each ZIP header of the
// named entry: offset 24 of a central directory header, whose name starts at 46, and offset 22 of
// a local header, whose name starts at 30. The huge file stores just "x", so only its told size is
// large.
TEST(XlsxRead, ZipBombsAreRefusedBeforeTheirBytesAreKept) {
    // A sheet of 64 MB of blanks deflates about a thousandfold. Its sizes
    // told as they are; told as 1,000 bytes, so that only counting while
    // inflating finds it; and told as 3 GB, refused before any inflating.
    const std::string script =
        "import struct, sys, zipfile\n"
        "def patch(path, name, size):\n"
        "    data = bytearray(open(path, 'rb').read())\n"
        "    n = name.encode()\n"
        "    for sig, off, name_at in ((b'PK\\x01\\x02', 24, 46), (b'PK\\x03\\x04', 22, 30)):\n"
        "        at = data.find(sig)\n"
        "        while at >= 0:\n"
        "            if data[at + name_at:at + name_at + len(n)] == n:\n"
        "                struct.pack_into('<I', data, at + off, size)\n"
        "            at = data.find(sig, at + 4)\n"
        "    open(path, 'wb').write(bytes(data))\n"
        "ns = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'\n"
        "rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'\n"
        "pk = 'http://schemas.openxmlformats.org/package/2006/relationships'\n"
        "big = '<worksheet xmlns=\"%s\"><sheetData>' % ns + ' ' * (64 << 20) + "
        "'</sheetData></worksheet>'\n"
        "for out, size in ((sys.argv[1], None), (sys.argv[2], 1000), (sys.argv[3], 3 << 30)):\n"
        "    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:\n"
        "        z.writestr('xl/workbook.xml', '<workbook xmlns=\"%s\" xmlns:r=\"%s\"><sheets>"
        "<sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>' % (ns, rel))\n"
        "        z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns=\"%s\">"
        "<Relationship Id=\"rId1\" Type=\"%s/worksheet\" Target=\"worksheets/s.xml\"/>"
        "</Relationships>' % (pk, rel))\n"
        "        z.writestr('xl/worksheets/s.xml', big if size != 3 << 30 else 'x')\n"
        "    if size is not None: patch(out, 'xl/worksheets/s.xml', size)\n";
    TempFolder folder;
    // Each path with the piece of the reason it must be refused for, in the order of sys.argv[1]
    // to [3].
    const std::vector<std::pair<std::string, std::string>> cases{
        {folder.file("honest.xlsx"), "would inflate more than 1000-fold"},
        {folder.file("lying.xlsx"), "inflates to more than its declared size"},
        {folder.file("huge.xlsx"), "would inflate to more than 1024 MB"},
    };
    // One Python run writes all three files.
    ASSERT_EQ(RunPython(folder, script, {cases[0].first, cases[1].first, cases[2].first}), 0);
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        // Each file is under 1 MiB on disk, so what is refused is the inflated size, not the file.
        EXPECT_LT(fs::file_size(path), 1U << 20);
        std::vector<Worksheet> sheets{Worksheet("kept")};
        try {
            ReadXlsx(path, sheets);
            ADD_FAILURE() << "read";
        } catch (const XlsError& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
        ASSERT_EQ(sheets.size(), 1U);
        EXPECT_EQ(sheets[0].name(), "kept");
    }
}

TEST(XlsxRead, OnlyRegularFilesAreRead) {
    TempFolder folder;
    const std::string fifo = folder.file("pipe.xlsx");
    // Opening a FIFO for reading blocks until a writer opens it, and none ever does here, so the
    // test can end only if the refusal comes without such an open.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A folder, a FIFO, an endless device and a missing path, each with its own reason.
    const std::vector<std::pair<std::string, std::string>> cases{
        {folder.path().string(), "it is a folder"},
        {fifo, "it is a pipe, not a regular file"},
        {"/dev/zero", "it is a device, not a regular file"},
        {folder.file("missing.xlsx"), "there is no such file"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        std::vector<Worksheet> sheets{Worksheet("kept")};
        try {
            ReadXlsx(path, sheets);
            ADD_FAILURE() << "read";
        } catch (const XlsError& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
        // Whatever the reason, the vector keeps its single sheet, named kept.
        ASSERT_EQ(sheets.size(), 1U);
        EXPECT_EQ(sheets[0].name(), "kept");
    }
}

} // namespace
} // namespace tessaly
