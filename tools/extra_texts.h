// The program's texts beyond the 196 lines of a language file: every text that
// is newer than those lines (the Help menu and its windows, and whatever comes
// later) has an id here, an English default, and a line of its own after the
// 196, in the order of the ids:
//
//   line index 196 + n  (line 197 + n counted from 1)  holds the text of id n
//
// Every one of these lines is optional. A file that ends before a text's line,
// or holds an empty line there, leaves that text English, so a file made for
// the 196 lines stays valid as it is, and a translation may leave out any of
// them. New texts are only ever added at the end: a line never changes its
// meaning.
//
// Code that shows such a text asks for it when it shows it:
//
//   menu->setTitle(QString::fromStdString(TextOf(ExtraText::HelpMenu)));
#pragma once

#include "tools/language.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

enum class ExtraText : int {
    // The Help menu.
    HelpMenu,
    KeysItem,
    AboutItem,
    CloseButton,
    // The Keys window: title, column headings, sections, then each row as the
    // key and what it does.
    KeysTitle,
    KeyHeading,
    DoesHeading,
    TimesSection,
    CellsSection,
    FilesSection,
    WindowsSection,
    KeyF1,
    DoesF1,
    KeyF2,
    DoesF2,
    KeyF3,
    DoesF3,
    KeyEnter,
    DoesEnter,
    KeyMove,
    DoesMove,
    KeySelect,
    DoesSelect,
    KeyTyping,
    DoesTyping,
    KeyCopy,
    DoesCopy,
    KeyCut,
    DoesCut,
    KeyPaste,
    DoesPaste,
    KeyDelete,
    DoesDelete,
    KeyUndo,
    DoesUndo,
    KeyRedo,
    DoesRedo,
    KeyOpen,
    DoesOpen,
    KeySave,
    DoesSave,
    KeySaveAs,
    DoesSaveAs,
    KeyClear,
    DoesClear,
    KeyExit,
    DoesExit,
    KeyClose,
    DoesClose,
    DoesMenus, // the keys are the menus' own access keys
    KeyDialog,
    DoesDialog,
    KeyNumber,
    DoesNumber,
    KeyEscape,
    DoesEscape,
    // The About window.
    AboutTitle,
    VersionLabel,
    LibrariesHeading,
    LibraryHeading,
    InUseHeading,
    BuiltWithHeading,
    FilesHeading,
    SettingsFileLabel,
    LogFileLabel,
    JournalFolderLabel,
    // What undo and redo say in the status bar; "%1" and so on stand for
    // what is filled in.
    NothingToUndo,
    NothingToRedo,
    Undone,
    Redone,
    UndoKeptRecords,
    UndoMovedBelow,
    NoRoomToUndo,
    NoRoomToRedo,
    EditTyping,
    EditPaste,
    EditCut,
    EditDelete,
    EditStatusTime,
    EditClearTable,

    Count // not a text
};

inline constexpr int kExtraTextCount = static_cast<int>(ExtraText::Count);
// Index of the line that holds the first of them.
inline constexpr int kFirstExtraTextLine = kLanguageFileLines;

// The built-in English text of `id`.
std::string_view DefaultExtraText(ExtraText id);

// The texts in force: the English ones, with those a language file gives.
class ExtraTexts {
public:
    ExtraTexts() { FillDefaults(); }

    void FillDefaults();
    // Takes text n from lines[kFirstExtraTextLine + n] where that line exists
    // and is not empty; every other text stays as it is. `lines` are a whole
    // language file's lines. Returns how many texts were taken.
    int Apply(const std::vector<std::string>& lines);

    const std::string& operator[](ExtraText id) const {
        return texts_[static_cast<std::size_t>(id)];
    }

private:
    std::array<std::string, kExtraTextCount> texts_;
};

// The program's texts in force. The main window fills them from its language
// file each time it starts (LoadExtraTexts); everything else only reads them.
ExtraTexts& ProgramTexts();

// The text of `id` as it is in force now.
inline const std::string& TextOf(ExtraText id) {
    return ProgramTexts()[id];
}

// Back to English, then the texts of the language file `FileName` (an empty
// name: none). A file that cannot be read leaves English; whoever loaded the
// file's other lines has said so already. Returns how many texts the file gave.
int LoadExtraTexts(const std::string& FileName);

} // namespace tessaly
