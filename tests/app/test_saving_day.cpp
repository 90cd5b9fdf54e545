// Saving while the day goes on, on the real window: every save is held
// midway (as on a slow disk) while records arrive from the device simulator
// over a pseudo-terminal and the operator types. The file written holds the
// table as it was when the save began, the table holds everything, the
// modified flag tells what is not yet in a file, failures are told as
// before, closing and the end on a signal wait for the save, saves asked for
// meanwhile come after it one at a time, and a kill right after a save loses
// nothing that the journal had.
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/quit_signals.h"
#include "app/session_journal.h"
#include "app/settings.h"
#include "core/xlsx/workbook_file.h"
#include "tests/support/book_cells.h"
#include "tests/support/file_dialog_script.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/held_writer.h"
#include "tests/support/hurried_operator.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"
#include "tests/support/saves_done.h"
#include "tests/support/scripted_kivo_usb.h"
#include "tests/support/window_operator.h"
#include "tools/journal_file.h"
#include "tools/message_box.h"
#include "tools/regional.h"
#include "tools/settings_store.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Cells = test::BookCells;
using test::CellsOf;

Cells CellsIn(const std::string& path) {
    return CellsOf(ReadWorkbookSheets(path));
}

// The start numbers of the detection list, row by row.
std::vector<int> NumbersIn(const Cells& cells) {
    std::vector<int> numbers;
    for (const auto& [at, text] : cells)
        if (std::get<0>(at) == kDetectionListSheet && std::get<2>(at) == 2)
            numbers.push_back(std::stoi(text));
    return numbers;
}

std::vector<int> Range(int first, int last) {
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers.push_back(n);
    return numbers;
}

void StoreSettings() {
    TRegTools regs;
    regs.WriteInteger(kSettingsKey, "Com Port", 9);
    regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
    regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
    regs.WriteInteger(kSettingsKey, "Autosave Enable", 0);
}

// The real window reading a pseudo-terminal as COM9, its saves held by the
// test's writer.
class SavingDay : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegional({".", ":"});
        StoreSettings();
        ASSERT_NO_FATAL_FAILURE(test::OpenWindowOnCom9(form, pty));
        ASSERT_TRUE(form->Journal() != nullptr && form->Journal()->IsOpen());
        grid = form->Backup->gridView();
        grid->setFocus();
    }
    void TearDown() override {
        writer.Release();
        ResumeAsking();
        if (form) {
            form->Autosave1->setChecked(false);
            form->Autosave1Click(nullptr);
        }
        test::CloseWindowOnCom9(form);
    }

    void Arrive(int first, int count, const char* start) {
        ASSERT_NO_FATAL_FAILURE(test::ArriveAtWindow(*form, pty, first, count, start));
    }
    void Type(int row, int col, const char* text) {
        test::TypeAtWindow(*form, grid, row, col, text);
    }
    // Ctrl+S on the grid, as the operator saves.
    void PressSave() {
        form->activateWindow();
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_S, Qt::ControlModifier);
    }
    // Names the table's file with Save as (not held) and waits for it.
    void SaveAs(const std::string& path) {
        files.choices = {path};
        form->Saveas->trigger();
        ASSERT_TRUE(test::SavesDone(*form));
        ASSERT_EQ(form->WorkbookFileName, path);
    }
    std::string Path(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }
    // What a kill now would leave: the journal file as written so far. The
    // journal a save starts afresh gets to the disk on the journal's own
    // thread; `settled` waits for it, else whichever is there is taken.
    std::string JournalOnDisk(bool settled = true) {
        test::Pump(20); // the end of this turn writes what it gathered
        if (settled)
            form->Journal()->Settle();
        std::string bytes;
        std::string error;
        EXPECT_TRUE(ReadJournalFile(form->Journal()->Path(), bytes, error)) << error;
        return bytes;
    }

    QTemporaryDir dir;
    test::PtyPair pty;
    test::HurriedOperator op;
    test::FileDialogScript files;
    test::HeldWriter writer; // before the window, which takes it
    std::unique_ptr<TForm1> form;
    QTableView* grid = nullptr;
};

