// Cells of workbooks that other programs wrote open with the values those
// programs show: formula results (numbers, texts, logical values, errors),
// times to the 1/10000 s in the program's own time text, dates over the whole
// range in both date systems, whole numbers in plain digits. The workbooks are
// made here by Gnumeric's ssconvert and by python3-xlwt, and what a save of
// them writes is read back by python3-xlrd.
#include "core/xls/xls_file.h"
#include "tests/support/regional_guard.h"
#include "tests/xls/xls_test_support.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>

#include <gtest/gtest.h>

#include <bit>
#include <charconv>

namespace tessaly {
namespace {

using namespace xlstest;
using test::RegionalGuard;

// Debian's python3-xlwt and python3-xlrd are modules of the system's Python.
const char* const kPython = "/usr/bin/python3";

bool HavePythonModule(const char* module) {
    return ::access(kPython, X_OK) == 0 &&
           RunProgram({kPython, "-c", std::string("import ") + module}) == 0;
}

// The shortest decimal text of a number, which Gnumeric reads back exactly.
std::string Num(double v) {
    char buffer[64];
    return {buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr};
}

std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// One cell of the Gnumeric workbook: what is put in, its number format, and
// the text it opens with, with "." and ":" and with "," and "." as regional
// separators (nullptr: the same; "" for both: an empty cell).
struct Source {
    std::string content;
    int valueType; // Gnumeric's value type: 0 a formula, 20 logical, 40 number, 50 error
    const char* format;
    const char* text;
    const char* commaText;
};

constexpr double kSecond = 1.0 / 86400;

const std::vector<Source>& GnumericCells() {
    static const std::vector<Source> cells{
        // Formulas, with the result Gnumeric computed and stored.
        {"=5*2", 0, "General", "10", nullptr},
        {"=\"abc\"&\"def\"", 0, "General", "abcdef", nullptr},
        {"=\"Zü\"&\"rich\"", 0, "General", "Zürich", nullptr},
        {"=1/0", 0, "General", "#DIV/0!", nullptr},
        {"=TRUE()", 0, "General", "TRUE", nullptr},
        {"=FALSE()", 0, "General", "FALSE", nullptr},
        {"=TIME(10,0,1)+0.1234/86400", 0, "hh:mm:ss.0000", "10:00:01.1234", "10.00.01,1234"},
        {"=DATE(2024,5,1)", 0, "yyyy-mm-dd", "2024-05-01", nullptr},
        {"=1.5", 0, "[h]:mm:ss", "36:00:00.0000", "36.00.00,0000"},
        {"=10^10", 0, "General", "10000000000", nullptr},
        {"=NA()", 0, "General", "#N/A", nullptr},
        {"=SQRT(-1)", 0, "General", "#NUM!", nullptr},
        {"=1+\"x\"", 0, "General", "#VALUE!", nullptr},
        {"=nosuchname", 0, "General", "#NAME?", nullptr},
        {"=INDEX(A1:A2,5)", 0, "General", "#REF!", nullptr},
        {"=A1:A2 C1:C2", 0, "General", "#NULL!", nullptr},
        {"=\"\"", 0, "General", "", ""},
        // Numbers under time, date and other formats.
        {Num(36001.1234 * kSecond), 40, "hh:mm:ss.000", "10:00:01.1234", "10.00.01,1234"},
        {Num(86399.9999 * kSecond), 40, "hh:mm:ss.0000", "23:59:59.9999", "23.59.59,9999"},
        {Num(86399.99996 * kSecond), 40, "hh:mm:ss", "23:59:59.9999", "23.59.59,9999"},
        {Num(0), 40, "hh:mm:ss", "0.0000", nullptr},
        {Num(1.5 * kSecond), 40, "mm:ss.00", "1.5000", "1,5000"},
        {Num(45413 + 0.75), 40, "h:mm AM/PM", "18:00:00.0000", "18.00.00,0000"},
        {Num(1), 40, "yyyy-mm-dd", "1900-01-01", nullptr},
        {Num(59), 40, "yyyy-mm-dd", "1900-02-28", nullptr},
        {Num(60), 40, "yyyy-mm-dd", "1900-02-29", nullptr},
        {Num(61), 40, "d-mmm-yyyy", "1900-03-01", nullptr},
        {Num(2958465), 40, "yyyy-mm-dd", "9999-12-31", nullptr},
        {Num(2958465), 40, "dd.mm.yyyy", "9999-12-31", nullptr},
        {Num(45413.5), 40, "yyyy-mm-dd hh:mm:ss", "2024-05-01 12:00:00", nullptr},
        {Num(1.5), 40, "[h]:mm:ss", "36:00:00.0000", "36.00.00,0000"},
        {Num(10000000000), 40, "General", "10000000000", nullptr},
        {Num(123456789012345), 40, "General", "123456789012345", nullptr},
        {Num(12.5), 40, "General", "12.5", nullptr},
        {Num(0.1), 40, "General", "0.1", nullptr},
        {Num(123.456), 40, "0.00", "123.456", nullptr},
        {Num(-42), 40, "General", "-42", nullptr},
        {"TRUE", 20, "General", "TRUE", nullptr},
        {"#DIV/0!", 50, "General", "#DIV/0!", nullptr},
    };
    return cells;
}

// Gnumeric's own file of the cells above in column B, a title in column A, and
// a row of whole and decimal numbers side by side below them.
std::string GnumericXml(const std::vector<Source>& cells) {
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
    const std::string last = std::to_string(cells.size());
    const char* const run[] = {"1", "2.5", "-3", "1000000"};
    for (int c = 0; c < 4; ++c)
        content += "<gnm:Cell Row=\"" + last + "\" Col=\"" + std::to_string(c + 2) +
                   "\" ValueType=\"40\">" + run[c] + "</gnm:Cell>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<gnm:Workbook xmlns:gnm=\"http://www.gnumeric.org/v10.dtd\">\n"
           "<gnm:SheetNameIndex><gnm:SheetName>Values</gnm:SheetName></gnm:SheetNameIndex>\n"
           "<gnm:Sheets><gnm:Sheet><gnm:Name>Values</gnm:Name>\n"
           "<gnm:MaxCol>6</gnm:MaxCol><gnm:MaxRow>" +
           std::to_string(cells.size() + 1) + "</gnm:MaxRow>\n<gnm:Styles>\n" + styles +
           "</gnm:Styles>\n<gnm:Cells>\n" + content +
           "</gnm:Cells></gnm:Sheet></gnm:Sheets></gnm:Workbook>\n";
}

// The cells the Gnumeric workbook opens with.
std::vector<Cell> GnumericWant(bool comma) {
    const auto& cells = GnumericCells();
    std::vector<Cell> want;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int row = static_cast<int>(i + 1);
        want.emplace_back(row, 1, "row " + std::to_string(row));
        const char* text =
            comma && cells[i].commaText != nullptr ? cells[i].commaText : cells[i].text;
        if (*text != '\0')
            want.emplace_back(row, 2, text);
    }
    const int last = static_cast<int>(cells.size() + 1);
    for (const auto& [col, text] :
         std::vector<std::pair<int, std::string>>{{3, "1"}, {4, "2.5"}, {5, "-3"}, {6, "1000000"}})
        want.emplace_back(last, col, text);
    return want;
}

bool HasRecord(const std::string& path, unsigned type) {
    const std::string stream = WorkbookStreamOf(path);
    for (const Record& r : Records(stream))
        if (r.type == type)
            return true;
    return false;
}

// Writes `stream` as the workbook stream `name` of a compound file at `path`.
void WriteWorkbookStream(const std::string& path, const std::string& stream,
                         const char* name = "Workbook") {
    gsf_init();
    GError* error = nullptr;
    GsfOutput* file = gsf_output_stdio_new(path.c_str(), &error);
    ASSERT_NE(file, nullptr);
    GsfOutfile* ole = gsf_outfile_msole_new(file);
    GsfOutput* child = gsf_outfile_new_child(ole, name, FALSE);
    ASSERT_TRUE(
        gsf_output_write(child, stream.size(), reinterpret_cast<const guint8*>(stream.data())));
    gsf_output_close(child);
    g_object_unref(child);
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    gsf_output_close(file);
    g_object_unref(file);
}

class GnumericValues : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("ssconvert"))
            GTEST_SKIP() << "ssconvert (gnumeric) is not installed";
    }
    // The workbook in BIFF8 (8) or BIFF5 (5), made in the test's folder.
    std::string make(int version) {
        const std::string source = folder.file("values.gnumeric");
        WriteBytes(source, GnumericXml(GnumericCells()));
        const std::string xls = folder.file("values" + std::to_string(version) + ".xls");
        const std::string exporter =
            version == 8 ? "Gnumeric_Excel:excel_biff8" : "Gnumeric_Excel:excel_biff7";
        EXPECT_EQ(RunProgram({"ssconvert", "--export-type=" + exporter, source, xls}), 0);
        return xls;
    }
    TempFolder folder;
};

