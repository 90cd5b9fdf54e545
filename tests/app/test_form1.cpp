#include "app/form1.h"
#include "app/language_at_startup.h"
#include "app/qt_presenters.h"
#include "app/settings.h"
#include "core/xls/xls_file.h"
#include "tests/support/file_dialog_script.h"
#include "tests/support/message_box_script.h"
#include "tests/support/qt_wait.h"
#include "tests/support/saves_done.h"
#include "tests/support/scripted_kivo_usb.h"
#include "tools/regional.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <QWindow>

#include <deque>
#include <filesystem>
#include <fstream>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The real main window, started offscreen with no interface to open, its file
// dialogs and message boxes answered from scripts.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegional({".", ":"});
        TRegTools regs;
        regs.WriteInteger(kSettingsKey, "Com Port", -1);
        regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
        regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
        TForm1::SetUsbFactory([] {
            auto usb = std::make_unique<test::ScriptedKivoUSB>();
            usb->devices = 0;
            return usb;
        });
        form = std::make_unique<TForm1>();
        form->FormCreate(form.get());
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        grid = form->Backup->gridView();
        grid->setFocus();
    }
    void TearDown() override {
        form->Autosave1->setChecked(false);
        form->Autosave1Click(nullptr);
        form.reset();
        TForm1::SetUsbFactory(nullptr);
    }

    void Key(Qt::Key key) { QTest::keyClick(grid, key); }
    void At(int row, int col) { form->Backup->SetActiveCell(row, col); }
    std::string Cell(int row, int col) const { return form->Backup->get_TextRC(row, col); }
    void Place(int channel, int time) {
        form->BackupReceived(nullptr, ' ', 1, channel, ' ', time, "");
    }
    std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }

    test::MessageBoxScript boxes;
    test::FileDialogScript files;
    std::deque<std::string>& choices = files.choices;
    std::vector<TFileDialog>& dialogs = files.dialogs;
    std::unique_ptr<TForm1> form;
    QTableView* grid = nullptr;
    QTemporaryDir dir;
};

