// The session journal on a race day: the real program killed while times
// arrive, its journal turned into a workbook by the replay tool and restored by
// the next start with Enter on the question; the real window through records,
// typed bibs, a save, Clear and more, "killed" by keeping its journal as the
// disk holds it, and restored whole.
#include "app/dialogs.h"
#include "app/file_dialog.h"
#include "app/form1.h"
#include "app/held_records.h"
#include "app/quit_signals.h"
#include "app/session_journal.h"
#include "app/settings.h"
#include "core/xls/xls_file.h"
#include "core/xlsx/workbook_file.h"
#include "tests/support/book_cells.h"
#include "tests/support/file_dialog_script.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hurried_operator.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"
#include "tests/support/regional_guard.h"
#include "tests/support/scripted_kivo_usb.h"
#include "tests/support/window_operator.h"
#include "tools/files.h"
#include "tools/journal_file.h"
#include "tools/nvlog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::ProgramLogPath;
using test::ProgramLogText;
using test::SimulatorTelegrams;

using Cells = test::BookCells;
using test::CellsOf;

// Start numbers of the detection list, row by row.
std::vector<int> Numbers(const Cells& cells) {
    std::vector<int> numbers;
    for (const auto& [at, text] : cells)
        if (std::get<0>(at) == kDetectionListSheet && std::get<2>(at) == 2)
            numbers.push_back(std::stoi(text));
    return numbers;
}

std::vector<std::string> JournalsIn(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The cells the journal `bytes` restores.
Cells JournalCells(const std::string& bytes) {
    Workbook restored;
    PlacementState state;
    std::string name;
    std::string problem;
    RestoreJournal(bytes, restored, state, name, ReadWorkbookSheets, problem);
    return CellsOf(restored);
}

// The cells of the journal file at `path`.
Cells JournalFileCells(const std::string& path) {
    std::string bytes;
    std::string error;
    EXPECT_TRUE(ReadJournalFile(path, bytes, error)) << error;
    return JournalCells(bytes);
}

void StoreSettings(int comPort) {
    TRegTools regs;
    regs.WriteInteger(kSettingsKey, "Com Port", comPort);
    regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
    regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
    regs.WriteInteger(kSettingsKey, "Autosave Enable", 0);
}

// The window as the next start makes it, with a hurried operator at the
// boxes; serial port none, no USB device.
std::unique_ptr<TForm1> NextStart() {
    TForm1::SetUsbFactory([] {
        auto usb = std::make_unique<test::ScriptedKivoUSB>();
        usb->devices = 0;
        return usb;
    });
    auto form = std::make_unique<TForm1>();
    form->FormCreate(form.get());
    return form;
}

// The program itself, killed while times arrive: every record it had more
// than a second before the kill comes back, through the replay tool and
// through the next start's restore, in the cells it had.
TEST(JournalAfterAKill, EveryRecordOlderThanASecondComesBack) {
    SetRegional({".", ":"});
    test::PtyPair pty;
    StoreSettings(9);
    TRegTools().WriteString(std::string(kPortsKey), "COM9", pty.slavePath());

    QProcess program;
    ASSERT_NO_FATAL_FAILURE(test::StartProgram(program));
    // Two batches, each placed (the log shows its last record), then more
    // than a second; a third batch is still streaming in when the kill comes.
    pty.write(SimulatorTelegrams(1, 40, "09:00:00"));
    ASSERT_TRUE(test::WaitFor(
        [&] { return ProgramLogText().find("StartNumber:40 ") != std::string::npos; }, 20000));
    pty.write(SimulatorTelegrams(41, 40, "09:10:00"));
    ASSERT_TRUE(test::WaitFor(
        [&] { return ProgramLogText().find("StartNumber:80 ") != std::string::npos; }, 20000));
    test::Pump(1300);
    pty.write(SimulatorTelegrams(81, 3000, "10:00:00", "0.01"));
    test::Pump(30);
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);

    const std::vector<std::string> journals = JournalsIn(JournalFolder());
    ASSERT_EQ(journals.size(), 1U);
    ASSERT_EQ(fs::path(journals[0]).extension(), ".journal");

    // The replay tool makes it a workbook.
    QTemporaryDir dir;
    const std::string out = dir.filePath("restored.xls").toStdString();
    QProcess replay;
    replay.start(REPLAY_PATH, {"--journal", QString::fromStdString(journals[0]), "-o",
                               QString::fromStdString(out)});
    ASSERT_TRUE(replay.waitForFinished(20000));
    EXPECT_EQ(replay.exitCode(), 0) << replay.readAllStandardError().toStdString();
    std::vector<Worksheet> sheets;
    ReadXls(out, sheets);
    const Cells replayed = CellsOf(sheets);
    const std::vector<int> numbers = Numbers(replayed);
    // Records 1 to 80 and then whatever of the stream had come, in order,
    // each whole.
    ASSERT_GE(numbers.size(), 80U);
    for (std::size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], static_cast<int>(i) + 1);
    EXPECT_EQ(replayed.at({kDetectionListSheet, 1, 5}), "9:00:00.0000");
    EXPECT_EQ(replayed.at({kDetectionListSheet, 41, 5}), "9:10:00.0000");

    // The next start asks; Enter restores; the journal is kept aside.
    StoreSettings(-1);
    test::HurriedOperator op;
    test::FileDialogScript files;
    std::unique_ptr<TForm1> form = NextStart();
    ASSERT_EQ(op.shown.size(), 1U);
    EXPECT_NE(op.shown[0].text.find("ended abnormally"), std::string::npos);
    EXPECT_NE(op.shown[0].text.find(std::to_string(numbers.size()) + " records"), std::string::npos)
        << op.shown[0].text;
    EXPECT_EQ(op.shown[0].result, mb::IdYes);
    EXPECT_EQ(CellsOf(form->Backup->book()), replayed);
    EXPECT_EQ(form->Table.DataRow, static_cast<int>(numbers.size()) + 1);
    EXPECT_TRUE(form->Backup->Modified());
    EXPECT_TRUE(fs::exists(journals[0] + ".kept"));

    // The operator saves: the workbook holds it all.
    const std::string saved = dir.filePath("day.xls").toStdString();
    files.choices.push_back(saved);
    ASSERT_EQ(form->SaveWorkbook(), TForm1::SaveOutcome::Saved);
    std::vector<Worksheet> written;
    ReadXls(saved, written);
    EXPECT_EQ(CellsOf(written), replayed);
    form.reset();
    // A clean end leaves only the journal kept aside.
    EXPECT_EQ(JournalsIn(JournalFolder()), std::vector<std::string>{journals[0] + ".kept"});
}

