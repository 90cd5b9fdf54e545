// Language files: every text of the four windows can be replaced from one
// text file (".lng") whose lines mean what their position says. Each window
// owns a fixed slice of lines; its loader walks a table of rows, one row per
// line in the slice (the window's message texts, its hint and caption, then
// its controls in creation order), plus rows that act at their place without
// reading a line (clearing a list, setting its selection). Controls are found
// by their object names in the window.
//
// This part knows the rows and the file; the window code gives it a
// LanguageTarget that puts a row's text into the window's controls.
//
//   lines   0 to  90  main window           LoadLanguageForm1
//   lines  91 to 108  interface dialog      LoadLanguageInterface
//   lines 109 to 141  time setup dialog     LoadLanguageTimeSetup
//   lines 142 to 195  column setup dialog   LoadLanguageTableSetup
//
// A file shorter than a window's slice changes nothing in that window. Lines
// from 196 on are not read here: they hold the program's newer texts, read
// by tools/extra_texts.h.
#pragma once

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Lines of the four windows' slices; the newer texts follow them.
inline constexpr int kLanguageFileLines = 196;

// What a row does with its line.
enum class LangProp {
    Message,    // entry `arg` of the window's message table
    Hint,       // tool tip
    Caption,    // title of the window, a menu or a group box; text of a label,
                // button, check box or menu item
    Text,       // text of a field; a drop-down list selects the item of that text
    Item,       // one more item of a drop-down list
    SimpleText, // the status bar's single-text form (kept; the bar shows panels)
    SheetName,  // name of sheet `arg` of the spreadsheet (window hook)
    Filter,     // filter of a file dialog (window hook)
    // Rows that read no line:
    ClearItems,  // empties a drop-down list
    Select,      // selects item `arg` of a drop-down list (-1: none)
    CopyCharSet, // the window font's character set to the control
};

inline constexpr int kNoLine = -1;

struct LanguageRow {
    int line = kNoLine;      // index in the file, kNoLine for rows that read none
    std::string_view object; // object name in the window; empty: the window itself
    LangProp prop = LangProp::Hint;
    int arg = 0;
};

// A window's lines [first, end) and the rows that assign them, in order.
struct LanguageSlice {
    int first = 0;
    int end = 0;
    std::span<const LanguageRow> rows;
};

// A row whose control is missing or cannot take the row's text.
class LanguageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "the window" or the row's control, with its line: for error texts.
std::string DescribeLanguageRow(const LanguageRow& row);

// Where a slice's lines go: the controls of one window. Message rows are the
// loader's own; every other row reaches Set (rows that read no line with an
// empty text) or, when the window's texts are read back, Get and Item.
class LanguageTarget {
public:
    LanguageTarget() = default;
    LanguageTarget(const LanguageTarget&) = delete;
    LanguageTarget& operator=(const LanguageTarget&) = delete;
    virtual ~LanguageTarget() = default;

    // Throws LanguageError when the row's control is missing or takes no such text.
    virtual void Set(const LanguageRow& row, const std::string& text) = 0;
    virtual std::string Get(const LanguageRow& row) const = 0;
    // Item n of the list the row names; empty past its end.
    virtual std::string Item(const LanguageRow& row, int n) const = 0;
};

// Assigns the slice's lines. Returns -1, changing nothing, when there are
// fewer lines than the slice's end; otherwise the slice's end. A LanguageError
// in the middle leaves what was assigned before it.
int ApplyLanguage(LanguageTarget& Form, std::span<std::string> Messages,
                  const std::vector<std::string>& lines, const LanguageSlice& slice);

// The same on the lines of a file read with NVString::LoadFromFile; errors of
// reading it reach the caller.
int LoadLanguage(LanguageTarget& Form, std::span<std::string> Messages, const std::string& FileName,
                 const LanguageSlice& slice);

// The slice's lines as the window holds them now: the lines of a language file
// that would change nothing (rows that read no line are passed over).
std::vector<std::string> LanguageTexts(const LanguageTarget& Form,
                                       std::span<const std::string> Messages,
                                       const LanguageSlice& slice);

// The texts the dialogs show when their language file fails; fixed, since the
// dialogs have no message table of the main window at hand.
inline constexpr char kWrongLanguageFileText[] = "Wrong Language File, not completely loaded";
inline constexpr char kErrorLoadingLanguageText[] = "Error Loading Language File";

// A message with an OK button, captioned with the application title.
void ShowPlainMessage(const std::string& text);

// Whether a language file of that name exists (an empty name never does).
bool LanguageFileExists(const std::string& FileName);

// How a dialog loads its texts when it starts: an empty name or a missing file
// loads nothing and shows nothing; a file too short for the dialog shows the
// plain message kWrongLanguageFileText, one that fails to load
// kErrorLoadingLanguageText.
void LoadDialogLanguage(const std::string& FileName,
                        const std::function<int(const std::string& FileName)>& loader);

} // namespace tessaly