TEST_F(GnumericValues, FormulasTimesDatesAndNumbersOpenAsGnumericShowsThem) {
    RegionalGuard guard({".", ":"});
    for (const int version : {8, 5}) {
        SCOPED_TRACE(version);
        const std::string xls = make(version);
        // What the workbook is made of: formulas with texts after them, and
        // numbers as whole and decimal records (MULRK, which Gnumeric does not
        // write, comes in the hand-made workbook below).
        for (const unsigned type : {0x0006U, 0x0207U, 0x0203U, 0x027EU, 0x0205U})
            EXPECT_TRUE(HasRecord(xls, type)) << std::hex << type;
        std::vector<Worksheet> sheets;
        ASSERT_EQ(ReadXls(xls, sheets), version);
        ASSERT_EQ(sheets.size(), 1U);
        EXPECT_EQ(sheets[0].name(), "Values");
        EXPECT_EQ(FirstDifference(GnumericWant(false), Cells(sheets[0])), "");
    }
}

TEST_F(GnumericValues, TextResultsOfExcel95FollowTheWorkbooksCodePage) {
    // The same BIFF5 workbook, its code page changed from Western (1252) to
    // Cyrillic (1251): the byte that was "ü" is now "ь".
    std::string stream = WorkbookStreamOf(make(5));
    bool changed = false;
    for (const Record& r : Records(stream))
        if (r.type == 0x0042 && r.size == 2) {
            EXPECT_EQ(U16(stream, r.pos + 4), 1252U);
            stream.replace(r.pos + 4, 2, std::string("\xE3\x04", 2));
            changed = true;
        }
    ASSERT_TRUE(changed);
    const std::string cyrillic = folder.file("cyrillic.xls");
    WriteWorkbookStream(cyrillic, stream, "Book");
    std::vector<Worksheet> sheets;
    ASSERT_EQ(ReadXls(cyrillic, sheets), 5);
    ASSERT_EQ(sheets.size(), 1U);
    EXPECT_EQ(sheets[0].text(2, 2), "abcdef");
    EXPECT_EQ(sheets[0].text(3, 2), "Z\u044Crich");
}