// Start numbers in the workbooks of a folder tree and in a journal.
std::set<int> NumbersIn(const std::vector<std::string>& workbooks) {
    std::set<int> numbers;
    for (const auto& path : workbooks) {
        std::vector<Worksheet> sheets;
        ReadXls(path, sheets);
        for (const int n : Numbers(CellsOf(sheets)))
            numbers.insert(n);
    }
    return numbers;
}

// Logout ends the program, and a SIGKILL follows at once, in the middle of its
// save: the records are in the backup it wrote, or in the journal it had not
// yet removed, and never nowhere.
TEST(JournalAfterAKill, AKillDuringTheSaveOnLogoutLosesNothing) {
    SetRegional({".", ":"});
    for (const int delayMs : {0, 3, 15}) {
        test::PtyPair pty;
        StoreSettings(9);
        TRegTools().WriteString(std::string(kPortsKey), "COM9", pty.slavePath());
        QProcess program;
        ASSERT_NO_FATAL_FAILURE(test::StartProgram(program));
        pty.write(SimulatorTelegrams(1, 300, "09:00:00", "0.2"));
        ASSERT_TRUE(test::WaitFor(
            [&] { return ProgramLogText().find("StartNumber:300 ") != std::string::npos; }, 20000));
        test::Pump(1100);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        if (delayMs > 0)
            ::usleep(static_cast<useconds_t>(delayMs) * 1000);
        ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
        ASSERT_TRUE(program.waitForFinished(20000));

        std::vector<std::string> workbooks;
        std::error_code ec;
        for (const auto& e :
             fs::recursive_directory_iterator(DataFolder() + "/tessaly/backups", ec))
            if (e.path().extension() == ".xls")
                workbooks.push_back(e.path().string());
        QTemporaryDir dir;
        for (const auto& journal : JournalsIn(JournalFolder())) {
            if (fs::path(journal).extension() != ".journal")
                continue;
            const std::string out =
                dir.filePath(QString::number(workbooks.size()) + ".xls").toStdString();
            QProcess replay;
            replay.start(REPLAY_PATH, {"--journal", QString::fromStdString(journal), "-o",
                                       QString::fromStdString(out)});
            ASSERT_TRUE(replay.waitForFinished(20000));
            ASSERT_EQ(replay.exitCode(), 0);
            workbooks.push_back(out);
            fs::rename(journal, journal + ".seen");
        }
        const std::set<int> numbers = NumbersIn(workbooks);
        ASSERT_EQ(numbers.size(), 300U) << "kill after " << delayMs << " ms";
        EXPECT_EQ(*numbers.rbegin(), 300);
        fs::remove_all(DataFolder() + "/tessaly/backups", ec);
        fs::remove(ProgramLogPath(), ec); // the next start's log begins afresh
    }
}

// The real window on a day with records, typed bibs, a save, a Clear and more
// records; the journal as the disk holds it at the end of a turn restores the
// table cell for cell, with the rows to go on from and the workbook's name.
class JournalDay : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegional({".", ":"});
        StoreSettings(9);
        TForm1::SetPortNamesFactory([this] { return PortNames({{9, pty.slavePath()}}); });
        form = NextStart();
        CreateDialogs(*form);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        ASSERT_TRUE(form->SerialReader->ok());
        ASSERT_NE(form->Journal(), nullptr);
        ASSERT_TRUE(form->Journal()->IsOpen());
        grid = form->Backup->gridView();
    }
    void TearDown() override {
        form.reset();
        TForm1::SetUsbFactory(nullptr);
        TForm1::SetPortNamesFactory(nullptr);
    }
    void Arrive(int first, int count, const char* start) {
        test::ArriveAtWindow(*form, pty, first, count, start);
    }
    void Type(int row, int col, const char* text) {
        test::TypeAtWindow(*form, grid, row, col, text);
    }
    // What a kill now would leave: the journal file as written so far.
    std::string JournalOnDisk() {
        test::Pump(20);            // the end of this turn writes what it gathered
        form->Journal()->Settle(); // a journal started afresh by a save is on the disk
        std::string bytes;
        std::string error;
        EXPECT_TRUE(ReadJournalFile(form->Journal()->Path(), bytes, error)) << error;
        return bytes;
    }

    QTemporaryDir dir;
    test::PtyPair pty;
    test::HurriedOperator op;
    test::FileDialogScript files;
    std::unique_ptr<TForm1> form;
    QTableView* grid = nullptr;
};