class SavingDayIn : public SavingDay, public ::testing::WithParamInterface<const char*> {};

TEST_P(SavingDayIn, RecordsAndKeysDuringASaveStayAndTheFileHoldsTheTableAsTheSaveBegan) {
    const std::string day = Path(std::string("day") + GetParam());
    SaveAs(day);
    Arrive(1, 10, "09:00:00");
    Type(2, 12, "101");
    const Cells atSave = CellsOf(form->Backup->book());

    writer.Hold();
    PressSave();
    ASSERT_TRUE(writer.Begun(2));
    // While the file is written the window goes on: records and a bib.
    Arrive(11, 10, "09:10:00");
    Type(3, 12, "102");
    EXPECT_TRUE(form->Saving());
    EXPECT_TRUE(form->Backup->Modified());
    writer.Release();
    ASSERT_TRUE(test::SavesDone(*form));

    EXPECT_EQ(CellsIn(day), atSave);
    // What came while it was written is in the table only: still modified.
    EXPECT_TRUE(form->Backup->Modified());
    const Cells table = CellsOf(form->Backup->book());
    EXPECT_EQ(NumbersIn(table), Range(1, 20));
    EXPECT_EQ(table.at({kChannelTableSheet, 2, 12}), "101");
    EXPECT_EQ(table.at({kChannelTableSheet, 3, 12}), "102");
    EXPECT_TRUE(op.shown.empty());

    // The next save, with nothing arriving meanwhile, writes it all.
    writer.Hold();
    PressSave();
    ASSERT_TRUE(writer.Begun(3));
    writer.Release();
    ASSERT_TRUE(test::SavesDone(*form));
    EXPECT_EQ(CellsIn(day), table);
    EXPECT_FALSE(form->Backup->Modified());
    EXPECT_EQ(writer.MostAtOnce(), 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, SavingDayIn, ::testing::Values(".xls", ".xlsx"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param + 1);
                         });

