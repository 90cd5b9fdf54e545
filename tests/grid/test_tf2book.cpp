/*
 * Drives a TF2Book grid through its Qt widgets (the table view, its cell editor, the edit bar line
 * and the sheet tab bar) and checks what the program sees through the grid's accessors and the
 * key-up reports the fixture gathers in keyUps. The grid counts rows and columns from 1, while the
 * view's model indexes count from 0, so every check on the view shifts both by one. Most tests set
 * state through the grid, call QApplication::processEvents so the view catches up, then send real
 * key or mouse events with QTest. Clipboard tests state the expected text with CellBlockToText.
 */
#include "grid/cell_block_text.h"
#include "grid/tf2book.h"
#include "tests/grid/tf2book_fixture.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using test::KeyUp;
using TF2BookTest = test::TF2BookFixture;

// Runs once for Return and once for keypad Enter, which Qt sends with KeypadModifier; both must
// commit, move and report alike.
TEST_F(TF2BookTest, EnterInTheCellEditorCommitsMovesDownThenRaisesKeyUp) {
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } enters[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
    int row = 3;
    for (const auto& enter : enters) {
        grid->SetActiveCell(row, 2);
        grid->setModified(false);
        QApplication::processEvents();
        keyUps.clear();

        // The first character goes to the view, which opens the editor with it; the rest go to the
        // editor, giving 12:00:05.1 in all.
        QTest::keyClicks(view(), "1"); // typing starts editing
        QLineEdit* editor = cellEditor();
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, "2:00:05.1");
        EXPECT_EQ(grid->get_TextRC(row, 2), "") << "nothing stored before Enter";
        QTest::keyClick(editor, enter.key, enter.modifiers);

        EXPECT_EQ(grid->get_TextRC(row, 2), "12:00:05.1");
        EXPECT_TRUE(grid->Modified());
        EXPECT_EQ(grid->Row(), row + 1);
        EXPECT_EQ(grid->Col(), 2);
        // View indexes count from 0, so grid row row+1, column 2 is model index (row, 1): the
        // view's current cell moved along with the grid's.
        EXPECT_EQ(view()->currentIndex(), model()->index(row, 1));
        ASSERT_FALSE(keyUps.empty());
        const KeyUp& last = keyUps.back();
        EXPECT_EQ(last.key, 13);
        EXPECT_EQ(last.row, row + 1) << "the handler sees the moved active cell";
        EXPECT_EQ(last.above, "12:00:05.1") << "and the committed entry in the row above";
        // The first report is the release of the 1 on the view, so the key-ups of a cell edit
        // include the key that started it.
        EXPECT_EQ(keyUps.front().key, '1');
        EXPECT_EQ(std::count_if(keyUps.begin(), keyUps.end(),
                                [](const KeyUp& up) { return up.key == 13; }),
                  1)
            << "Enter is reported once";
        // From row 3, Enter moved the active cell to 4; the next run starts at 5, so its cell is
        // still empty when checked before Enter.
        ++row;
        ++row;
    }
}

// Enter on the view with no editor open still moves down and is reported, and above holds the
// untouched entry of the row it left.
TEST_F(TF2BookTest, EnterWithoutEditingMovesDownAndChangesNothing) {
    grid->set_TextRC(5, 3, "kept");
    grid->SetActiveCell(5, 3);
    grid->setModified(false);
    QApplication::processEvents();

    QTest::keyClick(view(), Qt::Key_Return);
    EXPECT_EQ(grid->Row(), 6);
    EXPECT_EQ(grid->Col(), 3);
    EXPECT_EQ(view()->currentIndex(), model()->index(5, 2));
    EXPECT_FALSE(grid->Modified());
    EXPECT_EQ(grid->get_TextRC(5, 3), "kept");
    // A single report: Return was pressed and released once on the view.
    ASSERT_EQ(keyUps.size(), 1u);
    EXPECT_EQ(keyUps[0].key, 13);
    EXPECT_EQ(keyUps[0].row, 6);
    EXPECT_EQ(keyUps[0].above, "kept");
}

