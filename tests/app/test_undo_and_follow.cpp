// The operator's keys on the real window while records arrive from the device
// simulator on a pseudo-terminal: typing, paste, Delete, F3, Clear Table, and
// undo and redo in between; at the end every record and every edit is in the
// table, in the journal on the disk and in the saved workbook. Then Delete on
// its own, the undo keys while a cell is being typed into, and the grid that
// follows the newest record until the operator scrolls away, on both sheets.
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/session_journal.h"
#include "app/settings.h"
#include "core/xls/xls_file.h"
#include "tests/support/book_cells.h"
#include "tests/support/file_dialog_script.h"
#include "tests/support/hurried_operator.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_kivo_usb.h"
#include "tests/support/window_operator.h"
#include "tools/journal_file.h"
#include "tools/regional.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

namespace tessaly {
namespace {

using Cells = test::BookCells;
using test::CellsOf;

// Start numbers of the detection list, row by row (0 for a row without one).
std::vector<int> Numbers(const Cells& cells) {
    std::vector<int> numbers;
    for (const auto& [at, text] : cells) {
        const auto [sheet, row, col] = at;
        if (sheet != kDetectionListSheet || col != 2)
            continue;
        numbers.resize(static_cast<std::size_t>(row), 0);
        numbers.back() = std::stoi(text);
    }
    return numbers;
}

std::vector<int> Range(int first, int last) {
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers.push_back(n);
    return numbers;
}

std::vector<int> Joined(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The real window reading a pseudo-terminal as its serial port COM9, its
// journal running; autosave off, so that only the operator saves.
class OperatorKeys : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegional({".", ":"});
        TRegTools regs;
        regs.WriteInteger(kSettingsKey, "Com Port", 9);
        regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
        regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
        regs.WriteInteger(kSettingsKey, "Autosave Enable", 0);
        ASSERT_NO_FATAL_FAILURE(test::OpenWindowOnCom9(form, pty));
        ASSERT_NE(form->Journal(), nullptr);
        grid = form->Backup->gridView();
        grid->setFocus();
    }
    void TearDown() override { test::CloseWindowOnCom9(form); }

    void Arrive(int first, int count, const char* start) {
        ASSERT_NO_FATAL_FAILURE(test::ArriveAtWindow(*form, pty, first, count, start));
    }
    void Type(int row, int col, const char* text) {
        test::TypeAtWindow(*form, grid, row, col, text);
    }
    // The operator's keys on the grid, the way the window receives them.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Back at the main window, as after any box that was closed.
        if (!form->isActiveWindow()) {
            form->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        }
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : grid, key, modifiers);
        form->Backup->syncView();
    }
    void Undo() { Key(Qt::Key_Z, Qt::ControlModifier); }
    void Redo() { Key(Qt::Key_Y, Qt::ControlModifier); }
    void GoTo(int row, int col) {
        form->Backup->SetActiveCell(row, col);
        form->Backup->syncView();
        grid->setFocus();
    }
    // Selects the block from the active cell with Shift and the arrow keys.
    void Extend(int down, int right) {
        for (int i = 0; i < down; ++i)
            Key(Qt::Key_Down, Qt::ShiftModifier);
        for (int i = 0; i < right; ++i)
            Key(Qt::Key_Right, Qt::ShiftModifier);
    }
    void ShowSheet(int sheet) {
        QTabBar* tabs = form->Backup->sheetTabs();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(sheet - 1).center());
        ASSERT_EQ(form->Backup->Sheet(), sheet);
        grid->setFocus();
    }
    std::string Cell(int sheet, int row, int col) const {
        return std::string(form->Backup->book().textAt(sheet, row, col));
    }
    std::string Notice() const { return form->NoticePanel->text().toStdString(); }

    // What a kill now would leave, restored as the next start restores it.
    void ExpectTheJournalRestoresTheTable() {
        test::Pump(30);
        std::string bytes;
        std::string error;
        ASSERT_TRUE(ReadJournalFile(form->Journal()->Path(), bytes, error)) << error;
        Workbook book;
        PlacementState state;
        std::string name;
        std::string problem;
        RestoreJournal(bytes, book, state, name, ReadXlsSheets, problem);
        EXPECT_EQ(problem, "");
        EXPECT_EQ(CellsOf(book), CellsOf(form->Backup->book()));
        EXPECT_EQ(state, PlacementState::Of(form->Table));
    }

    QTemporaryDir dir;
    test::PtyPair pty;
    test::HurriedOperator op;
    test::FileDialogScript files;
    std::unique_ptr<TForm1> form;
    QTableView* grid = nullptr;
};