TEST_F(GnumericValues, TimesFollowTheRegionalSeparators) {
    const std::string xls = make(8);
    RegionalGuard guard({",", "."});
    std::vector<Worksheet> sheets;
    ASSERT_EQ(ReadXls(xls, sheets), 8);
    ASSERT_EQ(sheets.size(), 1U);
    EXPECT_EQ(FirstDifference(GnumericWant(true), Cells(sheets[0])), "");
}

TEST_F(GnumericValues, ACsvTimeKeepsItsFraction) {
    RegionalGuard guard({".", ":"});
    const std::string csv = folder.file("Times.csv");
    WriteBytes(csv, "Name,Value\nstart,10:00:01.1234\nlast,23:59:59.9999\nday,9999-12-31\n"
                    "stamp,2024-05-01 13:45:01\n");
    const std::string xls = folder.file("times.xls");
    ASSERT_EQ(RunProgram({"ssconvert", "--export-type=Gnumeric_Excel:excel_biff8", csv, xls}), 0);
    std::vector<Worksheet> sheets;
    ASSERT_EQ(ReadXls(xls, sheets), 8);
    ASSERT_EQ(sheets.size(), 1U);
    EXPECT_EQ(sheets[0].text(2, 2), "10:00:01.1234");
    EXPECT_EQ(sheets[0].text(3, 2), "23:59:59.9999");
    EXPECT_EQ(sheets[0].text(4, 2), "9999-12-31");
    EXPECT_EQ(sheets[0].text(5, 2), "2024-05-01 13:45:01");
}

