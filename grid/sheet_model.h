// The table model the grid view reads: one sheet of the workbook, cell texts
// read on demand. It never mirrors cells; it only knows which sheet it shows and
// how many rows the view has, and is told by TF2Book when to announce changes.
#pragma once

#include "core/workbook.h"

#include <QAbstractTableModel>
#include <QString>

#include <functional>
#include <string_view>

namespace tessaly {

// "A", "B", ... "Z", "AA", ... for a column counted from 1.
QString ColumnLetters(int col);
// "B7" for row 7, column 2.
QString CellReference(int row, int col);

class SheetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The view never gets fewer rows than this, and grows in steps of at least
    // kRowStep beyond the data so that appending records rarely inserts rows.
    static constexpr int kMinRows = 4096;
    static constexpr int kRowStep = 1024;

    explicit SheetModel(Workbook& book, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The sheet shown (from 1).
    int shownSheet() const { return shownSheet_; }
    // Whether the shown sheet is still the workbook's current sheet; false after
    // a switch or after sheets were inserted, deleted or replaced.
    bool showsCurrentSheet() const;
    // Shows the current sheet afresh (a model reset).
    void showCurrentSheet();
    // Adds rows once the data or the active cell (row `rows`) comes within
    // kRowStep of the view's last row.
    void ensureRows(int rows);
    // Announces changed cells (1-based, inclusive); rows beyond the view are skipped.
    void announceCells(int row1, int col1, int row2, int col2);
    void announceColumnHeadings();

    // Told after the operator's entry changed a cell, with its former text.
    std::function<void(int sheet, int row, int col, std::string_view before)> onEntry;

private:
    int rowsFor(int used) const;

    Workbook& book_;
    int shownSheet_ = 1;
    // Identity of the shown sheet, only compared, never followed: it changes when
    // the sheets are replaced or moved even if the index stays the same.
    const Worksheet* shownIdentity_ = nullptr;
    int rows_ = kMinRows;
};

} // namespace tessaly