// ---------------------------------------------------------------- a day

TEST_F(OperatorKeys, ADayOfEditsUndoneAndRedoneLosesNoRecordAndNoEdit) {
    Arrive(1, 10, "09:00:00");

    // A bib typed, a block of bibs and names pasted; undone and redone with
    // every undo and redo key.
    Type(2, 12, "101");
    QGuiApplication::clipboard()->setText("201\tAnna\n202\tBen\n");
    GoTo(3, 12);
    Key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(Cell(1, 4, 13), "Ben");
    Undo();
    EXPECT_EQ(Notice(), "Undone: paste");
    for (const auto& [row, col] : {std::pair{3, 12}, {3, 13}, {4, 12}, {4, 13}})
        EXPECT_EQ(Cell(1, row, col), "") << row << ":" << col;
    EXPECT_EQ(Cell(1, 2, 12), "101");
    Redo();
    EXPECT_EQ(Notice(), "Redone: paste");
    EXPECT_EQ(Cell(1, 4, 13), "Ben");
    Undo();
    Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Cell(1, 3, 12), "201");
    EXPECT_EQ(Cell(1, 4, 13), "Ben");

    // Records between the edits; Delete empties a block and leaves the
    // clipboard; undo brings the block back.
    Arrive(11, 5, "09:05:00");
    QGuiApplication::clipboard()->setText("kept on the clipboard");
    GoTo(2, 12);
    Extend(1, 1);
    Key(Qt::Key_Delete);
    EXPECT_EQ(Cell(1, 2, 12), "");
    EXPECT_EQ(Cell(1, 3, 12), "");
    EXPECT_EQ(Cell(1, 3, 13), "");
    EXPECT_EQ(Cell(1, 4, 12), "202"); // outside the block
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept on the clipboard");
    Undo();
    EXPECT_EQ(Cell(1, 2, 12), "101");
    EXPECT_EQ(Cell(1, 3, 13), "Anna");

    // F1 and F2 take two times; F3 writes the difference into an empty cell;
    // F3 over a filled cell answered with Enter (No) changes nothing.
    GoTo(1, 1);
    Key(Qt::Key_F1);
    GoTo(3, 1);
    Key(Qt::Key_F2);
    const std::string diff = form->PanelText(5);
    ASSERT_FALSE(diff.empty());
    GoTo(5, 14);
    Key(Qt::Key_F3);
    EXPECT_EQ(Cell(1, 5, 14), diff);
    const std::size_t edits = form->Edits.UndoCount();
    GoTo(2, 12);
    Key(Qt::Key_F3);
    EXPECT_EQ(op.shown.back().text, form->Messages[msg::CellNotEmptyOverwrite]);
    EXPECT_EQ(Cell(1, 2, 12), "101");
    EXPECT_EQ(form->Edits.UndoCount(), edits); // no edit where nothing changed

    // A note on the detection list, typed on its own sheet.
    ASSERT_NO_FATAL_FAILURE(ShowSheet(kDetectionListSheet));
    Type(3, 7, "seen");
    ASSERT_NO_FATAL_FAILURE(ShowSheet(kChannelTableSheet));
    const Cells beforeClear = CellsOf(form->Backup->book());

    // Clear Table (Yes), and the race goes on into the cleared table.
    op.answers = {test::HurriedOperator::Answer::Yes};
    form->ClearTable1->trigger();
    ASSERT_EQ(form->Table.DataRow, 1);
    Arrive(16, 5, "10:00:00");
    ASSERT_EQ(Numbers(CellsOf(form->Backup->book())), Range(16, 20));

    // Undone: the records since keep their rows; the former table comes back
    // below them; the next records go below it.
    Undo();
    const std::string notice = Notice();
    EXPECT_EQ(notice.rfind("Undone: Clear Table; ", 0), 0U) << notice;
    EXPECT_NE(notice.find("the former texts went to rows 6 to 20 of LastDetection"),
              std::string::npos)
        << notice;
    EXPECT_EQ(Numbers(CellsOf(form->Backup->book())), Joined({Range(16, 20), Range(1, 15)}));
    EXPECT_EQ(Cell(2, 8, 7), "seen"); // row 3 of the former list, now row 8
    Arrive(21, 5, "10:10:00");
    ExpectTheJournalRestoresTheTable();

    // The note typed before the clear is undone where its row went, and redone.
    Undo();
    EXPECT_EQ(Cell(2, 8, 7), "");
    Redo();
    EXPECT_EQ(Cell(2, 8, 7), "seen");
    ExpectTheJournalRestoresTheTable();

    // Every record once, in the table and in the saved workbook; every time
    // in the channel table; every edit where it is expected.
    const Cells now = CellsOf(form->Backup->book());
    const std::vector<int> order = Joined({Range(16, 20), Range(1, 15), Range(21, 25)});
    EXPECT_EQ(Numbers(now), order);
    std::multiset<std::string> times;
    std::multiset<std::string> tableTexts;
    for (const auto& [at, text] : now) {
        if (std::get<0>(at) == kDetectionListSheet && std::get<2>(at) == 5)
            times.insert(text);
        if (std::get<0>(at) == kChannelTableSheet)
            tableTexts.insert(text);
    }
    EXPECT_EQ(times.size(), 25U);
    for (const std::string& time : times)
        EXPECT_EQ(tableTexts.count(time), 1U) << time;
    for (const char* text : {"101", "201", "Anna", "202", "Ben"})
        EXPECT_EQ(tableTexts.count(text), 1U) << text;
    EXPECT_EQ(tableTexts.count(diff), 1U);
    // The former table's cells are all there, the channel table's some rows down.
    for (const auto& [at, text] : beforeClear) {
        if (std::get<0>(at) == kDetectionListSheet) {
            EXPECT_EQ(Cell(2, std::get<1>(at) + 5, std::get<2>(at)), text);
        }
    }

    const std::string day = dir.filePath("day.xls").toStdString();
    files.choices = {day};
    ASSERT_EQ(form->SaveWorkbook(), TForm1::SaveOutcome::Saved);
    EXPECT_EQ(CellsOf(ReadXlsSheets(day)), now);
}

