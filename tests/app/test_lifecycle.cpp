// The whole window's life: first start, start with no interface, the close
// questions, Exit, and a language change and back (which asks nothing), with
// the real windows.
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/interface_dialog.h"
#include "app/settings.h"
#include "app/table_setup.h"
#include "app/time_setup.h"
#include "core/journal.h"
#include "tests/support/file_dialog_script.h"
#include "tests/support/message_box_script.h"
#include "tests/support/qt_wait.h"
#include "tests/support/saves_done.h"
#include "tests/support/scripted_kivo_usb.h"
#include "tools/regional.h"
#include "tools/settings_store.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QTest>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Builds the full path of a language file in the source tree's lang folder. The tests compare the
// settings store against this exact string, so it must be built the same way each time.
std::string Lang(const char* name) {
    return std::string(TESSALY_SOURCE_DIR) + "/lang/" + name;
}

// Each test builds its own window with Start, and TearDown destroys it. The message box and file
// dialog scripts are members, so they answer every box and dialog the window shows during the
// whole test.
class Lifecycle : public ::testing::Test {
protected:
    // Fixing the decimal and time separators makes time texts such as "10:03:20.0000" the same on
    // every machine. Both factories replace the real device and port lookups before any window is
    // built.
    void SetUp() override {
        SetRegional({".", ":"});
        // The USB link reports no devices, so any start-up box can only come from the serial port.
        TForm1::SetUsbFactory([] {
            auto usb = std::make_unique<test::ScriptedKivoUSB>();
            usb->devices = 0;
            return usb;
        });
        // COM1 stands for a device that is not there, whatever this machine has.
        TForm1::SetPortNamesFactory([] { return PortNames({{1, "/nonexistent/ttyS0"}}); });
    }
    // The window is destroyed before the factories are cleared, so its destruction runs with the
    // factories it was built with; destruction writes settings, as
    // TheWindowComesBackWhereItWasLeft reads them afterwards.
    void TearDown() override {
        form.reset();
        TForm1::SetUsbFactory(nullptr);
        TForm1::SetPortNamesFactory(nullptr);
    }
    // The calls run in this order: construct, FormCreate, CreateDialogs, show. Processing events
    // at the end lets work queued during start-up run before a test checks the boxes shown.
    void Start() {
        form = std::make_unique<TForm1>();
        form->FormCreate(form.get());
        CreateDialogs(*form);
        form->show();
        QCoreApplication::processEvents();
    }
    // With broadcasting off and a loopback manual address, the network settings the window reads
    // point only at this machine.
    static void SafeNetwork() {
        TRegTools regs;
        regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
        regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
    }
    // Returns just the box texts in the order shown, so a whole sequence of questions can be
    // compared at once.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes.shown)
            texts.push_back(box.text);
        return texts;
    }

    test::MessageBoxScript boxes;
    test::FileDialogScript files;
    // These are references into files. Assigning choices queues the answers for the next file
    // dialogs; an empty queue means a cancelled dialog, as the Language1 check further down relies
    // on. dialogs records each dialog opened.
    std::deque<std::string>& choices = files.choices;
    std::vector<TFileDialog>& dialogs = files.dialogs;
    std::unique_ptr<TForm1> form;
};