TEST_F(MainWindow, StartsWithItsDesign) {
    EXPECT_EQ(form->Caption(), "Kivo Tessaly V1.0.0");
    EXPECT_EQ(form->PanelText(0), "Start:");
    EXPECT_EQ(form->PanelText(7), "No Interface open");
    EXPECT_EQ(form->Backup->NumSheets(), 2);
    EXPECT_EQ(form->Backup->get_SheetName(1), "DayTime");
    EXPECT_EQ(form->Backup->get_SheetName(2), "LastDetection");
    EXPECT_FALSE(form->Backup->Modified());
    EXPECT_TRUE(form->Autosave1->isChecked());
    EXPECT_TRUE(form->AutoSaveTimer->isActive());
    EXPECT_EQ(form->Save1->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(form->ClearTable1->shortcut(), QKeySequence("Ctrl+Alt+C"));
    EXPECT_EQ(form->Messages[msg::WrongTimeFormat], "Wrong Time Format:");
    for (int n = static_cast<int>(kDefaultMessages.size()); n < kMessageCount; ++n)
        EXPECT_EQ(form->Messages.Slot(n), "") << n; // the spare slots
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MainWindow, F1AndF2TakeTimesAndF3WritesTheDifference) {
    form->Backup->set_TextRC(1, 1, "12:34:56.7890");
    form->Backup->set_TextRC(2, 1, "12:35:06.7890");
    At(1, 1);
    Key(Qt::Key_F1);
    EXPECT_EQ(form->PanelText(1), "12:34:56.7890");
    At(2, 1);
    Key(Qt::Key_F2);
    EXPECT_EQ(form->PanelText(3), "12:35:06.7890");
    EXPECT_EQ(form->PanelText(5), "10.0000");

    boxes.answers = {mb::IdNo};
    Key(Qt::Key_F3); // on a filled cell, answered No
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Cell not empty. Overwrite Data?");
    EXPECT_EQ(boxes.shown[0].caption, "Overwrite cell?");
    EXPECT_EQ(boxes.shown[0].flags, mb::YesNo | mb::DefButton2) << "Enter must answer No";
    EXPECT_EQ(Cell(2, 1), "12:35:06.7890");

    At(3, 1);
    Key(Qt::Key_F3); // empty: written without a question
    EXPECT_EQ(Cell(3, 1), "10.0000");
    EXPECT_EQ(boxes.shown.size(), 1U);

    At(5, 5);
    Key(Qt::Key_F1); // an empty cell empties the start time, which counts 0
    EXPECT_EQ(form->PanelText(1), "");
    EXPECT_EQ(form->PanelText(5), "12:35:06.7890");
}

struct ClipboardCase {
    const char* name;
    std::vector<Qt::Key> keys;
    const char* clipboardAfter; // the clipboard starts with "outside"
    const char* cellAfter;      // cell (1,1) starts with "A1"; (2,2) is pasted to
    const char* targetAfter;
};

class ClipboardKeys : public MainWindow, public ::testing::WithParamInterface<ClipboardCase> {};

TEST_P(ClipboardKeys, OneKeyMemoryDecides) {
    const ClipboardCase& c = GetParam();
    form->Backup->set_TextRC(1, 1, "A1");
    QGuiApplication::clipboard()->setText("outside");
    const bool pasting = std::string(c.targetAfter) != "";
    At(pasting ? 2 : 1, pasting ? 2 : 1);
    for (Qt::Key key : c.keys) {
        QTest::keyPress(grid, key);
        QTest::keyRelease(grid, key);
    }
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.clipboardAfter) << c.name;
    EXPECT_EQ(Cell(1, 1), c.cellAfter) << c.name;
    EXPECT_EQ(Cell(2, 2), c.targetAfter) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ClipboardKeys,
    ::testing::Values(
        ClipboardCase{"Ctrl C copies", {Qt::Key_Control, Qt::Key_C}, "A1\n", "A1", ""},
        ClipboardCase{"Ctrl Insert copies", {Qt::Key_Control, Qt::Key_Insert}, "A1\n", "A1", ""},
        ClipboardCase{"Ctrl X cuts", {Qt::Key_Control, Qt::Key_X}, "A1\n", "", ""},
        ClipboardCase{"Shift Delete cuts", {Qt::Key_Shift, Qt::Key_Delete}, "A1\n", "", ""},
        ClipboardCase{"Ctrl V pastes", {Qt::Key_Control, Qt::Key_V}, "outside", "A1", "outside"},
        ClipboardCase{
            "Shift Insert pastes", {Qt::Key_Shift, Qt::Key_Insert}, "outside", "A1", "outside"},
        ClipboardCase{"another key in between",
                      {Qt::Key_Control, Qt::Key_Home, Qt::Key_C},
                      "outside",
                      "A1",
                      ""}));

TEST_F(MainWindow, ClearTableAsksFirst) {
    Place(0, 360000000);
    Place(1, 360000500);
    boxes.answers = {mb::IdNo};
    form->ClearTable1Click(nullptr);
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Clear Data? Shure?");
    EXPECT_EQ(boxes.shown[0].caption, "Clear Data?");
    EXPECT_EQ(boxes.shown[0].flags, mb::YesNo | mb::IconQuestion | mb::DefButton2);
    EXPECT_EQ(Cell(1, 1), "10:00:00.0000");
    EXPECT_EQ(form->Table.DataRow, 3);

    form->Backup->setSheet(2);
    boxes.answers = {mb::IdYes};
    form->ClearTable1Click(nullptr);
    EXPECT_EQ(form->Backup->Sheet(), 2);
    EXPECT_EQ(form->Backup->book().sheetAt(1).usedRows(), 0);
    EXPECT_EQ(form->Backup->book().sheetAt(2).usedRows(), 0);
    EXPECT_EQ(form->Backup->book().sheetAt(1).columnTitle(1), "C0");
    Place(3, 370000000);
    EXPECT_EQ(form->Table.TableRow, 1);
    EXPECT_EQ(form->Backup->book().textAt(1, 1, 4), "10:16:40.0000");
    EXPECT_EQ(form->Backup->book().textAt(2, 1, 3), "3");
}