// Escape must drop the editor's x and leave the stored entry, the modified flag and the active row
// as they were; its release is still reported, as 27.
TEST_F(TF2BookTest, EscapeCancelsTheCellEdit) {
    grid->set_TextRC(2, 2, "before");
    grid->SetActiveCell(2, 2);
    grid->setModified(false);
    QApplication::processEvents();

    QTest::keyClicks(view(), "x");
    QLineEdit* editor = cellEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(grid->get_TextRC(2, 2), "before");
    EXPECT_FALSE(grid->Modified());
    EXPECT_EQ(grid->Row(), 2);
    ASSERT_FALSE(keyUps.empty());
    EXPECT_EQ(keyUps.back().key, 27);
}

TEST_F(TF2BookTest, DataArrivingElsewhereLeavesTheOperatorsTypingAlone) {
    grid->SetActiveCell(5, 1);
    QApplication::processEvents();
    QTest::keyClicks(view(), "a");
    QLineEdit* editor = cellEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "b");

    // Records above and below the edited cell: one changed range spans it.
    grid->book().setTextAt(1, 1, 1, "record 1");
    grid->book().setTextAt(1, 9, 1, "record 9");
    QApplication::processEvents();
    // Comparing the pointer, not only the text, shows that the editor stayed open through the
    // refresh of rows 1 to 9, rather than being closed and opened again.
    ASSERT_EQ(cellEditor(), editor);
    EXPECT_EQ(editor->text(), "ab");

    QTest::keyClick(editor, Qt::Key_Return);
    // The commit after the refresh keeps the typed ab, and row 9, written meanwhile, is displayed
    // as well.
    EXPECT_EQ(grid->get_TextRC(5, 1), "ab");
    EXPECT_EQ(shown(9, 1), "record 9");
}

TEST_F(TF2BookTest, EditBarShowsTheActiveCellAndEnterThereCommits) {
    grid->set_TextRC(2, 1, "old");
    grid->set_TextRC(3, 1, "next");
    grid->SetActiveCell(2, 1);
    grid->setModified(false);
    QApplication::processEvents();
    // The label names the active cell by column letter and row number: A2 for row 2, column 1.
    EXPECT_EQ(grid->cellLabel()->text(), "A2");
    EXPECT_EQ(grid->editLine()->text(), "old");

    grid->editLine()->setFocus();
    // selectAll makes the typed time replace old instead of being inserted into it.
    grid->editLine()->selectAll();
    QTest::keyClicks(grid->editLine(), "12:00:00.5");
    QTest::keyClick(grid->editLine(), Qt::Key_Return);

    EXPECT_EQ(grid->get_TextRC(2, 1), "12:00:00.5");
    EXPECT_TRUE(grid->Modified());
    // Enter in the edit bar moves down like Enter in the cell editor, and the bar then loads row
    // 3's entry.
    EXPECT_EQ(grid->Row(), 3);
    EXPECT_EQ(grid->cellLabel()->text(), "A3");
    EXPECT_EQ(grid->editLine()->text(), "next");
    EXPECT_EQ(shown(2, 1), "12:00:00.5");
    ASSERT_FALSE(keyUps.empty());
    EXPECT_EQ(keyUps.back().key, 13);
    EXPECT_EQ(keyUps.back().above, "12:00:00.5");
    EXPECT_EQ(
        std::count_if(keyUps.begin(), keyUps.end(), [](const KeyUp& up) { return up.key == 13; }),
        1)
        << "Enter is reported once";

    // Escape in the edit bar gives the cell's entry back.
    QTest::keyClicks(grid->editLine(), "typed");
    QTest::keyClick(grid->editLine(), Qt::Key_Escape);
    EXPECT_EQ(grid->editLine()->text(), "next");
    EXPECT_EQ(grid->get_TextRC(3, 1), "next");

    EXPECT_TRUE(grid->ShowEditBar());
    EXPECT_TRUE(grid->editLine()->isVisible());
    grid->setShowEditBar(false);
    EXPECT_FALSE(grid->ShowEditBar());
    EXPECT_FALSE(grid->editLine()->isVisible());
    // Setting it by name through QObject::setProperty must reach the same setter, so ShowEditBar
    // is exposed as a Qt property.
    grid->setProperty("ShowEditBar", true);
    EXPECT_TRUE(grid->editLine()->isVisible());
}