TEST_F(Lifecycle, TheFirstStartStoresEveryDefaultAndTriesComOne) {
    Start(); // an empty store: nothing written before
    // Opening COM1 fails; then the interface list does not have it either.
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{
                  "Could not open serial port /nonexistent/ttyS0\nNo such file or directory",
                  "Could not find serial port"}));
    EXPECT_EQ(boxes.shown[0].caption, "Port open error");
    EXPECT_EQ(boxes.shown[1].caption, "Port open error");
    EXPECT_EQ(form->PanelText(7), "Could not open serial port /nonexistent/ttyS0");
    EXPECT_EQ(form->Caption(), "Kivo Tessaly V1.0.0");
    EXPECT_EQ(form->pos(), QPoint(0, 0));

    // Every stored value except USB and text ones must now be an integer. Values with a fixed
    // default must equal it; the others are checked only for their type.
    SettingsFile file(DefaultSettingsPath());
    for (const StoredValue& value : kStoredValues) {
        if (value.name.rfind("USB ", 0) == 0)
            continue; // read by the USB link, which this test replaces
        const auto stored = file.Read(value.key, value.name);
        if (value.type == StoredType::Text) {
            EXPECT_FALSE(stored.has_value())
                << value.name; // "Manual IP" only when broadcasting is off
            continue;
        }
        ASSERT_TRUE(stored.has_value()) << value.name;
        EXPECT_EQ(stored->type, RegType::Integer) << value.name;
        if (value.rule == DefaultRule::Fixed) {
            EXPECT_EQ(stored->integer, value.integerDefault) << value.name;
        }
    }
}

// A negative port opens nothing: no box, no selection in the combo box, no open reader. Closing
// answered Yes must write back -3 unchanged.
TEST_F(Lifecycle, ANegativeComPortOpensNothingAndKeepsItsValue) {
    SafeNetwork();
    TRegTools().WriteInteger(kSettingsKey, "Com Port", -3);
    Start();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(form->PanelText(7), "No Interface open");
    EXPECT_EQ(form->Interface->ComPortCB->currentIndex(), -1);
    EXPECT_FALSE(form->SerialReader->ok());
    // One answer is enough, because with nothing modified the close asks only whether to close.
    boxes.answers = {mb::IdYes};
    form->close();
    EXPECT_EQ(TRegTools().ReadInteger(kSettingsKey, "Com Port", 0), -3);
}

TEST_F(Lifecycle, CloseAsksToSaveThenToClose) {
    SafeNetwork();
    TRegTools().WriteInteger(kSettingsKey, "Com Port", -1);
    Start();
    boxes.answers = {mb::IdNo};
    EXPECT_FALSE(form->close()); // unchanged: only the second question
    EXPECT_EQ(Texts(), std::vector<std::string>{"Really close Application?"});
    EXPECT_EQ(boxes.shown[0].caption, "Close Application?");
    EXPECT_EQ(boxes.shown[0].flags, mb::YesNo | mb::IconQuestion);

    // One received record marks the backup modified, so the next close asks to save first. The
    // value 360000000 is shown as "10:00:00.0000", as the check in AFailedSaveWhileClosing reads
    // back.
    form->BackupReceived(nullptr, ' ', 1, 0, ' ', 360000000, "");
    boxes.shown.clear();
    const std::string path = (fs::temp_directory_path() / "closing.xls").string();
    // The window has no file name yet, so saving opens a Save As dialog, and this queued path
    // answers it.
    choices = {path};
    boxes.answers = {mb::IdYes, mb::IdNo}; // save: yes; close: no
    // The save succeeds and the close is declined: the file exists, the modified mark is off, and
    // the window stays.
    EXPECT_FALSE(form->close());
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{"Data changed. Save?", "Really close Application?"}));
    EXPECT_EQ(boxes.shown[0].caption, "Save Data?");
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(form->Backup->Modified());
    EXPECT_TRUE(form->isVisible());

    form->BackupReceived(nullptr, ' ', 2, 0, ' ', 370000000, "");
    boxes.shown.clear();
    // Save declined, close accepted: the data stays modified, and close returns true.
    boxes.answers = {mb::IdNo, mb::IdYes}; // save: no; close: yes
    // The column change is written to the settings on close even though the data was not saved.
    form->Table.ChannelColumn[3] = 9;
    EXPECT_TRUE(form->close());
    EXPECT_EQ(boxes.shown.size(), 2U);
    EXPECT_TRUE(form->Backup->Modified());
    EXPECT_EQ(TRegTools().ReadInteger(kSettingsKey, "Channel 3 Column", 0), 9); // stored on close
}

