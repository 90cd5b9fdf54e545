// The main window's file dialogs: a filter in the "Text|*.ext|..." form, an
// initial folder, a proposed file name and, for saving, a default extension.
// Every dialog runs through one replaceable routine, so tests drive the real
// window with scripted choices.
#pragma once

#include <functional>
#include <string>

class QFileDialog;
class QWidget;

namespace tessaly {

struct TFileDialog {
    enum class Kind { Open, Save };

    Kind kind = Kind::Open;
    std::string Filter;     // "Excel Files|*.xls"
    std::string DefaultExt; // appended to a name typed without an extension
    std::string InitialDir;
    std::string FileName; // proposed before, chosen after Execute
    int FilterIndex = 1;  // the filter shown first, from 1; the one chosen after Execute

    // Runs the dialog modally; true with FileName set when a file was chosen.
    bool Execute(QWidget* parent = nullptr);
};

using FileDialogRunner = std::function<bool(TFileDialog& dialog)>;

// Replaces the routine that runs every file dialog; returns the former one.
FileDialogRunner SetFileDialogRunner(FileDialogRunner runner);

// Gives a toolkit dialog the kind, filters, extension, folder and proposed
// name of `d`, as Execute shows it.
void SetUpQtFileDialog(QFileDialog& dialog, const TFileDialog& d);

// "Excel Files|*.xls|All Files|*.*" in the form of the toolkit's dialogs.
std::string QtNameFilters(const std::string& filter);

// The extension of filter `index` (from 1) of `filter`: "xlsx" for
// "...|Excel Workbook|*.xlsx"; empty for none or a wildcard.
std::string FilterExtension(const std::string& filter, int index);

// `name` with the extension of the chosen filter when it has none of its own.
std::string WithFilterExtension(const std::string& name, const std::string& filter, int index);

} // namespace tessaly