// A fault that strikes while the file is written, for the operator's save and
// for the autosave.
struct FaultCase {
    const char* name;
    bool autosave;
    bool diskFull; // else the folder goes away
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultDuringASave : public SavingDay, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultDuringASave, IsToldOnceAsBeforeAndTheTableKeepsEverything) {
    fs::create_directory(Path("races"));
    const std::string day = Path("races/day.xls");
    for (int i = 1; i <= 3000; ++i)
        form->BackupReceived(nullptr, ' ', i, i % 2, ' ', 324000000 + i * 1000, "");
    SaveAs(day);
    const std::uintmax_t former = fs::file_size(day);
    for (int i = 3001; i <= 3300; ++i)
        form->BackupReceived(nullptr, ' ', i, i % 2, ' ', 324000000 + i * 1000, "");

    writer.Hold();
    if (GetParam().autosave) {
        form->Autosave1->setChecked(true);
        form->AutoSaveTimer->setInterval(20);
        form->Autosave1Click(nullptr);
    } else {
        ASSERT_TRUE(form->Autosave1->isChecked() == false);
        form->Autosave1->setChecked(true); // on, so that the failure can take it off
        form->Autosave1Click(nullptr);
        form->Save1->trigger();
    }
    ASSERT_TRUE(writer.Begun(2));
    Arrive(3301, 5, "10:00:00");
    {
        std::optional<test::FileSizeLimit> full;
        if (GetParam().diskFull)
            full.emplace(former + 8192);
        else
            fs::rename(Path("races"), Path("races-moved"));
        writer.Release();
        ASSERT_TRUE(test::SavesDone(*form));
    }
    // Told once (after the autosave once the operator is free), naming the file.
    ASSERT_TRUE(test::WaitFor([&] { return !op.shown.empty(); }, 10000));
    test::Pump(300);
    ASSERT_EQ(op.shown.size(), 1U);
    EXPECT_EQ(op.shown[0].caption, "File save error");
    EXPECT_EQ(op.shown[0].text.rfind("Could not save data file!\n\n" + day + "\n", 0), 0U)
        << op.shown[0].text;
    EXPECT_FALSE(form->Autosave1->isChecked());
    EXPECT_FALSE(form->AutoSaveTimer->isActive());
    EXPECT_TRUE(form->Backup->Modified());
    EXPECT_EQ(form->WorkbookFileName, day);
    EXPECT_EQ(NumbersIn(CellsOf(form->Backup->book())), Range(1, 3305));

    // With the fault gone, the next save holds everything.
    if (!GetParam().diskFull)
        fs::rename(Path("races-moved"), Path("races"));
    EXPECT_EQ(NumbersIn(CellsIn(day)), Range(1, 3000));
    form->Save1->trigger();
    ASSERT_TRUE(test::SavesDone(*form));
    EXPECT_EQ(op.shown.size(), 1U);
    EXPECT_FALSE(form->Backup->Modified());
    EXPECT_EQ(CellsIn(day), CellsOf(form->Backup->book()));
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultDuringASave,
                         ::testing::Values(FaultCase{"SaveOntoAFullDisk", false, true},
                                           FaultCase{"SaveIntoAFolderThatWent", false, false},
                                           FaultCase{"AutosaveOntoAFullDisk", true, true}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

// Closing the window, or the end on a signal, while a file is written: both
// wait for it, and what came during it still reaches the file.
struct CloseCase {
    const char* name;
    bool bySignal;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class ClosingDuringASave : public SavingDay, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingDuringASave, WaitsForItAndTheFileHoldsEverything) {
    const std::string day = Path("day.xls");
    SaveAs(day);
    Arrive(1, 5, "09:00:00");
    writer.Hold();
    PressSave();
    ASSERT_TRUE(writer.Begun(2));
    Arrive(6, 5, "09:10:00");
    // The window's thread waits for the file; the disk lets it go later.
    writer.ReleaseAfter(300);
    if (GetParam().bySignal) {
        bool quit = false;
        form->QuitApplication = [&] { quit = true; };
        WatchQuitSignals([this](int signal) { form->QuitOnSignal(signal); });
        ::raise(SIGTERM);
        ASSERT_TRUE(test::WaitFor([&] { return quit; }, 10000));
        WatchQuitSignals(nullptr);
        EXPECT_TRUE(op.shown.empty());
    } else {
        // "Data changed. Save?" and "Really close?": Enter to both.
        form->close();
        ASSERT_TRUE(test::WaitFor([&] { return !form->isVisible(); }, 10000));
        ASSERT_EQ(op.shown.size(), 2U);
        EXPECT_EQ(op.shown[0].text, form->Messages[msg::DataChangedSave]);
    }
    EXPECT_EQ(NumbersIn(CellsIn(day)), Range(1, 10));
    EXPECT_EQ(writer.MostAtOnce(), 1);
    for (const std::string& path : writer.Paths())
        EXPECT_EQ(path, day);
}

INSTANTIATE_TEST_SUITE_P(Ends, ClosingDuringASave,
                         ::testing::Values(CloseCase{"TheWindowCloses", false},
                                           CloseCase{"LogoutEndsIt", true}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                             return std::string(info.param.name);
                         });

// Saves asked for while one is written wait for it: the saves to the table's
// file become one, a Save as goes after it, and never two files are written
// at once.
TEST_F(SavingDay, SavesInQuickSuccessionWaitTheirTurnOneAtATime) {
    const std::string day = Path("day.xls");
    const std::string other = Path("other.xlsx");
    SaveAs(day);
    Arrive(1, 5, "09:00:00");
    const Cells first = CellsOf(form->Backup->book());
    writer.Hold();
    PressSave();
    ASSERT_TRUE(writer.Begun(2));
    Arrive(6, 3, "09:10:00");
    PressSave();
    PressSave();
    Type(4, 12, "104");
    PressSave();
    files.choices = {other};
    form->Saveas->trigger(); // the dialog at once; the file after the others
    test::Pump(100);
    EXPECT_EQ(writer.Paths().size(), 2U);
    EXPECT_EQ(form->WorkbookFileName, day);
    writer.Release();
    ASSERT_TRUE(test::SavesDone(*form));

    EXPECT_EQ(writer.Paths(), (std::vector<std::string>{day, day, day, other}));
    EXPECT_EQ(writer.MostAtOnce(), 1);
    const Cells all = CellsOf(form->Backup->book());
    EXPECT_NE(all, first);
    EXPECT_EQ(CellsIn(day), all);
    EXPECT_EQ(CellsIn(other), all);
    EXPECT_EQ(form->WorkbookFileName, other);
    EXPECT_FALSE(form->Backup->Modified());
    EXPECT_TRUE(op.shown.empty());
}

// A save asked for while another is written holds the table as it was when
// the operator asked, whatever comes before its turn: here a Clear (its copy
// first) and the next part's Save as.
TEST_F(SavingDay, ASaveThatWaitsItsTurnHoldsTheTableAsItWasWhenAsked) {
    const std::string day = Path("day.xls");
    const std::string next = Path("next.xls");
    SaveAs(day);
    Arrive(1, 5, "09:00:00");
    writer.Hold();
    PressSave();
    ASSERT_TRUE(writer.Begun(2));
    Arrive(6, 5, "09:10:00");
    const Cells whole = CellsOf(form->Backup->book());
    PressSave();
    op.answers = {test::HurriedOperator::Answer::Yes};
    form->ClearTable1->trigger();
    ASSERT_EQ(form->Table.DataRow, 1);
    Arrive(11, 3, "10:00:00");
    files.choices = {next};
    form->Saveas->trigger();
    const Cells after = CellsOf(form->Backup->book());
    writer.Release();
    ASSERT_TRUE(test::SavesDone(*form));

    EXPECT_EQ(writer.Paths(), (std::vector<std::string>{day, day, day, next}));
    EXPECT_EQ(CellsIn(day), whole);
    EXPECT_EQ(CellsIn(next), after);
    EXPECT_EQ(form->WorkbookFileName, next);
    EXPECT_FALSE(form->Backup->Modified());
    // A kill now loses nothing either.
    Workbook restored;
    PlacementState state;
    std::string name;
    std::string problem;
    const JournalSummary summary =
        RestoreJournal(JournalOnDisk(), restored, state, name, ReadWorkbookSheets, problem);
    EXPECT_EQ(summary.base.file, next);
    EXPECT_EQ(CellsOf(restored), after);
    EXPECT_EQ(state, PlacementState::Of(form->Table));
}

// The device sends its whole memory at once: the window takes the burst in
// short passes, the bib the operator types meanwhile stays, and the save
// after it holds every record and the bib.
TEST_F(SavingDay, ABurstFromTheDeviceWhileTheOperatorTypesAllReachesTheFile) {
    const std::string day = Path("day.xls");
    SaveAs(day);
    constexpr int kCount = 3000;
    const int expected = form->Table.DataRow + kCount;
    // From a thread of its own: the pseudo-terminal takes a few kilobytes
    // before the writer waits for the window to read.
    std::thread device([&] { pty.write(test::SimulatorTelegrams(1, kCount, "09:00:00")); });
    const bool some = test::WaitFor([&] { return form->Table.DataRow > 3; }, 20000);
    if (some)
        Type(2, 12, "102");
    const bool all = test::WaitFor([&] { return form->Table.DataRow == expected; }, 60000);
    device.join();
    ASSERT_TRUE(some);
    ASSERT_TRUE(all) << "DataRow " << form->Table.DataRow << ", expected " << expected;
    const Cells table = CellsOf(form->Backup->book());
    EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                            [](const auto& cell) { return cell.second == "102"; }));
    PressSave();
    ASSERT_TRUE(test::SavesDone(*form));
    EXPECT_EQ(CellsIn(day), table);
    EXPECT_FALSE(form->Backup->Modified());
}