// Each key is sent as a raw press and a raw release to each of four parts. The report must carry
// the code from the table and a shift mask in which, going by the cases, Shift counts 1, Alt 2 and
// Control 4.
TEST_F(TF2BookTest, KeyUpReportsVirtualKeysAndShiftStateFromEveryPart) {
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int vk;
        int shift;
    } cases[] = {
        {Qt::Key_F5, Qt::NoModifier, 116, 0},
        {Qt::Key_A, Qt::ControlModifier, 65, 4},
        {Qt::Key_Delete, Qt::NoModifier, 46, 0},
        {Qt::Key_Insert, Qt::ShiftModifier, 45, 1},
        {Qt::Key_Down, Qt::NoModifier, 40, 0},
        {Qt::Key_5, Qt::AltModifier, 53, 2},
        {Qt::Key_Escape, Qt::NoModifier, 27, 0},
        {Qt::Key_Tab, Qt::NoModifier, 9, 0},
        {Qt::Key_PageDown, Qt::NoModifier, 34, 0},
        {Qt::Key_Shift, Qt::ShiftModifier, 16, 0}, // Shift is up once released
    };
    // Each part gets the press and the release. A press may close the cell
    // editor (Escape, Tab) or move on: the part is looked up again each time.
    const std::function<QWidget*()> parts[] = {
        [this]() -> QWidget* { return view(); },
        [this]() -> QWidget* {
            // With no editor open, typing x on the focused view opens one, so every case for this
            // part starts inside a cell editor.
            if (cellEditor() == nullptr) {
                view()->setFocus();
                QTest::keyClicks(view(), "x");
            }
            return cellEditor();
        },
        [this]() -> QWidget* { return grid->editLine(); },
        [this]() -> QWidget* { return grid->sheetTabs(); },
    };
    for (const auto& part : parts) {
        for (const auto& c : cases) {
            // A QPointer becomes null if the press deletes the widget, as Escape or Tab may do to
            // the cell editor; the release then goes to the view instead.
            QPointer<QWidget> target = part();
            ASSERT_NE(target, nullptr);
            const std::string name = target->metaObject()->className();
            keyUps.clear();
            QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
            QApplication::sendEvent(target, &press);
            EXPECT_TRUE(keyUps.empty()) << "nothing on the press";
            QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers);
            QApplication::sendEvent(target != nullptr ? target.data() : view(), &release);
            ASSERT_EQ(keyUps.size(), 1u) << name << " key " << c.vk;
            EXPECT_EQ(keyUps[0].key, c.vk);
            EXPECT_EQ(keyUps[0].shift, c.shift);
        }
    }

    // Releases of an auto-repeating key are not reported; the last release is.
    view()->setFocus();
    keyUps.clear();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(view(), &press);
    // The final true marks this release as an auto-repeat.
    QKeyEvent repeated(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(view(), &repeated);
    EXPECT_TRUE(keyUps.empty());
    QKeyEvent last(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(view(), &last);
    ASSERT_EQ(keyUps.size(), 1u);
    EXPECT_EQ(keyUps[0].key, 40);
    keyUps.clear();

    // Without a handler nothing is raised (and nothing breaks).
    grid->OnKeyUp = nullptr;
    QTest::keyClick(view(), Qt::Key_Return);
    EXPECT_TRUE(keyUps.empty());
}

// The cells hold a tab, a line break, quotes, an empty string, UTF-8 and a four-digit fraction, so
// copy must quote them and paste must read them back.
TEST_F(TF2BookTest, CopyThenPasteRoundTripsABlock) {
    const std::vector<std::vector<std::string>> cells = {
        {"a\tb", "line1\nline2", "say \"hi\""},
        {"", "12:00:01.2345", "Zürich"},
    };
    for (std::size_t r = 0; r < cells.size(); ++r)
        for (std::size_t c = 0; c < cells[r].size(); ++c)
            grid->set_TextRC(2 + static_cast<int>(r), 2 + static_cast<int>(c), cells[r][c]);
    // The block pasted at (19,5) puts its empty second-row first cell onto (20,5), so this entry
    // shows that an empty pasted cell overwrites rather than skips.
    grid->set_TextRC(20, 5, "cleared by the empty cell pasted over it");

    selectBlock(2, 2, 3, 4);
    grid->EditCopy();
    // Copy writes the selected 2 by 3 block (rows 2 to 3, columns 2 to 4) in the same text form
    // that CellBlockToText gives.
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), CellBlockToText(cells));

    grid->setModified(false);
    selectBlock(19, 5, 19, 5);
    grid->EditPaste();
    EXPECT_TRUE(grid->Modified());
    for (std::size_t r = 0; r < cells.size(); ++r)
        for (std::size_t c = 0; c < cells[r].size(); ++c)
            EXPECT_EQ(grid->get_TextRC(19 + static_cast<int>(r), 5 + static_cast<int>(c)),
                      cells[r][c])
                << "row " << r << " col " << c;
    // The block is three columns wide, 5 to 7, so column 8 stays empty; model index (19,6), grid
    // row 20 column 7, is the block's last cell and must be selected.
    EXPECT_EQ(grid->get_TextRC(19, 8), "") << "nothing beyond the block";
    // The pasted block is selected and shown.
    EXPECT_TRUE(view()->selectionModel()->isSelected(model()->index(19, 6)));
    EXPECT_EQ(shown(20, 6), "12:00:01.2345");

    grid->ClearClipboard();
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
}

