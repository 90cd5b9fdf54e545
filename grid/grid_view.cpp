#include "grid/grid_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace tessaly {

int ColumnPixels(int width, int digitAdvance, int padding) {
    const long long units = static_cast<long long>(std::max(width, 0)) * digitAdvance;
    return static_cast<int>((units + 255) / 256) + padding;
}

int ColumnWidthFromPixels(int pixels, int digitAdvance, int padding) {
    if (digitAdvance <= 0)
        return 0;
    const double digits = static_cast<double>(std::max(pixels - padding, 0)) / digitAdvance;
    return static_cast<int>(std::lround(digits * 256.0));
}

namespace {
bool IsEnter(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// Delete alone (Shift+Delete is the desktop's cut, matched before).
bool IsDelete(const QKeyEvent* event) {
    return event->key() == Qt::Key_Delete &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool MovesTheCursor(int key) {
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true;
    default:
        return false;
    }
}
} // namespace

GridView::GridView(QWidget* parent) : QTableView(parent) {}

void GridView::keyPressEvent(QKeyEvent* event) {
    const auto call = [event](const std::function<void()>& hook) {
        if (!hook)
            return false;
        hook();
        event->accept();
        return true;
    };
    if (IsEnter(event) && state() != EditingState && call(onEnter))
        return;
    if (event->matches(QKeySequence::Copy) && call(onCopy))
        return;
    if (event->matches(QKeySequence::Cut) && call(onCut))
        return;
    if (event->matches(QKeySequence::Paste) && call(onPaste))
        return;
    if (IsDelete(event) && state() != EditingState && call(onDelete))
        return;
    QTableView::keyPressEvent(event);
}

void GridView::moveCurrentTo(const QModelIndex& index) {
    // Qt's own setCurrentIndex is what also moves the anchor that Shift
    // extends from; the selection model alone would leave it where the
    // operator last went.
    movingForProgram_ = true;
    setCurrentIndex(index);
    movingForProgram_ = false;
}

QItemSelectionModel::SelectionFlags GridView::behaviourFlags() const {
    if (selectionBehavior() == SelectRows)
        return QItemSelectionModel::Rows;
    if (selectionBehavior() == SelectColumns)
        return QItemSelectionModel::Columns;
    return QItemSelectionModel::NoUpdate;
}

QItemSelectionModel::SelectionFlags GridView::selectionCommand(const QModelIndex& index,
                                                               const QEvent* event) const {
    if (movingForProgram_)
        return QItemSelectionModel::ClearAndSelect | behaviourFlags();
    if (event == nullptr || event->type() != QEvent::KeyPress ||
        selectionMode() != ExtendedSelection)
        return QTableView::selectionCommand(index, event);
    const auto* key = static_cast<const QKeyEvent*>(event);
    Qt::KeyboardModifiers modifiers = key->modifiers();
    if (key->key() == Qt::Key_Backtab)
        modifiers &= ~Qt::ShiftModifier; // Backtab comes with Shift; it does not extend
    if (!MovesTheCursor(key->key()) || !modifiers.testFlag(Qt::ControlModifier))
        return QTableView::selectionCommand(index, event);
    if (modifiers.testFlag(Qt::ShiftModifier))
        return QItemSelectionModel::SelectCurrent | behaviourFlags();
    return QItemSelectionModel::ClearAndSelect | behaviourFlags();
}

void GridView::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange && onFontChange)
        onFontChange();
}

void GridLineEdit::keyReleaseEvent(QKeyEvent* event) {
    QLineEdit::keyReleaseEvent(event);
    event->ignore();
}

QWidget* CellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                    const QModelIndex& /*index*/) const {
    auto* editor = new GridLineEdit(parent);
    editor->setFrame(
        editor->style()->styleHint(QStyle::SH_ItemView_DrawDelegateFrame, nullptr, editor));
    return editor;
}

void CellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // The view refreshes open editors whenever a changed range covers their
    // cell; with changes gathered into one rectangle per turn that happens for
    // cells nobody wrote to. What the operator typed stays.
    if (const auto* line = qobject_cast<QLineEdit*>(editor); line != nullptr && line->isModified())
        return;
    QStyledItemDelegate::setEditorData(editor, index);
}

bool CellDelegate::eventFilter(QObject* object, QEvent* event) {
    // Qt commits an Enter through a queued call, after the key has been
    // released; the key handlers must find the entry stored and the active
    // cell moved when the release arrives, so it happens here and now.
    auto* editor = qobject_cast<QWidget*>(object);
    if (editor != nullptr && event->type() == QEvent::KeyPress &&
        IsEnter(static_cast<QKeyEvent*>(event))) {
        emit commitData(editor);
        emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        if (onEnterCommitted)
            onEnterCommitted();
        return true;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

void GridView::commitOpenEditor() {
    if (!isEditing())
        return;
    QWidget* editor = QApplication::focusWidget();
    if (editor == nullptr || !viewport()->isAncestorOf(editor)) {
        editor = nullptr;
        for (QWidget* child : viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible()) {
                editor = child;
                break;
            }
    }
    while (editor != nullptr && editor->parentWidget() != viewport())
        editor = editor->parentWidget();
    if (editor == nullptr)
        return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

} // namespace tessaly
