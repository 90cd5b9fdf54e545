// The one routine through which the program shows message boxes. Windows are
// given a toolkit presenter at start-up; tests install a responder that records
// every box and answers from a script.
#pragma once

#include <functional>
#include <string>

namespace tessaly {

// Flags and results keep the values of the Windows message box, which the
// program's logic compares against.
namespace mb {
inline constexpr int Ok = 0;          // one OK button
inline constexpr int YesNoCancel = 3; // Yes, No and Cancel buttons
inline constexpr int YesNo = 4;       // Yes and No buttons
inline constexpr int IconQuestion = 32;
// The second button (No) is the default: Enter must never confirm a question
// that destroys data.
inline constexpr int DefButton2 = 256;
inline constexpr int IdOk = 1;
inline constexpr int IdCancel = 2;
inline constexpr int IdYes = 6;
inline constexpr int IdNo = 7;
} // namespace mb

// The application title, caption of the program's plain messages.
inline constexpr char kApplicationTitle[] = "Kivo Tessaly";

using MessageBoxPresenter =
    std::function<int(const std::string& text, const std::string& caption, int flags)>;

// The buttons a box shows, by its flags.
inline int ButtonsOf(int flags) {
    return flags & 7;
}
// The answer Enter gives: the first button unless DefButton2 is set.
int DefaultAnswer(int flags);
// The answer of a box closed without a choice (Escape): OK, No or Cancel.
int EscapeAnswer(int flags);

// Shows a modal message box and returns the button pressed. Without a presenter
// the text goes to standard error and the answer is OK (No for a question,
// Cancel where there is one), which suits the command-line tools.
int ShowMessageBox(const std::string& text, const std::string& caption, int flags);

// The program is ending: from now on every box answers at once, as its
// escape button would (OK, No or Cancel), without being shown, and file
// dialogs count as cancelled, so that no question holds the program up.
void StopAsking();
bool AskingStopped();
// For tests that go on after a program's end.
void ResumeAsking();

// Replaces the presenter; returns the former one so that it can be put back.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// Told of every box as it is shown (the program's log keeps them, so that
// whoever reads the log knows a box waits for an answer).
using MessageBoxWitness = std::function<void(const std::string& text, const std::string& caption)>;
MessageBoxWitness SetMessageBoxWitness(MessageBoxWitness witness);

} // namespace tessaly