TEST_F(JournalDay, TheJournalOnTheDiskRestoresTheTableAtEveryMoment) {
    std::vector<std::pair<std::string, Cells>> moments;
    const auto moment = [&] {
        moments.emplace_back(JournalOnDisk(), CellsOf(form->Backup->book()));
    };

    Arrive(1, 6, "09:00:00");
    moment();
    Type(1, 12, "101");
    Type(2, 12, "102");
    moment();
    const std::string day = dir.filePath("day.xls").toStdString();
    files.choices.push_back(day);
    ASSERT_EQ(form->SaveWorkbook(), TForm1::SaveOutcome::Saved);
    moment();
    const std::size_t afterSave = moments.back().first.size();
    Arrive(7, 4, "09:05:00");
    Type(3, 12, "103");
    moment();
    // The save started the journal afresh from the saved file: it holds only
    // what came after.
    const JournalSummary saved = SummarizeJournal(moments[2].first);
    EXPECT_EQ(saved.base.file, day);
    EXPECT_EQ(saved.records, 0U);
    EXPECT_EQ(saved.cellsInHead, 0U);
    EXPECT_EQ(SummarizeJournal(moments[3].first).records, 4U);
    EXPECT_GT(moments.back().first.size(), afterSave);

    // Clear: the operator says Yes; a backup is written first.
    op.answers.push_back(test::HurriedOperator::Answer::Yes);
    form->ClearTable1Click(nullptr);
    moment();
    Arrive(11, 3, "09:10:00");
    moment();

    for (std::size_t i = 0; i < moments.size(); ++i) {
        Workbook book;
        PlacementState state;
        std::string name;
        std::string problem;
        RestoreJournal(moments[i].first, book, state, name, ReadXlsSheets, problem);
        EXPECT_EQ(problem, "") << i;
        EXPECT_EQ(CellsOf(book), moments[i].second) << "moment " << i;
        EXPECT_EQ(name, i >= 2 ? day : "") << i;
    }

    // The last moment through the next start: the journal left behind is
    // restored with Enter, and records go on below.
    const std::string left = form->Journal()->Path() + ".copy";
    { std::ofstream(left, std::ios::binary) << moments.back().first; }
    fs::rename(left, JournalFolder() + "/session-left-behind.journal");
    const PlacementState before = PlacementState::Of(form->Table);
    form.reset();
    test::HurriedOperator next;
    std::unique_ptr<TForm1> again = NextStart();
    ASSERT_EQ(next.shown.size(), 1U);
    EXPECT_NE(next.shown[0].text.find(day), std::string::npos) << next.shown[0].text;
    EXPECT_EQ(CellsOf(again->Backup->book()), moments.back().second);
    EXPECT_EQ(PlacementState::Of(again->Table), before);
    EXPECT_EQ(again->WorkbookFileName, day);
    EXPECT_TRUE(again->Backup->Modified());
    again->BackupReceived(nullptr, ' ', 14, 0, ' ', 366000000, "");
    EXPECT_EQ(again->Backup->book().textAt(kDetectionListSheet, 4, 2), "14");
}

// Records that arrive while the restore question is open are placed after the
// restore, in the restored table.
TEST_F(JournalDay, RecordsDuringTheQuestionJoinTheRestoredTable) {
    Arrive(1, 3, "09:00:00");
    const std::string bytes = JournalOnDisk();
    const std::string left = JournalFolder() + "/session-left-behind.journal";
    { std::ofstream(left, std::ios::binary) << bytes; }
    form.reset();
    test::HurriedOperator next;
    // The device sends while the question is open.
    const std::string telegrams = SimulatorTelegrams(4, 2, "09:01:00");
    bool sent = false;
    QTimer::singleShot(0, [&] {
        if (QApplication::activeModalWidget() != nullptr) {
            pty.write(telegrams);
            test::Pump(500);
            sent = true;
        }
    });
    std::unique_ptr<TForm1> again = NextStart();
    ASSERT_TRUE(sent);
    ASSERT_EQ(next.shown.size(), 1U);
    EXPECT_EQ(next.shown[0].result, mb::IdYes);
    test::Pump(200);
    const Workbook& book = again->Backup->book();
    for (int row = 1; row <= 5; ++row)
        EXPECT_EQ(book.textAt(kDetectionListSheet, row, 2), std::to_string(row)) << row;
    EXPECT_EQ(again->Table.DataRow, 6);
}

// A day whose workbook did not stay as the session saved it: another
// session saved its own table into it, or the stick it was on was pulled out.
// The next start restores the changes after the save under a name of their
// own, says so, and never writes the workbook; the replay tool does the same.
class JournalBase : public JournalDay {
protected:
    // Records 1 to 30 saved in `workbook`, 31 to 43 and a bib after the
    // save; then the session is killed: its journal is left behind.
    std::string SaveThenKill(const std::string& workbook) {
        Arrive(1, 30, "09:00:00");
        files.choices.push_back(workbook);
        EXPECT_EQ(form->SaveWorkbook(), TForm1::SaveOutcome::Saved);
        form->FinishSaves();
        Arrive(31, 13, "09:30:00");
        Type(40, 12, "777");
        const std::string bytes = JournalOnDisk();
        const std::string left = JournalFolder() + "/session-left-behind.journal";
        { std::ofstream(left, std::ios::binary) << bytes; }
        form.reset();
        return left;
    }
    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The replay tool on the journal: its output's cells and what it said.
    std::pair<Cells, std::string> Replay(const std::string& journal) {
        const std::string out = dir.filePath("replayed.xls").toStdString();
        QProcess replay;
        replay.start(REPLAY_PATH, {"--journal", QString::fromStdString(journal), "-o",
                                   QString::fromStdString(out)});
        EXPECT_TRUE(replay.waitForFinished(20000));
        EXPECT_EQ(replay.exitCode(), 0);
        return {CellsOf(ReadWorkbookSheets(out)), replay.readAllStandardError().toStdString()};
    }
};

std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

