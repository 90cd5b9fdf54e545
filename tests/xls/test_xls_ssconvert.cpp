// Gnumeric's ssconvert as an independent judge: it must read every sheet name
// and cell that we write, and we must read the workbooks it writes, BIFF8 and
// BIFF5, with numbers, dates and times as text.
#include "core/xls/xls_file.h"
#include "tests/xls/xls_test_support.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace xlstest;

std::string Repeat(std::string_view piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

class Ssconvert : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("ssconvert"))
            GTEST_SKIP() << "ssconvert (gnumeric) is not installed";
    }
};

TEST_F(Ssconvert, ReadsEverySheetNameAndCellWeWrite) {
    Worksheet day("DayTime");
    day.setText(1, 1, "1.0800");
    day.setText(1, 3, "12:34:56.7890");
    day.setText(2, 2, "Zürich");
    day.setText(4, 1, "comma, \"quote\"\nnext line");
    day.setText(4, 26, "  blanks around  ");
    day.setText(5, 1, "007");
    day.setText(6, 4, "🙂");
    day.setColumnWidth(1, 3450);
    Worksheet foreign("Ωmega 日本 Zürich");
    foreign.setText(1, 1, "Ωmega");
    foreign.setText(3, 2, "日本");
    // Enough distinct texts, and long ones, for the shared strings to fill
    // dozens of CONTINUE records with strings split across them.
    Worksheet strings("Strings");
    for (int i = 0; i < 20000; ++i)
        strings.setText(i / 4 + 1, i % 4 + 1,
                        i % 2 == 0 ? "Zürich " + std::to_string(i) + std::string(i % 61, 'x')
                                   : "日本 " + std::to_string(i) + Repeat("Ω", i % 53));
    strings.setText(5001, 1, Repeat("ä", 20000));
    strings.setText(5001, 2, Repeat("日本ü", 7000));
    const std::vector<Worksheet> sheets{day, foreign, strings};
    Workbook book;
    book.replaceSheets(sheets);

    TempFolder folder;
    const std::string xls = folder.file("book.xls");
    WriteXls(book, xls);
    fs::create_directory(folder.path() / "csv");
    ASSERT_EQ(RunProgram({"ssconvert", "-S", "--export-type=Gnumeric_stf:stf_csv", xls,
                          (folder.path() / "csv" / "%n_%s.csv").string()}),
              0);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        SCOPED_TRACE(sheets[i].name());
        const auto csv =
            folder.path() / "csv" / (std::to_string(i) + "_" + sheets[i].name() + ".csv");
        ASSERT_TRUE(fs::exists(csv));
        EXPECT_EQ(FirstDifference(Cells(sheets[i]), CsvCells(ParseCsv(ReadBytes(csv.string())))),
                  "");
    }

    // Gnumeric's own BIFF8 of the same workbook reads back to the same cells.
    const std::string again = folder.file("again.xls");
    ASSERT_EQ(RunProgram({"ssconvert", "--export-type=Gnumeric_Excel:excel_biff8", xls, again}), 0);
    std::vector<Worksheet> back;
    EXPECT_EQ(ReadXls(again, back), 8);
    ASSERT_EQ(back.size(), sheets.size());
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        EXPECT_EQ(back[i].name(), sheets[i].name());
        EXPECT_EQ(FirstDifference(Cells(sheets[i]), Cells(back[i])), "");
    }
}

TEST_F(Ssconvert, WorkbooksItWritesReadWithNumbersDatesAndTimesAsText) {
    // CSV text, what Gnumeric makes of it, and the text we read back.
    const struct {
        const char* csv;
        const char* text;
        bool latin; // representable in an Excel 95 (BIFF5) file
    } cells[] = {
        {"12", "12", true},
        {"12.5", "12.5", true},
        {"0.1", "0.1", true},
        {"-0.25", "-0.25", true},
        {"1e21", "1e+21", true},
        {"123456789012", "123456789012", true},
        {"2024-05-01", "2024-05-01", true},
        {"13:45", "13:45:00.0000", true}, // a time of day in the program's own form
        {"Zürich", "Zürich", true},
        {"\"a, b\"", "a, b", true},
        {"Ωmega", "Ωmega", false},
        {"日本", "日本", false},
    };
    const struct {
        const char* exporter;
        int version;
    } formats[] = {
        {"Gnumeric_Excel:excel_biff8", 8},
        {"Gnumeric_Excel:excel_biff7", 5},
    };
    TempFolder folder;
    for (const auto& format : formats) {
        SCOPED_TRACE(format.exporter);
        std::string csv = "Name,Value\n";
        std::vector<Cell> want{{1, 1, "Name"}, {1, 2, "Value"}};
        int row = 1;
        for (const auto& c : cells) {
            if (format.version == 5 && !c.latin)
                continue;
            ++row;
            csv += "row " + std::to_string(row) + "," + c.csv + "\n";
            want.emplace_back(row, 1, "row " + std::to_string(row));
            want.emplace_back(row, 2, c.text);
        }
        const std::string in = folder.file("Times.csv");
        const std::string out = folder.file("times" + std::to_string(format.version) + ".xls");
        WriteBytes(in, csv);
        ASSERT_EQ(
            RunProgram({"ssconvert", std::string("--export-type=") + format.exporter, in, out}), 0);
        std::vector<Worksheet> sheets;
        EXPECT_EQ(ReadXls(out, sheets), format.version);
        ASSERT_EQ(sheets.size(), 1U);
        EXPECT_EQ(sheets[0].name(), "Times.csv");
        EXPECT_EQ(FirstDifference(want, Cells(sheets[0])), "");
    }
}

TEST_F(Ssconvert, ALongTextComesBackUnlessNumbersNeedTheOtherReader) {
    // A text of 21,000 UTF-16 characters runs through six records of Gnumeric's
    // shared strings. Alone among texts it reads back whole; beside a number,
    // which needs FreeXL, the workbook is refused the same way every time.
    const std::string longText = Repeat("日本ü", 7000);
    const struct {
        const char* name;
        std::string csv;
        bool readable;
    } cases[] = {
        {"texts only", "Name,Text\nlong," + longText + "\nshort,Zürich\n", true},
        {"beside a number", "Name,Text\nlong," + longText + "\nnumber,12.5\n", false},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = folder.file("Long.csv");
        const std::string out = folder.file("long.xls");
        WriteBytes(in, c.csv);
        ASSERT_EQ(RunProgram({"ssconvert", "--export-type=Gnumeric_Excel:excel_biff8", in, out}),
                  0);
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::vector<Worksheet> sheets{Worksheet("kept")};
            if (c.readable) {
                EXPECT_EQ(ReadXls(out, sheets), 8);
                ASSERT_EQ(sheets.size(), 1U);
                EXPECT_TRUE(sheets[0].text(2, 2) == longText);
                EXPECT_EQ(sheets[0].text(3, 2), "Zürich");
            } else {
                EXPECT_THROW(ReadXls(out, sheets), XlsError);
                ASSERT_EQ(sheets.size(), 1U);
                EXPECT_EQ(sheets[0].name(), "kept");
            }
        }
    }
}

} // namespace
} // namespace tessaly
