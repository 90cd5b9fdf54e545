/*
 * Serves one workbook sheet to a Qt table view, reading cell texts and column titles from the
 * workbook on every call and shifting Qt's 0-based indexes to the workbook's 1-based rows and
 * columns. The model keeps only the shown sheet's number, a pointer to tell whether that sheet was
 * replaced, and the view's row count. showCurrentSheet resets it onto the current sheet,
 * ensureRows grows it, and the announce methods turn workbook changes into Qt signals. Operator
 * edits go through setData into the workbook, then to onEntry with the former text.
 */
#include "grid/sheet_model.h"

#include <algorithm>

namespace tessaly {

// Base 26 with no zero digit, which is why 1 is subtracted before each step. For col 28, (27 % 26)
// gives 'B' and col becomes 1, which gives 'A', so the result is "AB". A col of 0 or less yields
// an empty string.
QString ColumnLetters(int col) {
    QString letters;
    while (col > 0) {
        const int digit = (col - 1) % 26;
        letters.prepend(QChar(u'A' + digit));
        col = (col - 1) / 26;
    }
    return letters;
}

QString CellReference(int row, int col) {
    return ColumnLetters(col) + QString::number(row);
}

SheetModel::SheetModel(Workbook& book, QObject* parent) : QAbstractTableModel(parent), book_(book) {
    shownSheet_ = book_.sheet();
    shownIdentity_ = &book_.sheetAt(shownSheet_);
    // Covering the active row as well keeps the active cell inside the view even when it lies
    // below the data.
    rows_ = rowsFor(std::max(book_.sheetAt(shownSheet_).usedRows(), book_.activeRow()));
}

int SheetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int SheetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kMaxCol;
}

QVariant SheetModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    // Between a change of the sheets and the next sync the index may be stale.
    if (!index.isValid() || shownSheet_ > book_.sheetCount())
        return {};
    const std::string_view text = book_.textAt(shownSheet_, index.row() + 1, index.column() + 1);
    // For EditRole an empty cell gives an empty string, so an editor opens blank. For DisplayRole
    // it gives no value.
    if (text.empty())
        return role == Qt::EditRole ? QVariant(QString()) : QVariant();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QVariant SheetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || section >= kMaxCol)
        return {};
    if (shownSheet_ <= book_.sheetCount()) {
        const std::string_view title = book_.sheetAt(shownSheet_).columnTitle(section + 1);
        if (!title.empty())
            return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    }
    return ColumnLetters(section + 1);
}

Qt::ItemFlags SheetModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

bool SheetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || shownSheet_ > book_.sheetCount())
        return false;
    const int row = index.row() + 1;
    const int col = index.column() + 1;
    const std::string text = value.toString().toStdString();
    // Opening an editor and leaving it unchanged is no edit.
    const std::string_view current = book_.textAt(shownSheet_, row, col);
    if (current == text)
        return true;
    // The former text is copied before the write because current views the workbook's own storage.
    const std::string before(current);
    const int sheet = shownSheet_;
    if (showsCurrentSheet())
        book_.setText(row, col, text);
    else
        book_.setTextAt(sheet, row, col, text);
    if (onEntry)
        onEntry(sheet, row, col, before);
    return true;
}

bool SheetModel::showsCurrentSheet() const {
    // Both checks are needed: the same index may now hold a different Worksheet after sheets were
    // inserted, deleted or replaced.
    return book_.sheet() == shownSheet_ && &book_.sheetAt(shownSheet_) == shownIdentity_;
}

void SheetModel::showCurrentSheet() {
    beginResetModel();
    shownSheet_ = book_.sheet();
    shownIdentity_ = &book_.sheetAt(shownSheet_);
    rows_ = rowsFor(std::max(book_.sheetAt(shownSheet_).usedRows(), book_.activeRow()));
    endResetModel();
}

int SheetModel::rowsFor(int used) const {
    // The wide type keeps the sum from overflowing. For used 5000: 6024 rounds up to 6144. For
    // used 0: 1024 is raised to kMinRows.
    const long long wanted = static_cast<long long>(used) + kRowStep;
    const long long rounded = (wanted + kRowStep - 1) / kRowStep * kRowStep;
    return static_cast<int>(std::clamp<long long>(rounded, kMinRows, kMaxRow));
}

void SheetModel::ensureRows(int rows) {
    // With rows_ 8192 and rows 7500, rowsFor gives 9216, the quarter step gives 10240, and the
    // larger wins.
    if (rowsFor(rows) <= rows_)
        return;
    // Grow by a quarter at least, so that a list of a million rows is reached
    // in a few dozen insertions rather than a thousand.
    const int target = std::max(
        rowsFor(rows), static_cast<int>(std::min<long long>(rows_ + rows_ / 4LL, kMaxRow)));
    beginInsertRows(QModelIndex(), rows_, target - 1);
    rows_ = target;
    endInsertRows();
}

void SheetModel::announceCells(int row1, int col1, int row2, int col2) {
    // A change lying wholly below the view ends up with row1 > row2 here and emits nothing.
    row2 = std::min(row2, rows_);
    col2 = std::min(col2, kMaxCol);
    if (row1 > row2 || col1 > col2)
        return;
    emit dataChanged(index(row1 - 1, col1 - 1), index(row2 - 1, col2 - 1),
                     {Qt::DisplayRole, Qt::EditRole});
}

void SheetModel::announceColumnHeadings() {
    emit headerDataChanged(Qt::Horizontal, 0, kMaxCol - 1);
}

} // namespace tessaly
