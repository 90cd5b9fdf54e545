/*
 * Tests the channel table. TimeCellText turns ten-thousandth counts into text with the regional
 * separators. ChannelTable places each backup record in two sheets of a Workbook: a full row on
 * the detection list and a time cell on the channel table. On the channel table a record joins its
 * group's current row when its gap to the group's reference time is within the window. Otherwise
 * it opens a new row, and it never overwrites a taken cell. ResumeBelowExistingRows chooses where
 * both sheets go on after a workbook was read.
 */
#include "core/channel_table.h"
#include "tools/regional.h"

#include "tests/support/regional_guard.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaly {
namespace {

using test::RegionalGuard;

// A count of ten-thousandths of a second, the digits kept after the decimal separator, and the
// text expected under dot/colon and under comma/dot separators.
struct TimeTextCase {
    int time;
    int decimals;
    const char* dotColon;
    const char* commaDot;
};

class TimeText : public ::testing::TestWithParam<TimeTextCase> {};

TEST_P(TimeText, FollowsTheRegionalSeparators) {
    const auto& c = GetParam();
    {
        RegionalGuard guard({".", ":"});
        EXPECT_EQ(TimeCellText(c.time, c.decimals), c.dotColon) << c.time;
    }
    RegionalGuard guard({",", "."});
    EXPECT_EQ(TimeCellText(c.time, c.decimals), c.commaDot) << c.time;
}

// Units appear only as far as needed. 6123456 is 612.3456 s, so "10:12.3456". 32400001 is
// 3240.0001 s, so "54:00.0001". Hours are not padded; minutes and seconds below a larger unit are.
// The last case is the smallest int: 214748.3648 s gives 59 hours, 39 minutes and 8.3648 s behind
// the sign.
INSTANTIATE_TEST_SUITE_P(
    Times, TimeText,
    ::testing::Values(TimeTextCase{12345, 4, "1.2345", "1,2345"},
                      TimeTextCase{123456, 4, "12.3456", "12,3456"},
                      TimeTextCase{6123456, 4, "10:12.3456", "10.12,3456"},
                      TimeTextCase{452967890, 4, "12:34:56.7890", "12.34.56,7890"},
                      TimeTextCase{32400001, 4, "54:00.0001", "54.00,0001"},
                      TimeTextCase{360000000, 4, "10:00:00.0000", "10.00.00,0000"},
                      TimeTextCase{90000000, 4, "2:30:00.0000", "2.30.00,0000"},
                      TimeTextCase{0, 4, "0.0000", "0.0000"}, // zero always shows a full stop
                      TimeTextCase{0, 0, "0", "0"}, TimeTextCase{-12345, 4, "-1.2345", "-1,2345"},
                      TimeTextCase{19999, 2, "1.99", "1,99"}, // cut off, not rounded
                      TimeTextCase{452967890, 0, "12:34:56", "12.34.56"},
                      TimeTextCase{863999999, 4, "23:59:59.9999", "23.59.59,9999"},
                      TimeTextCase{-2147483647 - 1, 4, "-59:39:08.3648", "-59.39.08,3648"}));

// The channel table with its two sheets set up as at start-up.
class Placement : public ::testing::Test {
protected:
    // Builds both sheets in the order start-up uses; the later tests expect an unmodified book
    // with sheet 1 shown afterwards.
    Placement() : table(book) {
        table.SetupSheets("DayTime", "LastDetection");
        table.ResetRows();
        table.SetColumnTitles();
        table.FinishSheetSetup();
    }
    // Feeds one record with blank info and mode, so only channel, time and start number vary.
    void Place(int channel, int time, int start = 1) {
        table.BackupReceived(nullptr, ' ', start, channel, ' ', time, "line");
    }
    std::string Cell(int row, int col) const {
        return std::string(book.textAt(kChannelTableSheet, row, col));
    }
    std::string Detection(int row, int col) const {
        return std::string(book.textAt(kDetectionListSheet, row, col));
    }

