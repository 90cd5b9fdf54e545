// The desktop basics on the real main window, offscreen: the Help menu with
// its Keys and About windows, reached with the keyboard as an operator does,
// and the title that names the workbook and marks unsaved changes through a
// day of records, typing, saving, opening, clearing, a language change and a
// restore from the journal.
#include "app/form1.h"
#include "app/help_windows.h"
#include "app/session_journal.h"
#include "app/settings.h"
#include "app/single_copy.h"
#include "core/xls/xls_file.h"
#include "tests/support/file_dialog_script.h"
#include "tests/support/message_box_script.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_kivo_usb.h"
#include "tools/journal_file.h"
#include "tools/nvlog.h"
#include "tools/regional.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// An unset variable gives an empty string rather than a null pointer, so the paths built from it
// below are always valid strings.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Binary mode keeps every byte as written; a file that cannot be opened leaves the stream failed,
// the iterator range empty, and the result "".
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The path is joined at compile time from the source-folder macro; tests push it onto the file
// dialog script before a language change so the dialog picks it.
const std::string kGerman = TESSALY_SOURCE_DIR "/lang/deutsch.lng";

// The real main window with the user's settings file of the test's own home,
// no interface to open, and its boxes and file dialogs answered from scripts.
class Desktop : public ::testing::Test {
protected:
    // The settings are written before the window is created, since creating it reads them: no
    // serial port, no automatic broadcast, only the loopback address, no autosave and no language
    // file, so every test starts in English.
    void SetUp() override {
        SetRegional({".", ":"});
        TRegTools regs;
        regs.WriteInteger(kSettingsKey, "Com Port", -1);
        regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
        regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
        regs.WriteInteger(kSettingsKey, "Autosave Enable", 0);
        regs.WriteString(kFilesKey, "Load Language File", "");
        // The factory is installed before Start so the window builds its USB control from it; with
        // devices set to 0 the scripted link reports no device.
        TForm1::SetUsbFactory([] {
            auto usb = std::make_unique<test::ScriptedKivoUSB>();
            usb->devices = 0;
            return usb;
        });
        form = Start();
    }
    void TearDown() override {
        // The window goes first, while the factory it was built from is still in place; clearing
        // the factory keeps the next test from inheriting it.
        form.reset();
        TForm1::SetUsbFactory(nullptr);
    }