TEST_F(JournalBase, AWorkbookSavedByAnotherSessionIsNeitherUsedNorWritten) {
    const std::string race = dir.filePath("race.xls").toStdString();
    const std::string left = SaveThenKill(race);

    // Another session opened race.xls, took records 507 to 519 and saved.
    Workbook other;
    other.replaceSheets(ReadWorkbookSheets(race));
    for (int i = 0; i < 13; ++i)
        other.setTextAt(kDetectionListSheet, 31 + i, 2, std::to_string(507 + i));
    WriteWorkbookFile(other, race);
    const std::string theirs = ReadAll(race);

    // The replay tool gives the changes after the save alone, and says why.
    const auto [replayed, said] = Replay(left);
    EXPECT_EQ(Numbers(replayed), Range(31, 43));
    EXPECT_NE(said.find("the workbook " + race + " the journal continues from was not used (it "
                        "was changed after this session saved it"),
              std::string::npos)
        << said;
    EXPECT_EQ(ReadAll(race), theirs);
    // Nor does it write over that workbook when asked to.
    {
        QProcess replay;
        replay.start(REPLAY_PATH, {"--journal", QString::fromStdString(left), "-o",
                                   QString::fromStdString(race)});
        ASSERT_TRUE(replay.waitForFinished(20000));
        EXPECT_EQ(replay.exitCode(), 1);
        EXPECT_NE(replay.readAllStandardError().toStdString().find(
                      "is the workbook the journal continues from"),
                  std::string::npos);
        EXPECT_EQ(ReadAll(race), theirs);
    }

    // The next start: Enter on the question, Enter on what it says.
    test::HurriedOperator next;
    StoreSettings(-1);
    std::unique_ptr<TForm1> again = NextStart();
    ASSERT_EQ(next.shown.size(), 2U);
    EXPECT_EQ(next.shown[0].caption, "Restore");
    EXPECT_NE(next.shown[1].text.find("The workbook " + race + " was not used: it was changed "
                                      "after this session saved it."),
              std::string::npos)
        << next.shown[1].text;
    const std::string named = again->WorkbookFileName;
    EXPECT_EQ(fs::path(named).parent_path(), fs::path(race).parent_path());
    EXPECT_EQ(fs::path(named).filename().string().rfind("race-restored-", 0), 0U) << named;
    EXPECT_NE(next.shown[1].text.find(named), std::string::npos);
    EXPECT_TRUE(again->Backup->Modified());
    EXPECT_EQ(Numbers(CellsOf(again->Backup->book())), Range(31, 43));
    EXPECT_EQ(again->Backup->book().textAt(kChannelTableSheet, 40, 12), "777");

    // Saving (Ctrl+S or the autosave) writes the new file, never race.xls.
    ASSERT_EQ(again->SaveWorkbook(), TForm1::SaveOutcome::Saved);
    again->FinishSaves();
    EXPECT_EQ(ReadAll(race), theirs);
    EXPECT_EQ(Numbers(CellsOf(ReadWorkbookSheets(named))), Range(31, 43));
    // Every record of the day is in a file: 1 to 30 in race.xls, the rest in
    // the restored one.
    std::vector<int> inRace = Numbers(CellsOf(ReadWorkbookSheets(race)));
    EXPECT_EQ(std::vector<int>(inRace.begin(), inRace.begin() + 30), Range(1, 30));
    again.reset();
}

TEST_F(JournalBase, AWorkbookOnAStickPulledOutIsNotReplacedWhenItComesBack) {
    const std::string stick = dir.filePath("stick").toStdString();
    fs::create_directory(stick);
    const std::string race = stick + "/race.xls";
    const std::string left = SaveThenKill(race);
    const std::string saved = ReadAll(race);
    const std::string pulled = dir.filePath("pulled").toStdString();
    fs::rename(stick, pulled);

    const auto [replayed, said] = Replay(left);
    EXPECT_EQ(Numbers(replayed), Range(31, 43));
    EXPECT_NE(said.find("was not used (No such file or directory)"), std::string::npos) << said;

    test::HurriedOperator next;
    StoreSettings(-1);
    std::unique_ptr<TForm1> again = NextStart();
    ASSERT_EQ(next.shown.size(), 2U);
    EXPECT_NE(next.shown[1].text.find("The workbook " + race + " is missing"), std::string::npos)
        << next.shown[1].text;
    // Its folder is gone: the restored table is named in the data folder.
    const std::string named = again->WorkbookFileName;
    EXPECT_EQ(fs::path(named).parent_path(), fs::path(DataFolder()) / "tessaly");
    EXPECT_EQ(Numbers(CellsOf(again->Backup->book())), Range(31, 43));

    // The stick comes back; the table is saved (as the autosave would).
    fs::rename(pulled, stick);
    ASSERT_EQ(again->SaveWorkbook(), TForm1::SaveOutcome::Saved);
    again->FinishSaves();
    EXPECT_EQ(ReadAll(race), saved) << "the morning's workbook was replaced";
    EXPECT_EQ(Numbers(CellsOf(ReadWorkbookSheets(race))), Range(1, 30));
    EXPECT_EQ(Numbers(CellsOf(ReadWorkbookSheets(named))), Range(31, 43));
    again.reset();
}

// The workbook as the session saved it is used: the whole day comes back.
TEST_F(JournalBase, AWorkbookAsSavedIsContinued) {
    const std::string race = dir.filePath("race.xls").toStdString();
    const std::string left = SaveThenKill(race);
    const auto [replayed, said] = Replay(left);
    EXPECT_EQ(Numbers(replayed), Range(1, 43));
    EXPECT_EQ(said, "");
    test::HurriedOperator next;
    StoreSettings(-1);
    std::unique_ptr<TForm1> again = NextStart();
    ASSERT_EQ(next.shown.size(), 1U);
    EXPECT_EQ(again->WorkbookFileName, race);
    EXPECT_EQ(Numbers(CellsOf(again->Backup->book())), Range(1, 43));
    again.reset();
}

