// The windows of the Help menu: Keys, every key of the program and what it
// does, and About, the version, the libraries and where the program keeps its
// files. Both stay open beside the main window while the operator works and
// close with Escape. Their texts are the program's extra texts (see
// tools/extra_texts.h), taken each time a window is shown.
#pragma once

#include "tools/library_version.h"

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace tessaly {

class TForm1;

// What both windows share: beside the main window, closed with Escape or
// their Close button.
class THelpWindow : public QDialog {
    Q_OBJECT
public:
    // Puts the window in front with the keyboard; called through the event
    // loop once the menu that opened it has closed.
    Q_INVOKABLE void ComeToFront();

protected:
    THelpWindow(TForm1& form, const char* name);
};

class TKeysWindow : public THelpWindow {
    Q_OBJECT
public:
    explicit TKeysWindow(TForm1& form);

    // Fills the list with the texts in force, and the menus' access keys.
    void Refresh();

    QTableWidget* Keys = nullptr; // two columns: key, what it does
    QPushButton* CloseButton = nullptr;

private:
    TForm1& form_;
};

// The libraries the program runs with: the toolkit, the workbook files' and
// the USB link's.
std::vector<LibraryVersion> ProgramLibraries();

// Where the program keeps its files, as the About window names them.
struct ProgramPaths {
    std::string settingsFile;
    std::string logFile;
    std::string journalFolder;
};
ProgramPaths PathsOf(TForm1& form);

class TAboutWindow : public THelpWindow {
    Q_OBJECT
public:
    explicit TAboutWindow(TForm1& form);

    void Refresh();

    QLabel* Caption = nullptr; // the main window's caption, with the version
    QLabel* VersionLabel = nullptr;
    QLabel* Version = nullptr;
    QLabel* LibrariesHeading = nullptr;
    QTableWidget* Libraries = nullptr; // three columns: library, in use, built with
    QLabel* FilesHeading = nullptr;
    QLabel* SettingsFileLabel = nullptr;
    QLabel* SettingsFile = nullptr;
    QLabel* LogFileLabel = nullptr;
    QLabel* LogFile = nullptr;
    QLabel* JournalFolderLabel = nullptr;
    QLabel* JournalFolder = nullptr;
    QPushButton* CloseButton = nullptr;

private:
    TForm1& form_;
};

} // namespace tessaly