// Saves one after another while records come and bibs are typed, none held:
// whatever journal the disk holds at any moment (the old one, or one a save
// started afresh, which may wait for the one before it to reach the disk)
// restores the table.
TEST_F(SavingDay, SavesOneAfterAnotherKeepTheJournalWholeAtEveryMoment) {
    const std::string day = Path("day.xls");
    SaveAs(day);
    const auto restored = [](const std::string& bytes) {
        Workbook book;
        PlacementState state;
        std::string name;
        std::string problem;
        RestoreJournal(bytes, book, state, name, ReadWorkbookSheets, problem);
        EXPECT_EQ(problem, "");
        return std::make_pair(CellsOf(book), state);
    };
    for (int round = 0; round < 8; ++round) {
        Arrive(1 + round * 4, 4, "09:00:00");
        PressSave();
        if (round % 2 == 1)
            Type(round, 12, std::to_string(100 + round).c_str());
        PressSave();
        PressSave();
        const std::string bytes = JournalOnDisk(false);
        EXPECT_EQ(restored(bytes),
                  std::make_pair(CellsOf(form->Backup->book()), PlacementState::Of(form->Table)))
            << "round " << round;
    }
    ASSERT_TRUE(test::SavesDone(*form));
    const std::string settled = JournalOnDisk();
    EXPECT_EQ(SummarizeJournal(settled).base.file, day);
    EXPECT_EQ(restored(settled),
              std::make_pair(CellsOf(form->Backup->book()), PlacementState::Of(form->Table)));
    EXPECT_EQ(CellsIn(day), CellsOf(form->Backup->book()));
    EXPECT_EQ(writer.MostAtOnce(), 1);
}