    // Used by SetUp and again after form.reset() for a second start; waiting for activation
    // matters because key clicks sent to an inactive window would not reach the grid.
    std::unique_ptr<TForm1> Start() {
        auto started = std::make_unique<TForm1>();
        started->FormCreate(started.get());
        started->show();
        started->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(started.get()));
        // The grid is owned by the window, so this pointer is stale once the window it came from
        // is reset, until the next Start sets it again.
        grid = started->Backup->gridView();
        grid->setFocus();
        return started;
    }

    // What the desktop shows in the title bar.
    std::string ShownTitle() const { return form->windowHandle()->title().toStdString(); }
    // Waits for the title to follow; true when it did.
    bool TitleBecomes(const std::string& title) {
        // Polls for up to 3000 ms; the title is read from the window handle, which is what the
        // title bar shows, rather than from the widget's own title text.
        return test::WaitFor([&] { return ShownTitle() == title; }, 3000);
    }

    // A key pressed where the operator's focus is: the grid.
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // A popup or another window may have taken activation since the last key, so the window is
        // activated again and focus returned to the grid before the click; a failed ASSERT here
        // only leaves this helper, not the test.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        grid->setFocus();
        QTest::keyClick(grid, key, modifiers);
    }

    // The first character goes through Press to the grid, which opens the cell's editor; the rest
    // go to whatever then has focus, and Return commits. Only characters whose code equals their
    // Qt::Key value work as the first one, such as digits: "101" sends Key_1 to the grid, then
    // "01" and Return to the editor.
    void Type(int row, int col, const char* text) {
        form->Backup->SetActiveCell(row, col);
        form->Backup->syncView();
        Press(static_cast<Qt::Key>(text[0]));
        QTest::keyClicks(QApplication::focusWidget(), QString(text + 1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

    void Record(int number, int time) {
        // The channel follows the number's parity, so odd numbers land on channel 1 and even ones
        // on channel 0; there is no sender.
        form->BackupReceived(nullptr, ' ', number, number % 2, ' ', time, "");
    }

    // Files made here live in the fixture's temporary folder and are removed with it.
    std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }

    test::MessageBoxScript boxes;
    test::FileDialogScript files;
    std::unique_ptr<TForm1> form;
    QTableView* grid = nullptr;
    QTemporaryDir dir;
};

// ------------------------------------------------------------------ the Help menu

std::vector<std::string> MenuNames(const QMenuBar& bar) {
    // Object names, not titles, so the order checks below do not change with the language.
    std::vector<std::string> names;
    for (const QAction* action : bar.actions())
        names.push_back(action->objectName().toStdString());
    return names;
}

TEST_F(Desktop, HelpComesAfterOptionsAndOpensWithAlt) {
    const std::vector<std::string> menus = MenuNames(*form->MainMenu1);
    // std::find gives end() for a missing name, so a missing menu maps to menus.size(); the first
    // ASSERT relies on that to stop before positions are compared.
    const auto at = [&](const char* name) {
        return std::find(menus.begin(), menus.end(), name) - menus.begin();
    };
    ASSERT_LT(at("Help1"), static_cast<std::ptrdiff_t>(menus.size()));
    EXPECT_LT(at("File1"), at("Options1"));
    EXPECT_EQ(at("Help1"), at("Options1") + 1);
    EXPECT_EQ(menus.back(), "Help1");
    EXPECT_EQ(form->Help1->title(), "&Help");
    ASSERT_EQ(form->Help1->actions().size(), 2);
    EXPECT_EQ(form->Help1->actions()[0], form->Keys1);
    EXPECT_EQ(form->Help1->actions()[1], form->About1);
    EXPECT_EQ(form->Keys1->text(), "&Keys");
    EXPECT_EQ(form->About1->text(), "&About");

    // Alt+H, then K: the Keys window, in front; Escape closes it and the
    // grid has the keys again.
    Press(Qt::Key_H, Qt::AltModifier);
    // The K must reach the open Help popup; sent before it is active, the key would go to the grid
    // instead.
    ASSERT_TRUE(test::WaitFor([&] { return QApplication::activePopupWidget() == form->Help1; }));
    QTest::keyClick(form->Help1, Qt::Key_K);
    // The window is waited for until it is set, then until it is active, so the Escape below lands
    // inside it.
    ASSERT_TRUE(test::WaitFor([&] { return form->KeysWindow != nullptr; }));
    ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == form->KeysWindow; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(test::WaitFor([&] { return !form->KeysWindow->isVisible(); }));

    Press(Qt::Key_H, Qt::AltModifier);
    ASSERT_TRUE(test::WaitFor([&] { return QApplication::activePopupWidget() == form->Help1; }));
    QTest::keyClick(form->Help1, Qt::Key_A);
    ASSERT_TRUE(test::WaitFor([&] { return form->AboutWindow != nullptr; }));
    ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == form->AboutWindow; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(test::WaitFor([&] { return !form->AboutWindow->isVisible(); }));

    // The windows ask nothing and stay out of the operator's way: the grid
    // takes F1 again at once.
    form->Backup->set_TextRC(1, 1, "1:00.0000");
    form->Backup->SetActiveCell(1, 1);
    Press(Qt::Key_F1);
    EXPECT_EQ(form->PanelText(1), "1:00.0000");
    EXPECT_TRUE(boxes.shown.empty());
}

// Key cells hold keys separated by ", ".
std::set<std::string> KeysOf(const QString& cell) {
    // Splits on the exact ", ": a cell without it yields one key, so "Ctrl+C, Ctrl+Insert" gives
    // two keys and "F1" one.
    std::set<std::string> keys;
    for (const QString& key : cell.split(QStringLiteral(", ")))
        keys.insert(key.toStdString());
    return keys;
}

struct KeyRow {
    std::set<std::string> keys;
    std::string does;
};

std::vector<KeyRow> KeyRows(const QTableWidget& table) {
    std::vector<KeyRow> rows;
    for (int row = 0; row < table.rowCount(); ++row) {
        // Section headings span both columns and carry no key, so they are skipped rather than
        // counted as rows.
        if (table.columnSpan(row, 0) == 2)
            continue; // a section's heading
        const QTableWidgetItem* key = table.item(row, 0);
        const QTableWidgetItem* does = table.item(row, 1);
        // A row missing an item is reported as a failure and then skipped, so one bad row does not
        // stop the check of the others.
        EXPECT_TRUE(key != nullptr && does != nullptr) << "row " << row;
        if (key == nullptr || does == nullptr)
            continue;
        rows.push_back({KeysOf(key->text()), does->text().toStdString()});
    }
    return rows;
}

// What the row of `key` says, or "" without one.
std::string Does(const std::vector<KeyRow>& rows, const std::string& key) {
    // The first row listing the key wins; "" for an unlisted key makes every find() on it give
    // npos and fail the expectation that uses it.
    for (const KeyRow& row : rows)
        if (row.keys.count(key) != 0)
            return row.does;
    return "";
}

TEST_F(Desktop, KeysListsEveryKeyOfTheProgram) {
    form->Keys1->trigger();
    ASSERT_NE(form->KeysWindow, nullptr);
    const TKeysWindow& window = *form->KeysWindow;
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "Keys");
    EXPECT_EQ(window.Keys->horizontalHeaderItem(0)->text(), "Key");
    EXPECT_EQ(window.Keys->horizontalHeaderItem(1)->text(), "What it does");
    const std::vector<KeyRow> rows = KeyRows(*window.Keys);
    for (const KeyRow& row : rows) {
        EXPECT_FALSE(row.keys.empty());
        EXPECT_FALSE(row.does.empty());
    }

    // Each key, and a word of what its row must say.
    const std::map<std::string, std::string> expected = {
        {"F1", "start time"},
        {"F2", "stop time"},
        {"F3", "difference"},
        {"Enter", "result telegram"},
        {"Typing", "Escape drops it"},
        {"Ctrl+C", "Copies"},
        {"Ctrl+Insert", "Copies"},
        {"Ctrl+X", "Cuts"},
        {"Shift+Delete", "Cuts"},
        {"Ctrl+V", "Pastes"},
        {"Shift+Insert", "Pastes"},
        {"Delete", "Empties the selected cells"},
        {"Ctrl+Z", "Undoes"},
        {"Ctrl+Y", "Redoes"},
        {"Ctrl+Shift+Z", "Redoes"},
        {"Ctrl+O", "Open"},
        {"Ctrl+S", "Save"},
        {"Ctrl+A", "Save as"},
        {"Ctrl+Alt+C", "Clear Table"},
        {"Alt+X", "Exit"},
        {"Alt+F4", "Exit"},
        {"Alt+F", "menus"},
        {"Alt+O", "menus"},
        {"Alt+H", "menus"},
        {"Escape", "Closes this window"},
    };
    for (const auto& [key, word] : expected)
        EXPECT_NE(Does(rows, key).find(word), std::string::npos)
            << key << " says \"" << Does(rows, key) << "\"";

    // Every shortcut of a menu item is listed, with the item's name.
    for (const QAction* menu : form->MainMenu1->actions())
        for (const QAction* item : menu->menu()->actions()) {
            // Items without a shortcut are skipped; the shortcut's text, such as "Ctrl+S", must be
            // a key of the table, and the item's name with its "&" removed must appear in that
            // row.
            if (item->shortcut().isEmpty())
                continue;
            const std::string key = item->shortcut().toString().toStdString();
            const std::string name = item->text().remove('&').toStdString();
            EXPECT_NE(Does(rows, key).find(name), std::string::npos)
                << key << " of \"" << name << "\" says \"" << Does(rows, key) << "\"";
        }
}

