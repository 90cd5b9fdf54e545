#include "grid/tf2book.h"

#include "grid/cell_block_text.h"
#include "grid/grid_view.h"
#include "grid/sheet_model.h"
#include "grid/virtual_keys.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tessaly {

// Sees every key event of the program before any widget does. Where a key
// press lands is only known here: the press that closes a message box goes to
// the box, and its release then goes to the grid as if it were the grid's.
// It only looks; every event goes on unchanged.
class TF2Book::KeyWatch : public QObject {
public:
    explicit KeyWatch(TF2Book* book) : QObject(book), book_(book) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ShortcutOverride: // a press, before shortcuts may take it
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            book_->keySeen(watched, *static_cast<const QKeyEvent*>(event));
            break;
        default:
            break;
        }
        return false;
    }

private:
    TF2Book* book_;
};

namespace {
// The same key for its press and its release: the physical key where the
// window system tells it, else its virtual-key code, which does not change
// when Shift is let go before the key (Shift+1 pressed, 1 released).
qint64 KeyIdentity(const QKeyEvent& event) {
    if (event.nativeScanCode() != 0)
        return (qint64{1} << 32) | event.nativeScanCode();
    const int vk = VirtualKeyFromKeyEvent(event);
    if (vk != 0)
        return vk;
    return (qint64{2} << 32) | static_cast<quint32>(event.key());
}
} // namespace

TF2Book::TF2Book(Workbook& book, QWidget* parent) : QWidget(parent), book_(book) {
    model_ = new SheetModel(book_, this);

    editBar_ = new QWidget(this);
    cellLabel_ = new QLabel(editBar_);
    cellLabel_->setMinimumWidth(
        cellLabel_->fontMetrics().horizontalAdvance(QStringLiteral("IV16777216")) + 8);
    cellLabel_->setAlignment(Qt::AlignCenter);
    cellLabel_->setFrameShape(QFrame::StyledPanel);
    editLine_ = new GridLineEdit(editBar_);
    auto* barLayout = new QHBoxLayout(editBar_);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->addWidget(cellLabel_);
    barLayout->addWidget(editLine_, 1);

    view_ = new GridView(this);
    delegate_ = new CellDelegate(view_);
    view_->setItemDelegate(delegate_);
    view_->setModel(model_);
    view_->setWordWrap(false);
    view_->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                           QAbstractItemView::EditKeyPressed);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectItems);
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    applyRowHeight();

    tabs_ = new QTabBar(this);
    tabs_->setShape(QTabBar::RoundedSouth);
    tabs_->setExpanding(false);
    tabs_->setUsesScrollButtons(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(editBar_);
    layout->addWidget(view_, 1);
    layout->addWidget(tabs_, 0, Qt::AlignLeft);
    setFocusProxy(view_);

    view_->onEnter = [this] { operatorPressedEnter(); };
    view_->onCopy = [this] { EditCopy(); };
    view_->onCut = [this] { EditCut(); };
    view_->onPaste = [this] { EditPaste(); };
    view_->onDelete = [this] { EditClear(); };
    model_->onEntry = [this](int sheet, int row, int col, std::string_view before) {
        operatorEntered(sheet, row, col, before);
    };
    view_->onFontChange = [this] {
        applyRowHeight();
        applyColumnWidths();
    };
    delegate_->onEnterCommitted = [this] { operatorPressedEnter(); };
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { operatorMovedTo(current); });
    connect(view_->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int pixels) { operatorResizedColumn(section, pixels); });
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) { operatorChoseTab(index); });
    connect(editLine_, &QLineEdit::textEdited, this, [this] { editLineEdited_ = true; });
    connect(editLine_, &QLineEdit::returnPressed, this, [this] { operatorCommittedEditLine(); });
    editLine_->installEventFilter(this);
    keyWatch_ = new KeyWatch(this);
    QCoreApplication::instance()->installEventFilter(keyWatch_);

    // Changes are shown once the handler that made them has returned.
    syncTimer_ = new QTimer(this);
    syncTimer_->setSingleShot(true);
    syncTimer_->setInterval(0);
    connect(syncTimer_, &QTimer::timeout, this, [this] {
        if (syncQueued_)
            syncView();
    });

    followTimer_ = new QTimer(this);
    followTimer_->setSingleShot(true);
    connect(followTimer_, &QTimer::timeout, this, [this] {
        if (followPending_)
            syncView();
    });

    book_.setListener(this);
    syncView();
}

