// Undo and redo of the operator's edits on a table that records keep filling:
// every kind of edit goes back and comes again exactly while nothing else
// happened; records placed in between always stay where they are, and the
// former texts an edit replaced are never lost; the placement state follows,
// so that later records land on nothing restored; the journal keeps it all.
#include "core/edit_history.h"

#include "core/channel_table.h"
#include "core/journal.h"
#include "tools/regional.h"

#include "tests/support/regional_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <tuple>

namespace tessaly {
namespace {

using Cells = std::map<std::tuple<int, int, int>, std::string>;

Cells CellsOf(const Workbook& book) {
    Cells cells;
    for (int s = 1; s <= book.sheetCount(); ++s)
        book.sheetAt(s).forEachCell([&](int row, int col, std::string_view text) {
            cells[{s, row, col}] = std::string(text);
        });
    return cells;
}

std::vector<int> Range(int first, int last) {
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers.push_back(n);
    return numbers;
}

constexpr int kTable = kChannelTableSheet;
constexpr int kList = kDetectionListSheet;

// A table as the window holds it, with the operator's edits made through an
// EditCapture as the window makes them.
class Day : public ::testing::Test {
public:
    Day() : guard({".", ":"}), table(book) {
        table.SetupSheets("DayTime", "LastDetection");
        table.ResetRows();
        table.SetColumnTitles();
        table.FinishSheetSetup();
    }

    // Record `start` of channel `channel` at seconds after 9:00.
    void Place(int start, int channel, int seconds) {
        table.BackupReceived(nullptr, ' ', start, channel, ' ', 324000000 + seconds * 10000,
                             "line");
    }
    void PlaceMany(int first, int count, int seconds) {
        for (int i = 0; i < count; ++i)
            Place(first + i, i % 2, seconds + i * 90);
    }

    void Edit(EditKind kind, std::vector<CellArea> areas, const std::function<void()>& change) {
        EditCapture capture(book, std::move(areas));
        change();
        history.Record(capture.Finish(book, kind));
    }
    void Type(int sheet, int row, int col, const std::string& text) {
        Edit(EditKind::Typing, {{sheet, row, col, row, col}},
             [&] { book.setTextAt(sheet, row, col, text); });
    }
    void Delete(int sheet, int row1, int col1, int row2, int col2) {
        Edit(EditKind::Delete, {{sheet, row1, col1, row2, col2}}, [&] {
            book.setSheet(sheet);
            book.clearRange(row1, col1, row2, col2, 0);
        });
    }
    // Clear Table as the window does it: the placement state starts again,
    // both sheets are emptied.
    void ClearTable() {
        EditCapture capture(book,
                            {{kTable, 1, 1, kMaxRow, kMaxCol}, {kList, 1, 1, kMaxRow, kMaxCol}});
        const PlacementState before = PlacementState::Of(table);
        table.ResetRows();
        for (const int sheet : {kTable, kList}) {
            book.setSheet(sheet);
            book.clearRange(1, 1, kMaxRow, kMaxCol, 1);
        }
        book.setSheet(kTable);
        TableEdit edit = capture.Finish(book, EditKind::ClearTable, true);
        edit.placementBefore = before;
        edit.placementAfter = PlacementState::Of(table);
        history.Record(std::move(edit));
    }

    RevertOutcome Undo() { return Apply(&EditHistory::Undo); }
    RevertOutcome Redo() { return Apply(&EditHistory::Redo); }
    RevertOutcome Apply(RevertOutcome (EditHistory::*step)(Workbook&, PlacementState&)) {
        PlacementState state = PlacementState::Of(table);
        RevertOutcome outcome = (history.*step)(book, state);
        state.ApplyTo(table);
        return outcome;
    }

    std::string Cell(int sheet, int row, int col) const {
        return std::string(book.textAt(sheet, row, col));
    }
    // Start numbers of the detection list, row by row (0 for a row without one).
    std::vector<int> Numbers() const {
        std::vector<int> numbers;
        const Worksheet& list = book.sheetAt(kList);
        for (int row = 1; row <= list.usedRows(); ++row) {
            const std::string_view n = list.text(row, 2);
            numbers.push_back(n.empty() ? 0 : std::stoi(std::string(n)));
        }
        return numbers;
    }
    // Every time text of a sheet's column, with its row.
    std::multiset<std::string> TimesOf(int sheet) const {
        std::multiset<std::string> times;
        book.sheetAt(sheet).forEachCell([&](int, int col, std::string_view text) {
            if (sheet == kTable || col == 5)
                times.emplace(text);
        });
        return times;
    }