// The cells of every sheet of a workbook as python3-xlrd reads them: one line
// per cell, "sheet row column type hex-of-UTF-8", counting from 1.
const char* const kXlrdDump = R"(import sys, xlrd
book = xlrd.open_workbook(sys.argv[1])
with open(sys.argv[2], "w") as out:
    for index, sheet in enumerate(book.sheets()):
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype != xlrd.XL_CELL_EMPTY:
                    out.write("%d %d %d %d %s\n" % (index + 1, r + 1, c + 1, cell.ctype,
                              str(cell.value).encode("utf-8").hex()))
)";

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST_F(GnumericValues, ASaveKeepsWhatWasShown) {
    if (!HavePythonModule("xlrd"))
        GTEST_SKIP() << "python3-xlrd is not installed";
    RegionalGuard guard({",", "."});
    for (const int version : {8, 5}) {
        SCOPED_TRACE(version);
        std::vector<Worksheet> shown;
        ASSERT_EQ(ReadXls(make(version), shown), version);
        const std::string saved = folder.file("saved.xls");
        WriteXls(BookOf(shown), saved);

        const std::string script = folder.file("dump.py");
        const std::string dump = folder.file("dump.txt");
        WriteBytes(script, kXlrdDump);
        ASSERT_EQ(RunProgram({kPython, script, saved, dump}), 0);
        std::istringstream lines(ReadBytes(dump));
        std::vector<Cell> back;
        int sheet = 0;
        int row = 0;
        int col = 0;
        int type = 0;
        std::string hex;
        while (lines >> sheet >> row >> col >> type >> hex) {
            EXPECT_EQ(sheet, 1);
            EXPECT_EQ(type, 1) << "every cell is written as text";
            back.emplace_back(row, col, FromHex(hex));
        }
        ASSERT_EQ(shown.size(), 1U);
        EXPECT_EQ(FirstDifference(GnumericWant(true), back), "");
        EXPECT_EQ(FirstDifference(Cells(shown[0]), back), "");
    }
}

// A workbook by python3-xlwt: number formats of its own, the 1904 date system
// when asked, and formulas without results (xlwt computes none).
const char* const kXlwtBook = R"(import sys, xlwt
book = xlwt.Workbook()
book.dates_1904 = sys.argv[2] == "1904"
sheet = book.add_sheet("Made")
day = 45413 if sys.argv[2] != "1904" else 45413 - 1462
cells = [
    (36001.1234 / 86400, "hh:mm:ss.000"),
    (86399.9999 / 86400, "hh:mm:ss"),
    (day, "yyyy-mm-dd"),
    (day, "dd.mm.yyyy"),
    (day + (13 * 3600 + 45 * 60 + 1) / 86400, "yyyy-mm-dd hh:mm:ss"),
    (1.5, "[h]:mm:ss"),
    (10000000000, "General"),
    (42, "General"),
    (12.5, "0.00"),
]
for row, (value, fmt) in enumerate(cells):
    sheet.write(row, 0, value, xlwt.easyxf(num_format_str=fmt))
sheet.write(len(cells), 0, xlwt.Formula("5*2"))
sheet.write(len(cells) + 1, 0, xlwt.Formula('"abc"&"def"'))
sheet.write(len(cells) + 2, 0, True)
sheet.write(len(cells) + 3, 0, "Zürich")
book.save(sys.argv[1])
)";

TEST(XlwtValues, NumberFormatsOfItsOwnAndBothDateSystems) {
    if (!HavePythonModule("xlwt"))
        GTEST_SKIP() << "python3-xlwt is not installed";
    RegionalGuard guard({".", ":"});
    TempFolder folder;
    const std::string script = folder.file("make.py");
    WriteBytes(script, kXlwtBook);
    for (const char* system : {"1900", "1904"}) {
        SCOPED_TRACE(system);
        const std::string xls = folder.file(std::string("made") + system + ".xls");
        ASSERT_EQ(RunProgram({kPython, script, xls, system}), 0);
        std::vector<Worksheet> sheets;
        ASSERT_EQ(ReadXls(xls, sheets), 8);
        ASSERT_EQ(sheets.size(), 1U);
        EXPECT_EQ(sheets[0].name(), "Made");
        // Rows 10 and 11 hold formulas that no program has computed: they
        // open empty rather than with a value nobody saw.
        const std::vector<Cell> want{
            {1, 1, "10:00:01.1234"},
            {2, 1, "23:59:59.9999"},
            {3, 1, "2024-05-01"},
            {4, 1, "2024-05-01"},
            {5, 1, "2024-05-01 13:45:01"},
            {6, 1, "36:00:00.0000"},
            {7, 1, "10000000000"},
            {8, 1, "42"},
            {9, 1, "12.5"},
            {12, 1, "TRUE"},
            {13, 1, "Zürich"},
        };
        EXPECT_EQ(FirstDifference(want, Cells(sheets[0])), "");
    }
}