TEST_F(TF2BookTest, PastesTextFromAnotherSpreadsheetAndStopsAtTheLastColumn) {
    // Rows end in CR LF, one cell is quoted, another holds doubled quotes, and the third row ends
    // in a tab, which gives an empty second cell.
    QApplication::clipboard()->setText("Bib\tTime\r\n12\t\"12:00:01.5\"\r\n\"a \"\"q\"\"\"\t\r\n");
    grid->SetActiveCell(1, 1);
    QApplication::processEvents();
    grid->EditPaste();
    const struct {
        int row, col;
        const char* text;
    } expected[] = {
        {1, 1, "Bib"},     {1, 2, "Time"}, {2, 1, "12"}, {2, 2, "12:00:01.5"},
        {3, 1, "a \"q\""}, {3, 2, ""},     {4, 1, ""},
    };
    // Row 4, column 1 checks that the paste stops after the three rows the text holds.
    for (const auto& e : expected)
        EXPECT_EQ(grid->get_TextRC(e.row, e.col), e.text) << e.row << "," << e.col;

    QApplication::clipboard()->setText("x\ty\tz\n");
    // Pasting three cells at the second-to-last column leaves room for only two of them.
    selectBlock(7, grid->MaxCol() - 1, 7, grid->MaxCol() - 1);
    grid->EditPaste();
    EXPECT_EQ(grid->get_TextRC(7, grid->MaxCol() - 1), "x");
    EXPECT_EQ(grid->get_TextRC(7, grid->MaxCol()), "y");
    EXPECT_EQ(grid->get_TextRC(8, 1), "")
        << "cells beyond the last column are dropped, not wrapped";
}

// Cut must put the block on the clipboard as x, tab, y and a line end, empty only the two selected
// cells, and mark the grid modified.
TEST_F(TF2BookTest, CutEmptiesTheSourceAndPastesElsewhere) {
    grid->set_TextRC(1, 1, "x");
    grid->set_TextRC(1, 2, "y");
    grid->set_TextRC(2, 2, "stays");
    selectBlock(1, 1, 1, 2);
    grid->setModified(false);
    grid->EditCut();
    EXPECT_EQ(QApplication::clipboard()->text(), "x\ty\n");
    EXPECT_EQ(grid->get_TextRC(1, 1), "");
    EXPECT_EQ(grid->get_TextRC(1, 2), "");
    EXPECT_EQ(grid->get_TextRC(2, 2), "stays");
    EXPECT_TRUE(grid->Modified());
    QApplication::processEvents();
    // The view shows the emptied cell once events are processed.
    EXPECT_EQ(shown(1, 1), "");

    selectBlock(4, 3, 4, 3);
    grid->EditPaste();
    EXPECT_EQ(grid->get_TextRC(4, 3), "x");
    EXPECT_EQ(grid->get_TextRC(4, 4), "y");
}