    // Declared before table, which is built on it, so the workbook exists when the table is
    // constructed.
    Workbook book;
    ChannelTable table;
};

// With the defaults, channel c writes to column c+1, each channel has its own group, and the
// window is 1000 ten-thousandths.
TEST_F(Placement, WorkedSequenceWithDefaultGroups) {
    Place(0, 360000000);
    EXPECT_EQ(Cell(1, 1), "10:00:00.0000");
    for (int g : table.GroupRowTime)
        EXPECT_EQ(g, 360000000);
    EXPECT_EQ(Detection(1, 5), "10:00:00.0000");
    // Every record takes one detection-list row, so DataRow is the next free one.
    EXPECT_EQ(table.DataRow, 2);

    Place(1, 360000500); // gap 500 to the row-1 reference: same row
    EXPECT_EQ(Cell(1, 2), "10:00:00.0500");
    EXPECT_EQ(table.TableRow, 1);

    Place(0, 360300000); // gap 300000 > 1000: new row
    EXPECT_EQ(Cell(2, 1), "10:00:30.0000");
    EXPECT_EQ(table.GroupRowTime[0], 360300000);

    Place(1, 360300400); // its reference is still the row-1 value: another row
    EXPECT_EQ(Cell(3, 2), "10:00:30.0400");
    EXPECT_EQ(table.TableRow, 3);
    // Four records used detection rows 1 to 4.
    EXPECT_EQ(table.DataRow, 5);
    EXPECT_EQ(book.sheet(), 1);
    // Placing a record marks the book modified, while sheet 1 stays shown.
    EXPECT_TRUE(book.modified());
}

TEST_F(Placement, JoinedChannelsShareARowWithinTheirWindow) {
    // Puts channel 1 in group 0, so it is measured against channel 0's reference.
    table.ChannelCorrespondingTime[1] = 0;
    Place(2, 100000000); // opens row 1 and sets every reference
    Place(2, 200000000); // row 2
    const int t = 300000000;
    Place(0, t);
    EXPECT_EQ(table.TableRow, 3);
    // 700 after channel 0's time t, within the window, so it joins row 3.
    Place(1, t + 700);
    EXPECT_EQ(Cell(3, 2), TimeCellText(t + 700, 4));
    Place(1, t + 700 + 1500); // gap 1500 to the moved reference: new row
    EXPECT_EQ(table.TableRow, 4);
    EXPECT_EQ(Cell(4, 2), TimeCellText(t + 2200, 4));
}

struct GapCase {
    const char* name;
    int gap;
    int expectedRow;
};

class GapInWindow : public Placement, public ::testing::WithParamInterface<GapCase> {};

TEST_P(GapInWindow, DecidesTheRow) {
    table.ChannelCorrespondingTime[1] = 0;
    Place(0, 100000000);
    Place(0, 200000000); // row 2; reference of group 0 now 200000000
    // The gap is measured from group 0's reference, 200000000 in row 2.
    Place(1, 200000000 + GetParam().gap);
    EXPECT_EQ(table.TableRow, GetParam().expectedRow) << GetParam().name;
}

// Up to 1000 joins row 2, and so does any earlier time; 1001 opens row 3.
INSTANTIATE_TEST_SUITE_P(Gaps, GapInWindow,
                         ::testing::Values(GapCase{"equal to the window", 1000, 2},
                                           GapCase{"one over", 1001, 3},
                                           GapCase{"negative", -50000, 2}));

// A time never overwrites a cell: below a taken cell the row moves on past
// every cell the operator typed or pasted into the record's column.
struct TakenCase {
    const char* name;
    std::vector<int> takenRows; // rows of column A holding text before the second record
    int expectedRow;
};

class TakenCells : public Placement, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(TakenCells, MoveTheRowDownUntilTheCellIsEmpty) {
    Place(0, 360000000);
    for (int row : GetParam().takenRows)
        book.setTextAt(kChannelTableSheet, row, 1, "typed " + std::to_string(row));
    // Row 1 is already taken by the first time, so the row moves to the first empty cell of column
    // A below it.
    Place(0, 360000100); // same window: without the taken cells it would stay on row 1
    EXPECT_EQ(table.TableRow, GetParam().expectedRow) << GetParam().name;
    EXPECT_EQ(Cell(GetParam().expectedRow, 1), "10:00:00.0100") << GetParam().name;
    EXPECT_EQ(Cell(1, 1), "10:00:00.0000");
    for (int row : GetParam().takenRows)
        EXPECT_EQ(Cell(row, 1), "typed " + std::to_string(row)) << GetParam().name;
}

// The row stops at the first empty cell, so with rows 2, 3 and 5 taken it lands on 4, not below
// the last taken row.
INSTANTIATE_TEST_SUITE_P(Cells, TakenCells,
                         ::testing::Values(TakenCase{"nothing below", {}, 2},
                                           TakenCase{"one typed below", {2}, 3},
                                           TakenCase{"three typed below", {2, 3, 4}, 5},
                                           TakenCase{"a gap below the typed ones", {2, 3, 5}, 4}));

TEST_F(Placement, ResumedTableKeepsEveryTimeBelowAGap) {
    // a1, a2, a3, two empty rows, then K6, K7, K8 in column A: the resume rule
    // lands on row 4, and the records that follow must pass rows 6 to 8.
    for (int row : {1, 2, 3, 6, 7, 8})
        book.setTextAt(kChannelTableSheet, row, 1, "K" + std::to_string(row));
    table.ResumeBelowExistingRows();
    EXPECT_EQ(table.TableRow, 4);
    Place(0, 100000000);
    Place(0, 200000000);
    Place(0, 300000000);
    for (int row : {1, 2, 3, 6, 7, 8})
        EXPECT_EQ(Cell(row, 1), "K" + std::to_string(row));
    // 100000000 is 10000 s, shown as 2:46:40. The second record opens row 5, and the third opens
    // row 6 but skips the taken rows 6 to 8.
    EXPECT_EQ(Cell(4, 1), "2:46:40.0000");
    EXPECT_EQ(Cell(5, 1), "5:33:20.0000");
    EXPECT_EQ(Cell(9, 1), "8:20:00.0000"); // past K6, K7 and K8, none of them touched
}

TEST_F(Placement, ResumingBelowExistingRowsFollowsTheLastDetectionRow) {
    // Channel 0 takes table row 1; channel 1 is in its own group and 100000000 past row 1, so it
    // opens row 2. They take detection rows 1 and 2.
    Place(0, 100000000);
    Place(1, 200000000);
    book.setTextAt(kDetectionListSheet, 2, 1, ""); // a row emptied by hand in the middle
    book.setTextAt(kDetectionListSheet, 2, 2, "");
    book.setTextAt(kDetectionListSheet, 2, 3, "");
    book.setTextAt(kDetectionListSheet, 2, 4, "");
    book.setTextAt(kDetectionListSheet, 2, 5, "");
    book.setTextAt(kDetectionListSheet, 3, 5, "typed");
    const auto groups = table.GroupRowTime;
    table.ResumeBelowExistingRows();
    // DataRow goes below the last used detection row, 3, not into the row emptied by hand.
    // TableRow follows the two used table rows, and the group references stay untouched.
    EXPECT_EQ(table.DataRow, 4);
    EXPECT_EQ(table.TableRow, 3);
    EXPECT_EQ(table.GroupRowTime, groups);
}

TEST_F(Placement, DetectionListRowHoldsTheFields) {
    // The detection row holds info, start number, channel, mode and time in columns 1 to 5.
    // Channel 7 writes its time to column 8.
    table.BackupReceived(nullptr, 'R', 42, 7, 'M', 452967890, "x");
    EXPECT_EQ(Detection(1, 1), "R");
    EXPECT_EQ(Detection(1, 2), "42");
    EXPECT_EQ(Detection(1, 3), "7");
    EXPECT_EQ(Detection(1, 4), "M");
    EXPECT_EQ(Detection(1, 5), "12:34:56.7890");
    EXPECT_EQ(Cell(1, 8), "12:34:56.7890");
}

TEST_F(Placement, RecordsWithoutAColumnKeepTheirDetectionRow) {
    // Column 0 leaves channel 4 without a column on the channel table.
    table.ChannelColumn[4] = 0;
    table.ChannelCorrespondingTime[5] = 42; // damaged setting: the channel's own group serves
    Place(4, 360000000);
    Place(12, 360000000);
    Place(-1, 360000000);
    Place(5, 360000000);
    // Channels 4, 12 and -1 still take detection rows 1 to 3, but only channel 5 reaches the
    // channel table.
    EXPECT_EQ(table.DataRow, 5);
    EXPECT_EQ(Detection(2, 3), "12");
    EXPECT_EQ(Detection(3, 3), "-1");
    EXPECT_EQ(book.sheetAt(kChannelTableSheet).usedRows(), 1);
    EXPECT_EQ(Cell(1, 6), "10:00:00.0000");
    EXPECT_EQ(table.GroupRowTime[5], 360000000);
}

TEST_F(Placement, TraceLineComesBeforeThePlacement) {
    std::vector<std::string> lines;
    int dataRowAtTrace = 0;
    // The trace is built from the fields and the raw line, and it is sent before DataRow moves on.
    table.Trace = [&](std::string_view line) {
        lines.emplace_back(line);
        dataRowAtTrace = table.DataRow;
    };
    table.BackupReceived(nullptr, ' ', 12, 3, 'M', 452967890, " 0012  3M 12:34:56.7890 00\r");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0], "Info:  StartNumber:12 Channel:3 Mode:M Time:452967890 KivoString: 0012  "
                        "3M 12:34:56.7890 00\r");
    EXPECT_EQ(dataRowAtTrace, 1);
}