// Little-endian fields and records of a BIFF8 stream, made by hand.
std::string Le(std::uint64_t v, int bytes) {
    std::string s;
    for (int k = 0; k < bytes; ++k)
        s += static_cast<char>((v >> (8 * k)) & 0xFF);
    return s;
}

std::string Rec(unsigned type, const std::string& data) {
    return Le(type, 2) + Le(data.size(), 2) + data;
}

std::string Place(unsigned row, unsigned col, unsigned xf) {
    return Le(row, 2) + Le(col, 2) + Le(xf, 2);
}

std::string DoubleBytes(double v) {
    return Le(std::bit_cast<std::uint64_t>(v), 8);
}

// A formula cell with its result bytes and a formula of its own (=1).
std::string Formula(unsigned row, unsigned col, unsigned xf, const std::string& result) {
    return Rec(0x0006, Place(row, col, xf) + result + Le(0, 2) + Le(0, 4) + Le(3, 2) +
                           std::string("\x1E\x01\x00", 3));
}

std::string Special(unsigned kind, unsigned value) {
    return Le(kind, 1) + Le(0, 1) + Le(value, 1) + Le(0, 3) + Le(0xFFFF, 2);
}

// The upper half of a double, as an RK value holds it.
std::uint32_t RkOf(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    EXPECT_EQ(bits & 0xFFFFFFFFU, 0U) << v;
    return static_cast<std::uint32_t>(bits >> 32);
}