TEST_F(TF2BookTest, ColumnWidth3450ShowsATimeInFull) {
    // 3450 is in the grid's own width unit and reads back unchanged below; the view turns it into
    // pixels.
    grid->set_ColWidth(2, 3450);
    QApplication::processEvents();
    // The delegate draws the text inside a margin on both sides; the grid line
    // takes one pixel of the column.
    const int margin =
        view()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view()) + 1;
    const auto room = [&](int col) { return view()->columnWidth(col - 1) - 2 * margin - 1; };
    const int textWidth = view()->fontMetrics().horizontalAdvance("23:59:59.9999");
    EXPECT_LE(textWidth, room(2));
    EXPECT_GT(textWidth, room(1))
        << "the default width is too narrow, or this test measures nothing";
    EXPECT_EQ(grid->get_ColWidth(2), 3450);

    // A column the operator drags to the same pixels keeps that width in the workbook.
    view()->horizontalHeader()->resizeSection(2, view()->columnWidth(1));
    // Header section 2 is grid column 3, so the resize goes from the view to the workbook. The
    // tolerance, 256 over the pixel width of the digit 0 plus one, allows for a width made of
    // whole pixels.
    EXPECT_NEAR(grid->get_ColWidth(3), 3450,
                256.0 / view()->fontMetrics().horizontalAdvance('0') + 1);
    QApplication::processEvents();
    EXPECT_EQ(view()->columnWidth(2), view()->columnWidth(1));
}

TEST_F(TF2BookTest, ColumnHeadingsAreTitlesOrLetters) {
    // The second sheet gets its own title for column 3, which must not show while sheet 1 is
    // current.
    grid->InsertSheets(2, 1);
    grid->set_ColText(2, "Zeit");
    grid->book().setColumnTitleAt(2, 3, "other sheet");
    QApplication::processEvents();
    const struct {
        int col;
        const char* heading;
    } cases[] = {{1, "A"},   {2, "Zeit"}, {3, "C"},   {26, "Z"},
                 {27, "AA"}, {52, "AZ"},  {53, "BA"}, {256, "IV"}};
    // Past Z the letters run on like a two-digit count: 27 is AA, 52 AZ, 53 BA and 256 IV.
    for (const auto& c : cases)
        EXPECT_EQ(model()->headerData(c.col - 1, Qt::Horizontal).toString(), c.heading);
    // Row headings count from 1, so view row 41 is headed 42.
    EXPECT_EQ(model()->headerData(41, Qt::Vertical).toString(), "42");

    QSignalSpy headings(model(), &QAbstractItemModel::headerDataChanged);
    grid->set_ColText(2, "");
    QApplication::processEvents();
    EXPECT_EQ(model()->headerData(1, Qt::Horizontal).toString(), "B");
    // Clearing the title falls back to the letter B, with exactly one headerDataChanged signal.
    EXPECT_EQ(headings.count(), 1);
}

TEST_F(TF2BookTest, ClickingATabSwitchesTheSheet) {
    grid->InsertSheets(2, 1);
    grid->set_SheetName(1, "Records");
    grid->set_SheetName(2, "Channels");
    grid->book().setTextAt(1, 1, 1, "on one");
    grid->book().setTextAt(2, 1, 1, "on two");
    QApplication::processEvents();
    QTabBar* tabs = grid->sheetTabs();
    // Tab index i shows sheet i+1.
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "Records");
    EXPECT_EQ(tabs->tabText(1), "Channels");
    EXPECT_EQ(shown(1, 1), "on one");

    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(1).center());
    // Clicking tab 1 selects sheet 2, and the view then shows that sheet's cell (1,1).
    EXPECT_EQ(grid->Sheet(), 2);
    EXPECT_EQ(shown(1, 1), "on two");

    grid->setSheet(1);
    QApplication::processEvents();
    // Switching the sheet from the program moves the tab bar too.
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(shown(1, 1), "on one");

    // Deleting sheet 1 leaves Channels as the only tab, with the view on its data.
    grid->DeleteSheets(1, 1);
    QApplication::processEvents();
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), "Channels");
    EXPECT_EQ(shown(1, 1), "on two");

    // Reading a workbook file replaces the sheets under the same sheet number.
    std::vector<Worksheet> loaded;
    loaded.emplace_back("Loaded");
    loaded.back().setText(1, 1, "from the file");
    loaded.emplace_back("Second");
    grid->book().replaceSheets(std::move(loaded));
    QApplication::processEvents();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "Loaded");
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(shown(1, 1), "from the file");
}