TEST_F(MainWindow, SaveReopenAndResumeBelowTheLastData) {
    for (int row = 1; row <= 14; ++row)
        if (row != 13)
            form->Backup->book().setTextAt(1, row, 1 + row % 3, "t" + std::to_string(row));
    for (int row = 1; row <= 3; ++row)
        form->Backup->book().setTextAt(2, row, 2, std::to_string(row));
    form->Backup->book().setTextAt(1, 2, 4, "Zürich");

    const std::string path = Path("day.xls");
    choices = {path};
    QTest::keyClick(grid, Qt::Key_S, Qt::ControlModifier); // no name yet: Save as asks
    ASSERT_TRUE(test::SavesDone(*form));
    ASSERT_EQ(dialogs.size(), 1U);
    EXPECT_EQ(dialogs[0].kind, TFileDialog::Kind::Save);
    // The language file's filter first, the Office Open XML workbook beside it.
    EXPECT_EQ(dialogs[0].Filter, "Excel Files|*.xls|Excel Workbook|*.xlsx");
    EXPECT_EQ(dialogs[0].FilterIndex, 1);
    EXPECT_EQ(dialogs[0].DefaultExt, "xls");
    EXPECT_EQ(form->SaveDialog1.Filter, "Excel Files|*.xls");
    EXPECT_EQ(form->WorkbookFileName, path);
    EXPECT_FALSE(form->Backup->Modified());
    ASSERT_TRUE(fs::exists(path));

    form->Backup->set_TextRC(20, 1, "later");
    form->Save1Click(nullptr); // a name is known: no dialog
    ASSERT_TRUE(test::SavesDone(*form));
    EXPECT_EQ(dialogs.size(), 1U);

    boxes.answers = {mb::IdYes, mb::IdNo}; // clear: yes; save the cleared table first: no
    form->ClearTable1Click(nullptr);
    choices = {path};
    form->open1Click(nullptr);
    ASSERT_EQ(boxes.shown.size(), 2U) << boxes.shown.back().text;
    EXPECT_EQ(boxes.shown[1].text, "Data changed. Save?");
    EXPECT_EQ(dialogs.back().FileName, path);
    EXPECT_EQ(form->Backup->Sheet(), 1);
    EXPECT_EQ(Cell(2, 4), "Zürich");
    // Rows 1 to 12 and 14 hold data: a single empty row is no gap, the
    // first pair of empty rows is 15 and 16 (row 20 lies beyond).
    EXPECT_EQ(form->Table.TableRow, 15);
    EXPECT_EQ(form->Table.DataRow, 4);
    EXPECT_EQ(form->Backup->Row(), 15);
    EXPECT_EQ(form->Backup->book().sheetAt(1).columnTitle(1), "C0");
}

// After a save outside the documents folder, Open shows that folder with the
// saved file chosen, so that its Open button takes it at once.
TEST_F(MainWindow, OpenProposesTheFolderAndNameOfTheLastSave) {
    const std::string path = Path("elsewhere.xls");
    choices = {path};
    form->SaveasClick(nullptr);
    ASSERT_TRUE(test::SavesDone(*form));
    ASSERT_EQ(form->WorkbookFileName, path);
    form->open1Click(nullptr); // cancelled: only the dialog as it was set up counts
    ASSERT_EQ(dialogs.size(), 2U);
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    SetUpQtFileDialog(dialog, dialogs[1]);
    EXPECT_EQ(dialog.directory().absolutePath().toStdString(),
              fs::path(path).parent_path().string());
    ASSERT_EQ(dialog.selectedFiles().size(), 1);
    EXPECT_EQ(dialog.selectedFiles().front().toStdString(), path);
}

TEST_F(MainWindow, AWorkbookWithOneSheetGetsItsSecond) {
    Workbook single;
    single.setSheetName(1, "Imported");
    single.setText(1, 1, "x");
    const std::string path = Path("single.xls");
    WriteXls(single, path);
    choices = {path};
    form->open1Click(nullptr);
    EXPECT_EQ(form->Backup->NumSheets(), 2);
    EXPECT_EQ(form->Backup->get_SheetName(1), "DayTime");
    EXPECT_EQ(Cell(1, 1), "x");
    EXPECT_EQ(form->Table.TableRow, 2);
    EXPECT_EQ(form->Table.DataRow, 1);
}

