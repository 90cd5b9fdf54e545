// The spreadsheet control of the main window: a workbook shown as a grid with
// an edit bar above it and the sheet tabs below. The workbook is the
// caller's (the race session's) and must outlive the control; the program
// writes cells through book() or the forwarders below, which work on the
// current sheet like the model's own operations. Files are no business of
// the control's: the session reads and writes them.
//
// The view follows the workbook lazily: changes are gathered while the program
// writes and shown once per turn of the event loop, so that placing tens of
// thousands of records a second, or switching sheets back and forth inside one
// handler, costs the grid next to nothing. syncView() catches up at once.
#pragma once

#include "core/edit_history.h"
#include "core/workbook.h"

#include <QElapsedTimer>
#include <QWidget>

#include <climits>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QTabBar;
class QTableView;
class QTimer;
class QAbstractItemModel;
class QKeyEvent;
class QShowEvent;

namespace tessaly {

class CellDelegate;
class GridView;
class SheetModel;

class TF2Book : public QWidget, private WorkbookListener {
    Q_OBJECT
    Q_PROPERTY(bool ShowEditBar READ ShowEditBar WRITE setShowEditBar)
    Q_PROPERTY(int DefaultFontCharSet READ DefaultFontCharSet WRITE setDefaultFontCharSet)
public:
    // Raised on the release of a key whose press went to the control (grid,
    // cell editor, edit bar, sheet tabs), but not for auto-repeat: `key` is the
    // virtual-key code, `shift` the shift-state bits (see virtual_keys.h). After
    // Enter the entry is already stored and the active cell already one row
    // further down. A release whose press went elsewhere is not reported: the
    // Enter that closes a message box lets go of the key over the grid.
    using KeyUpHandler = std::function<void(TF2Book* sender, int key, int shift)>;
    KeyUpHandler OnKeyUp;

    // Told of every change the operator makes to cells through the control
    // (typing in a cell or the edit bar, cut, paste, Delete), with the cells'
    // texts before and after, once the change is made; not told when nothing
    // changed. Unset: nothing is kept.
    std::function<void(TableEdit&&)> OnEdit;
    explicit TF2Book(Workbook& book, QWidget* parent = nullptr);
    ~TF2Book() override;

    Workbook& book() { return book_; }
    const Workbook& book() const { return book_; }

    // --- cells of the current sheet ---
    void set_TextRC(int row, int col, std::string_view text) { book_.setText(row, col, text); }
    std::string get_TextRC(int row, int col) const { return book_.text(row, col); }
    std::string get_EntryRC(int row, int col) const { return book_.entry(row, col); }
    double get_NumberRC(int row, int col) const { return book_.number(row, col); }
    void ClearRange(int row1, int col1, int row2, int col2, int type = 0) {
        book_.clearRange(row1, col1, row2, col2, type);
    }

    // --- columns of the current sheet ---
    void set_ColText(int col, std::string_view text) { book_.setColumnTitle(col, text); }
    std::string get_ColText(int col) const { return book_.columnTitle(col); }
    void set_ColWidth(int col, int width) { book_.setColumnWidth(col, width); }
    int get_ColWidth(int col) const { return book_.columnWidth(col); }

    // --- sheets ---
    int Sheet() const { return book_.sheet(); }
    void setSheet(int sheet) { book_.setSheet(sheet); }
    int NumSheets() const { return book_.sheetCount(); }
    void set_SheetName(int sheet, std::string_view name) { book_.setSheetName(sheet, name); }
    std::string get_SheetName(int sheet) const { return book_.sheetName(sheet); }
    void InsertSheets(int sheet, int count) { book_.insertSheets(sheet, count); }
    void DeleteSheets(int sheet, int count) { book_.deleteSheets(sheet, count); }

    int MaxRow() const { return book_.maxRow(); }
    int MaxCol() const { return book_.maxCol(); }

    // --- active cell of the current sheet ---
    void SetActiveCell(int row, int col) { book_.setActiveCell(row, col); }
    void GetActiveCell(int& row, int& col) const { book_.activeCell(row, col); }
    int Row() const { return book_.activeRow(); }
    int Col() const { return book_.activeCol(); }
    void ShowActiveCell() { book_.showActiveCell(); }

    bool Modified() const { return book_.modified(); }
    void setModified(bool modified) { book_.setModified(modified); }

    // A cell editor is open in the grid, or the edit bar holds typing not yet
    // committed.
    bool OperatorIsTyping() const;
    // Whatever the operator typed and has not entered yet (an open cell
    // editor, the edit bar) goes into its cell, as Enter would put it: for an
    // end that cannot wait for the operator.
    void CommitTyping();
    // Milliseconds since the last key pressed inside the control; the largest
    // qint64 while no key has been.
    qint64 MsSinceKeyPress() const;

    bool ShowEditBar() const { return showEditBar_; }
    void setShowEditBar(bool show);