TEST_F(TF2BookTest, ActiveCellFollowsBothWays) {
    grid->SetActiveCell(7, 3);
    QApplication::processEvents();
    EXPECT_EQ(view()->currentIndex(), model()->index(6, 2));
    EXPECT_EQ(grid->cellLabel()->text(), "C7");

    // Model index (2,1) is grid row 3, column 2; clicking its centre must make that cell the
    // grid's active cell.
    const QRect cell = view()->visualRect(model()->index(2, 1));
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    int row = 0;
    int col = 0;
    grid->GetActiveCell(row, col);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(col, 2);

    // Setting the active cell does not scroll; ShowActiveCell does.
    grid->SetActiveCell(3000, 1);
    QApplication::processEvents();
    EXPECT_EQ(view()->currentIndex(), model()->index(2999, 0));
    // rowAt(0) still being 0 means the top of the view did not move toward row 3000.
    EXPECT_EQ(view()->rowAt(0), 0);
    grid->ShowActiveCell();
    QApplication::processEvents();
    EXPECT_TRUE(view()->viewport()->rect().contains(view()->visualRect(view()->currentIndex())));

    // An active cell far beyond the data still exists in the view.
    grid->SetActiveCell(250000, 4);
    QApplication::processEvents();
    // The model reaches row 250000 once that is the active cell, even though nothing is stored
    // there.
    EXPECT_EQ(view()->currentIndex(), model()->index(249999, 3));
}

TEST_F(TF2BookTest, ManyWritesWithSheetSwitchesLeaveTheViewConsistent) {
    Workbook& book = grid->book();
    book.insertSheets(2, 1);
    QApplication::processEvents();
    // The spies start after the sheet insert, so they count only what the loop causes.
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(model(), &QAbstractItemModel::dataChanged);

    // 20,000 records of five cells across both sheets, switching the current
    // sheet inside the loop the way record handlers do.
    constexpr int kRecords = 20000;
    for (int i = 1; i <= kRecords; ++i) {
        const std::string n = std::to_string(i);
        book.setTextAt(1, i, 1, n);
        book.setTextAt(1, i, 2, "t" + n);
        book.setTextAt(1, i, 3, "c" + n);
        // setText after setSheet(2) writes to sheet 2 while the view shows sheet 1; setTextAt
        // names its sheet in its first argument.
        book.setSheet(2);
        book.setText(i, 1, "channel " + n);
        book.setText(i, 2, "time " + n);
        book.setSheet(1);
    }
    QApplication::processEvents();

    EXPECT_EQ(resets.count(), 0) << "switching back and forth must not reset the view";
    EXPECT_EQ(changes.count(), 1) << "the writes are shown in one go";
    // The view's row count grew past the 20,000 written rows, and the vertical header agrees with
    // it.
    EXPECT_GT(model()->rowCount(), kRecords);
    EXPECT_EQ(view()->verticalHeader()->count(), model()->rowCount());
    // The first and last written rows are sampled, along with the rows on both sides of 4096.
    for (const int i : {1, 4096, 4097, kRecords})
        EXPECT_EQ(shown(i, 2), QString("t%1").arg(i)) << i;

    grid->setSheet(2);
    QApplication::processEvents();
    // A real switch of the shown sheet resets the model, once.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_GT(model()->rowCount(), kRecords);
    EXPECT_EQ(shown(kRecords, 1), QString("channel %1").arg(kRecords));

    // A day's detection list passes a million rows.
    book.setTextAt(2, 1000000, 1, "last");
    QApplication::processEvents();
    EXPECT_GT(model()->rowCount(), 1000000);
    // The model grows to cover row 1,000,000 but stays below the grid's MaxRow.
    EXPECT_LT(model()->rowCount(), grid->MaxRow());
    EXPECT_EQ(shown(1000000, 1), "last");
}

} // namespace
} // namespace tessaly
