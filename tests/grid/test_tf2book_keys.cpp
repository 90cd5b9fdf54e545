// The keyboard in the grid: moves take the selection along, so the clipboard
// keys act on the cell the operator went to; key releases count only for keys
// pressed inside the control; and what the program may ask about the operator.
#include "grid/cell_block_text.h"
#include "grid/sheet_model.h"
#include "grid/tf2book.h"
#include "tests/grid/tf2book_fixture.h"
#include "tests/support/qt_wait.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {
namespace {

using test::KeyUp;

class TF2BookKeysTest : public test::TF2BookFixture {};

// One key for QTest::keyClick, pressed with no modifier unless one is given.
struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

constexpr int kLast = -1;   // the last row or column of the grid
constexpr int kPageOn = -2; // a row below the rows shown before the move

// The clipboard key pressed after the move: Ctrl+C, Ctrl+X or Ctrl+V.
enum class Action { Copy, Cut, Paste };

struct Move {
    const char* name;
    int startRow, startCol;
    std::vector<Key> keys;
    int row, col;  // the current cell after the keys
    bool extends;  // the selection reaches from the start to it, else only it
    Action action; // then Ctrl+C, Ctrl+X or Ctrl+V
};

// Gives each data cell its own text, such as r3c2 for row 3, column 2, so a copied, cut or
// overwritten cell can be told apart.
std::string Text(int row, int col) {
    return "r" + std::to_string(row) + "c" + std::to_string(col);
}

// Each move starts from a 6 by 3 block of data plus one entry at the end of row 3 and presses its
// keys on whatever has focus. It then checks the current cell, the selection and the cell label,
// and finally presses a clipboard key and compares every cell that key could touch.
TEST_F(TF2BookKeysTest, KeyboardMovesTakeTheSelectionAndTheClipboardKeysFollow) {
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // Ctrl with an arrow moves one cell, as the arrow alone does: from (3,2), Ctrl+Down lands on
    // (4,2), and Shift+Right then Ctrl+Left ends at (3,2) with only that cell selected.
    const Move moves[] = {
        {"Ctrl+Home", 3, 2, {{Qt::Key_Home, ctrl}}, 1, 1, false, Action::Copy},
        {"Ctrl+Home after typing",
         5,
         1,
         {{Qt::Key_7}, {Qt::Key_Return}, {Qt::Key_Home, ctrl}},
         1,
         1,
         false,
         Action::Paste},
        {"Ctrl+End", 3, 2, {{Qt::Key_End, ctrl}}, kLast, kLast, false, Action::Paste},
        {"Ctrl+Up", 3, 2, {{Qt::Key_Up, ctrl}}, 2, 2, false, Action::Cut},
        {"Ctrl+Down", 3, 2, {{Qt::Key_Down, ctrl}}, 4, 2, false, Action::Cut},
        {"Ctrl+Left", 3, 2, {{Qt::Key_Left, ctrl}}, 3, 1, false, Action::Copy},
        {"Ctrl+Right", 3, 2, {{Qt::Key_Right, ctrl}}, 3, 3, false, Action::Paste},
        {"Ctrl+PageDown", 3, 2, {{Qt::Key_PageDown, ctrl}}, kPageOn, 2, false, Action::Paste},
        {"Home", 3, 2, {{Qt::Key_Home}}, 3, 1, false, Action::Cut},
        {"End", 3, 2, {{Qt::Key_End}}, 3, kLast, false, Action::Cut},
        {"PageDown", 3, 2, {{Qt::Key_PageDown}}, kPageOn, 2, false, Action::Paste},
        {"Ctrl+Shift+Down twice",
         3,
         2,
         {{Qt::Key_Down, ctrlShift}, {Qt::Key_Down, ctrlShift}},
         5,
         2,
         true,
         Action::Copy},
        {"Ctrl+Shift+Home", 3, 2, {{Qt::Key_Home, ctrlShift}}, 1, 1, true, Action::Cut},
        {"Shift+Right then Ctrl+Left",
         3,
         2,
         {{Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Left, ctrl}},
         3,
         2,
         false,
         Action::Cut},
    };
    constexpr int kRows = 6;
    constexpr int kCols = 3;
    for (const Move& m : moves) {
        SCOPED_TRACE(m.name);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                grid->set_TextRC(r, c, Text(r, c));
        // Row 3 also gets text in the last column, where End from (3,2) lands, so the cut in that
        // case has something to clear.
        grid->set_TextRC(3, grid->MaxCol(), "end of row 3");
        grid->SetActiveCell(m.startRow, m.startCol);
        QApplication::processEvents();
        view()->scrollToTop();
        view()->setFocus();
        // The last row in sight before the keys, counted from 1; PageDown moves must end below it.
        const int lastShown = view()->rowAt(view()->viewport()->height() - 1) + 1;
        ASSERT_GT(lastShown, kRows) << "the page must show the data";

        // Keys go to whatever widget has focus at that moment, so after Return commits the typed 7
        // the Ctrl+Home reaches wherever focus went; the check after the loop requires that to be
        // the view.
        for (const Key& k : m.keys)
            QTest::keyClick(QApplication::focusWidget(), k.key, k.modifiers);
        ASSERT_EQ(QApplication::focusWidget(), view());

        // kLast resolves to the model's row or column count, which is the one-based number of the
        // view's last row or column.
        int row = m.row == kLast ? model()->rowCount() : m.row;
        const int col = m.col == kLast ? model()->columnCount() : m.col;
        if (m.row == kPageOn) {
            row = grid->Row();
            EXPECT_GT(row, lastShown) << "a page further down";
        }
        EXPECT_EQ(grid->Row(), row);
        EXPECT_EQ(grid->Col(), col);
        EXPECT_EQ(view()->currentIndex(), model()->index(row - 1, col - 1));
        // The expected selection is the rectangle between start and current cell when extends is
        // set, else the current cell alone: Ctrl+Shift+Home from (3,2) gives rows 1 to 3 and
        // columns 1 to 2, six cells.
        const int row1 = m.extends ? std::min(row, m.startRow) : row;
        const int col1 = m.extends ? std::min(col, m.startCol) : col;
        const int row2 = m.extends ? std::max(row, m.startRow) : row;
        const int col2 = m.extends ? std::max(col, m.startCol) : col;
        const QModelIndexList selected = view()->selectionModel()->selectedIndexes();
        // Counting the selected indexes as well as bounding them rules out stray cells outside the
        // rectangle.
        EXPECT_EQ(selected.size(), (row2 - row1 + 1) * (col2 - col1 + 1));
        for (const QModelIndex& index : selected) {
            EXPECT_GE(index.row() + 1, row1);
            EXPECT_LE(index.row() + 1, row2);
            EXPECT_GE(index.column() + 1, col1);
            EXPECT_LE(index.column() + 1, col2);
        }
        // The label updates through events, so they are processed before it is read.
        QApplication::processEvents();
        EXPECT_EQ(grid->cellLabel()->text(), CellReference(row, col));

        // The cells that could change: the data, the start, and the block.
        std::map<std::pair<int, int>, std::string> before;
        // Every cell the action could touch is recorded: the data, the row 3 end entry, and the
        // selected block, which may lie outside the data, as after Ctrl+End.
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                before[{r, c}] = grid->get_TextRC(r, c);
        before[{3, grid->MaxCol()}] = grid->get_TextRC(3, grid->MaxCol());
        CellBlock block;
        for (int r = row1; r <= row2; ++r) {
            auto& line = block.emplace_back();
            for (int c = col1; c <= col2; ++c) {
                before[{r, c}] = grid->get_TextRC(r, c);
                line.push_back(before[{r, c}]);
            }
        }
        std::map<std::pair<int, int>, std::string> after = before;
        // A known clipboard text shows that copy and cut replace it, and gives paste something to
        // write.
        QApplication::clipboard()->setText("from elsewhere");
        std::string clipboard;
        switch (m.action) {
        case Action::Copy:
            QTest::keyClick(view(), Qt::Key_C, ctrl);
            clipboard = CellBlockToText(block);
            break;
        case Action::Cut:
            QTest::keyClick(view(), Qt::Key_X, ctrl);
            clipboard = CellBlockToText(block);
            for (int r = row1; r <= row2; ++r)
                for (int c = col1; c <= col2; ++c)
                    after[{r, c}].clear();
            break;
        case Action::Paste:
            QTest::keyClick(view(), Qt::Key_V, ctrl);
            clipboard = "from elsewhere";
            // One cell of text lands on the top-left cell of the selection only; every other
            // tracked cell keeps its text.
            after[{row1, col1}] = "from elsewhere";
            break;
        }
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), clipboard);
        for (const auto& [cell, text] : after)
            EXPECT_EQ(grid->get_TextRC(cell.first, cell.second), text)
                << "cell " << cell.first << "," << cell.second;