TEST_F(Lifecycle, ExitAnsweredNoKeepsRunning) {
    SafeNetwork();
    TRegTools().WriteInteger(kSettingsKey, "Com Port", -1);
    Start();
    boxes.answers = {mb::IdNo};
    // Exit goes through the same close question; No leaves the window up after a single box.
    form->Exit1->trigger();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(boxes.shown.size(), 1U);
}

// The window comes back where it was left: the place and size stored as it
// goes are the ones the next start shows, each in its own value.
TEST_F(Lifecycle, TheWindowComesBackWhereItWasLeft) {
    SafeNetwork();
    {
        TRegTools regs;
        regs.WriteInteger(kSettingsKey, "Com Port", -1);
        regs.WriteInteger(kSettingsKey, "Window Top", 40);
        regs.WriteInteger(kSettingsKey, "Window Left", 30);
        regs.WriteInteger(kSettingsKey, "Window Width", 700);
        regs.WriteInteger(kSettingsKey, "Window Height", 500);
        regs.WriteInteger(kSettingsKey, "Window State", 0);
    }
    Start();
    // QRect takes left, top, width, height, so Left 30 and Top 40 become x 30, y 40.
    EXPECT_EQ(form->geometry(), QRect(30, 40, 700, 500));
    form->setGeometry(60, 70, 640, 480);
    // Processing events delivers the move and resize to the window. The values are read only after
    // reset, so they must be stored by then.
    QCoreApplication::processEvents();
    form.reset();
    TRegTools regs;
    EXPECT_EQ(regs.ReadInteger(kSettingsKey, "Window Top", 0), 70);
    EXPECT_EQ(regs.ReadInteger(kSettingsKey, "Window Left", 0), 60);
    EXPECT_EQ(regs.ReadInteger(kSettingsKey, "Window Width", 0), 640);
    EXPECT_EQ(regs.ReadInteger(kSettingsKey, "Window Height", 0), 480);
    EXPECT_EQ(regs.ReadInteger(kSettingsKey, "Window State", -1), 0);
}