// Undone at once, Clear Table gives the table back as it was, and records go
// on below it; the log tells every undo and redo.
TEST_F(OperatorKeys, ClearTableUndoneAtOnceGoesOnWhereTheTableWas) {
    Arrive(1, 8, "09:00:00");
    Type(1, 12, "7");
    const Cells before = CellsOf(form->Backup->book());
    const PlacementState state = PlacementState::Of(form->Table);
    op.answers = {test::HurriedOperator::Answer::Yes};
    form->ClearTable1->trigger();
    ASSERT_TRUE(CellsOf(form->Backup->book()).empty());
    Undo();
    EXPECT_EQ(Notice(), "Undone: Clear Table");
    EXPECT_EQ(CellsOf(form->Backup->book()), before);
    EXPECT_EQ(PlacementState::Of(form->Table), state);
    Arrive(9, 2, "09:30:00");
    EXPECT_EQ(Numbers(CellsOf(form->Backup->book())), Range(1, 10));
    Redo();
    EXPECT_EQ(Numbers(CellsOf(form->Backup->book())),
              Joined({std::vector<int>(8, 0), Range(9, 10)}));
    Undo();
    Undo();
    Undo();
    EXPECT_EQ(Notice(), "Nothing to undo");
    Redo();
    EXPECT_EQ(Cell(1, 1, 12), "7");
    ExpectTheJournalRestoresTheTable();
    test::Pump(30);
    std::ifstream in(form->Log.LogFileName());
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    for (const char* line : {"Undone: Clear Table", "Redone: Clear Table", "Undone: typing",
                             "Nothing to undo", "Redone: typing"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Opening a workbook starts another table: the edits of the one before are
// forgotten rather than put into it.
TEST_F(OperatorKeys, OpeningAWorkbookForgetsTheEditsOfTheTableBefore) {
    const std::string other = dir.filePath("other.xls").toStdString();
    {
        Workbook book;
        book.insertSheets(2, 1);
        book.setText(1, 1, "8:00:00.0000");
        WriteXls(book, other);
    }
    Arrive(1, 3, "09:00:00");
    Type(1, 12, "5");
    ASSERT_TRUE(form->Edits.CanUndo());
    op.answers = {test::HurriedOperator::Answer::No}; // not saved first
    files.choices = {other};
    form->open1->trigger();
    ASSERT_EQ(form->WorkbookFileName, other);
    const Cells opened = CellsOf(form->Backup->book());
    Undo();
    EXPECT_EQ(Notice(), "Nothing to undo");
    EXPECT_EQ(CellsOf(form->Backup->book()), opened);
}

// ---------------------------------------------------------------- Delete

struct DeleteCase {
    const char* name;
    // Keys after the block B2:C3 was selected.
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    bool emptied;
    bool onClipboard;
};

class DeleteKey : public OperatorKeys, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteKey, EmptiesTheSelectionOnlyAsItsOwnKey) {
    for (int row = 1; row <= 4; ++row)
        for (int col = 1; col <= 4; ++col)
            form->Backup->book().setTextAt(1, row, col, std::to_string(row * 10 + col));
    const Cells before = CellsOf(form->Backup->book());
    QGuiApplication::clipboard()->setText("clipboard");
    GoTo(2, 2);
    Extend(1, 1);
    for (const auto& [key, modifiers] : GetParam().keys)
        Key(key, modifiers);
    for (int row = 1; row <= 4; ++row)
        for (int col = 1; col <= 4; ++col) {
            const bool inBlock = row >= 2 && row <= 3 && col >= 2 && col <= 3;
            EXPECT_EQ(Cell(1, row, col),
                      inBlock && GetParam().emptied ? "" : std::to_string(row * 10 + col))
                << row << ":" << col;
        }
    EXPECT_EQ(QGuiApplication::clipboard()->text() != "clipboard", GetParam().onClipboard);
    // The selection stays where it was; undo brings every cell back.
    EXPECT_EQ(grid->selectionModel()->selectedIndexes().size(), 4);
    if (GetParam().emptied) {
        Undo();
        EXPECT_EQ(CellsOf(form->Backup->book()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DeleteKey,
    ::testing::Values(
        DeleteCase{"Delete", {{Qt::Key_Delete, Qt::NoModifier}}, true, false},
        DeleteCase{"KeypadDelete", {{Qt::Key_Delete, Qt::KeypadModifier}}, true, false},
        // Shift by itself, then Delete: the clipboard's cut.
        DeleteCase{"ShiftThenDeleteCuts",
                   {{Qt::Key_Shift, Qt::NoModifier}, {Qt::Key_Delete, Qt::NoModifier}},
                   true,
                   true},
        DeleteCase{"CtrlDeleteIsAnotherKey", {{Qt::Key_Delete, Qt::ControlModifier}}, false, false},
        DeleteCase{"AltDeleteIsAnotherKey", {{Qt::Key_Delete, Qt::AltModifier}}, false, false}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

// In a cell being typed into, Delete and the undo keys belong to the typing.
TEST_F(OperatorKeys, KeysInACellBeingTypedIntoBelongToTheTyping) {
    Arrive(1, 3, "09:00:00");
    Type(5, 12, "42");
    const std::size_t edits = form->Edits.UndoCount();
    GoTo(5, 12);
    QTest::keyClicks(grid, "9");
    ASSERT_TRUE(form->Backup->OperatorIsTyping());
    QTest::keyClicks(QApplication::focusWidget(), "87");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete); // the 7
    Undo();
    EXPECT_EQ(Cell(1, 5, 12), "42");
    EXPECT_EQ(form->Edits.UndoCount(), edits);
    ASSERT_TRUE(form->Backup->OperatorIsTyping());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    form->Backup->syncView();
    EXPECT_EQ(Cell(1, 5, 12), "42");
    // Out of the editor, Ctrl+Z takes back the typed cell.
    grid->setFocus();
    Undo();
    EXPECT_EQ(Cell(1, 5, 12), "");
    EXPECT_EQ(Notice(), "Undone: typing");
}

// ---------------------------------------------------------------- following

// The rows the viewport shows, from 1.
std::pair<int, int> RowsInSight(QTableView* grid) {
    const int first = grid->rowAt(0) + 1;
    const int last = grid->rowAt(grid->viewport()->height() - 1) + 1;
    return {first, last};
}

bool InSight(QTableView* grid, int row) {
    const auto [first, last] = RowsInSight(grid);
    return row >= first && row <= last;
}

void Wheel(QTableView* grid, int notches) {
    const QPoint at = grid->viewport()->rect().center();
    QWheelEvent wheel(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid->viewport(), &wheel);
}

class Following : public OperatorKeys, public ::testing::WithParamInterface<int> {
protected:
    int Newest() const {
        return GetParam() == kDetectionListSheet ? form->Table.DataRow - 1 : form->Table.TableRow;
    }
    // Waits for the view to catch up with the newest row.
    bool FollowsTheNewest() {
        return test::WaitFor([&] { return InSight(grid, Newest()); }, 2000);
    }
};

TEST_P(Following, TheViewKeepsTheNewestRecordInSightUntilTheOperatorScrollsUp) {
    if (GetParam() != kChannelTableSheet) {
        ASSERT_NO_FATAL_FAILURE(ShowSheet(GetParam()));
    }
    GoTo(2, 3);
    const QModelIndex current = grid->currentIndex();
    int next = 1;
    const auto arrive = [&](int count) {
        Arrive(next, count, "09:00:00");
        next += count;
    };

    // Records past the bottom of the view: it follows them, leaving the
    // active cell and the selection alone and the columns where they were.
    grid->horizontalScrollBar()->setValue(2);
    const int across = grid->horizontalScrollBar()->value();
    arrive(80);
    ASSERT_GT(Newest(), RowsInSight(grid).second - RowsInSight(grid).first + 1);
    EXPECT_TRUE(FollowsTheNewest()) << Newest();
    EXPECT_EQ(grid->currentIndex(), current);
    EXPECT_EQ(grid->selectionModel()->selectedIndexes(), QModelIndexList{current});
    EXPECT_EQ(grid->horizontalScrollBar()->value(), across);
    EXPECT_EQ(form->Backup->Row(), 2);

    // The operator scrolls up: the view stays put while records come.
    Wheel(grid, 8);
    const auto looked = RowsInSight(grid);
    ASSERT_LT(looked.second, Newest());
    arrive(30);
    test::Pump(300);
    EXPECT_EQ(RowsInSight(grid), looked);
    EXPECT_FALSE(InSight(grid, Newest()));

    // Back down to the newest row: the view follows again.
    for (int i = 0; i < 200 && !InSight(grid, Newest()); ++i)
        Wheel(grid, -1);
    ASSERT_TRUE(InSight(grid, Newest()));
    arrive(40);
    EXPECT_TRUE(FollowsTheNewest()) << Newest();
    EXPECT_EQ(grid->currentIndex(), current);

    // A cell typed into near the bottom stays in sight while records come;
    // the entry is kept, and the view catches up once it is made.
    const int bottom = RowsInSight(grid).second - 2;
    form->Backup->SetActiveCell(bottom, 9);
    form->Backup->syncView();
    grid->setFocus();
    QTest::keyClicks(grid, "1");
    QTest::keyClicks(QApplication::focusWidget(), "23");
    ASSERT_TRUE(form->Backup->OperatorIsTyping());
    arrive(60);
    test::Pump(300);
    EXPECT_TRUE(InSight(grid, bottom)) << bottom;
    ASSERT_TRUE(form->Backup->OperatorIsTyping());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(Cell(GetParam(), bottom, 9), "123");
    arrive(2);
    EXPECT_TRUE(FollowsTheNewest()) << Newest();
}

INSTANTIATE_TEST_SUITE_P(Sheets, Following,
                         ::testing::Values(kChannelTableSheet, kDetectionListSheet),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == kChannelTableSheet ? "ChannelTable"
                                                                                 : "DetectionList");
                         });

// Clear Table starts the view at the top again; the records that fill the
// table anew are followed from there.
TEST_F(OperatorKeys, AfterClearTableTheViewFollowsTheTableFromTheTop) {
    ASSERT_NO_FATAL_FAILURE(ShowSheet(kDetectionListSheet));
    Arrive(1, 80, "09:00:00");
    ASSERT_TRUE(test::WaitFor([&] { return InSight(grid, 80); }, 2000));
    op.answers = {test::HurriedOperator::Answer::Yes};
    form->ClearTable1->trigger();
    ASSERT_EQ(form->Table.DataRow, 1);
    Arrive(81, 70, "10:00:00");
    EXPECT_TRUE(test::WaitFor([&] { return InSight(grid, 70); }, 2000))
        << RowsInSight(grid).first << "-" << RowsInSight(grid).second;
}

} // namespace
} // namespace tessaly