// On a slow disk a save can be done while the journal its former save
// started afresh is still on its way there: the next one follows it once it is
// there, the window never waits for the disk, and the journal stays whole
// throughout.
TEST_F(SavingDay, AJournalThatWaitsForTheOneBeforeItNeverHoldsTheWindow) {
    // The disk answers no restart until the test lets go. Should the window
    // wait for one, a watchdog lets go after a while, and the test fails on it.
    JournalFile::HoldRestartsOnDisk(true);
    std::mutex watch;
    std::condition_variable over;
    bool done = false;
    bool watchdogLetGo = false;
    std::thread watchdog([&] {
        std::unique_lock lock(watch);
        if (!over.wait_for(lock, std::chrono::seconds(15), [&] { return done; })) {
            watchdogLetGo = true;
            JournalFile::HoldRestartsOnDisk(false);
        }
    });
    const auto letGo = [&] {
        {
            const std::lock_guard lock(watch);
            done = true;
        }
        over.notify_all();
        watchdog.join();
        JournalFile::HoldRestartsOnDisk(false);
    };

    const std::string day = Path("day.xls");
    files.choices = {day};
    form->Saveas->trigger();
    const bool firstDone = test::SavesDone(*form);
    Arrive(1, 4, "09:00:00");
    writer.Hold();
    PressSave();
    const bool begun = writer.Begun(2);
    Type(2, 12, "102");
    writer.Release();
    const bool secondDone = test::SavesDone(*form);
    Arrive(5, 4, "09:10:00");
    const auto restored = [](const std::string& bytes) {
        Workbook book;
        PlacementState state;
        std::string name;
        std::string problem;
        const JournalSummary summary =
            RestoreJournal(bytes, book, state, name, ReadWorkbookSheets, problem);
        EXPECT_EQ(problem, "");
        return std::make_tuple(CellsOf(book), state, summary.base.file);
    };
    const auto table =
        std::make_pair(CellsOf(form->Backup->book()), PlacementState::Of(form->Table));
    // While the journals are on their way: the old one, whole.
    const auto now = restored(JournalOnDisk(false));
    letGo();
    ASSERT_TRUE(firstDone);
    ASSERT_TRUE(begun);
    ASSERT_TRUE(secondDone);
    EXPECT_FALSE(watchdogLetGo) << "the window waited for the journal's disk";
    EXPECT_EQ(std::get<0>(now), table.first);
    EXPECT_EQ(std::get<1>(now), table.second);
    EXPECT_EQ(std::get<2>(now), ""); // none of the restarts had reached the disk
    // Once they are there: the last save's, whole.
    const auto settled = restored(JournalOnDisk());
    EXPECT_EQ(std::get<0>(settled), table.first);
    EXPECT_EQ(std::get<1>(settled), table.second);
    EXPECT_EQ(std::get<2>(settled), day);
    EXPECT_EQ(SummarizeJournal(JournalOnDisk()).records, 4U); // only those after the file
}