TEST_F(Lifecycle, ALanguageChangeAndBackKeepsSettingsTheTableAndTheVersionOnce) {
    SafeNetwork();
    TRegTools().WriteInteger(kSettingsKey, "Com Port", -1);
    Start();
    const std::string path = (fs::temp_directory_path() / "language-day.xls").string();
    choices = {path};
    form->SaveasClick(nullptr);
    ASSERT_TRUE(test::SavesDone(*form));
    ASSERT_EQ(form->WorkbookFileName, path);
    // Three competitors on row 1 to 3 of the channel table, then a time
    // typed by hand below them.
    form->BackupReceived(nullptr, ' ', 1, 0, ' ', 360000000, "");
    form->BackupReceived(nullptr, ' ', 2, 0, ' ', 361000000, "");
    form->BackupReceived(nullptr, ' ', 3, 0, ' ', 362000000, "");
    // Sheet 1, row 4, column 2 is the row below the three competitors.
    form->Backup->book().setTextAt(1, 4, 2, "typed");
    form->Table.CorrespondingTime[4] = 2500; // as if changed in the dialog
    ASSERT_TRUE(form->Backup->Modified());
    // Snapshot of where the next records will go, compared after the language change.
    const PlacementState placed = PlacementState::Of(form->Table);

    boxes.shown.clear();
    choices = {Lang("deutsch.lng")};
    form->Language1->trigger();
    EXPECT_EQ(Texts(), std::vector<std::string>{}); // no question to save or to close
    EXPECT_EQ(dialogs.back().Filter, "Language Files|*.lng|All Files|*.*");
    EXPECT_EQ(TRegTools().ReadString(kFilesKey, "Load Language File", ""), Lang("deutsch.lng"));
    EXPECT_EQ(form->Caption(), "Kivo Tessaly V1.0.0"); // the name stays; the version once
    EXPECT_EQ(form->File1->title(), "&Datei");
    EXPECT_NE(form->Interface->windowTitle(), "Interface Settings");
    EXPECT_EQ(form->Table.CorrespondingTime[4], 2500);
    // Only texts change: both sheets, the file name and the unsaved state stay.
    const Workbook& book = form->Backup->book();
    // The third record, 362000000, lies 2000000 after the first and shows as 10:03:20.0000 on row
    // 3.
    EXPECT_EQ(book.textAt(1, 3, 1), "10:03:20.0000");
    EXPECT_EQ(book.textAt(1, 4, 2), "typed");
    EXPECT_EQ(book.sheetAt(2).usedRows(), 3);
    EXPECT_EQ(book.sheetName(1), form->Messages[msg::DayTimeSheet]);
    EXPECT_EQ(form->WorkbookFileName, path);
    EXPECT_TRUE(form->Backup->Modified());
    // Records go on where they would have gone without the change.
    EXPECT_EQ(PlacementState::Of(form->Table), placed);
    // Three records have been placed, so the next detection row is 4.
    EXPECT_EQ(form->Table.DataRow, 4);

    // The next competitor goes below the others, not into their rows.
    form->BackupReceived(nullptr, ' ', 4, 0, ' ', 363000000, "");
    EXPECT_EQ(book.textAt(2, 4, 2), "4");
    for (int row = 1; row <= 3; ++row)
        EXPECT_EQ(book.textAt(1, row, 1), TimeCellText(360000000 + (row - 1) * 1000000, 4));
    EXPECT_EQ(form->Table.TableRow, 4);
    EXPECT_EQ(book.textAt(1, 4, 1), "10:05:00.0000");
    EXPECT_EQ(book.textAt(1, 4, 2), "typed");

    choices = {Lang("english.lng")};
    form->Language1->trigger();
    EXPECT_EQ(Texts(), std::vector<std::string>{});
    EXPECT_EQ(form->Caption(), "Kivo Tessaly V1.0.0");
    EXPECT_EQ(form->File1->title(), "&File");
    EXPECT_EQ(form->Interface->windowTitle(), "Interface Settings");
    EXPECT_EQ(form->Table.CorrespondingTime[4], 2500);
    EXPECT_EQ(form->Messages[msg::ReallyCloseApplication], "Really close Application?");
    // The second sheet's name is the fixed "LastDetection" in either language, while the first
    // sheet's name follows Messages.
    EXPECT_EQ(book.sheetName(2), "LastDetection");
    EXPECT_EQ(book.sheetAt(2).usedRows(), 4);

    // Autosave goes on writing to the same file, without asking for a name.
    const auto asked = dialogs.size();
    // A 20 ms interval lets autosave run within the 3 s wait. The file name is already set, so the
    // number of dialogs must not grow.
    form->AutoSaveTimer->setInterval(20);
    form->Autosave1Click(nullptr);
    ASSERT_TRUE(test::WaitFor([&] { return !form->Backup->Modified(); }, 3000));
    EXPECT_EQ(dialogs.size(), asked);
    // Autosave is turned off again so its timer does not keep running into TearDown.
    form->Autosave1->setChecked(false);
    form->Autosave1Click(nullptr);
}