    // Kept for the program's settings; the grid shows Unicode whatever it holds.
    int DefaultFontCharSet() const { return defaultFontCharSet_; }
    void setDefaultFontCharSet(int charSet) { defaultFontCharSet_ = charSet; }

    // Another table was read into the workbook: the rows of the newest
    // records are not known until records come.
    void ForgetFollowedRows();

    // --- clipboard, on the selected block of the current sheet ---
    void EditCopy();
    void EditCut();
    // Writes from the top-left cell of the selection (the active cell) on.
    void EditPaste();
    void ClearClipboard();
    // Empties the selected cells, as EditCut does, and leaves the clipboard alone.
    void EditClear();

    // --- following the newest record ---
    // `row` of `sheet` holds the newest record. While the operator has the
    // newest row they were shown in sight (or has scrolled below it), the view
    // scrolls to keep the new one in sight; once they scroll up, it stays put
    // until they come back down. Neither the active cell nor the selection moves.
    void FollowRow(int sheet, int row);

    // Brings the view up to date with the workbook now instead of at the next
    // turn of the event loop.
    void syncView();

    // The parts, for the main window (context menus, focus) and for tests.
    QTableView* gridView() const;
    QAbstractItemModel* gridModel() const;
    QLineEdit* editLine() const { return editLine_; }
    QLabel* cellLabel() const { return cellLabel_; }
    QTabBar* sheetTabs() const { return tabs_; }

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class KeyWatch;
    struct Block {
        int row1, col1, row2, col2;
    };

    // WorkbookListener: only note what changed; syncView shows it.
    void cellChanged(int sheet, int row, int col) override;
    void rangeChanged(int sheet, int row1, int col1, int row2, int col2) override;
    void sheetsChanged() override;
    void columnsChanged(int sheet) override;
    void activeSheetChanged(int sheet) override;
    void activeCellChanged(int sheet, int row, int col) override;
    void showActiveCellRequested() override;

    void scheduleSync();
    void markDirty(int row1, int col1, int row2, int col2);
    void rebuildTabs();
    void applyColumnWidths();
    void applyRowHeight();
    int cellPadding() const;
    void moveViewToActiveCell();
    void refreshEditBar();

    // Operator actions.
    void operatorMovedTo(const QModelIndex& current);
    void operatorPressedEnter();
    void operatorCommittedEditLine();
    void operatorResizedColumn(int section, int pixels);
    void operatorChoseTab(int index);
    // A key press or release on its way to `receiver`, anywhere in the program.
    void keySeen(const QObject* receiver, const QKeyEvent& event);

    Block selectedBlock() const;
    Block copyBlock();
    void copyToClipboard(const Block& block) const;
    // Runs `change` on the block of the shown sheet and tells OnEdit what it changed.
    void editBlock(EditKind kind, const Block& block, const std::function<void()>& change);
    void operatorEntered(int sheet, int row, int col, std::string_view before);

    // The newest record's row of each sheet, and the row the view last kept
    // in sight (or left alone because the operator had scrolled away).
    struct Newest {
        int row = 0;
        int shown = 0;
    };
    Newest& newestOf(int sheet);
    void followNewest();
    // The last row the viewport shows, from 1, at least in part.
    int lastRowInSight() const;

    Workbook& book_;
    SheetModel* model_ = nullptr;
    GridView* view_ = nullptr;
    CellDelegate* delegate_ = nullptr;
    QWidget* editBar_ = nullptr;
    QLabel* cellLabel_ = nullptr;
    QLineEdit* editLine_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QTimer* syncTimer_ = nullptr;
    KeyWatch* keyWatch_ = nullptr;

    bool showEditBar_ = true;
    int defaultFontCharSet_ = 1;

    // Pending for the next sync.
    bool syncQueued_ = false;
    bool tabsDirty_ = true;
    bool columnsDirty_ = true;
    bool activeDirty_ = true;
    bool showActivePending_ = false;
    int dirtyRow1_ = INT_MAX;
    int dirtyCol1_ = INT_MAX;
    int dirtyRow2_ = 0;
    int dirtyCol2_ = 0;

    bool syncing_ = false;        // the view is being moved by the workbook, not the operator
    bool applyingWidths_ = false; // column widths are being set from the workbook
    bool editLineEdited_ = false; // the operator typed into the edit bar

    std::vector<Newest> newest_; // index sheet - 1
    bool followPending_ = false;
    // The view scrolls after new records at most this often: every scroll
    // repaints the whole grid, and a burst of records must not wait for that.
    static constexpr int kFollowEveryMs = 100;
    QElapsedTimer sinceFollow_; // since the view last scrolled after a record
    QTimer* followTimer_ = nullptr;

    std::vector<qint64> keysDownHere_; // keys pressed inside the control, not yet released
    QElapsedTimer sinceKeyPress_;      // invalid until the first key press inside
};

} // namespace tessaly