// A workbook whose detection list has a gap (rows 1 to 3 and 5): the records
// after Open go below its last row, and none overwrites the row after the gap.
TEST_F(MainWindow, OpenGoesOnBelowTheLastUsedRowNeverIntoAGap) {
    Workbook day;
    day.setSheetName(1, "DayTime");
    day.insertSheets(2, 1);
    day.setSheetName(2, "LastDetection");
    for (int row : {1, 2, 3, 5})
        day.setTextAt(kDetectionListSheet, row, 2, "old " + std::to_string(row));
    const std::string path = Path("gap.xls");
    WriteXls(day, path);
    choices = {path};
    form->open1Click(nullptr);
    ASSERT_EQ(form->WorkbookFileName, path);

    // Two records over the USB link's road, as the device sends them.
    auto* usb = dynamic_cast<test::ScriptedKivoUSB*>(form->UsbControl.get());
    ASSERT_NE(usb, nullptr);
    usb->send(" 0021  1M 10:00:00.0000 00\r\n 0022  1M 10:00:01.0000 00\r\n");
    EXPECT_TRUE(boxes.shown.empty());

    form->Save1Click(nullptr);
    ASSERT_TRUE(test::SavesDone(*form));
    const std::vector<Worksheet> saved = ReadXlsSheets(path);
    ASSERT_EQ(saved.size(), 2U);
    const Worksheet& list = saved[1];
    for (int row : {1, 2, 3, 5})
        EXPECT_EQ(list.text(row, 2), "old " + std::to_string(row)) << row;
    EXPECT_EQ(list.text(4, 2), "");
    EXPECT_EQ(list.text(6, 2), "21");
    EXPECT_EQ(list.text(7, 2), "22");
    EXPECT_EQ(list.usedRows(), 7);
}

TEST_F(MainWindow, OpeningSomethingElseKeepsTheTableAndTheName) {
    const std::string good = Path("good.xls");
    choices = {good};
    form->SaveasClick(nullptr);
    Place(0, 360000000);
    const std::string text = Path("notes.xls");
    std::ofstream(text) << "not a workbook\n";
    choices = {text};
    boxes.answers = {mb::IdNo}; // the unsaved time: not saved first
    form->open1Click(nullptr);
    ASSERT_EQ(boxes.shown.size(), 2U);
    EXPECT_EQ(boxes.shown[1].text.rfind("Could not open Excel File!\n\n" + text + "\n", 0), 0U)
        << boxes.shown[1].text;
    EXPECT_EQ(boxes.shown[1].caption, "Error");
    EXPECT_EQ(form->WorkbookFileName, good);
    EXPECT_EQ(Cell(1, 1), "10:00:00.0000");
}

TEST_F(MainWindow, AFailedSaveTellsTheOperatorAndStopsAutosave) {
    form->WorkbookFileName = Path("missing/folder/day.xls");
    Place(0, 360000000);
    form->Save1Click(nullptr);
    ASSERT_TRUE(test::SavesDone(*form));
    ASSERT_EQ(boxes.shown.size(), 1U);
    // The box names the file and the reason after the usual text.
    EXPECT_EQ(boxes.shown[0].text.rfind(
                  "Could not save data file!\n\n" + form->WorkbookFileName + "\n", 0),
              0U)
        << boxes.shown[0].text;
    EXPECT_EQ(boxes.shown[0].caption, "File save error");
    EXPECT_TRUE(form->Backup->Modified());
    EXPECT_FALSE(form->Autosave1->isChecked());
    EXPECT_FALSE(form->AutoSaveTimer->isActive());
    form->Autosave1->trigger(); // chosen again: back on
    EXPECT_TRUE(form->Autosave1->isChecked());
    EXPECT_TRUE(form->AutoSaveTimer->isActive());
}

TEST_F(MainWindow, ATableTooLargeForTheFileLeavesTheFormerFileWhole) {
    const std::string path = Path("day.xls");
    choices = {path};
    Place(0, 360000000);
    form->SaveasClick(nullptr);
    ASSERT_TRUE(test::SavesDone(*form));
    const std::string before = ReadAll(path);
    for (int i = 0; i < 65536; ++i)
        Place(i % 4, 360000000 + i * 100);
    form->Save1Click(nullptr);
    ASSERT_TRUE(test::SavesDone(*form));
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text.rfind("Could not save data file!", 0), 0U);
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(form->Table.DataRow, 65538); // the table in memory is whole
    form->Log.OpenLog({});                 // flushes the reason
    EXPECT_NE(ReadAll(NVLog::DefaultLogFileName()).find("Could not save " + path),
              std::string::npos);
}