TEST_F(Lifecycle, AFailedSaveWhileClosingKeepsTheWindowOnEveryPath) {
    SafeNetwork();
    TRegTools().WriteInteger(kSettingsKey, "Com Port", -1);
    Start();
    const fs::path locked = fs::temp_directory_path() / "locked";
    fs::create_directories(locked);
    // Read and execute only, so nothing can be created inside. If access still grants write, as it
    // does for root, a path under a missing folder is used instead.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const bool rootCanWrite = ::access(locked.c_str(), W_OK) == 0;
    const std::string blocked =
        rootCanWrite ? "/nonexistent/folder/day.xls" : (locked / "day.xls").string();
    form->BackupReceived(nullptr, ' ', 1, 0, ' ', 360000000, "");

    struct Path {
        const char* name;
        std::function<void()> close;
    };
    const std::vector<Path> paths = {
        {"window close", [&] { form->close(); }},
        {"File Exit", [&] { form->Exit1->trigger(); }},
    };
    for (const auto& path : paths) {
        // Each way of closing is tried twice: once with the blocked path queued, so the save
        // fails, and once with nothing queued, so the name dialog is cancelled.
        for (bool cancel : {false, true}) {
            boxes.shown.clear();
            if (!cancel)
                choices.push_back(blocked);
            // Save: yes; then whatever follows is answered Yes as well.
            boxes.answers = {mb::IdYes, mb::IdYes, mb::IdYes, mb::IdYes};
            path.close();
            QCoreApplication::processEvents();
            EXPECT_TRUE(form->isVisible()) << path.name << (cancel ? ", cancelled" : ", failed");
            EXPECT_EQ(form->Backup->book().textAt(1, 1, 1), "10:00:00.0000") << path.name;
            EXPECT_TRUE(form->Backup->Modified()) << path.name;
            EXPECT_EQ(form->Backup->book().sheetAt(2).usedRows(), 1) << path.name;
            for (const auto& box : boxes.shown)
                EXPECT_NE(box.text, "Really close Application?") << path.name;
            if (!cancel) {
                ASSERT_FALSE(boxes.shown.empty()) << path.name;
                // Box 0 is the save question; box 1 must be the error, naming the blocked path.
                EXPECT_EQ(boxes.shown[1].text.rfind("Could not save data file!", 0), 0U)
                    << path.name;
                EXPECT_NE(boxes.shown[1].text.find(blocked), std::string::npos) << path.name;
            }
            // The autosave mark is set again before the next round, since a failed save can take
            // it off, as AFailedAutosave shows for autosave.
            form->Autosave1->setChecked(true);
        }
    }
    // Owner permissions come back so the folder can be reused or removed by later runs.
    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(Lifecycle, TheChosenFileIsStoredAtOnceAndAMissingOneChangesNothing) {
    SafeNetwork();
    TRegTools().WriteInteger(kSettingsKey, "Com Port", -1);
    Start();
    // Cancelled: nothing stored, nothing loaded.
    form->Language1->trigger();
    EXPECT_EQ(TRegTools().ReadString(kFilesKey, "Load Language File", "<none>"), "<none>");
    EXPECT_EQ(form->File1->title(), "&File");

    choices = {Lang("deutsch.lng")};
    form->Language1->trigger();
    EXPECT_EQ(Texts(), std::vector<std::string>{});
    EXPECT_EQ(TRegTools().ReadString(kFilesKey, "Load Language File", ""), Lang("deutsch.lng"));
    EXPECT_EQ(form->File1->title(), "&Datei");

    choices = {"/nonexistent/none.lng"};
    // The file is missing, so the box is in German, the language in force; the stored path and the
    // texts stay as they were.
    form->Language1->trigger();
    // Told in the language in force.
    ASSERT_EQ(Texts(), std::vector<std::string>{"Die Sprachdatei konnte nicht geladen werden"});
    EXPECT_EQ(boxes.shown[0].caption, "Fehler beim Laden der Sprachdatei");
    EXPECT_EQ(TRegTools().ReadString(kFilesKey, "Load Language File", ""), Lang("deutsch.lng"));
    EXPECT_EQ(form->File1->title(), "&Datei");
}

TEST_F(Lifecycle, AMissingLanguageFileIsToldAtEveryStart) {
    SafeNetwork();
    TRegTools regs;
    regs.WriteInteger(kSettingsKey, "Com Port", -1);
    regs.WriteString(kFilesKey, "Load Language File", "/nonexistent/gone.lng");
    // The stored file is missing, so the start shows one box in the default English texts, and the
    // caption is unchanged.
    Start();
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Could not load Language File");
    EXPECT_EQ(boxes.shown[0].caption, "Error Loading Language File");
    EXPECT_EQ(form->Caption(), "Kivo Tessaly V1.0.0");
}

} // namespace
} // namespace tessaly
