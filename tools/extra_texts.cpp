/*
 * Keeps the English default of each extra text in a table whose position equals the id, and proves
 * at compile time that the table and the enum agree. It also holds one process-wide ExtraTexts.
 * LoadExtraTexts resets that object to English, then overlays it with the non-empty lines a
 * language file has at kFirstExtraTextLine and after. TextOf reads it from then on.
 */
#include "tools/extra_texts.h"

#include "tools/nvstring.h"

namespace tessaly {

namespace {

using T = ExtraText;

// The id is read only by InIdOrder. Lookups go by position in kDefaults, which the static_assert
// below makes the same as the id.
struct Default {
    ExtraText id;
    std::string_view text;
};

// In the order of the ids, which is the order of the lines; lang/english.lng
// holds the same texts from its line 197 on.
constexpr Default kDefaults[] = {
    {T::HelpMenu, "&Help"},
    {T::KeysItem, "&Keys"},
    {T::AboutItem, "&About"},
    {T::CloseButton, "Close"},

    {T::KeysTitle, "Keys"},
    {T::KeyHeading, "Key"},
    {T::DoesHeading, "What it does"},
    {T::TimesSection, "Times and results"},
    {T::CellsSection, "Cells"},
    {T::FilesSection, "Files and the table"},
    {T::WindowsSection, "Menus and windows"},
    {T::KeyF1, "F1"},
    {T::DoesF1, "Takes the entry of the active cell as the start time into the status bar"},
    {T::KeyF2, "F2"},
    {T::DoesF2, "Takes the entry of the active cell as the stop time; the status bar shows "
                "the difference"},
    {T::KeyF3, "F3"},
    {T::DoesF3, "Writes the difference into the active cell (asks first when the cell is not "
                "empty)"},
    {T::KeyEnter, "Enter"},
    {T::DoesEnter, "Stores what was typed and goes one row down; in the bib column, with Send "
                   "Values via UDP on, sends one result telegram per time of that row"},
    {T::KeyMove, "Arrow keys, Home, End, Page Up, Page Down, Tab, Shift+Tab"},
    {T::DoesMove, "Move the active cell"},
    {T::KeySelect, "Shift+arrow keys"},
    {T::DoesSelect, "Select a block of cells from the active cell on"},
    {T::KeyTyping, "Typing"},
    {T::DoesTyping, "Starts an entry in the active cell: Enter stores it, Escape drops it"},
    {T::KeyCopy, "Ctrl+C, Ctrl+Insert"},
    {T::DoesCopy, "Copies the selected cells"},
    {T::KeyCut, "Ctrl+X, Shift+Delete"},
    {T::DoesCut, "Cuts the selected cells: copies them, then empties them"},
    {T::KeyPaste, "Ctrl+V, Shift+Insert"},
    {T::DoesPaste, "Pastes from the active cell on"},
    {T::KeyDelete, "Delete"},
    {T::DoesDelete, "Empties the selected cells; the clipboard stays as it is"},
    {T::KeyUndo, "Ctrl+Z"},
    {T::DoesUndo, "Undoes your last change to cells (typing, paste, cut, Delete, F3, Clear "
                  "Table); records placed since stay where they are"},
    {T::KeyRedo, "Ctrl+Y, Ctrl+Shift+Z"},
    {T::DoesRedo, "Redoes the change last undone"},
    {T::KeyOpen, "Ctrl+O"},
    {T::DoesOpen, "Open: reads a workbook in place of the table (asks first to save unsaved "
                  "changes)"},
    {T::KeySave, "Ctrl+S"},
    {T::DoesSave, "Save: saves the workbook; the first time it asks for a name"},
    {T::KeySaveAs, "Ctrl+A"},
    {T::DoesSaveAs, "Save as: saves the workbook under a new name (Ctrl+A does not select all)"},
    {T::KeyClear, "Ctrl+Alt+C"},
    {T::DoesClear, "Clear Table: empties both sheets after asking (Enter answers No); a copy of "
                   "the table is saved first"},
    {T::KeyExit, "Alt+X"},
    {T::DoesExit, "Exit: asks whether to save unsaved changes, then whether to close"},
    {T::KeyClose, "Alt+F4"},
    {T::DoesClose, "Closes the window with the same questions as Exit"},
    {T::DoesMenus, "Open the menus; in an open menu, the underlined letter chooses an item"},
    {T::KeyDialog, "Enter, Escape (in a dialog)"},
    {T::DoesDialog, "Enter closes a dialog with OK, Escape with Cancel; in a question, Enter "
                    "gives the marked button"},
    {T::KeyNumber, "Up, Down (in a number field)"},
    {T::DoesNumber, "Step the number up or down"},
    {T::KeyEscape, "Escape"},
    {T::DoesEscape, "Closes this window and the About window"},

    {T::AboutTitle, "About"},
    {T::VersionLabel, "Version:"},
    {T::LibrariesHeading, "Libraries"},
    {T::LibraryHeading, "Library"},
    {T::InUseHeading, "In use"},
    {T::BuiltWithHeading, "Built with"},
    {T::FilesHeading, "Files"},
    {T::SettingsFileLabel, "Settings file:"},
    {T::LogFileLabel, "Log file:"},
    {T::JournalFolderLabel, "Journal folder:"},

    {T::NothingToUndo, "Nothing to undo"},
    {T::NothingToRedo, "Nothing to redo"},
    {T::Undone, "Undone: %1"},
    {T::Redone, "Redone: %1"},
    {T::UndoKeptRecords, "%1 cells written by records since kept them"},
    {T::UndoMovedBelow, "the former texts went to rows %1 to %2 of %3"},
    {T::NoRoomToUndo, "Could not undo %1: no room below the last row"},
    {T::NoRoomToRedo, "Could not redo %1: no room below the last row"},
    {T::EditTyping, "typing"},
    {T::EditPaste, "paste"},
    {T::EditCut, "cut"},
    {T::EditDelete, "delete"},
    {T::EditStatusTime, "F3"},
    {T::EditClearTable, "Clear Table"},
};

// Walks the table once at compile time. Each entry's id must equal its position, and the count
// must equal kExtraTextCount, so a missing, doubled or swapped entry stops the build. For example,
// KeyF2 written before KeyF1 would sit at position 11 with id 13 and fail.
constexpr bool InIdOrder() {
    int n = 0;
    for (const Default& d : kDefaults)
        if (static_cast<int>(d.id) != n++)
            return false;
    return n == kExtraTextCount;
}
static_assert(InIdOrder(), "one default per id, in the order of the ids");

} // namespace

// Indexes kDefaults directly by id, so id must be below Count; Count itself has no entry.
std::string_view DefaultExtraText(ExtraText id) {
    return kDefaults[static_cast<std::size_t>(id)].text;
}

// Overwrites every text with its default, so whatever an earlier Apply took is gone.
void ExtraTexts::FillDefaults() {
    for (int n = 0; n < kExtraTextCount; ++n)
        texts_[static_cast<std::size_t>(n)] = DefaultExtraText(static_cast<ExtraText>(n));
}

// Text n is read from line kFirstExtraTextLine + n. A file whose last index is kFirstExtraTextLine
// + 2 can give texts 0 to 2 only. An empty line among them is skipped and not counted.
int ExtraTexts::Apply(const std::vector<std::string>& lines) {
    int taken = 0;
    for (int n = 0; n < kExtraTextCount; ++n) {
        const std::size_t line =
            static_cast<std::size_t>(kFirstExtraTextLine) + static_cast<std::size_t>(n);
        // Later texts lie on later lines, so the first line past the end ends the loop.
        if (line >= lines.size())
            break;
        if (lines[line].empty())
            continue;
        texts_[static_cast<std::size_t>(n)] = lines[line];
        ++taken;
    }
    return taken;
}

// A function-local static, built on first use. Any TextOf before LoadExtraTexts therefore already
// finds the English texts the constructor filled in, and the language makes that first
// construction happen once even across threads.
ExtraTexts& ProgramTexts() {
    static ExtraTexts texts;
    return texts;
}

// Resets to English first, so the texts of an earlier file never survive a file that is missing or
// fails to read.
int LoadExtraTexts(const std::string& FileName) {
    ExtraTexts& texts = ProgramTexts();
    texts.FillDefaults();
    if (!LanguageFileExists(FileName))
        return 0;
    // If reading, splitting or applying throws, the texts go back to all English and 0 is
    // returned. No half-applied mix stays in force, and no exception leaves this function.
    try {
        return texts.Apply(NVString::TextLines(NVString::LoadFromFile(FileName)));
    } catch (...) {
        texts.FillDefaults();
        return 0;
    }
}

} // namespace tessaly