// Logout while the restore question is open, records arriving meanwhile: the
// question is not answered by it. The journal stays to be offered again, the
// records held meanwhile are on the disk at once (what a kill would leave),
// and the next start restores the table and places them below.
TEST_F(JournalDay, AnEndDuringTheRestoreQuestionLosesNeitherTableNorRecords) {
    Arrive(1, 3, "09:00:00");
    const std::string left = JournalFolder() + "/session-left-behind.journal";
    { std::ofstream(left, std::ios::binary) << JournalOnDisk(); }
    form.reset();

    bool asked = false;
    std::vector<HeldRecord> onDiskDuringTheQuestion;
    auto former = SetMessageBoxPresenter([&](const std::string&, const std::string& caption,
                                             int flags) {
        EXPECT_EQ(caption, "Restore");
        asked = true;
        pty.write(SimulatorTelegrams(4, 2, "09:01:00"));
        test::WaitFor([&] {
            onDiskDuringTheQuestion.clear();
            for (const std::string& f : HeldRecordFiles(JournalFolder()))
                for (HeldRecord& r : ReadHeldRecords(f))
                    onDiskDuringTheQuestion.push_back(std::move(r));
            return onDiskDuringTheQuestion.size() == 2;
        });
        ::raise(SIGTERM);
        EXPECT_TRUE(test::WaitFor([&] { return form->Quitting(); }));
        return EscapeAnswer(flags); // the box closed under the operator
    });
    form = std::make_unique<TForm1>();
    bool quit = false;
    form->QuitApplication = [&] { quit = true; };
    WatchQuitSignals([this](int signal) { form->QuitOnSignal(signal); });
    form->FormCreate(form.get());
    WatchQuitSignals(nullptr);
    SetMessageBoxPresenter(std::move(former));
    ASSERT_TRUE(asked);
    EXPECT_TRUE(quit);
    ASSERT_EQ(onDiskDuringTheQuestion.size(), 2U) << "held in memory only: a kill loses them";
    EXPECT_EQ(onDiskDuringTheQuestion[0].start, 4);
    EXPECT_EQ(onDiskDuringTheQuestion[1].start, 5);
    form.reset();
    ResumeAsking();
    EXPECT_TRUE(fs::exists(left)) << "the journal was set aside as if answered No";

    // The next start asks again; Enter restores, and the held records follow.
    test::HurriedOperator next;
    std::unique_ptr<TForm1> again = NextStart();
    ASSERT_EQ(next.shown.size(), 1U);
    EXPECT_EQ(next.shown[0].result, mb::IdYes);
    const Workbook& book = again->Backup->book();
    for (int row = 1; row <= 5; ++row)
        EXPECT_EQ(book.textAt(kDetectionListSheet, row, 2), std::to_string(row)) << row;
    EXPECT_EQ(again->Table.DataRow, 6);
    EXPECT_TRUE(HeldRecordFiles(JournalFolder()).empty()) << "placed twice at the next start";
    // They are in this session's journal.
    test::Pump(20);
    EXPECT_EQ(Numbers(JournalFileCells(again->Journal()->Path())), Range(1, 5));
    again.reset();
}