    test::RegionalGuard guard;
    Workbook book;
    ChannelTable table;
    EditHistory history;
};

// ---------------------------------------------------------------- exact

struct EditCase {
    const char* name;
    EditKind kind;
    std::function<void(Day&)> edit;
};

class Exactly : public Day, public ::testing::WithParamInterface<EditCase> {};

// With nothing placed in between, undo gives the table and the placement
// state exactly as they were before the edit, redo exactly as after, as often
// as the operator goes back and forth.
TEST_P(Exactly, UndoAndRedoGiveTheTableBeforeAndAfterTheEdit) {
    PlaceMany(1, 12, 0);
    Type(kTable, 3, 12, "17");
    Type(kList, 2, 7, "a note");
    const Cells before = CellsOf(book);
    const PlacementState placedBefore = PlacementState::Of(table);
    GetParam().edit(*this);
    const Cells after = CellsOf(book);
    const PlacementState placedAfter = PlacementState::Of(table);
    ASSERT_NE(before, after) << "the edit changed nothing";
    for (int round = 0; round < 2; ++round) {
        const RevertOutcome undone = Undo();
        ASSERT_EQ(undone.result, RevertOutcome::Result::Done);
        EXPECT_EQ(undone.kind, GetParam().kind);
        EXPECT_EQ(undone.cellsKept, 0U);
        EXPECT_TRUE(undone.moved.empty());
        EXPECT_EQ(CellsOf(book), before) << "round " << round;
        EXPECT_EQ(PlacementState::Of(table), placedBefore);
        ASSERT_EQ(Redo().result, RevertOutcome::Result::Done);
        EXPECT_EQ(CellsOf(book), after) << "round " << round;
        EXPECT_EQ(PlacementState::Of(table), placedAfter);
    }
    // The two typed cells before it go back too, one by one.
    ASSERT_EQ(Undo().result, RevertOutcome::Result::Done);
    ASSERT_EQ(Undo().result, RevertOutcome::Result::Done);
    ASSERT_EQ(Undo().result, RevertOutcome::Result::Done);
    EXPECT_EQ(Cell(kTable, 3, 12), "");
    EXPECT_EQ(Cell(kList, 2, 7), "");
    EXPECT_EQ(Undo().result, RevertOutcome::Result::Nothing);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, Exactly,
    ::testing::Values(
        EditCase{"typing", EditKind::Typing, [](Day& d) { d.Type(kTable, 40, 3, "9:59:00.0000"); }},
        EditCase{"typing over a time", EditKind::Typing, [](Day& d) { d.Type(kTable, 1, 1, "x"); }},
        EditCase{"typing nothing over a time", EditKind::Typing,
                 [](Day& d) { d.Type(kList, 4, 5, ""); }},
        EditCase{"paste", EditKind::Paste,
                 [](Day& d) {
                     // A block over times, empty cells and rows past the last.
                     d.Edit(EditKind::Paste, {{kTable, 5, 1, 15, 3}}, [&d] {
                         for (int row = 5; row <= 15; ++row)
                             for (int col = 1; col <= 3; ++col)
                                 d.book.setTextAt(kTable, row, col,
                                                  col == 2 ? "" : std::to_string(row * col));
                     });
                 }},
        EditCase{"delete", EditKind::Delete, [](Day& d) { d.Delete(kList, 2, 1, 6, 7); }},
        EditCase{"cut a column", EditKind::Delete,
                 [](Day& d) { d.Delete(kTable, 1, 1, kMaxRow, 1); }},
        EditCase{"Clear Table", EditKind::ClearTable, [](Day& d) { d.ClearTable(); }}),
    [](const ::testing::TestParamInfo<EditCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

// A whole sheet deleted at once is read through the sheet's cells rather than
// cell by cell, and goes back the same.
TEST_F(Day, ALargeAreaGoesBackCellForCell) {
    for (int row = 1; row <= 3000; ++row)
        for (int col = 1; col <= 30; col += 3)
            book.setTextAt(kList, row, col, std::to_string(row) + "/" + std::to_string(col));
    const Cells before = CellsOf(book);
    Delete(kList, 1, 1, kMaxRow, kMaxCol);
    EXPECT_EQ(book.sheetAt(kList).usedRows(), 0);
    Undo();
    EXPECT_EQ(CellsOf(book), before);
}

// ---------------------------------------------------------------- records in between

// Cleared, then records placed into the cleared rows, then undone: the new
// records stay in their rows; the former table comes back below them, in its
// order; later records go below it. Redo clears the former table again and
// leaves the new records.
TEST_F(Day, UndoingClearTableAfterNewRecordsPutsTheFormerTableBelowThem) {
    PlaceMany(1, 10, 0); // rows 1 to 10 of the list; two channels, a row each
    Type(kTable, 2, 12, "101");
    const PlacementState beforeClear = PlacementState::Of(table);
    ClearTable();
    PlaceMany(11, 3, 3600);
    ASSERT_EQ(table.DataRow, 4);
    const int newTableRows = book.sheetAt(kTable).usedRows();

    const RevertOutcome undone = Undo();
    ASSERT_EQ(undone.result, RevertOutcome::Result::Done);
    EXPECT_EQ(undone.cellsKept, 3U * 5 + 3); // the records' cells of both sheets
    // The list: the three new records where they were, then the ten former
    // ones in their order.
    std::vector<int> expected{11, 12, 13};
    for (int n = 1; n <= 10; ++n)
        expected.push_back(n);
    EXPECT_EQ(Numbers(), expected);
    ASSERT_EQ(undone.moved.size(), 2U);
    EXPECT_EQ(undone.moved[0].sheet, kTable);
    EXPECT_EQ(undone.moved[0].firstRow, newTableRows + 1);
    EXPECT_EQ(undone.moved[1].sheet, kList);
    EXPECT_EQ(undone.moved[1].firstRow, 4);
    EXPECT_EQ(undone.moved[1].lastRow, 13);
    // The channel table: the former rows below the new ones, the bib in its row.
    EXPECT_EQ(Cell(kTable, newTableRows + 2, 12), "101");
    EXPECT_EQ(Cell(kTable, newTableRows + 1, 1), "9:00:00.0000");
    EXPECT_EQ(Cell(kTable, 1, 1), "10:00:00.0000");
    // Records go on below everything.
    EXPECT_EQ(table.DataRow, 14);
    EXPECT_GT(table.TableRow, book.sheetAt(kTable).usedRows() - 1);
    const Cells restored = CellsOf(book);
    PlaceMany(14, 2, 7200);
    EXPECT_EQ(Numbers().back(), 15);
    EXPECT_EQ(Numbers().size(), 15U);
    for (const auto& [at, text] : restored)
        EXPECT_EQ(book.textAt(std::get<0>(at), std::get<1>(at), std::get<2>(at)), text)
            << "a later record went over " << std::get<0>(at) << ":" << std::get<1>(at) << ":"
            << std::get<2>(at);
    EXPECT_NE(PlacementState::Of(table), beforeClear);

    // Redo: the former table goes again; every record since stays.
    ASSERT_EQ(Redo().result, RevertOutcome::Result::Done);
    EXPECT_EQ(Numbers(), (std::vector<int>{11, 12, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 14, 15}));
    EXPECT_EQ(TimesOf(kTable).count("9:00:00.0000"), 0U);
    EXPECT_EQ(TimesOf(kTable).count("10:00:00.0000"), 1U);
}

// Undone with nothing placed since, Clear Table gives back the former table
// and the rows where records went on; records placed next go below it, and
// redo then clears only the former table.
TEST_F(Day, ClearTableUndoneAtOnceGoesOnBelowTheFormerTable) {
    PlaceMany(1, 6, 0);
    const Cells before = CellsOf(book);
    const PlacementState state = PlacementState::Of(table);
    ClearTable();
    Undo();
    EXPECT_EQ(CellsOf(book), before);
    EXPECT_EQ(PlacementState::Of(table), state);
    PlaceMany(7, 2, 3600);
    EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    Redo();
    EXPECT_EQ(Numbers(), (std::vector<int>{0, 0, 0, 0, 0, 0, 7, 8}));
    PlaceMany(9, 1, 7200);
    EXPECT_EQ(Numbers().back(), 9);
    EXPECT_EQ(Numbers().size(), 9U);
    // And back once more: the former rows return in place, around nothing.
    Undo();
    EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// A cell emptied by the operator and then taken by a record: undo keeps the
// record in the cell and puts the former time in a row of its own below the
// table; the next record does not land in that row.
TEST_F(Day, ACellARecordTookSinceKeepsTheRecordAndTheFormerTextGoesBelow) {
    PlaceMany(1, 4, 0);
    const int row = table.TableRow;
    const std::string former = Cell(kTable, row, 2);
    ASSERT_FALSE(former.empty());
    Delete(kTable, row, 2, row, 2);
    // Channel 1 again, within its group's window of the last one: it goes
    // into the emptied cell.
    table.BackupReceived(nullptr, ' ', 5, 1, ' ', 324000000 + 3 * 900000 + 500, "line");
    ASSERT_EQ(table.TableRow, row);
    const std::string record = Cell(kTable, row, 2);
    ASSERT_FALSE(record.empty());

    const RevertOutcome undone = Undo();
    EXPECT_EQ(undone.cellsKept, 1U);
    EXPECT_EQ(undone.cellsChanged, 0U);
    EXPECT_EQ(Cell(kTable, row, 2), record);
    ASSERT_EQ(undone.moved.size(), 1U);
    const int below = undone.moved[0].firstRow;
    EXPECT_EQ(below, book.sheetAt(kTable).usedRows());
    EXPECT_EQ(Cell(kTable, below, 2), former);
    EXPECT_EQ(table.TableRow, below + 1);
    Place(6, 1, 3600);
    EXPECT_EQ(Cell(kTable, below, 2), former);
    EXPECT_EQ(TimesOf(kTable).count(former), 1U);

    // Redo takes the moved text away again; the record stays.
    Redo();
    EXPECT_EQ(Cell(kTable, below, 2), "");
    EXPECT_EQ(Cell(kTable, row, 2), record);
}

// Typed into the list ahead of the records, undone, and then a record took
// the row: redo leaves the record and puts the typed text below instead.
TEST_F(Day, RedoOfTextARecordOverwroteSinceGoesBelow) {
    PlaceMany(1, 3, 0);
    Type(kList, 4, 4, "ahead");
    Undo();
    PlaceMany(4, 1, 700); // row 4 of the list
    const RevertOutcome redone = Redo();
    EXPECT_EQ(redone.cellsKept, 1U);
    EXPECT_EQ(redone.cellsChanged, 0U);
    ASSERT_EQ(redone.moved.size(), 1U);
    EXPECT_EQ(redone.moved[0].sheet, kList);
    EXPECT_EQ(redone.moved[0].firstRow, 5);
    EXPECT_EQ(Cell(kList, 5, 4), "ahead");
    EXPECT_EQ(Cell(kList, 4, 4), " "); // the record's mode
    EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4, 0}));
    EXPECT_EQ(table.DataRow, 6);
    PlaceMany(5, 1, 800);
    EXPECT_EQ(Cell(kList, 5, 4), "ahead");
    EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3, 4, 0, 5}));
}

