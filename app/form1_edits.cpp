// Undo and redo in the window: the keys, and what an undo or a redo did, in
// the status bar and the log. The edits themselves are kept by EditHistory;
// the grid reports typing, paste, cut and Delete, the window F3 and Clear Table.
#include "app/form1.h"
#include "tools/app_error.h"

#include <QKeyEvent>
#include <QLabel>

#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

namespace {

// The texts undo and redo show, all here, in English. "%1" and so on stand
// for what is filled in.
namespace text {
constexpr std::string_view kNothingToUndo = "Nothing to undo";
constexpr std::string_view kNothingToRedo = "Nothing to redo";
constexpr std::string_view kUndone = "Undone: %1";
constexpr std::string_view kRedone = "Redone: %1";
constexpr std::string_view kKept = "%1 cells written by records since kept them";
constexpr std::string_view kMovedBelow = "the former texts went to rows %1 to %2 of %3";
constexpr std::string_view kNoRoomUndo = "Could not undo %1: no room below the last row";
constexpr std::string_view kNoRoomRedo = "Could not redo %1: no room below the last row";
constexpr std::string_view kTyping = "typing";
constexpr std::string_view kPaste = "paste";
constexpr std::string_view kCut = "cut";
constexpr std::string_view kDelete = "delete";
constexpr std::string_view kStatusTime = "F3";
constexpr std::string_view kClearTable = "Clear Table";
constexpr std::string_view kJoin = "; ";
} // namespace text

std::string_view EditName(EditKind kind) {
    switch (kind) {
    case EditKind::Typing:
        return text::kTyping;
    case EditKind::Paste:
        return text::kPaste;
    case EditKind::Cut:
        return text::kCut;
    case EditKind::Delete:
        return text::kDelete;
    case EditKind::StatusTime:
        return text::kStatusTime;
    case EditKind::ClearTable:
        return text::kClearTable;
    }
    return text::kTyping;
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
        said = undo ? text::kNothingToUndo : text::kNothingToRedo;
        break;
    case RevertOutcome::Result::NoRoom:
        said = Fill(undo ? text::kNoRoomUndo : text::kNoRoomRedo, {name});
        break;
    case RevertOutcome::Result::Done:
        said = Fill(undo ? text::kUndone : text::kRedone, {name});
        if (outcome.cellsKept > 0)
            said +=
                std::string(text::kJoin) + Fill(text::kKept, {std::to_string(outcome.cellsKept)});
        for (const RevertOutcome::Moved& moved : outcome.moved)
            said += std::string(text::kJoin) +
                    Fill(text::kMovedBelow,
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