TEST_F(Desktop, KeysNamesTheMenusAccessKeysOfTheLanguageInForce) {
    // Language1Click takes the next choice of the file dialog script; the German File menu title
    // "&Datei" moves its access key from Alt+F to Alt+D, and Ctrl is written "Strg".
    files.choices.push_back(kGerman);
    form->Language1Click(nullptr);
    ASSERT_EQ(form->File1->title(), "&Datei");
    form->Keys1->trigger();
    const std::vector<KeyRow> rows = KeyRows(*form->KeysWindow->Keys);
    const std::string does = Does(rows, "Alt+D");
    EXPECT_EQ(does, "Öffnen die Menüs; in einem offenen Menü wählt der unterstrichene Buchstabe "
                    "einen Eintrag");
    EXPECT_EQ(Does(rows, "Alt+O"), does);
    EXPECT_EQ(Does(rows, "Alt+H"), does);
    EXPECT_EQ(Does(rows, "Alt+F"), "");
    EXPECT_NE(Does(rows, "Strg+A").find("Speichern unter"), std::string::npos);
}

TEST_F(Desktop, AboutShowsTheVersionTheLibrariesAndWhereTheFilesAre) {
    form->About1->trigger();
    ASSERT_NE(form->AboutWindow, nullptr);
    const TAboutWindow& about = *form->AboutWindow;
    EXPECT_TRUE(about.isVisible());
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(about.Caption->text(), "Kivo Tessaly V1.0.0");
    EXPECT_EQ(about.Version->text(), "1.0.0");

    std::vector<std::string> names;
    // At least two dot-separated groups of digits, so a bare number or any suffix after the digits
    // fails.
    const QRegularExpression version(QStringLiteral("^\\d+(\\.\\d+)+$"));
    for (int row = 0; row < about.Libraries->rowCount(); ++row) {
        const QString name = about.Libraries->item(row, 0)->text();
        const QString inUse = about.Libraries->item(row, 1)->text();
        const QString built = about.Libraries->item(row, 2)->text();
        names.push_back(name.toStdString());
        EXPECT_TRUE(version.match(inUse).hasMatch())
            << name.toStdString() << " " << inUse.toStdString();
        EXPECT_TRUE(version.match(built).hasMatch())
            << name.toStdString() << " " << built.toStdString();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Qt", "FreeXL", "libgsf", "libxlsxwriter", "libzip",
                                               "expat", "libusb"}));
    // The first row is the toolkit itself: the version in use comes from qVersion() at run time,
    // the built one from QT_VERSION_STR at compile time.
    EXPECT_EQ(about.Libraries->item(0, 1)->text(), qVersion());
    EXPECT_EQ(about.Libraries->item(0, 2)->text(), QT_VERSION_STR);

    // The paths of this test's own home, and the files are there.
    const std::string settings = Env("XDG_CONFIG_HOME") + "/tessaly/registry.conf";
    EXPECT_EQ(about.SettingsFile->text().toStdString(), settings);
    // The settings file must already hold the port value written in SetUp, which shows the window
    // names the file it actually uses.
    EXPECT_NE(ReadAll(settings).find("\"Com Port\" = int:-1"), std::string::npos);
    const std::string log = about.LogFile->text().toStdString();
    EXPECT_EQ(fs::path(log).parent_path(), fs::path(Env("TMPDIR")));
    EXPECT_EQ(log, NVLog::DefaultLogFileName());
    // Flushed first, since log lines may still be buffered and the file could lack "End
    // FormCreate".
    form->Log.Flush();
    EXPECT_NE(ReadAll(log).find("End FormCreate"), std::string::npos);
    const std::string journals = Env("XDG_STATE_HOME") + "/tessaly";
    EXPECT_EQ(about.JournalFolder->text().toStdString(), journals);
    ASSERT_NE(form->Journal(), nullptr);
    EXPECT_EQ(fs::path(form->Journal()->Path()).parent_path(), fs::path(journals));
    // Plain text means a path is shown as written and never read as markup.
    EXPECT_EQ(about.SettingsFile->textFormat(), Qt::PlainText);
    EXPECT_EQ(about.CloseButton->text(), "Close");

    // Closed with its button, shown again: the same window.
    QTest::mouseClick(about.CloseButton, Qt::LeftButton);
    EXPECT_FALSE(about.isVisible());
    form->About1->trigger();
    EXPECT_EQ(form->AboutWindow, &about);
    EXPECT_TRUE(about.isVisible());
}