TEST(XlsCellRecords, EveryFormOfANumberAndOfAFormulaResult) {
    RegionalGuard guard({".", ":"});
    TempFolder folder;
    Worksheet built("Built");
    built.setText(1, 1, "Built");
    const std::string ours = folder.file("ours.xls");
    WriteXls(BookOf({built}), ours);
    std::string stream = WorkbookStreamOf(ours);
    const std::vector<Record> records = Records(stream);

    // Number formats: built-in ones by number alone, and the file's own. XF 15
    // is the writer's cell format; the new ones follow it.
    std::string wide;
    for (const char16_t c : std::u16string(u"yyyy\"年\"m\"月\"d\"日\""))
        wide += Le(c, 2);
    const std::string formats = Rec(0x041E, Le(164, 2) + Le(12, 2) + Le(0, 1) + "hh:mm:ss.000") +
                                Rec(0x041E, Le(165, 2) + Le(4, 2) + Le(0, 1) + "0.00") +
                                Rec(0x041E, Le(166, 2) + Le(wide.size() / 2, 2) + Le(1, 1) + wide) +
                                // A file's own code for a built-in number goes first.
                                Rec(0x041E, Le(45, 2) + Le(10, 2) + Le(0, 1) + "yyyy-mm-dd");
    const auto xf = std::find_if(records.rbegin(), records.rend(),
                                 [](const Record& r) { return r.type == 0x00E0; });
    ASSERT_NE(xf, records.rend());
    const std::string cellXf = stream.substr(xf->pos, 4 + xf->size);
    std::string xfs;
    for (const unsigned format : {14U, 20U, 22U, 46U, 47U, 164U, 165U, 166U, 45U}) {
        std::string record = cellXf;
        record.replace(6, 2, Le(format, 2));
        xfs += record;
    }
    enum : unsigned {
        kDate = 16,
        kHm,
        kDateTime,
        kHours,
        kMmSs,
        kOwnTime,
        kTwoPlaces,
        kWide,
        kOver
    };
    const std::size_t globalsAt = xf->pos + 4 + xf->size;
    const std::size_t added = formats.size() + xfs.size();

    const std::string cells =
        Rec(0x0203, Place(1, 0, kDate) + DoubleBytes(45413)) +
        Rec(0x0203, Place(1, 1, kOwnTime) + DoubleBytes(36001.1234 / 86400)) +
        Rec(0x0203, Place(1, 2, kTwoPlaces) + DoubleBytes(123.456)) +
        Rec(0x0203, Place(1, 3, kWide) + DoubleBytes(45413)) +
        Rec(0x0203, Place(1, 4, kOver) + DoubleBytes(45413)) +
        Rec(0x0203, Place(1, 5, 999) + DoubleBytes(10000000000.0)) + // no such XF
        Rec(0x027E, Place(2, 0, kDate) + Le((45413U << 2) | 2, 4)) + // whole number
        Rec(0x027E, Place(2, 1, 15) + Le((1250U << 2) | 3, 4)) +     // whole, / 100
        Rec(0x027E, Place(2, 2, kHm) + Le(RkOf(0.5), 4)) +           // double
        Rec(0x027E, Place(2, 3, 15) + Le(RkOf(10.0) | 1, 4)) +       // double, / 100
        Rec(0x027E, Place(2, 4, 15) + Le(static_cast<std::uint32_t>(-7 * 4) | 2, 4)) +
        Rec(0x00BD, Le(3, 2) + Le(0, 2) + Le(kDateTime, 2) + Le(RkOf(45413.5), 4) + Le(kHours, 2) +
                        Le(RkOf(1.5), 4) + Le(kMmSs, 2) + Le(2, 4) + Le(15, 2) +
                        Le((7U << 2) | 2, 4) + Le(3, 2)) +
        Formula(4, 0, kDate, DoubleBytes(45413)) + Formula(4, 1, 15, Special(0, 0)) +
        // A shared formula may stand between a formula and its text.
        Rec(0x04BC, Le(4, 2) + Le(4, 2) + Le(1, 1) + Le(1, 1) + Le(0, 1) + Le(1, 1) + Le(3, 2) +
                        std::string("\x1E\x01\x00", 3)) +
        Rec(0x0207, Le(6, 2) + Le(1, 1) + Le(u'Z', 2) + Le(u'ü', 2) + Le(u'r', 2) + Le(u'i', 2) +
                        Le(u'c', 2) + Le(u'h', 2)) +
        Formula(4, 2, 15, Special(0, 0)) + Rec(0x0207, Le(3, 2) + Le(0, 1) + "abc") +
        Formula(4, 3, 15, Special(1, 0)) + Formula(4, 4, 15, Special(1, 1)) +
        Formula(4, 5, 15, Special(2, 0x2A)) + Formula(4, 6, 15, Special(2, 0x17)) +
        Formula(4, 7, 15, Special(2, 0x00)) + Formula(4, 8, 15, Special(3, 0)) +
        // A text result whose formula came before another cell belongs to none.
        Formula(5, 0, 15, Special(0, 0)) + Rec(0x0203, Place(5, 1, 15) + DoubleBytes(1)) +
        Rec(0x0207, Le(4, 2) + Le(0, 1) + "lost") +
        Rec(0x0205, Place(6, 0, 15) + Le(1, 1) + Le(0, 1)) +
        Rec(0x0205, Place(6, 1, 15) + Le(0x07, 1) + Le(1, 1)) +
        Rec(0x0205, Place(6, 2, 15) + Le(0x1D, 1) + Le(1, 1)) +
        Rec(0x0205, Place(6, 3, 15) + Le(0x24, 1) + Le(1, 1)) +
        Rec(0x0205, Place(6, 4, 15) + Le(0x0F, 1) + Le(1, 1)) +
        Rec(0x0205, Place(6, 5, 15) + Le(0x63, 1) + Le(1, 1)); // a code of no known error

    // The cells go after the text of A1, the sheet's size grows to hold them,
    // and the sheet starts further on by what the globals gained.
    const auto text = std::find_if(records.begin(), records.end(),
                                   [](const Record& r) { return r.type == 0x00FD; });
    const auto size = std::find_if(records.begin(), records.end(),
                                   [](const Record& r) { return r.type == 0x0200; });
    const auto sheet = std::find_if(records.begin(), records.end(),
                                    [](const Record& r) { return r.type == 0x0085; });
    ASSERT_NE(text, records.end());
    ASSERT_NE(size, records.end());
    ASSERT_NE(sheet, records.end());
    stream.insert(text->pos + 4 + text->size, cells);
    stream.replace(size->pos + 4, 12, Le(0, 4) + Le(8, 4) + Le(0, 2) + Le(9, 2));
    stream.replace(sheet->pos + 4, 4, Le(U32(stream, sheet->pos + 4) + added, 4));
    stream.insert(globalsAt, formats + xfs);
    const std::string path = folder.file("built.xls");
    WriteWorkbookStream(path, stream);

    std::vector<Worksheet> sheets;
    ASSERT_EQ(ReadXls(path, sheets), 8);
    ASSERT_EQ(sheets.size(), 1U);
    const std::vector<Cell> want{
        {1, 1, "Built"},
        {2, 1, "2024-05-01"},
        {2, 2, "10:00:01.1234"},
        {2, 3, "123.456"},
        {2, 4, "2024-05-01"},
        {2, 5, "2024-05-01"},
        {2, 6, "10000000000"},
        {3, 1, "2024-05-01"},
        {3, 2, "12.5"},
        {3, 3, "12:00:00.0000"},
        {3, 4, "0.1"},
        {3, 5, "-7"},
        {4, 1, "2024-05-01 12:00:00"},
        {4, 2, "36:00:00.0000"},
        {4, 3, "0.0000"},
        {4, 4, "7"},
        {5, 1, "2024-05-01"},
        {5, 2, "Zürich"},
        {5, 3, "abc"},
        {5, 4, "FALSE"},
        {5, 5, "TRUE"},
        {5, 6, "#N/A"},
        {5, 7, "#REF!"},
        {5, 8, "#NULL!"},
        {6, 2, "1"},
        {7, 1, "TRUE"},
        {7, 2, "#DIV/0!"},
        {7, 3, "#NAME?"},
        {7, 4, "#NUM!"},
        {7, 5, "#VALUE!"},
        {7, 6, "#N/A"},
    };
    EXPECT_EQ(FirstDifference(want, Cells(sheets[0])), "");
}