        // Clearing everything lets the next move refill the same data, undoing any cut or paste.
        grid->ClearRange(1, 1, grid->MaxRow(), grid->MaxCol());
    }
}

// Shows `dialog` modally, as a handler of the program does, and has the
// operator close it with Enter pressed on the widget focused in it. `first`
// runs while it is open, before that.
void ExecClosedWithEnter(QDialog& dialog, const std::function<void(QWidget*)>& first = {}) {
    // A zero-delay timer owned by the dialog fires inside the event loop that exec starts, so the
    // key is pressed while the dialog is modal.
    QTimer::singleShot(0, &dialog, [&dialog, first] {
        QWidget* focused = QApplication::focusWidget();
        // With no focus inside the dialog, the dialog itself takes the key.
        if (focused == nullptr || focused->window() != &dialog)
            focused = &dialog;
        if (first)
            first(focused);
        // Only the press is sent; the caller sends the release wherever the window system would.
        QTest::keyPress(focused, Qt::Key_Return);
    });
    dialog.exec();
}

enum class Box { Message, Form };

// Returns either a warning message box with an Ok button, or a plain dialog with a line edit and
// an Ok button box; its child widgets are parented to the dialog, which the caller owns through
// the returned pointer.
std::unique_ptr<QDialog> MakeBox(Box kind, QWidget* parent) {
    if (kind == Box::Message)
        return std::make_unique<QMessageBox>(QMessageBox::Warning, "Tessaly", "Row 3: no time",
                                             QMessageBox::Ok, parent);
    // A form: Enter in its line edit goes up to the dialog's default button.
    auto dialog = std::make_unique<QDialog>(parent);
    auto* layout = new QVBoxLayout(dialog.get());
    layout->addWidget(new QLineEdit(dialog.get()));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog.get());
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    layout->addWidget(buttons);
    return dialog;
}

