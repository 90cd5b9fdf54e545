// What the control tells its owner of the operator's changes to cells (for
// undo), and how its view follows the newest record.
#include "tests/grid/tf2book_fixture.h"
#include "tests/support/qt_wait.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>

#include <functional>
#include <tuple>

namespace tessaly {
namespace {

using test::TF2BookFixture;

// (sheet, row, col, before, after) of every cell an edit lists.
using Listed = std::vector<std::tuple<int, int, int, std::string, std::string>>;

Listed ListOf(const TableEdit& edit) {
    Listed listed;
    std::vector<CellChanges::Cell> cells;
    for (std::size_t p = 0; p < edit.cells.parts(); ++p)
        for (std::size_t r = 0; r < edit.cells.rowsOf(p); ++r) {
            edit.cells.cellsAt(p, r, cells);
            for (const auto& c : cells)
                listed.emplace_back(edit.cells.sheetOf(p), edit.cells.rowAt(p, r), c.col,
                                    std::string(c.before), std::string(c.after));
        }
    return listed;
}

class GridEdits : public TF2BookFixture {
protected:
    void SetUp() override {
        TF2BookFixture::SetUp();
        grid->InsertSheets(2, 1);
        grid->OnEdit = [this](TableEdit&& edit) { edits.push_back(std::move(edit)); };
        for (int row = 1; row <= 3; ++row)
            for (int col = 1; col <= 3; ++col)
                grid->set_TextRC(row, col, std::to_string(row) + std::to_string(col));
        grid->syncView();
    }
    void goTo(int row, int col) {
        grid->SetActiveCell(row, col);
        grid->syncView();
        view()->setFocus();
    }
    std::vector<TableEdit> edits;
};

class EachEdit;

struct EditCase {
    const char* name;
    std::function<void(EachEdit&)> act;
    EditKind kind;
    Listed listed;
};

class EachEdit : public GridEdits, public ::testing::WithParamInterface<EditCase> {
public:
    void act() { GetParam().act(*this); }
    using GridEdits::goTo;
    using TF2BookFixture::cellEditor;
    using TF2BookFixture::selectBlock;
    using TF2BookFixture::view;
    std::unique_ptr<TF2Book>& control() { return grid; }
};

TEST_P(EachEdit, IsToldOnceWithTheCellsBeforeAndAfter) {
    QApplication::clipboard()->setText("before");
    act();
    grid->syncView();
    ASSERT_EQ(edits.size(), 1U);
    EXPECT_EQ(edits[0].kind, GetParam().kind);
    EXPECT_EQ(ListOf(edits[0]), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EachEdit,
    ::testing::Values(
        EditCase{"CellEditor",
                 [](EachEdit& t) {
                     t.goTo(2, 2);
                     QTest::keyClicks(t.view(), "x");
                     QTest::keyClicks(t.cellEditor(), "yz");
                     QTest::keyClick(t.cellEditor(), Qt::Key_Return);
                 },
                 EditKind::Typing,
                 {{1, 2, 2, "22", "xyz"}}},
        EditCase{"EditBar",
                 [](EachEdit& t) {
                     t.goTo(5, 1);
                     t.control()->editLine()->setFocus();
                     QTest::keyClicks(t.control()->editLine(), "new");
                     QTest::keyClick(t.control()->editLine(), Qt::Key_Return);
                 },
                 EditKind::Typing,
                 {{1, 5, 1, "", "new"}}},
        EditCase{
            "Paste",
            [](EachEdit& t) {
                QApplication::clipboard()->setText("a\t\nb\tc\n");
                t.selectBlock(3, 2, 3, 2);
                t.control()->EditPaste();
            },
            EditKind::Paste,
            {{1, 3, 2, "32", "a"}, {1, 3, 3, "33", ""}, {1, 4, 2, "", "b"}, {1, 4, 3, "", "c"}}},
        EditCase{
            "Cut",
            [](EachEdit& t) {
                t.selectBlock(1, 2, 2, 3);
                t.control()->EditCut();
            },
            EditKind::Cut,
            {{1, 1, 2, "12", ""}, {1, 1, 3, "13", ""}, {1, 2, 2, "22", ""}, {1, 2, 3, "23", ""}}},
        EditCase{"DeleteKey",
                 [](EachEdit& t) {
                     t.selectBlock(2, 1, 3, 1);
                     QTest::keyClick(t.view(), Qt::Key_Delete);
                     EXPECT_EQ(QApplication::clipboard()->text(), "before");
                 },
                 EditKind::Delete,
                 {{1, 2, 1, "21", ""}, {1, 3, 1, "31", ""}}},
        EditCase{"OnTheSecondSheet",
                 [](EachEdit& t) {
                     t.control()->setSheet(2);
                     t.goTo(1, 4);
                     QTest::keyClicks(t.view(), "7");
                     QTest::keyClick(t.cellEditor(), Qt::Key_Return);
                 },
                 EditKind::Typing,
                 {{2, 1, 4, "", "7"}}}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST_F(GridEdits, NothingIsToldForWhatChangesNothing) {
    // An editor opened and closed with Enter or Escape, Delete on empty
    // cells, a paste of what is there already, the program's own writes.
    goTo(2, 2);
    QTest::keyClick(view(), Qt::Key_F2);
    ASSERT_NE(cellEditor(), nullptr);
    QTest::keyClick(cellEditor(), Qt::Key_Return);
    goTo(2, 2);
    QTest::keyClicks(view(), "9");
    QTest::keyClick(cellEditor(), Qt::Key_Escape);
    selectBlock(8, 8, 9, 9);
    QTest::keyClick(view(), Qt::Key_Delete);
    QApplication::clipboard()->setText("11");
    selectBlock(1, 1, 1, 1);
    grid->EditPaste();
    grid->set_TextRC(7, 7, "program");
    grid->syncView();
    EXPECT_TRUE(edits.empty());
    EXPECT_EQ(grid->get_TextRC(2, 2), "22");
}

// ---------------------------------------------------------------- following

class GridFollows : public TF2BookFixture {
protected:
    // Rows appended below the last one, each followed as the window does.
    void append(int rows) {
        for (int i = 0; i < rows; ++i) {
            ++last;
            grid->set_TextRC(last, 1, std::to_string(last));
            grid->FollowRow(1, last);
        }
    }
    bool inSight(int row) const {
        const int first = view()->rowAt(0) + 1;
        const int lastShown = view()->rowAt(view()->viewport()->height() - 1) + 1;
        return row >= first && row <= lastShown;
    }
    bool follows() {
        return test::WaitFor([&] { return inSight(last); }, 2000);
    }
    int last = 0;
};

// Cleared and filled again within one turn, before the view caught up: the
// view goes to the top as the clear asks and follows the new rows from there,
// however many came.
TEST_F(GridFollows, AClearAndNewRowsInOneTurnAreFollowedFromTheTop) {
    for (const int again : {40, 300}) {
        append(200);
        ASSERT_TRUE(follows());
        test::Pump(150); // the view is free to scroll at once again
        grid->ClearRange(1, 1, grid->MaxRow(), grid->MaxCol(), 1);
        grid->SetActiveCell(1, 1);
        grid->ShowActiveCell();
        last = 0;
        append(again);
        EXPECT_TRUE(follows()) << again << " rows after the clear; rows " << view()->rowAt(0) + 1
                               << " on in sight";
        grid->ClearRange(1, 1, grid->MaxRow(), grid->MaxCol(), 1);
        last = 0;
    }
}

// A row far below is followed only ten times a second: a burst of rows does
// not scroll the view for each turn of the loop.
TEST_F(GridFollows, ABurstScrollsTheViewAFewTimesOnly) {
    int scrolls = 0;
    QObject::connect(view()->verticalScrollBar(), &QScrollBar::valueChanged,
                     [&scrolls] { ++scrolls; });
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) {
        append(5);
        QApplication::processEvents();
    }
    ASSERT_TRUE(follows());
    EXPECT_LE(scrolls, 6) << last << " rows";
    EXPECT_GE(scrolls, 2);
}

} // namespace
} // namespace tessaly