TEST_F(MainWindow, AutosaveWritesChangesWhileANameIsKnown) {
    const std::string path = Path("auto.xls");
    choices = {path};
    form->SaveasClick(nullptr);
    form->AutoSaveTimer->setInterval(20);
    form->Autosave1Click(nullptr);
    Place(0, 360000000);
    ASSERT_TRUE(test::WaitFor([&] { return !form->Backup->Modified(); }, 3000));
    std::vector<Worksheet> sheets;
    ReadXls(path, sheets);
    EXPECT_EQ(sheets.at(0).text(1, 1), "10:00:00.0000");

    form->Autosave1->setChecked(false);
    form->Autosave1Click(nullptr);
    Place(0, 370000000);
    test::Pump(150);
    EXPECT_TRUE(form->Backup->Modified());
}

TEST_F(MainWindow, AutosaveWithoutANameAsksForOne) {
    form->AutoSaveTimer->setInterval(20);
    form->Autosave1Click(nullptr);
    Place(0, 360000000);
    ASSERT_TRUE(
        test::WaitFor([&] { return dialogs.size() >= 2; }, 3000)); // asked again after a cancel
    EXPECT_EQ(dialogs[0].kind, TFileDialog::Kind::Save);
    EXPECT_TRUE(form->Backup->Modified());
}

TEST_F(MainWindow, RecordsFromTheUsbRoadReachBothSheets) {
    test::ScriptedKivoUSB usb;
    usb.OnUSBInput = [this](TKivoUSB* sender, const std::string& data) {
        form->UsbControlUSBInput(sender, data);
    };
    usb.send(" 0012  0M 12:34:56.7890 00\r\n");
    EXPECT_EQ(Cell(1, 1), "12:34:56.7890");
    EXPECT_EQ(form->Backup->book().textAt(2, 1, 2), "12");
    EXPECT_TRUE(boxes.shown.empty());
}

} // namespace
} // namespace tessaly

#include "tests/support/pty_pair.h"

namespace tessaly {
namespace {

// The window started with a stored serial port that stands for a pseudo-terminal.
TEST(MainWindowSerial, OpensTheStoredPortAndTellsWhenItVanishes) {
    test::MessageBoxScript boxes;
    test::PtyPair pty;
    TRegTools regs;
    regs.WriteInteger(kSettingsKey, "Com Port", 5);
    regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
    TForm1::SetUsbFactory(nullptr);
    TForm1::SetPortNamesFactory([&] { return PortNames({{5, pty.slavePath()}}); });
    {
        TForm1 form;
        form.FormCreate(&form);
        ASSERT_TRUE(form.SerialReader->ok());
        EXPECT_EQ(form.PanelText(7), "Kivo on Com 5");
        ASSERT_EQ(boxes.shown.size(), 1U); // the missing USB link, told once
        EXPECT_EQ(boxes.shown[0].text, "Could not start the Kivo USB link");

        pty.write(" 0012  0M 12:34:56.7890 00\r");
        ASSERT_TRUE(test::WaitFor([&] { return form.Table.DataRow == 2; }));
        EXPECT_EQ(form.Backup->get_TextRC(1, 1), "12:34:56.7890");

        pty.closeMaster(); // the terminal's other end goes
        ASSERT_TRUE(test::WaitFor([&] { return !form.SerialReader->ok(); }));
        // A terminal's number goes to the next terminal: it is not waited for.
        EXPECT_EQ(form.PanelText(7), "Connection to serial port " + pty.slavePath() +
                                         " lost; a pseudo-terminal does not come back: choose "
                                         "the port again in Options > Interface");
        EXPECT_TRUE(form.LinkLost());
        EXPECT_EQ(boxes.shown.size(), 1U);
        form.Autosave1->setChecked(false);
        form.Autosave1Click(nullptr);
    }
    TForm1::SetPortNamesFactory(nullptr);
}

TEST(MainWindowSerial, APortThatIsMissingIsToldWithItsDevice) {
    test::MessageBoxScript boxes;
    TRegTools regs;
    regs.WriteInteger(kSettingsKey, "Com Port", 7);
    regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
    TForm1::SetUsbFactory([] { return std::make_unique<test::ScriptedKivoUSB>(); });
    TForm1::SetPortNamesFactory([] { return PortNames({{7, "/nonexistent/tty7"}}); });
    {
        TForm1 form;
        form.FormCreate(&form);
        EXPECT_FALSE(form.SerialReader->ok());
        ASSERT_EQ(boxes.shown.size(), 1U);
        // The box says why below the text; the panel keeps the text.
        EXPECT_EQ(boxes.shown[0].text,
                  "Could not open serial port /nonexistent/tty7\nNo such file or directory");
        EXPECT_EQ(boxes.shown[0].caption, "Port open error");
        EXPECT_EQ(form.PanelText(7), "Could not open serial port /nonexistent/tty7");
        form.Autosave1->setChecked(false);
        form.Autosave1Click(nullptr);
    }
    TForm1::SetPortNamesFactory(nullptr);
    TForm1::SetUsbFactory(nullptr);
}

// The toolkit's own buttons speak the desktop's language.
TEST(ToolkitTranslations, GermanButtonsOnAGermanDesktop) {
    ASSERT_TRUE(InstallToolkitTranslations(QLocale(QLocale::German, QLocale::Germany)));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), "&Ja");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Abbrechen");
}