// Cells in the order other writers may put them: left of a cell already
// read, in a row read before, twice in one place, and rows with gaps. They
// open as if each was set in turn.
TEST(XlsCellRecords, CellsInAnyOrderOpenAsIfSetOneAfterTheOther) {
    TempFolder folder;
    Worksheet built("Built");
    for (int c = 1; c <= 5; ++c)
        built.setText(1, c, std::string(1, static_cast<char>('a' + c - 1))); // texts 0 to 4
    const std::string ours = folder.file("ours.xls");
    WriteXls(BookOf({built}), ours);
    std::string stream = WorkbookStreamOf(ours);
    const std::vector<Record> records = Records(stream);
    const auto isText = [](const Record& r) { return r.type == 0x00FD; };
    const auto first = std::find_if(records.begin(), records.end(), isText);
    const auto last = std::find_if(records.rbegin(), records.rend(), isText);
    ASSERT_NE(first, records.end());
    const auto text = [](unsigned row, unsigned col, unsigned index) {
        return Rec(0x00FD, Place(row, col, 15) + Le(index, 4));
    };
    const std::string cells = text(0, 2, 2) + text(0, 0, 0) +
                              text(0, 1, 1) +                 // c, then a left of it
                              text(2, 0, 3) + text(0, 3, 4) + // row 1 again, after row 3
                              text(2, 0, 4) + text(2, 0, 0) + // twice more in one place
                              text(4, 1, 0) + text(4, 3, 1) + text(4, 6, 2) + text(5, 0, 3);
    stream.replace(first->pos, last->pos + 4 + last->size - first->pos, cells);
    const std::string path = folder.file("ordered.xls");
    WriteWorkbookStream(path, stream);

    std::vector<Worksheet> sheets;
    ASSERT_EQ(ReadXls(path, sheets), 8);
    ASSERT_EQ(sheets.size(), 1U);
    const std::vector<Cell> want{{1, 1, "a"}, {1, 2, "b"}, {1, 3, "c"}, {1, 4, "e"}, {3, 1, "a"},
                                 {5, 2, "a"}, {5, 4, "b"}, {5, 7, "c"}, {6, 1, "d"}};
    EXPECT_EQ(FirstDifference(want, Cells(sheets[0])), "");
    EXPECT_EQ(sheets[0].usedRows(), 6);
}

} // namespace
} // namespace tessaly
