// The table view and cell delegate of the grid. They differ from Qt's in what a
// spreadsheet operator expects: Enter commits the cell at once and moves down
// (Qt would commit later and stay), the clipboard keys act on blocks of cells,
// and data arriving while a cell is being typed into leaves the typing alone.
// What the keys do is left to the owner through the hooks.
#pragma once

#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

namespace tessaly {

// Pixels for a column width in 1/256 of the digit "0": rounded up, so that a
// width of n digits always fits n digits, plus the cell's own margins.
int ColumnPixels(int width, int digitAdvance, int padding);
// The width whose pixels come closest to `pixels`, for columns the operator drags.
int ColumnWidthFromPixels(int pixels, int digitAdvance, int padding);

class GridView : public QTableView {
    Q_OBJECT
public:
    explicit GridView(QWidget* parent = nullptr);

    std::function<void()> onEnter; // Enter or keypad Enter without a cell editor open
    std::function<void()> onCopy;
    std::function<void()> onCut;
    std::function<void()> onPaste;
    std::function<void()> onDelete; // Delete without a cell editor open
    std::function<void()> onFontChange;

    // A cell editor is open.
    bool isEditing() const { return state() == EditingState; }
    // Commits the text of the open cell editor into its cell and closes it,
    // as leaving the cell would.
    void commitOpenEditor();

    // Makes `index` the current cell, selected alone, for the program rather
    // than the operator: the held modifier keys do not count, and Shift with
    // the next key extends the selection from here.
    void moveCurrentTo(const QModelIndex& index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Every key that moves the cell cursor takes the selection along, Ctrl or
    // not: the clipboard keys act on the selection, and Qt would leave it behind
    // on Ctrl+arrow, Ctrl+Home or Ctrl+End. Shift still extends it.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    QItemSelectionModel::SelectionFlags behaviourFlags() const;

    bool movingForProgram_ = false;
};

// QLineEdit accepts key releases, which stops them short of the control. This
// one passes them on to its parents, so that the control's key-up event sees
// releases in the cell editor and the edit bar as well.
class GridLineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
};

class CellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Called after Enter in a cell editor has stored the entry and closed the editor.
    std::function<void()> onEnterCommitted;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
};

} // namespace tessaly