// A kill right after a save during which records came and cells were typed
// over: the journal on the disk starts from the file just written and holds
// every change made while it was written.
TEST_F(SavingDay, AKillRightAfterASaveLosesNothingMadeDuringIt) {
    const std::string day = Path("day.xls");
    SaveAs(day);
    Arrive(1, 5, "09:00:00");
    Type(1, 12, "101");
    writer.Hold();
    PressSave();
    ASSERT_TRUE(writer.Begun(2));
    Arrive(6, 5, "09:10:00");
    Type(1, 12, "111"); // over a cell the file holds
    Type(2, 12, "102");
    writer.Release();
    ASSERT_TRUE(test::SavesDone(*form));
    ASSERT_TRUE(form->Backup->Modified());
    const Cells table = CellsOf(form->Backup->book());

    // Whichever journal the disk holds at this moment, the old one or the one
    // started afresh, it restores the table.
    {
        Workbook restored;
        PlacementState state;
        std::string name;
        std::string problem;
        RestoreJournal(JournalOnDisk(false), restored, state, name, ReadWorkbookSheets, problem);
        EXPECT_EQ(problem, "");
        EXPECT_EQ(CellsOf(restored), table);
        EXPECT_EQ(state, PlacementState::Of(form->Table));
    }
    const std::string bytes = JournalOnDisk();
    const JournalSummary summary = SummarizeJournal(bytes);
    EXPECT_EQ(summary.base.file, day);
    EXPECT_EQ(summary.records, 5U);
    EXPECT_EQ(summary.cellsInHead, 0U);
    Workbook restored;
    PlacementState state;
    std::string name;
    std::string problem;
    RestoreJournal(bytes, restored, state, name, ReadWorkbookSheets, problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(CellsOf(restored), table);
    EXPECT_EQ(state, PlacementState::Of(form->Table));
    EXPECT_EQ(name, day);
    EXPECT_EQ(CellsOf(restored).at({kChannelTableSheet, 1, 12}), "111");

    // The next start restores it with Enter, and records go on below.
    std::ofstream(JournalFolder() + "/session-left-behind.journal", std::ios::binary) << bytes;
    form.reset();
    test::HurriedOperator next;
    std::unique_ptr<TForm1> again = std::make_unique<TForm1>();
    again->FormCreate(again.get());
    ASSERT_EQ(next.shown.size(), 1U);
    EXPECT_EQ(CellsOf(again->Backup->book()), table);
    EXPECT_EQ(again->WorkbookFileName, day);
    EXPECT_TRUE(again->Backup->Modified());
    EXPECT_EQ(again->Table.DataRow, 11);
}

} // namespace
} // namespace tessaly