TF2Book::~TF2Book() {
    QCoreApplication::instance()->removeEventFilter(keyWatch_);
    book_.setListener(nullptr);
    // The view and the model read the workbook, which goes before the children.
    delete view_;
    delete model_;
}

QTableView* TF2Book::gridView() const {
    return view_;
}

QAbstractItemModel* TF2Book::gridModel() const {
    return model_;
}

bool TF2Book::OperatorIsTyping() const {
    return view_->isEditing() || editLineEdited_;
}

void TF2Book::CommitTyping() {
    if (view_->isEditing())
        view_->commitOpenEditor();
    if (editLineEdited_)
        operatorCommittedEditLine();
}

qint64 TF2Book::MsSinceKeyPress() const {
    return sinceKeyPress_.isValid() ? sinceKeyPress_.elapsed() : std::numeric_limits<qint64>::max();
}

void TF2Book::setShowEditBar(bool show) {
    showEditBar_ = show;
    editBar_->setVisible(show);
}

void TF2Book::ForgetFollowedRows() {
    newest_.clear();
}

// ---------------------------------------------------------------- following the workbook

void TF2Book::scheduleSync() {
    if (syncQueued_)
        return;
    syncQueued_ = true;
    syncTimer_->start();
}

void TF2Book::markDirty(int row1, int col1, int row2, int col2) {
    dirtyRow1_ = std::min(dirtyRow1_, row1);
    dirtyCol1_ = std::min(dirtyCol1_, col1);
    dirtyRow2_ = std::max(dirtyRow2_, row2);
    dirtyCol2_ = std::max(dirtyCol2_, col2);
    scheduleSync();
}

void TF2Book::cellChanged(int sheet, int row, int col) {
    if (sheet == model_->shownSheet())
        markDirty(row, col, row, col);
}

void TF2Book::rangeChanged(int sheet, int row1, int col1, int row2, int col2) {
    // A sheet emptied (Clear Table) is followed from its top again.
    if (book_.sheetAt(sheet).usedRows() == 0)
        newestOf(sheet) = Newest();
    if (sheet == model_->shownSheet())
        markDirty(row1, col1, row2, col2);
}

void TF2Book::sheetsChanged() {
    tabsDirty_ = true;
    scheduleSync();
}

void TF2Book::columnsChanged(int sheet) {
    if (sheet != model_->shownSheet())
        return;
    columnsDirty_ = true;
    scheduleSync();
}

void TF2Book::activeSheetChanged(int /*sheet*/) {
    // Handlers often switch to another sheet and back; whether the view must
    // show another sheet is decided only when it syncs.
    scheduleSync();
}

void TF2Book::activeCellChanged(int sheet, int /*row*/, int /*col*/) {
    if (sheet != model_->shownSheet() || syncing_)
        return;
    activeDirty_ = true;
    scheduleSync();
}

void TF2Book::showActiveCellRequested() {
    showActivePending_ = true;
    scheduleSync();
}