TEST_F(Placement, ColumnTitlesFollowTheChannels) {
    // Channels 0 and 2 now both use column 1, and its title names channel 2. Column 3 is left
    // without a channel and shows its letter, as column 26 shows Z. Column 30 has a title only
    // while channel 9 uses it.
    table.ChannelColumn[2] = 1; // a later channel wins a shared column
    table.ChannelColumn[9] = 30;
    table.SetColumnTitles();
    const Worksheet& sheet1 = book.sheetAt(kChannelTableSheet);
    EXPECT_EQ(sheet1.columnTitle(1), "C2");
    EXPECT_EQ(sheet1.columnTitle(2), "C1");
    EXPECT_EQ(sheet1.columnTitle(3), "C");
    EXPECT_EQ(sheet1.columnTitle(26), "Z");
    EXPECT_EQ(sheet1.columnTitle(30), "C9");
    table.ChannelColumn[9] = 10;
    table.SetColumnTitles();
    EXPECT_EQ(sheet1.columnTitle(30), "");
    EXPECT_EQ(sheet1.columnTitle(10), "C9");
    const Worksheet& sheet2 = book.sheetAt(kDetectionListSheet);
    EXPECT_EQ(sheet2.columnTitle(1), "Info");
    EXPECT_EQ(sheet2.columnTitle(5), "Time");
}