// Runs for a message box and for a form whose Enter starts in a line edit; in both, the Enter
// press belongs to the box.
TEST_F(TF2BookKeysTest, EnterThatClosesABoxIsNotAKeyUpOfTheGrid) {
    for (const Box kind : {Box::Message, Box::Form}) {
        SCOPED_TRACE(kind == Box::Message ? "message box" : "dialog");
        grid->SetActiveCell(2, 1);
        QApplication::processEvents();
        view()->setFocus();
        keyUps.clear();

        const std::unique_ptr<QDialog> box = MakeBox(kind, grid.get());
        QPointer<QWidget> pressed;
        ExecClosedWithEnter(*box, [&pressed](QWidget* focused) { pressed = focused; });
        ASSERT_FALSE(pressed.isNull());
        EXPECT_EQ(pressed->window(), box.get()) << "Enter went to the box";
        EXPECT_FALSE(box->isVisible());

        // The window system gives the release to the focus, the grid again.
        QTest::keyRelease(view(), Qt::Key_Return);
        EXPECT_TRUE(keyUps.empty());
        EXPECT_EQ(grid->Row(), 2) << "nor did the grid see the press";

        // Enter pressed and released in the grid still counts, once.
        QTest::keyClick(view(), Qt::Key_Return);
        ASSERT_EQ(keyUps.size(), 1u);
        EXPECT_EQ(keyUps[0].key, 13);
        // The grid's own Enter moves from row 2 to 3 and reports the new row.
        EXPECT_EQ(keyUps[0].row, 3);
        QTest::keyRelease(view(), Qt::Key_Return);
        EXPECT_EQ(keyUps.size(), 1u) << "a second release has no press of its own";
    }
}