void TF2Book::syncView() {
    syncQueued_ = false;
    syncTimer_->stop();
    bool editBarStale = false;

    if (tabsDirty_)
        rebuildTabs();
    if (!model_->showsCurrentSheet()) {
        syncing_ = true;
        model_->showCurrentSheet();
        syncing_ = false;
        dirtyRow1_ = dirtyCol1_ = INT_MAX;
        dirtyRow2_ = dirtyCol2_ = 0;
        columnsDirty_ = true;
        activeDirty_ = true;
        editLineEdited_ = false;
        editBarStale = true;
    }
    if (tabs_->currentIndex() != book_.sheet() - 1) {
        const QSignalBlocker blocker(tabs_);
        tabs_->setCurrentIndex(book_.sheet() - 1);
    }

    const Worksheet& sheet = book_.sheetAt(model_->shownSheet());
    model_->ensureRows(std::max(sheet.usedRows(), sheet.activeRow()));
    if (dirtyRow1_ <= dirtyRow2_) {
        model_->announceCells(dirtyRow1_, dirtyCol1_, dirtyRow2_, dirtyCol2_);
        editBarStale =
            editBarStale || (sheet.activeRow() >= dirtyRow1_ && sheet.activeRow() <= dirtyRow2_ &&
                             sheet.activeCol() >= dirtyCol1_ && sheet.activeCol() <= dirtyCol2_);
        dirtyRow1_ = dirtyCol1_ = INT_MAX;
        dirtyRow2_ = dirtyCol2_ = 0;
    }
    if (columnsDirty_) {
        columnsDirty_ = false;
        model_->announceColumnHeadings();
        applyColumnWidths();
    }
    if (activeDirty_) {
        activeDirty_ = false;
        moveViewToActiveCell();
        editBarStale = true;
    }
    if (showActivePending_) {
        showActivePending_ = false;
        const QModelIndex current = view_->currentIndex();
        if (current.isValid())
            view_->scrollTo(current);
    }
    // After the active cell: a record placed in the same turn is followed
    // from where the view went.
    if (followPending_)
        followNewest();
    if (editBarStale)
        refreshEditBar();
}

void TF2Book::rebuildTabs() {
    tabsDirty_ = false;
    const QSignalBlocker blocker(tabs_);
    const int count = book_.sheetCount();
    while (tabs_->count() > count)
        tabs_->removeTab(tabs_->count() - 1);
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromStdString(book_.sheetName(i + 1));
        if (i < tabs_->count())
            tabs_->setTabText(i, name);
        else
            tabs_->addTab(name);
    }
    tabs_->setCurrentIndex(book_.sheet() - 1);
}

int TF2Book::cellPadding() const {
    // The delegate keeps a margin left and right of the text and the grid line
    // takes a pixel; two more keep the text off the line.
    const int margin =
        view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1;
    return 2 * margin + 1 + 2;
}

void TF2Book::applyColumnWidths() {
    const Worksheet& sheet = book_.sheetAt(model_->shownSheet());
    const int digit = QFontMetrics(view_->font()).horizontalAdvance(u'0');
    const int padding = cellPadding();
    applyingWidths_ = true;
    for (int col = 1; col <= kMaxCol; ++col) {
        const int pixels = ColumnPixels(sheet.columnWidth(col), digit, padding);
        if (view_->columnWidth(col - 1) != pixels)
            view_->setColumnWidth(col - 1, pixels);
    }
    applyingWidths_ = false;
}

void TF2Book::applyRowHeight() {
    const int height = QFontMetrics(view_->font()).height() + 6;
    QHeaderView* rows = view_->verticalHeader();
    rows->setMinimumSectionSize(std::min(rows->minimumSectionSize(), height));
    rows->setDefaultSectionSize(height);
}

void TF2Book::moveViewToActiveCell() {
    const Worksheet& sheet = book_.sheetAt(model_->shownSheet());
    const QModelIndex target = model_->index(sheet.activeRow() - 1, sheet.activeCol() - 1);
    if (!target.isValid() || target == view_->currentIndex())
        return;
    // Setting the active cell does not scroll; ShowActiveCell does.
    syncing_ = true;
    const bool autoScroll = view_->hasAutoScroll();
    view_->setAutoScroll(false);
    view_->moveCurrentTo(target);
    view_->setAutoScroll(autoScroll);
    syncing_ = false;
}

// ---------------------------------------------------------------- following the newest record

TF2Book::Newest& TF2Book::newestOf(int sheet) {
    const auto index = static_cast<std::size_t>(std::max(sheet, 1) - 1);
    if (index >= newest_.size())
        newest_.resize(index + 1);
    return newest_[index];
}

