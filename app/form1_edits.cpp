// Undo and redo in the window: the keys, and what an undo or a redo did, in
// the status bar and the log. The edits themselves are kept by EditHistory;
// the grid reports typing, paste, cut and Delete, the window F3 and Clear Table.
#include "app/form1.h"
#include "tools/app_error.h"
#include "tools/extra_texts.h"

#include <QKeyEvent>
#include <QLabel>

#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

namespace {

// The texts undo and redo show, from the language file's lines after the 196.
const std::string& Said(ExtraText id) {
    return TextOf(id);
}
constexpr std::string_view kJoin = "; ";

std::string_view EditName(EditKind kind) {
    switch (kind) {
    case EditKind::Typing:
        return Said(ExtraText::EditTyping);
    case EditKind::Paste:
        return Said(ExtraText::EditPaste);
    case EditKind::Cut:
        return Said(ExtraText::EditCut);
    case EditKind::Delete:
        return Said(ExtraText::EditDelete);
    case EditKind::StatusTime:
        return Said(ExtraText::EditStatusTime);
    case EditKind::ClearTable:
        return Said(ExtraText::EditClearTable);
    }
    return Said(ExtraText::EditTyping);
}

// `pattern` with %1, %2, ... replaced by `args` in order.
std::string Fill(std::string_view pattern, const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
            pattern[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (n < args.size()) {
                out += args[n];
                ++i;
                continue;
            }
        }
        out.push_back(pattern[i]);
    }
    return out;
}

// Ctrl+Z undoes; Ctrl+Y and Ctrl+Shift+Z redo.
enum class EditKey { None, Undo, Redo };

EditKey EditKeyOf(const QKeyEvent& key) {
    const Qt::KeyboardModifiers held = key.modifiers() & ~Qt::KeypadModifier;
    if (held == Qt::ControlModifier && key.key() == Qt::Key_Z)
        return EditKey::Undo;
    if (held == Qt::ControlModifier && key.key() == Qt::Key_Y)
        return EditKey::Redo;
    if (held == (Qt::ControlModifier | Qt::ShiftModifier) && key.key() == Qt::Key_Z)
        return EditKey::Redo;
    return EditKey::None;
}

} // namespace

bool TForm1::TakeEditKey(QEvent::Type type, QKeyEvent& key) {
    const EditKey which = EditKeyOf(key);
    if (which == EditKey::None || Backup->OperatorIsTyping())
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Kept from the menu's shortcuts; the key press follows.
        key.accept();
        return true;
    }
    try {
        if (which == EditKey::Undo)
            UndoEdit();
        else
            RedoEdit();
    } catch (...) {
        ShowApplicationError(std::current_exception());
    }
    return true;
}

void TForm1::RecordEdit(EditCapture& capture, EditKind kind, const PlacementState* placedBefore) {
    TableEdit edit = capture.Finish(Backup->book(), kind, placedBefore != nullptr);
    if (placedBefore != nullptr) {
        edit.placementBefore = *placedBefore;
        edit.placementAfter = PlacementState::Of(Table);
    }
    Edits.Record(std::move(edit));
}

void TForm1::UndoEdit() {
    PlacementState state = PlacementState::Of(Table);
    const RevertOutcome outcome = Edits.Undo(Backup->book(), state);
    state.ApplyTo(Table);
    ShowRevert(true, outcome);
}

void TForm1::RedoEdit() {
    PlacementState state = PlacementState::Of(Table);
    const RevertOutcome outcome = Edits.Redo(Backup->book(), state);
    state.ApplyTo(Table);
    ShowRevert(false, outcome);
}

void TForm1::ShowRevert(bool undo, const RevertOutcome& outcome) {
    const std::string name(EditName(outcome.kind));
    std::string said;
    switch (outcome.result) {
    case RevertOutcome::Result::Nothing:
        said = undo ? Said(ExtraText::NothingToUndo) : Said(ExtraText::NothingToRedo);
        break;
    case RevertOutcome::Result::NoRoom:
        said = Fill(undo ? Said(ExtraText::NoRoomToUndo) : Said(ExtraText::NoRoomToRedo), {name});
        break;
    case RevertOutcome::Result::Done:
        said = Fill(undo ? Said(ExtraText::Undone) : Said(ExtraText::Redone), {name});
        if (outcome.cellsKept > 0)
            said += std::string(kJoin) +
                    Fill(Said(ExtraText::UndoKeptRecords), {std::to_string(outcome.cellsKept)});
        for (const RevertOutcome::Moved& moved : outcome.moved)
            said += std::string(kJoin) +
                    Fill(Said(ExtraText::UndoMovedBelow),
                         {std::to_string(moved.firstRow), std::to_string(moved.lastRow),
                          Backup->get_SheetName(moved.sheet)});
        break;
    }
    Log.WriteLine(said);
    NoticePanel->setText(QString::fromStdString(said));
    if (outcome.result != RevertOutcome::Result::Done || outcome.kind == EditKind::ClearTable)
        return;
    // The operator sees what came back: the cursor goes to it on the sheet
    // shown, to the rows below where the former texts went there.
    const int sheet = Backup->Sheet();
    for (const CellArea& area : outcome.changed) {
        if (area.sheet != sheet)
            continue;
        int row = area.row1;
        for (const RevertOutcome::Moved& moved : outcome.moved)
            if (moved.sheet == sheet)
                row = moved.firstRow;
        Backup->SetActiveCell(row, area.col1);
        Backup->ShowActiveCell();
    }
}

} // namespace tessaly