// Records that arrive while Open's file dialog is open are never dropped:
// they go below the rows of the table shown afterwards, whether or not a
// question came first and whatever it was answered, and they are on the
// disk meanwhile.
struct OpenCase {
    const char* name;
    bool unsaved;       // the table has unsaved times: the save question comes
    bool answerNo;      // ... and is answered No
    bool chooseAFile;   // a file is chosen (else the dialog is cancelled)
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenDuringRecords : public JournalDay, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenDuringRecords, RecordsThatCameMeanwhileAreKept) {
    // Another workbook, 4 records in its detection list.
    const std::string other = dir.filePath("other.xls").toStdString();
    {
        Workbook book;
        book.insertSheets(1, 2);
        for (int i = 1; i <= 4; ++i) {
            book.setTextAt(kChannelTableSheet, i, 1, "08:00:0" + std::to_string(i) + ".0000");
            book.setTextAt(kDetectionListSheet, i, 1, "08:00:0" + std::to_string(i) + ".0000");
            book.setTextAt(kDetectionListSheet, i, 2, std::to_string(i));
        }
        WriteWorkbookFile(book, other);
    }
    // This table: 2 records, saved or not.
    Arrive(5, 2, "09:00:00");
    if (!GetParam().unsaved) {
        files.choices.push_back(dir.filePath("today.xls").toStdString());
        ASSERT_EQ(form->SaveWorkbook(), TForm1::SaveOutcome::Saved);
        form->FinishSaves();
    }
    ASSERT_EQ(form->Backup->Modified(), GetParam().unsaved);
    if (GetParam().answerNo)
        op.answers.push_back(test::HurriedOperator::Answer::No);

    bool held = false;
    std::vector<HeldRecord> onDisk;
    auto former = SetFileDialogRunner([&](TFileDialog& dialog) {
        pty.write(SimulatorTelegrams(7, 3, "09:10:00"));
        held = test::WaitFor([&] {
            onDisk.clear();
            for (const std::string& f : HeldRecordFiles(JournalFolder()))
                for (HeldRecord& r : ReadHeldRecords(f))
                    onDisk.push_back(std::move(r));
            return onDisk.size() == 3;
        });
        if (!GetParam().chooseAFile)
            return false;
        dialog.FileName = other;
        return true;
    });
    form->open1Click(nullptr);
    SetFileDialogRunner(std::move(former));
    ASSERT_TRUE(held) << "the records were not on the disk while the dialog was open";
    test::Pump(50);

    std::vector<int> expected = GetParam().chooseAFile ? Range(1, 4) : Range(5, 6);
    for (int i = 7; i <= 9; ++i)
        expected.push_back(i);
    EXPECT_EQ(Numbers(CellsOf(form->Backup->book())), expected);
    EXPECT_TRUE(HeldRecordFiles(JournalFolder()).empty());
    // And in the journal on the disk.
    EXPECT_EQ(Numbers(JournalCells(JournalOnDisk())), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenDuringRecords,
    ::testing::Values(OpenCase{"SavedTableOpensAFile", false, false, true},
                      OpenCase{"UnsavedAnsweredNoOpensAFile", true, true, true},
                      OpenCase{"UnsavedAnsweredNoCancels", true, true, false},
                      OpenCase{"SavedTableCancels", false, false, false}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// A journal's restart killed midway left its hidden temporary file: the next
// start removes it (and leaves one that a writer still holds).
TEST(JournalAtStart, ALeftoverOfARestartIsRemoved) {
    SetRegional({".", ":"});
    StoreSettings(-1);
    test::HurriedOperator op;
    fs::create_directories(JournalFolder());
    const std::string left = JournalFolder() + "/.session-4242-abcd.journal.Left01";
    const std::string other = JournalFolder() + "/.notes.txt.Left01";
    std::ofstream(left) << "half a journal";
    std::ofstream(other) << "not ours";
    std::unique_ptr<TForm1> form = NextStart();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(op.shown.empty());
    form.reset();
    TForm1::SetUsbFactory(nullptr);
}

// A journal that cannot be created is told once in a box and shown in the
// status bar until it works again; from then on the records are in it.
TEST_F(JournalDay, CrashProtectionThatIsOffIsSeenUntilItWorksAgain) {
    form.reset();
    const std::string folder = JournalFolder();
    fs::remove_all(folder);
    std::ofstream(folder) << "a file where the journal's folder belongs";
    test::HurriedOperator next;
    form = NextStart();
    CreateDialogs(*form);
    test::Pump(100);
    ASSERT_EQ(next.shown.size(), 1U);
    EXPECT_EQ(next.shown[0].caption, "Journal");
    EXPECT_NE(next.shown[0].text.find("The journal cannot be created in " + folder),
              std::string::npos)
        << next.shown[0].text;
    EXPECT_TRUE(form->JournalWarningPanel->isVisibleTo(form.get()));
    EXPECT_EQ(form->JournalWarningPanel->text().toStdString(), "Crash protection off");
    EXPECT_TRUE(form->JournalWarningPanel->property("journalOff").toBool());
    EXPECT_FALSE(form->Journal()->IsOpen());
    form->BackupReceived(nullptr, ' ', 1, 0, ' ', 324000000, "");

    // The folder can be made again: within a second or two the journal is
    // there, with what the table holds, and the warning goes; no second box.
    fs::remove(folder);
    ASSERT_TRUE(test::WaitFor([&] { return form->Journal()->IsOpen(); }, 5000));
    EXPECT_FALSE(form->JournalWarningPanel->isVisibleTo(form.get()));
    form->BackupReceived(nullptr, ' ', 2, 0, ' ', 324010000, "");
    test::Pump(50);
    EXPECT_EQ(next.shown.size(), 1U);
    EXPECT_EQ(Numbers(JournalFileCells(form->Journal()->Path())), Range(1, 2));
}

// The journals' folder takes no more bytes while the question is open (a full
// disk): the held records go to the data folder at the end, and the next
// start places them all the same.
TEST_F(JournalDay, RecordsHeldWhenTheJournalsFolderIsFullAreKeptElsewhere) {
    Arrive(1, 3, "09:00:00");
    const std::string left = JournalFolder() + "/session-left-behind.journal";
    { std::ofstream(left, std::ios::binary) << JournalOnDisk(); }
    form.reset();
    auto former = SetMessageBoxPresenter([&](const std::string&, const std::string&, int flags) {
        {
            const test::FileSizeLimit full(1); // no write of the held file gets through
            pty.write(SimulatorTelegrams(4, 2, "09:01:00"));
            test::Pump(600);
        }
        ::raise(SIGTERM);
        EXPECT_TRUE(test::WaitFor([&] { return form->Quitting(); }));
        return EscapeAnswer(flags);
    });
    form = std::make_unique<TForm1>();
    form->QuitApplication = [] {};
    WatchQuitSignals([this](int signal) { form->QuitOnSignal(signal); });
    form->FormCreate(form.get());
    WatchQuitSignals(nullptr);
    SetMessageBoxPresenter(std::move(former));
    form.reset();
    ResumeAsking();
    std::vector<int> kept;
    for (const std::string& f : HeldRecordFiles(DataFolder() + "/tessaly/held"))
        for (const HeldRecord& r : ReadHeldRecords(f))
            kept.push_back(r.start);
    EXPECT_EQ(kept, (std::vector<int>{4, 5}));

    test::HurriedOperator next;
    std::unique_ptr<TForm1> again = NextStart();
    EXPECT_EQ(Numbers(CellsOf(again->Backup->book())), Range(1, 5));
    EXPECT_TRUE(HeldRecordFiles(DataFolder() + "/tessaly/held").empty());
    again.reset();
}

// A held-records file too large to be one of ours is not read, and is set
// aside, never removed.
TEST(JournalAtStart, AHeldFileTooLargeToReadIsKeptAside) {
    SetRegional({".", ":"});
    StoreSettings(-1);
    test::HurriedOperator op;
    fs::create_directories(JournalFolder());
    const std::string held = JournalFolder() + "/held-1-2.records";
    {
        std::ofstream(held) << "20 7 0 20 324000000 \n";
    }
    fs::resize_file(held, 70ULL << 20); // sparse: no disk taken
    std::unique_ptr<TForm1> form = NextStart();
    EXPECT_FALSE(fs::exists(held));
    EXPECT_TRUE(fs::exists(held + ".kept"));
    EXPECT_EQ(fs::file_size(held + ".kept"), 70ULL << 20);
    form.reset();
    TForm1::SetUsbFactory(nullptr);
}

// Another copy of the program (or another program) saved into the table's
// workbook meanwhile, or another stick with a workbook of that name is in:
// neither Save nor the autosave nor the end on a signal writes over it.
TEST_F(JournalDay, AWorkbookChangedByAnotherIsNotWrittenOver) {
    const std::string race = dir.filePath("race.xls").toStdString();
    Arrive(1, 3, "09:00:00");
    files.choices.push_back(race);
    ASSERT_EQ(form->SaveWorkbook(), TForm1::SaveOutcome::Saved);
    form->FinishSaves();
    Workbook theirs;
    theirs.insertSheets(1, 2);
    theirs.setTextAt(kDetectionListSheet, 1, 2, "507");
    WriteWorkbookFile(theirs, race);
    const auto before = fs::last_write_time(race);
    Arrive(4, 2, "09:10:00");

    EXPECT_EQ(form->SaveWorkbook(), TForm1::SaveOutcome::Failed);
    ASSERT_FALSE(op.shown.empty());
    EXPECT_NE(op.shown.back().text.find("changed by another program or session"),
              std::string::npos)
        << op.shown.back().text;
    EXPECT_EQ(Numbers(CellsOf(ReadWorkbookSheets(race))), std::vector<int>{507});
    EXPECT_EQ(fs::last_write_time(race), before);
    EXPECT_TRUE(form->Backup->Modified());

    // The end on a signal puts the table into a backup copy instead.
    bool quit = false;
    form->QuitApplication = [&] { quit = true; };
    form->QuitOnSignal(SIGTERM);
    EXPECT_TRUE(quit);
    EXPECT_EQ(Numbers(CellsOf(ReadWorkbookSheets(race))), std::vector<int>{507});
    std::vector<std::string> copies;
    for (const auto& e : fs::directory_iterator(dir.path().toStdString()))
        if (e.path().filename().string().rfind("race-backup-", 0) == 0)
            copies.push_back(e.path().string());
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(Numbers(CellsOf(ReadWorkbookSheets(copies[0]))), Range(1, 5));
    ResumeAsking();
}

// The workbook's stick is pulled out, then the program ends on a signal: the
// table goes to the data folder's backups, and no folder is made where the
// stick was.
TEST_F(JournalDay, AnEndWithTheSticksFolderGoneMakesNoFolderInItsPlace) {
    const std::string stick = dir.filePath("stick").toStdString();
    fs::create_directory(stick);
    files.choices.push_back(stick + "/race.xls");
    Arrive(1, 3, "09:00:00");
    ASSERT_EQ(form->SaveWorkbook(), TForm1::SaveOutcome::Saved);
    form->FinishSaves();
    fs::rename(stick, dir.filePath("pulled").toStdString());
    Arrive(4, 2, "09:10:00");
    form->QuitApplication = [] {};
    form->QuitOnSignal(SIGTERM);
    ResumeAsking();
    EXPECT_FALSE(fs::exists(stick)) << "a folder was made where the stick was";
    std::vector<std::string> copies;
    for (const auto& e : fs::directory_iterator(DataFolder() + "/tessaly/backups"))
        copies.push_back(e.path().string());
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(Numbers(CellsOf(ReadWorkbookSheets(copies[0]))), Range(1, 5));
}

// Nothing to restore, nothing asked: a journal whose table was saved.
TEST(JournalAtStart, ASavedTableIsNotOfferedAndNoJournalIsLeftAfterACleanEnd) {
    SetRegional({".", ":"});
    StoreSettings(-1);
    test::HurriedOperator op;
    test::FileDialogScript files;
    QTemporaryDir dir;
    {
        std::unique_ptr<TForm1> form = NextStart();
        form->BackupReceived(nullptr, ' ', 1, 0, ' ', 360000000, "");
        files.choices.push_back(dir.filePath("a.xls").toStdString());
        ASSERT_EQ(form->SaveWorkbook(), TForm1::SaveOutcome::Saved);
        test::Pump(20);
        form->Journal()->Settle();
        // A kill now: keep the journal as it is.
        fs::copy_file(form->Journal()->Path(), JournalFolder() + "/saved.journal");
    }
    EXPECT_EQ(JournalsIn(JournalFolder()),
              std::vector<std::string>{JournalFolder() + "/saved.journal"});
    std::unique_ptr<TForm1> form = NextStart();
    EXPECT_TRUE(op.shown.empty());
    EXPECT_EQ(JournalsIn(JournalFolder()), std::vector<std::string>{form->Journal()->Path()});
}

// A journal that cannot be created is said once, in the status bar and the
// log, and the program goes on placing records.
TEST(JournalAtStart, AFolderThatCannotHoldItIsSaidOnceAndTheDayGoesOn) {
    SetRegional({".", ":"});
    StoreSettings(-1);
    test::HurriedOperator op;
    QTemporaryDir dir;
    const std::string blocker = dir.filePath("not-a-folder").toStdString();
    std::ofstream(blocker) << "a file where the state folder would be";
    const QByteArray former = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(blocker));
    std::unique_ptr<TForm1> form = NextStart();
    qputenv("XDG_STATE_HOME", former);
    EXPECT_TRUE(op.shown.empty());
    EXPECT_FALSE(form->Journal()->IsOpen());
    const std::string notice = form->NoticePanel->text().toStdString();
    EXPECT_NE(notice.find("journal cannot be created"), std::string::npos) << notice;
    EXPECT_NE(notice.find(blocker), std::string::npos) << notice;
    form->BackupReceived(nullptr, ' ', 1, 0, ' ', 360000000, "");
    test::Pump(20);
    EXPECT_EQ(form->Backup->book().textAt(kDetectionListSheet, 1, 2), "1");
    form->Log.Flush();
    std::ifstream log(form->Log.LogFileName());
    const std::string logged{std::istreambuf_iterator<char>(log), {}};
    EXPECT_NE(logged.find("journal cannot be created"), std::string::npos);
}

// A journal damaged at its end (a power cut in the middle of a write): the
// question says how much is lost, and Enter restores every whole entry.
TEST(JournalAtStart, ADamagedJournalRestoresUpToTheDamageAndSaysSo) {
    SetRegional({".", ":"});
    StoreSettings(-1);
    test::FileDialogScript files;
    std::string bytes;
    Cells before;
    {
        std::unique_ptr<TForm1> form = NextStart();
        for (int i = 0; i < 5; ++i)
            form->BackupReceived(nullptr, ' ', i + 1, i % 2, ' ', 360000000 + i * 10000, "");
        test::Pump(20);
        std::string error;
        ASSERT_TRUE(ReadJournalFile(form->Journal()->Path(), bytes, error)) << error;
        before = CellsOf(form->Backup->book());
    }
    // Half an entry, then zeros, as a cut write leaves it.
    bytes += std::string("\x30R\x01\x02", 4) + std::string(37, '\0');
    std::ofstream(JournalFolder() + "/damaged.journal", std::ios::binary) << bytes;
    test::HurriedOperator op;
    std::unique_ptr<TForm1> form = NextStart();
    ASSERT_EQ(op.shown.size(), 1U);
    EXPECT_NE(op.shown[0].text.find("5 records"), std::string::npos) << op.shown[0].text;
    EXPECT_NE(op.shown[0].text.find("41 bytes"), std::string::npos) << op.shown[0].text;
    EXPECT_EQ(CellsOf(form->Backup->book()), before);
    EXPECT_EQ(form->Table.DataRow, 6);
}

// A table that is never saved: the journal starts afresh from the table
// itself as it grows, and stays about the table's size.
TEST(JournalAtStart, AnUnsavedDayKeepsItsJournalBounded) {
    SetRegional({".", ":"});
    StoreSettings(-1);
    std::unique_ptr<TForm1> form = NextStart();
    form->Journal()->SetCompactAfter(8192);
    const std::string path = form->Journal()->Path();
    std::uintmax_t largest = 0;
    for (int i = 0; i < 2000; ++i) {
        // The same cell typed over and over: the table stays small.
        form->Backup->book().setTextAt(kChannelTableSheet, 1, 12,
                                       std::string(40, 'x') + std::to_string(i));
        if (i % 50 == 0) {
            form->BackupReceived(nullptr, ' ', i, 0, ' ', 360000000 + i, "");
            test::Pump(1);
            largest = std::max(largest, fs::file_size(path));
        }
    }
    test::Pump(20);
    EXPECT_LT(largest, 3 * 8192U);
    std::string bytes;
    std::string error;
    ASSERT_TRUE(ReadJournalFile(path, bytes, error)) << error;
    Workbook book;
    PlacementState state;
    std::string name;
    std::string problem;
    RestoreJournal(
        bytes, book, state, name, [](const std::string&) { return std::vector<Worksheet>(); },
        problem);
    EXPECT_EQ(CellsOf(book), CellsOf(form->Backup->book()));
    EXPECT_EQ(state, PlacementState::Of(form->Table));
}

// A journal that goes on from an .xlsx workbook: the restore reads it as such.
TEST(JournalAtStart, AJournalAfterAnXlsxSaveRestoresFromThatWorkbook) {
    SetRegional({".", ":"});
    StoreSettings(-1);
    test::FileDialogScript files;
    QTemporaryDir dir;
    const std::string day = dir.filePath("day.xlsx").toStdString();
    std::string bytes;
    Cells before;
    {
        std::unique_ptr<TForm1> form = NextStart();
        for (int i = 0; i < 4; ++i)
            form->BackupReceived(nullptr, ' ', i + 1, i % 2, ' ', 360000000 + i * 10000, "");
        files.choices.push_back(day);
        ASSERT_EQ(form->SaveWorkbook(), TForm1::SaveOutcome::Saved);
        form->BackupReceived(nullptr, ' ', 5, 0, ' ', 360050000, "");
        form->Backup->book().setTextAt(kChannelTableSheet, 1, 12, "Grüter");
        test::Pump(20);
        form->Journal()->Settle();
        std::string error;
        ASSERT_TRUE(ReadJournalFile(form->Journal()->Path(), bytes, error)) << error;
        before = CellsOf(form->Backup->book());
        EXPECT_EQ(SummarizeJournal(bytes).base.file, day);
    }
    std::ofstream(JournalFolder() + "/left.journal", std::ios::binary) << bytes;
    test::HurriedOperator op;
    std::unique_ptr<TForm1> form = NextStart();
    ASSERT_EQ(op.shown.size(), 1U);
    EXPECT_NE(op.shown[0].text.find(day), std::string::npos) << op.shown[0].text;
    EXPECT_EQ(CellsOf(form->Backup->book()), before);
    EXPECT_EQ(form->WorkbookFileName, day);
    EXPECT_EQ(form->Table.DataRow, 6);
}

// No keeps the journal aside, whole, and starts with an empty table.
TEST(JournalAtStart, NoKeepsTheJournalAside) {
    SetRegional({".", ":"});
    StoreSettings(-1);
    std::string bytes;
    {
        std::unique_ptr<TForm1> form = NextStart();
        form->BackupReceived(nullptr, ' ', 7, 0, ' ', 360000000, "");
        test::Pump(20);
        std::string error;
        ASSERT_TRUE(ReadJournalFile(form->Journal()->Path(), bytes, error)) << error;
    }
    const std::string left = JournalFolder() + "/left.journal";
    std::ofstream(left, std::ios::binary) << bytes;
    test::HurriedOperator op;
    op.answers.push_back(test::HurriedOperator::Answer::No);
    std::unique_ptr<TForm1> form = NextStart();
    ASSERT_EQ(op.shown.size(), 1U);
    EXPECT_EQ(op.shown[0].result, mb::IdNo);
    EXPECT_EQ(form->Backup->book().textAt(kDetectionListSheet, 1, 2), "");
    EXPECT_FALSE(fs::exists(left));
    std::string kept;
    std::string error;
    ASSERT_TRUE(ReadJournalFile(left + ".kept", kept, error)) << error;
    EXPECT_EQ(kept, bytes);
    EXPECT_NE(form->NoticePanel->text().toStdString().find(left + ".kept"), std::string::npos);
    form.reset();
    // Not offered again.
    test::HurriedOperator again;
    std::unique_ptr<TForm1> next = NextStart();
    EXPECT_TRUE(again.shown.empty());
}

} // namespace
} // namespace tessaly