void TF2Book::FollowRow(int sheet, int row) {
    Newest& newest = newestOf(sheet);
    if (newest.row == row)
        return;
    newest.row = row;
    if (sheet == model_->shownSheet()) {
        followPending_ = true;
        scheduleSync();
    }
}

int TF2Book::lastRowInSight() const {
    const int row = view_->rowAt(std::max(view_->viewport()->height() - 1, 0));
    return row < 0 ? INT_MAX : row + 1;
}

void TF2Book::followNewest() {
    const qint64 since = sinceFollow_.isValid() ? sinceFollow_.elapsed() : kFollowEveryMs;
    if (since < kFollowEveryMs) {
        if (!followTimer_->isActive())
            followTimer_->start(static_cast<int>(kFollowEveryMs - since));
        return;
    }
    followPending_ = false;
    Newest& newest = newestOf(model_->shownSheet());
    if (newest.row == newest.shown)
        return;
    // Rows started again from the top (the table was cleared or opened).
    if (newest.row < newest.shown)
        newest.shown = 0;
    if (lastRowInSight() < newest.shown) {
        // The operator scrolled up: the view stays, until they come back down.
        newest.shown = newest.row;
        return;
    }
    const int index = std::min(newest.row, model_->rowCount()) - 1;
    if (index < 0) {
        newest.shown = newest.row;
        return;
    }
    QHeaderView* rows = view_->verticalHeader();
    const int top = rows->sectionViewportPosition(index);
    const int bottom = top + rows->sectionSize(index);
    if (top >= 0 && bottom <= view_->viewport()->height()) {
        newest.shown = newest.row;
        return;
    }
    // A cell being typed into stays in sight: the view waits for the editor
    // to close and catches up with the next record.
    if (view_->isEditing()) {
        const QModelIndex edited = view_->currentIndex();
        const int visibleRows =
            view_->viewport()->height() / std::max(rows->defaultSectionSize(), 1);
        if (edited.isValid() && edited.row() <= index - visibleRows + 1)
            return;
    }
    // Only up and down: the columns the operator looks at stay.
    QScrollBar* across = view_->horizontalScrollBar();
    const int acrossValue = across->value();
    const int column = std::max(view_->columnAt(0), 0);
    view_->scrollTo(model_->index(index, column), QAbstractItemView::EnsureVisible);
    across->setValue(acrossValue);
    newest.shown = newest.row;
    sinceFollow_.start();
}