// A language file is no place for markup: a status panel's line that would
// load an image (and read /dev/zero for it) shows as the text it is, and so
// does a message box's text.
// Every status panel is as wide as its text in the status bar's font, in the
// longer texts of the German file too; a time panel holds any time.
TEST_F(MainWindow, StatusPanelsShowTheirWholeTexts) {
    ASSERT_GT(LoadLanguageForm1(*form, form->Messages,
                                std::string(TESSALY_SOURCE_DIR) + "/lang/deutsch.lng"),
              0);
    const struct {
        int panel;
        std::string text;
    } cases[] = {{0, ""}, {1, "12:34:56.7890"},
                 {2, ""}, {3, "23:59:59.9999"},
                 {4, ""}, {5, "-12:34:56.7890"},
                 {6, ""}, {7, "Kivo an Com /dev/serial/by-id/usb-adapter-port0"}};
    for (const auto& c : cases)
        if (!c.text.empty())
            form->SetPanelText(c.panel, c.text);
    form->resize(1000, form->height());
    QApplication::processEvents();
    for (const auto& c : cases) {
        const QLabel* panel = form->Panel(c.panel);
        const QString text = panel->text();
        // A framed label sets its text in by half an "x".
        const int needed = panel->fontMetrics().horizontalAdvance(text) +
                           panel->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
        EXPECT_GE(panel->contentsRect().width(), needed) << c.panel << " " << text.toStdString();
    }
    EXPECT_EQ(form->PanelText(6), "Schnittstelle:");
    // A shorter time keeps the panel's width: the bar does not jump.
    const int width = form->Panel(1)->width();
    form->SetPanelText(1, "1:00.0000");
    QApplication::processEvents();
    EXPECT_EQ(form->Panel(1)->width(), width);
}