// Setting up again with other names renames sheet 1 and keeps its times. After ResetRows the
// detection list is empty and both rows start at 1.
TEST_F(Placement, SetUpAgainKeepsTheChannelTableAndEmptiesTheDetectionList) {
    Place(0, 360000000);
    EXPECT_EQ(book.sheetName(1), "DayTime");
    EXPECT_EQ(book.sheetName(2), "LastDetection");
    table.SetupSheets("Tageszeit", "Erfassung");
    table.ResetRows();
    EXPECT_EQ(book.sheetCount(), 2);
    EXPECT_EQ(book.sheet(), 1);
    EXPECT_EQ(book.sheetName(1), "Tageszeit");
    EXPECT_EQ(Cell(1, 1), "10:00:00.0000");
    EXPECT_EQ(book.sheetAt(kDetectionListSheet).usedRows(), 0);
    EXPECT_EQ(table.TableRow, 1);
    EXPECT_EQ(table.DataRow, 1);
}

TEST_F(Placement, FinishedSetupIsUnmodifiedWithWideTimeColumns) {
    // Setup leaves no unsaved change, and it gives the time width to column 26 of the channel
    // table and to the time column of the detection list.
    EXPECT_FALSE(book.modified());
    EXPECT_EQ(book.sheet(), 1);
    EXPECT_EQ(book.sheetAt(1).columnWidth(26), kTimeColumnWidth);
    EXPECT_EQ(book.sheetAt(2).columnWidth(5), kTimeColumnWidth);
}

TEST_F(Placement, SinkLeavesTheShownSheetAlone) {
    // BackupReceived writes to sheet 1 while sheet 2 is shown, without switching the view.
    book.setSheet(2);
    Place(0, 360000000);
    EXPECT_EQ(book.sheet(), 2);
    EXPECT_EQ(Cell(1, 1), "10:00:00.0000");
}

} // namespace
} // namespace tessaly

namespace tessaly {
namespace {

TEST_F(Placement, ResumeRowsAfterAWorkbookWasRead) {
    // Column 1 + row % 3 spreads the text: rows 3, 6, 9 and 12 use column 1, the others columns 2
    // and 3. Row 13 stays empty, and row 30 lies far below.
    for (int row = 1; row <= 14; ++row)
        if (row != 13)
            book.setTextAt(kChannelTableSheet, row, 1 + row % 3, "t");
    book.setTextAt(kChannelTableSheet, 30, 1, "far below");
    for (int row = 1; row <= 3; ++row)
        book.setTextAt(kDetectionListSheet, row, 1 + row, "x");
    book.setTextAt(kDetectionListSheet, 5, 1, "after a gap");
    // TableRow stops at the first two empty rows in a row, so the lone empty row 13 is passed and
    // row 30, below empty rows 15 to 29, is never reached.
    table.ResumeBelowExistingRows();
    EXPECT_EQ(table.TableRow, 15); // a single empty row (13) is no gap
    EXPECT_EQ(table.DataRow, 6);   // below the last used row, never into the gap

    table.ChannelColumn.fill(0); // no channel column: column 1 alone decides
    table.ResumeBelowExistingRows();
    EXPECT_EQ(table.TableRow, 1); // rows 1 and 2 are empty in column 1
}

} // namespace
} // namespace tessaly