void TF2Book::refreshEditBar() {
    const Worksheet& sheet = book_.sheetAt(model_->shownSheet());
    cellLabel_->setText(CellReference(sheet.activeRow(), sheet.activeCol()));
    if (editLineEdited_)
        return; // the operator's typing wins until Enter or Escape
    const std::string_view text = sheet.text(sheet.activeRow(), sheet.activeCol());
    editLine_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// ---------------------------------------------------------------- operator actions

void TF2Book::operatorMovedTo(const QModelIndex& current) {
    if (syncing_ || !current.isValid() || !model_->showsCurrentSheet())
        return;
    editLineEdited_ = false;
    book_.setActiveCell(current.row() + 1, current.column() + 1);
}

void TF2Book::operatorPressedEnter() {
    if (!model_->showsCurrentSheet())
        syncView();
    const QModelIndex current = view_->currentIndex();
    const int row = current.isValid() ? current.row() + 1 : book_.activeRow();
    const int col = current.isValid() ? current.column() + 1 : book_.activeCol();
    book_.setActiveCell(std::min(row + 1, kMaxRow), col);
    showActivePending_ = true;
    // At once: the key handlers run on the release, before the next turn.
    syncView();
}

void TF2Book::operatorCommittedEditLine() {
    if (!model_->showsCurrentSheet())
        syncView();
    const int row = book_.activeRow();
    const int col = book_.activeCol();
    const std::string text = editLine_->text().toStdString();
    editLineEdited_ = false;
    if (const std::string before = book_.text(row, col); before != text) {
        book_.setText(row, col, text);
        operatorEntered(book_.sheet(), row, col, before);
    }
    book_.setActiveCell(std::min(row + 1, kMaxRow), col);
    showActivePending_ = true;
    syncView();
    view_->setFocus(Qt::OtherFocusReason);
}

void TF2Book::operatorResizedColumn(int section, int pixels) {
    if (applyingWidths_ || !model_->showsCurrentSheet())
        return;
    const int digit = QFontMetrics(view_->font()).horizontalAdvance(u'0');
    book_.setColumnWidth(section + 1, ColumnWidthFromPixels(pixels, digit, cellPadding()));
}

void TF2Book::operatorChoseTab(int index) {
    if (index < 0 || index + 1 == book_.sheet())
        return;
    book_.setSheet(index + 1);
    syncView();
}

bool TF2Book::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editLine_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        editLineEdited_ = false;
        refreshEditBar();
        view_->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TF2Book::keySeen(const QObject* receiver, const QKeyEvent& event) {
    // Key events reach the window before its widgets, and go up to the parents
    // of a widget that leaves them; only the widget they are meant for tells.
    const auto* widget = qobject_cast<const QWidget*>(receiver);
    if (widget == nullptr)
        return;
    const bool inside = widget == this || isAncestorOf(widget);
    if (!inside && widget->isAncestorOf(this))
        return;
    const qint64 key = KeyIdentity(event);
    const auto known = std::find(keysDownHere_.begin(), keysDownHere_.end(), key);
    if (event.type() == QEvent::KeyRelease) {
        // Released elsewhere: its release will not come here any more. A
        // release inside is for keyReleaseEvent.
        if (!inside && !event.isAutoRepeat() && known != keysDownHere_.end())
            keysDownHere_.erase(known);
        return;
    }
    if (!inside) {
        if (known != keysDownHere_.end())
            keysDownHere_.erase(known);
        return;
    }
    sinceKeyPress_.start();
    if (known == keysDownHere_.end())
        keysDownHere_.push_back(key);
}

void TF2Book::keyReleaseEvent(QKeyEvent* event) {
    // The grid, its cell editors (GridLineEdit), the edit bar and the tabs leave
    // key releases to their parents, so every release inside the control
    // arrives here, once.
    if (!event->isAutoRepeat()) {
        const auto known =
            std::find(keysDownHere_.begin(), keysDownHere_.end(), KeyIdentity(*event));
        if (known != keysDownHere_.end()) {
            // Forgotten before the handler runs: a message box it opens and
            // the operator closes with the same key must not raise it again.
            keysDownHere_.erase(known);
            if (OnKeyUp)
                OnKeyUp(this, VirtualKeyFromKeyEvent(*event), ShiftStateFromQt(event->modifiers()));
        }
    }
    QWidget::keyReleaseEvent(event);
}

void TF2Book::showEvent(QShowEvent* event) {
    // The window around the control installs filters of its own once it has
    // built the control, and some of them take keys (F1, the clipboard keys)
    // before they reach the grid. Installed again, the watch sees first.
    QCoreApplication::instance()->installEventFilter(keyWatch_);
    QWidget::showEvent(event);
}

// ---------------------------------------------------------------- clipboard

TF2Book::Block TF2Book::selectedBlock() const {
    const QItemSelection selection = view_->selectionModel()->selection();
    if (selection.isEmpty()) {
        const Worksheet& sheet = book_.sheetAt(model_->shownSheet());
        return {sheet.activeRow(), sheet.activeCol(), sheet.activeRow(), sheet.activeCol()};
    }
    Block block{INT_MAX, INT_MAX, 0, 0};
    for (const QItemSelectionRange& range : selection) {
        block.row1 = std::min(block.row1, range.top() + 1);
        block.col1 = std::min(block.col1, range.left() + 1);
        block.row2 = std::max(block.row2, range.bottom() + 1);
        block.col2 = std::max(block.col2, range.right() + 1);
    }
    return block;
}

TF2Book::Block TF2Book::copyBlock() {
    syncView();
    Block block = selectedBlock();
    // A whole row or column selected reaches far past the data; what lies
    // beyond the used cells is empty and is left out.
    const Worksheet& sheet = book_.sheetAt(model_->shownSheet());
    block.row2 = std::max(block.row1, std::min(block.row2, sheet.usedRows()));
    if (block.col2 > block.col1)
        block.col2 = std::max(block.col1, std::min(block.col2, sheet.usedCols()));
    return block;
}

void TF2Book::copyToClipboard(const Block& block) const {
    const int shown = model_->shownSheet();
    CellBlock cells;
    cells.reserve(static_cast<std::size_t>(block.row2 - block.row1) + 1);
    for (int row = block.row1; row <= block.row2; ++row) {
        auto& line = cells.emplace_back();
        for (int col = block.col1; col <= block.col2; ++col)
            line.emplace_back(book_.textAt(shown, row, col));
    }
    QGuiApplication::clipboard()->setText(QString::fromStdString(CellBlockToText(cells)));
}

void TF2Book::EditCopy() {
    copyToClipboard(copyBlock());
}

void TF2Book::EditCut() {
    const Block block = copyBlock();
    copyToClipboard(block);
    editBlock(EditKind::Cut, block,
              [&] { book_.clearRange(block.row1, block.col1, block.row2, block.col2, 0); });
}

void TF2Book::EditClear() {
    const Block block = copyBlock();
    editBlock(EditKind::Delete, block,
              [&] { book_.clearRange(block.row1, block.col1, block.row2, block.col2, 0); });
}

void TF2Book::editBlock(EditKind kind, const Block& block, const std::function<void()>& change) {
    if (!OnEdit) {
        change();
        return;
    }
    EditCapture capture(book_, {{book_.sheet(), block.row1, block.col1, block.row2, block.col2}});
    change();
    TableEdit edit = capture.Finish(book_, kind);
    if (!edit.empty())
        OnEdit(std::move(edit));
}

void TF2Book::operatorEntered(int sheet, int row, int col, std::string_view before) {
    if (!OnEdit)
        return;
    TableEdit edit;
    edit.kind = EditKind::Typing;
    edit.cells.add(sheet, row, col, before, book_.textAt(sheet, row, col));
    OnEdit(std::move(edit));
}

void TF2Book::EditPaste() {
    syncView();
    const CellBlock cells = CellBlockFromText(QGuiApplication::clipboard()->text().toStdString());
    if (cells.empty())
        return;
    const Block target = selectedBlock();
    std::size_t widest = 0;
    for (const auto& line : cells)
        widest = std::max(widest, line.size());
    const auto reach = [](int first, std::size_t count, int bound) {
        return static_cast<int>(std::min<long long>(
            first + static_cast<long long>(std::max<std::size_t>(count, 1)) - 1, bound));
    };
    const Block area{target.row1, target.col1, reach(target.row1, cells.size(), kMaxRow),
                     reach(target.col1, widest, kMaxCol)};
    int lastRow = target.row1;
    int lastCol = target.col1;
    editBlock(EditKind::Paste, area, [&] {
        for (std::size_t r = 0; r < cells.size(); ++r) {
            const long long row = target.row1 + static_cast<long long>(r);
            if (row > kMaxRow)
                break;
            for (std::size_t c = 0; c < cells[r].size(); ++c) {
                const long long col = target.col1 + static_cast<long long>(c);
                if (col > kMaxCol)
                    break;
                book_.setText(static_cast<int>(row), static_cast<int>(col), cells[r][c]);
                lastRow = std::max(lastRow, static_cast<int>(row));
                lastCol = std::max(lastCol, static_cast<int>(col));
            }
        }
    });
    // Select what was pasted, as spreadsheets do.
    syncView();
    const QModelIndex topLeft = model_->index(target.row1 - 1, target.col1 - 1);
    const QModelIndex bottomRight = model_->index(lastRow - 1, lastCol - 1);
    if (topLeft.isValid() && bottomRight.isValid())
        view_->selectionModel()->select(QItemSelection(topLeft, bottomRight),
                                        QItemSelectionModel::ClearAndSelect);
}

void TF2Book::ClearClipboard() {
    QGuiApplication::clipboard()->clear();
}

} // namespace tessaly