// ------------------------------------------------------------------ the title

TEST_F(Desktop, TheTitleNamesTheWorkbookAndMarksUnsavedChangesThroughADay) {
    const std::string caption = "Kivo Tessaly V1.0.0";
    EXPECT_EQ(ShownTitle(), caption);
    EXPECT_FALSE(form->isWindowModified());

    // A record alone marks the workbook changed; with no file name yet the title gets only the "*"
    // after the caption.
    Record(1, 360000000);
    EXPECT_TRUE(TitleBecomes(caption + "*"));

    // Ctrl+A, Save as.
    files.choices.push_back(Path("race.xls"));
    // Ctrl+A is Save as here; it takes race.xls from the dialog script, and the saved file drops
    // the mark.
    Press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(TitleBecomes(caption + " - race.xls"));

    Type(1, 12, "101");
    EXPECT_TRUE(TitleBecomes(caption + " - race.xls*"));
    Press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(TitleBecomes(caption + " - race.xls"));
    EXPECT_TRUE(fs::exists(Path("race.xls")));

    // Another name, then Open of the first: the title names the file in use.
    Record(2, 360100000);
    files.choices.push_back(Path("copy.xlsx"));
    Press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(TitleBecomes(caption + " - copy.xlsx"));
    Record(3, 360200000);
    EXPECT_TRUE(TitleBecomes(caption + " - copy.xlsx*"));
    // The Yes is taken by the question about changed data, before the file dialog takes race.xls;
    // the title then names the opened file with no mark.
    boxes.answers = {mb::IdYes}; // Data changed. Save? Yes
    files.choices.push_back(Path("race.xls"));
    Press(Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(TitleBecomes(caption + " - race.xls"));
    EXPECT_EQ(form->WorkbookFileName, Path("race.xls"));

    // Clear Table, answered Yes.
    boxes.answers = {mb::IdYes};
    // Clearing the table after the Yes changes the workbook, so the mark comes back while the name
    // stays.
    Press(Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(TitleBecomes(caption + " - race.xls*"));
    EXPECT_FALSE(form->TableHoldsData());

    // A language change: the caption of the new file, the same workbook, and
    // still unsaved.
    files.choices.push_back(kGerman);
    form->Language1Click(nullptr);
    ASSERT_EQ(form->File1->title(), "&Datei");
    EXPECT_TRUE(TitleBecomes(caption + " - race.xls*"));
    // The German file keeps the same caption, so only the menus change while the name and the mark
    // stay.
    EXPECT_EQ(form->Caption(), caption);
}

TEST_F(Desktop, TheTitleShowsCaptionAndNameAsTheyStand) {
    // A caption from a language file and a file name holding the toolkit's
    // placeholder: shown as written, and the mark is the window's own.
    std::ifstream in(kGerman, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    // Matching with the CR LF on both sides replaces only a line that is the whole caption.
    const std::string germanCaption = "\r\nKivo Tessaly\r\n";
    const std::size_t at = text.find(germanCaption);
    ASSERT_NE(at, std::string::npos);
    // The toolkit treats "[*]" in a window title as the place of its modified mark; the
    // expectations below keep every "[*]" and the markup as written and put the "*" at the end.
    text.replace(at, germanCaption.size(), "\r\n<b>[*]</b> Zeiten [*][*]\r\n");
    const std::string file = Path("caption.lng");
    std::ofstream(file, std::ios::binary) << text;
    files.choices.push_back(file);
    form->Language1Click(nullptr);
    // The version is appended to the caption from the file.
    const std::string caption = "<b>[*]</b> Zeiten [*][*] V1.0.0";
    EXPECT_TRUE(TitleBecomes(caption));

    files.choices.push_back(Path("a[*]b.xls"));
    Record(1, 360000000);
    Press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(TitleBecomes(caption + " - a[*]b.xls"));
    Record(2, 360100000);
    EXPECT_TRUE(TitleBecomes(caption + " - a[*]b.xls*"));
}

TEST_F(Desktop, TheTitleOfARestoredTableNamesItsWorkbookAndItsUnsavedState) {
    files.choices.push_back(Path("day.xls"));
    Record(1, 360000000);
    // Saving names the workbook day.xls; the second record then makes it unsaved again, which is
    // the state the journal must carry.
    ASSERT_EQ(form->SaveWorkbook(), TForm1::SaveOutcome::Saved);
    Record(2, 360100000);
    test::Pump(50); // the end of the turn writes the journal
    std::string bytes;
    std::string error;
    ASSERT_TRUE(ReadJournalFile(form->Journal()->Path(), bytes, error)) << error;
    // The journal's bytes are copied under another name in the journal folder once the window is
    // gone, so the next start finds a session that was left behind.
    const std::string left = JournalFolder() + "/session-left-behind.journal";
    form.reset();
    { std::ofstream(left, std::ios::binary) << bytes; }

    // The single Yes answers the question whether to restore; exactly one box proves no other
    // question came up on that start.
    boxes.answers = {mb::IdYes}; // Restore? Yes
    form = Start();
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(form->WorkbookFileName, Path("day.xls"));
    EXPECT_TRUE(form->isWindowModified());
    EXPECT_EQ(ShownTitle(), "Kivo Tessaly V1.0.0 - day.xls*");
}

// ------------------------------------------------------------------ another start

TEST_F(Desktop, AnotherStartBringsTheWindowBackFromTheTaskBar) {
    const std::string folder = Path("copies");
    // The first copy in the folder is alone; its request handler brings the window back, which the
    // minimized state lets the test observe.
    SingleCopy running(folder);
    ASSERT_EQ(running.Begin(), SingleCopy::Start::Alone);
    running.OnShowRequested = [this] { form->BringToFront(); };
    form->showMinimized();
    ASSERT_TRUE(test::WaitFor([&] { return form->isMinimized(); }));

    std::atomic<bool> done = false;
    SingleCopy::Start later = SingleCopy::Start::Alone;
    // The second start runs on its own thread so this thread stays free to turn the event loop
    // inside WaitFor while Begin waits; done is atomic because the two threads share it, and later
    // is read only after join.
    std::thread start([&] {
        later = SingleCopy(folder).Begin();
        done = true;
    });
    EXPECT_TRUE(test::WaitFor([&] { return done.load(); }, 10000));
    start.join();
    EXPECT_EQ(later, SingleCopy::Start::Shown);
    EXPECT_TRUE(test::WaitFor([&] { return !form->isMinimized(); }));
    EXPECT_TRUE(form->isVisible());
    form->Log.Flush();
    // The log must record the request, flushed first since its lines may be buffered.
    EXPECT_NE(ReadAll(form->Log.LogFileName()).find("Brought to the front"), std::string::npos);
}

} // namespace
} // namespace tessaly