// Two ways a box opened in the middle of a keystroke may close; in both, the release of the Enter
// must not count in the grid.
TEST_F(TF2BookKeysTest, PressInTheGridThenABoxIsNoKeyUp) {
    // A box opens while the operator still holds the Enter pressed in the grid.
    const struct {
        const char* name;
        std::function<void(QMessageBox& box)> whileOpen;
    } cases[] = {
        {"released over the box, which the mouse closes",
         [](QMessageBox& box) {
             QTest::keyRelease(&box, Qt::Key_Return);
             QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton, Qt::NoModifier);
         }},
        {"held until a repeat of the key closes the box",
         [](QMessageBox& box) {
             QWidget* focused = QApplication::focusWidget();
             if (focused == nullptr || focused->window() != &box)
                 focused = &box;
             // The last argument marks this press as an auto-repeat; it goes to the box's focus,
             // or to the box itself.
             QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
             QApplication::sendEvent(focused, &repeated);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        grid->SetActiveCell(4, 2);
        QApplication::processEvents();
        view()->setFocus();
        keyUps.clear();

        // Only the press is sent: the grid moves on the press, from row 4 to 5, and the release is
        // held back.
        QTest::keyPress(view(), Qt::Key_Return);
        EXPECT_EQ(grid->Row(), 5) << "the press moved down";
        QMessageBox box(QMessageBox::Information, "Tessaly", "Data arrived", QMessageBox::Ok,
                        grid.get());
        // Runs the case once the box's modal loop is going.
        QTimer::singleShot(0, &box, [&box, &c] { c.whileOpen(box); });
        box.exec();
        EXPECT_FALSE(box.isVisible());
        EXPECT_TRUE(keyUps.empty());

        // The last release of the key reaches the grid: its press went elsewhere.
        QTest::keyRelease(view(), Qt::Key_Return);
        EXPECT_TRUE(keyUps.empty());
        // The row stays 5: neither the box's keys nor the late release moved the grid again.
        EXPECT_EQ(grid->Row(), 5);
    }
}

// A key-up handler that opens a modal box closed by Enter must not be run again by the release of
// that Enter.
TEST_F(TF2BookKeysTest, KeyUpHandlerThatOpensABoxClosedWithEnterRunsOnce) {
    grid->set_TextRC(6, 1, "bad");
    grid->SetActiveCell(6, 1);
    QApplication::processEvents();
    int raised = 0;
    std::vector<int> rows;
    // The third argument, the shift mask, is unused here.
    grid->OnKeyUp = [&](TF2Book* sender, int key, int) {
        ++raised;
        rows.push_back(sender->Row());
        if (key != 13)
            return;
        // The box is parented to the sender, the grid handed to the handler.
        const std::unique_ptr<QDialog> box = MakeBox(Box::Message, sender);
        ExecClosedWithEnter(*box);
    };

    QTest::keyClick(view(), Qt::Key_Return);
    ASSERT_EQ(raised, 1);
    // The Enter that closed the box is let go over the grid.
    QTest::keyRelease(view(), Qt::Key_Return);
    // The pump gives any queued second report time to arrive.
    test::Pump(20);
    EXPECT_EQ(raised, 1) << "no second box, no chain";
    // The handler ran once and saw row 7, because the Enter pressed on row 6 had already moved
    // down.
    EXPECT_EQ(rows, std::vector<int>{7});
    EXPECT_EQ(grid->Row(), 7);
}

// Each step acts and then checks OperatorIsTyping; the steps build on one another and must stay in
// this order.
TEST_F(TF2BookKeysTest, OperatorIsTypingWhileAnEditorIsOpenOrTheEditBarHoldsTyping) {
    grid->set_TextRC(2, 2, "kept");
    grid->SetActiveCell(2, 2);
    QApplication::processEvents();
    EXPECT_FALSE(grid->OperatorIsTyping());

    const struct {
        const char* name;
        std::function<void()> act;
        bool typing;
    } steps[] = {
        {"F2 opens the editor", [this] { QTest::keyClick(view(), Qt::Key_F2); }, true},
        {"Escape closes it", [this] { QTest::keyClick(cellEditor(), Qt::Key_Escape); }, false},
        {"typing opens it", [this] { QTest::keyClicks(view(), "4"); }, true},
        {"Enter commits", [this] { QTest::keyClick(cellEditor(), Qt::Key_Return); }, false},
        {"the program writes the edit bar",
         [this] {
             // Moving the active cell refills the edit bar's text from the program, which must not
             // count as typing.
             grid->SetActiveCell(2, 2);
             QApplication::processEvents();
         },
         false},
        {"typing in the edit bar", [this] { QTest::keyClicks(grid->editLine(), "x"); }, true},
        {"Escape there", [this] { QTest::keyClick(grid->editLine(), Qt::Key_Escape); }, false},
        {"typing there again", [this] { QTest::keyClicks(grid->editLine(), "y"); }, true},
        {"Enter there", [this] { QTest::keyClick(grid->editLine(), Qt::Key_Return); }, false},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(grid->OperatorIsTyping(), step.typing) << step.name;
    }
    // The 4 was committed by Enter, the x was dropped by Escape, and the y was typed after the 4
    // the edit bar showed, so Enter there stored 4y.
    EXPECT_EQ(grid->get_TextRC(2, 2), "4y");
}

TEST_F(TF2BookKeysTest, MsSinceKeyPressCountsKeysPressedInsideOnly) {
    // Before any key inside the control, the count is the largest qint64.
    EXPECT_EQ(grid->MsSinceKeyPress(), std::numeric_limits<qint64>::max());

    QLineEdit elsewhere;
    elsewhere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));
    // The grid's window is made active first, so the key sent to elsewhere comes from a window
    // other than the grid's.
    grid->activateWindow();
    QApplication::setActiveWindow(grid.get());
    ASSERT_TRUE(test::WaitFor([this] { return QApplication::activeWindow() == grid.get(); }));
    view()->setFocus();
    QTest::keyClick(&elsewhere, Qt::Key_A);
    EXPECT_EQ(grid->MsSinceKeyPress(), std::numeric_limits<qint64>::max())
        << "a key pressed in another window";

    const std::function<QWidget*()> parts[] = {
        [this]() -> QWidget* { return view(); },
        [this]() -> QWidget* {
            // Opening the editor types x into the view, a key pressed inside; the wait below
            // therefore comes after the part is looked up.
            if (cellEditor() == nullptr)
                QTest::keyClicks(view(), "x");
            return cellEditor();
        },
        [this]() -> QWidget* { return grid->editLine(); },
        [this]() -> QWidget* { return grid->sheetTabs(); },
    };
    for (const auto& part : parts) {
        QWidget* target = part();
        ASSERT_NE(target, nullptr);
        // Waiting 15 ms after the part's own keys makes the count at least 15.
        test::Pump(15);
        const qint64 waited = grid->MsSinceKeyPress();
        EXPECT_GE(waited, 15);
        QTest::keyClick(&elsewhere, Qt::Key_B);
        EXPECT_GE(grid->MsSinceKeyPress(), waited) << "not reset by a key elsewhere";

        QElapsedTimer clock;
        clock.start();
        // A press of Shift alone in the part must reset the count, to no more milliseconds than
        // the clock measured from just before the press.
        QTest::keyPress(target, Qt::Key_Shift);
        const qint64 since = grid->MsSinceKeyPress();
        const qint64 bound = clock.elapsed();
        EXPECT_LE(since, bound) << target->metaObject()->className();
        QTest::keyRelease(target, Qt::Key_Shift);
    }
}

} // namespace
} // namespace tessaly