// Typed ahead and overwritten by a record before the undo: the record keeps
// its cell, and there was nothing before the typing to bring back.
TEST_F(Day, UndoOfTextARecordOverwroteKeepsTheRecord) {
    PlaceMany(1, 2, 0);
    Type(kList, 3, 1, "ahead");
    PlaceMany(3, 1, 600);
    const Cells now = CellsOf(book);
    const RevertOutcome undone = Undo();
    EXPECT_EQ(undone.result, RevertOutcome::Result::Done);
    EXPECT_EQ(undone.cellsKept, 1U);
    EXPECT_TRUE(undone.moved.empty());
    EXPECT_EQ(CellsOf(book), now);
    EXPECT_EQ(table.DataRow, 4);
    EXPECT_FALSE(history.CanRedo()); // nothing was changed that could be made again
}

// An edit made before a Clear Table that went below the new records is
// undone where its cells went: the edits behind know the rows moved.
TEST_F(Day, OlderEditsFollowTheRowsThatWentBelow) {
    PlaceMany(1, 5, 0);
    Type(kList, 3, 7, "note on 3");
    Delete(kList, 4, 5, 4, 5); // the time of record 4
    ClearTable();
    PlaceMany(6, 2, 3600);
    Undo(); // the former list below records 6 and 7: record 1 in row 3
    ASSERT_EQ(Cell(kList, 3, 2), "1");
    ASSERT_EQ(Cell(kList, 6, 2), "4");
    EXPECT_EQ(Cell(kList, 6, 5), "");
    Undo(); // the delete
    EXPECT_EQ(Cell(kList, 6, 5), "9:04:30.0000");
    Undo(); // the note
    EXPECT_EQ(Cell(kList, 5, 7), "");
    EXPECT_EQ(Numbers(), (std::vector<int>{6, 7, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Cell(kList, 1, 5), "10:00:00.0000"); // the new records untouched
    EXPECT_EQ(Cell(kList, 2, 5), "10:01:30.0000");
}

// ---------------------------------------------------------------- bounds

TEST_F(Day, AFormerTextThatWouldNotFitBelowChangesNothing) {
    PlaceMany(1, 2, 0);
    Delete(kList, 1, 5, 1, 5);
    table.DataRow = 1; // as after a clear outside this history
    PlaceMany(3, 1, 60);
    book.setTextAt(kList, kMaxRow, 9, "the last row");
    const Cells before = CellsOf(book);
    const PlacementState state = PlacementState::Of(table);
    EXPECT_EQ(Undo().result, RevertOutcome::Result::NoRoom);
    EXPECT_EQ(CellsOf(book), before);
    EXPECT_EQ(PlacementState::Of(table), state);
    EXPECT_TRUE(history.CanUndo());
    book.setTextAt(kList, kMaxRow, 9, "");
    EXPECT_EQ(Undo().result, RevertOutcome::Result::Done);
}

TEST(EditHistoryLimits, KeepsTheNewestEditsWithinTheirCountAndBytes) {
    Workbook book;
    EditHistory history({5, 4096});
    int row = 0;
    const auto type = [&](const std::string& text) {
        ++row;
        EditCapture capture(book, {{1, row, 1, row, 1}});
        book.setText(row, 1, text);
        history.Record(capture.Finish(book, EditKind::Typing));
    };
    for (int i = 0; i < 8; ++i)
        type("t");
    EXPECT_EQ(history.UndoCount(), 5U);
    // An edit larger than the budget by itself is kept beside it, and the
    // small edits after it do not push it out.
    const std::string large(100000, 'x');
    type(large);
    EXPECT_EQ(history.UndoCount(), 5U);
    type("small");
    type("small");
    EXPECT_GT(history.Bytes(), 100000U);
    // A second one takes its place: only the newest of them is kept.
    type(large);
    EXPECT_GT(history.Bytes(), 100000U);
    EXPECT_LT(history.Bytes(), 200000U);
    // Small edits within the budget but past the count push everything older out.
    for (int i = 0; i < 5; ++i)
        type("small");
    EXPECT_EQ(history.UndoCount(), 5U);
    EXPECT_LT(history.Bytes(), 4096U);
    // More small edits than the budget holds: the oldest go.
    EditHistory tight({100, 2000});
    for (int r = 1; r <= 50; ++r) {
        EditCapture capture(book, {{1, r, 2, r, 2}});
        book.setText(r, 2, "abc");
        tight.Record(capture.Finish(book, EditKind::Typing));
    }
    EXPECT_LE(tight.Bytes(), 2000U);
    EXPECT_GE(tight.UndoCount(), 2U);
    EXPECT_LT(tight.UndoCount(), 50U);
    // An edit that changed nothing is no edit; a new edit ends what could be redone.
    const std::size_t count = tight.UndoCount();
    {
        EditCapture capture(book, {{1, 1, 2, 1, 2}});
        book.setText(1, 2, "abc");
        tight.Record(capture.Finish(book, EditKind::Typing));
    }
    EXPECT_EQ(tight.UndoCount(), count);
    PlacementState state;
    tight.Undo(book, state);
    EXPECT_TRUE(tight.CanRedo());
    {
        EditCapture capture(book, {{1, 1, 3, 1, 3}});
        book.setText(1, 3, "new");
        tight.Record(capture.Finish(book, EditKind::Typing));
    }
    EXPECT_FALSE(tight.CanRedo());
}

// A day of 200,000 records cleared is kept in no more memory than its two
// sheets took.
TEST(EditHistoryLimits, AClearedDayIsKeptCompactly) {
    Workbook book;
    book.insertSheets(2, 1);
    ChannelTable table(book);
    for (int i = 0; i < 200000; ++i)
        table.BackupReceived(nullptr, ' ', i % 10000, i % 4, ' ', 324000000 + i * 800, "");
    const std::size_t sheets = book.sheetAt(1).cellBytes() + book.sheetAt(2).cellBytes();
    EditCapture capture(book, {{1, 1, 1, kMaxRow, kMaxCol}, {2, 1, 1, kMaxRow, kMaxCol}});
    for (const int sheet : {1, 2}) {
        book.setSheet(sheet);
        book.clearRange(1, 1, kMaxRow, kMaxCol, 1);
    }
    const TableEdit edit = capture.Finish(book, EditKind::ClearTable, true);
    EXPECT_EQ(edit.cells.cells(), 200000U * 6);
    EXPECT_LE(edit.bytes(), sheets);
}

// A table cleared again keeps only the newest clear for undo, with the
// edits after the one before it; the former day stays in its backup copy.
TEST_F(Day, OnlyTheNewestClearTableIsKept) {
    PlaceMany(1, 4, 0);
    Type(kTable, 1, 12, "1");
    ClearTable();
    PlaceMany(5, 4, 600);
    Type(kTable, 1, 12, "2");
    Type(kTable, 2, 12, "3");
    const Cells before = CellsOf(book);
    ClearTable();
    EXPECT_EQ(history.UndoCount(), 3U);
    Undo();
    EXPECT_EQ(CellsOf(book), before);
    Undo();
    Undo();
    EXPECT_EQ(Undo().result, RevertOutcome::Result::Nothing);
    EXPECT_EQ(Numbers(), Range(5, 8));
}

// ---------------------------------------------------------------- journal

// Undo and redo reach the workbook through its ordinary operations and the
// placement state through the window's: the journal restores the table as
// undo and redo left it.
TEST_F(Day, TheJournalRestoresTheTableAsUndoAndRedoLeftIt) {
    JournalWriter writer;
    std::string bytes = JournalWriter::Head({1, 1700000000000, "host", "1.0"}, {}, book,
                                            PlacementState::Of(table), "");
    writer.Reset(PlacementState::Of(table));
    book.setRecorder(&writer);
    const auto record = [&](int first, int count, int seconds) {
        for (int i = 0; i < count; ++i) {
            writer.BeginRecord();
            Place(first + i, i % 2, seconds + i * 90);
            writer.EndRecord(PlacementState::Of(table));
        }
    };
    const auto turn = [&] { writer.Take(bytes, PlacementState::Of(table)); };
    const auto restoresNow = [&](const char* when) {
        turn();
        Workbook restored;
        PlacementState state;
        std::string name;
        std::string problem;
        RestoreJournal(bytes, restored, state, name, {}, problem);
        EXPECT_EQ(CellsOf(restored), CellsOf(book)) << when;
        EXPECT_EQ(state, PlacementState::Of(table)) << when;
    };

    record(1, 6, 0);
    turn();
    Type(kTable, 1, 12, "12");
    turn();
    ClearTable();
    turn();
    record(7, 3, 3600);
    turn();
    Undo(); // the former table below the new records
    restoresNow("after undoing Clear Table");
    record(10, 2, 7200);
    turn();
    Redo();
    restoresNow("after redoing Clear Table");
    Undo();
    turn();
    Undo(); // the bib
    restoresNow("after undoing the bib");
    Redo();
    restoresNow("after redoing the bib");
}

} // namespace
} // namespace tessaly
