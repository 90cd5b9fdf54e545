// The main window's texts from a language file (lines 0 to 90: its 50
// message texts, hint, caption, status bar, spreadsheet, menu and file-dialog
// filters), and the way its start-up loads them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tessaly {

class MessageTable;
class TForm1;

// The main window's caption in its design; the version is appended to it, or
// to the caption a language file gives, at start-up.
inline constexpr char kForm1Caption[] = "Kivo Tessaly";

// -1 when the file has fewer than 91 lines (nothing changes), else 91. Errors
// of reading the file and of a missing control reach the caller.
int LoadLanguageForm1(TForm1& Form, MessageTable& Messages, const std::string& FileName);

// The main window's 91 lines as it holds its texts now: a language file with
// these lines would change nothing.
std::vector<std::string> LanguageTextsForm1(TForm1& Form);

// How the main window takes the stored language file, at start-up (after its
// message texts got their defaults) and on a language change: puts `caption`
// back (the design caption at start-up, the caption of the texts in force on
// a change), then loads the file, its lines after the windows' slices
// included (the program's extra texts, tools/extra_texts.h). An empty name
// loads nothing; a name of a missing file shows the message box
// msg::CouldNotLoadLanguageFile, captioned msg::ErrorLoadingLanguageFile; a
// file too short shows the plain message msg::WrongLanguageFile, one that
// fails to load msg::ErrorLoadingLanguageFile, keeping what was loaded before
// the failure. `loaded` runs once the file's lines are in (or none could be),
// before any box is shown. Returns the caption the version goes after: the
// one the file gave, else `caption`.
std::string LoadLanguageAtStartUp(TForm1& Form, const std::string& caption = kForm1Caption,
                                  const std::function<void()>& loaded = {});

} // namespace tessaly