// A name saved without an extension takes that of the filter chosen, in the
// toolkit's dialog (its default suffix follows the filter) and in the name
// the window uses.
TEST(WorkbookDialog, ANameWithoutExtensionTakesTheChosenFilters) {
    const std::string filter = "Excel Files|*.xls|Excel Workbook|*.xlsx|All Files|*.*";
    const struct {
        int index;
        const char* name;
        const char* saved;
        const char* suffix;
    } cases[] = {{1, "day", "day.xls", "xls"},
                 {2, "day", "day.xlsx", "xlsx"},
                 {2, "day.xls", "day.xls", "xlsx"},
                 {3, "day", "day", "xls"}, // a wildcard gives none: the default stays
                 {2, "/data/race.2024/day", "/data/race.2024/day.xlsx", "xlsx"}};
    for (const auto& c : cases) {
        EXPECT_EQ(WithFilterExtension(c.name, filter, c.index), c.saved) << c.index << c.name;
        TFileDialog d{TFileDialog::Kind::Save, filter, "xls", "", ""};
        d.FilterIndex = c.index;
        QFileDialog dialog;
        SetUpQtFileDialog(dialog, d);
        EXPECT_EQ(dialog.defaultSuffix().toStdString(), c.suffix) << c.index;
        EXPECT_EQ(dialog.selectedNameFilter(), dialog.nameFilters().at(c.index - 1));
    }
    // Choosing another filter in the dialog changes the suffix with it.
    TFileDialog d{TFileDialog::Kind::Save, filter, "xls", "", ""};
    QFileDialog dialog;
    SetUpQtFileDialog(dialog, d);
    emit dialog.filterSelected(dialog.nameFilters().at(1));
    EXPECT_EQ(dialog.defaultSuffix(), "xlsx");
    emit dialog.filterSelected(dialog.nameFilters().at(0));
    EXPECT_EQ(dialog.defaultSuffix(), "xls");
}

// The status bar says when the last record came: empty before the first.
TEST_F(MainWindow, TheLastRecordsTimeOfDayIsShown) {
    EXPECT_EQ(form->LastRecordPanel->text(), "");
    const QTime before = QTime::currentTime();
    Place(0, 360000000);
    const QTime after = QTime::currentTime();
    const QString text = form->LastRecordPanel->text();
    ASSERT_TRUE(text.startsWith("Last record: ")) << text.toStdString();
    const QTime shown = QTime::fromString(text.mid(13), "HH:mm:ss");
    ASSERT_TRUE(shown.isValid()) << text.toStdString();
    // Within the second the record came (a day's turn at midnight aside).
    if (before <= after) {
        EXPECT_GE(shown, QTime(before.hour(), before.minute(), before.second()));
        EXPECT_LE(shown, after);
    }
}

TEST_F(MainWindow, TextsFromALanguageFileArePlainText) {
    std::ifstream in(std::string(TESSALY_SOURCE_DIR) + "/lang/english.lng", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 60U);
    const std::string hostile = "<img src=\"/dev/zero\">Start:";
    const std::string caption = "<b>Race</b> [*] day";
    const std::string hint = "<img src=\"/dev/zero\">Status";
    lines[51] = caption;
    lines[52] = hostile; // the first status panel
    lines[61] = hint;    // the status bar's tool tip
    const std::string path = Path("hostile.lng");
    {
        std::ofstream out(path, std::ios::binary);
        for (const auto& line : lines)
            out << line << "\n";
    }
    ASSERT_EQ(LoadLanguageForm1(*form, form->Messages, path), 91);
    for (int i = 0; i < TForm1::kPanels; ++i)
        EXPECT_EQ(form->Panel(i)->textFormat(), Qt::PlainText) << i;
    EXPECT_EQ(form->PanelText(0), hostile);

    // A tool tip is shown as the toolkit shows tips: markup when it looks like
    // markup. Shown, it is the very characters of the file.
    const QString tip = form->StatusBar1->toolTip();
    QTextDocument shownTip;
    if (Qt::mightBeRichText(tip))
        shownTip.setHtml(tip);
    else
        shownTip.setPlainText(tip);
    EXPECT_EQ(shownTip.toPlainText().toStdString(), hint);
    // The title bar shows "[*]" as it stands, not as the unsaved-changes mark.
    form->winId();
    ASSERT_NE(form->windowHandle(), nullptr);
    EXPECT_EQ(form->windowHandle()->title().toStdString(), caption);
    // Read back for a language file, every text is the file's own.
    const std::vector<std::string> texts = LanguageTextsForm1(*form);
    ASSERT_GT(texts.size(), 61U);
    EXPECT_EQ(texts[51], caption);
    EXPECT_EQ(texts[61], hint);

    Qt::TextFormat shown = Qt::AutoText;
    QTimer::singleShot(0, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->textFormat();
            box->accept();
        }
    });
    ShowQtMessageBox("<b>bold</b>", "Caption", mb::Ok);
    EXPECT_EQ(shown, Qt::PlainText);
}

} // namespace
} // namespace tessaly
