// A timekeeper's day on the real window: records from the device simulator
// over a pseudo-terminal, keys typed into the grid, real message boxes
// answered the way a hurried operator answers them (Enter), and at the end
// every record and every edit is found in a workbook on the disk. Then the
// single hazards of such a day, one by one.
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/quit_signals.h"
#include "app/settings.h"
#include "app/table_setup.h"
#include "app/updown.h"
#include "core/xls/xls_file.h"
#include "core/xlsx/workbook_file.h"
#include "tests/support/file_dialog_script.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hurried_operator.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"
#include "tests/support/saves_done.h"
#include "tests/support/scripted_kivo_usb.h"
#include "tests/support/window_operator.h"
#include "tools/regional.h"
#include "tools/settings_store.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::ProgramLogText;
using test::SimulatorTelegrams;

std::string Lang(const char* name) {
    return std::string(TESSALY_SOURCE_DIR) + "/lang/" + name;
}

// Start number -> time text of every detection-list row, and every time text
// of the channel table, in the workbooks given.
struct Saved {
    std::map<int, std::set<std::string>> records;
    std::set<std::string> tableTexts;
};

Saved ReadSaved(const std::vector<std::string>& paths) {
    Saved saved;
    for (const auto& path : paths) {
        const std::vector<Worksheet> sheets = ReadWorkbookSheets(path);
        sheets.at(0).forEachCell(
            [&](int, int, std::string_view text) { saved.tableTexts.emplace(text); });
        const Worksheet& list = sheets.at(1);
        for (int row = 1; row <= list.usedRows(); ++row) {
            const std::string number(list.text(row, 2));
            if (!number.empty())
                saved.records[std::stoi(number)].emplace(list.text(row, 5));
        }
    }
    return saved;
}

std::vector<std::string> WorkbooksIn(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.path().extension() == ".xls" || e.path().extension() == ".xlsx")
            paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The real window reading a pseudo-terminal as its serial port COM9.
class RaceDay : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegional({".", ":"});
        TRegTools regs;
        regs.WriteInteger(kSettingsKey, "Com Port", 9);
        regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
        regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
        regs.WriteInteger(kSettingsKey, "Autosave Enable", 1);
        ASSERT_NO_FATAL_FAILURE(test::OpenWindowOnCom9(form, pty));
        grid = form->Backup->gridView();
        grid->setFocus();
    }
    void TearDown() override {
        ResumeAsking();
        form->Autosave1->setChecked(false);
        form->Autosave1Click(nullptr);
        test::CloseWindowOnCom9(form);
    }

    // Records arrive from the simulator; returns once the window has placed them.
    void Arrive(int first, int count, const char* start) {
        ASSERT_NO_FATAL_FAILURE(test::ArriveAtWindow(*form, pty, first, count, start));
        sent += count;
    }
    void Type(int row, int col, const char* text) {
        test::TypeAtWindow(*form, grid, row, col, text);
    }
    std::string Cell(int sheet, int row, int col) const {
        return std::string(form->Backup->book().textAt(sheet, row, col));
    }
    std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }

    QTemporaryDir dir;
    test::PtyPair pty;
    test::HurriedOperator op;
    test::FileDialogScript files;
    std::unique_ptr<TForm1> form;
    QTableView* grid = nullptr;
    int sent = 0;
};

TEST_F(RaceDay, EveryRecordAndEveryEditEndsUpOnTheDisk) {
    const std::string day = Path("day.xls");
    files.choices = {day};
    form->AutoSaveTimer->setInterval(200);
    form->Autosave1Click(nullptr);

    // Morning: the first competitors; the operator notes a time by hand in
    // the row where the next one would go, before the file has a name.
    Arrive(1, 10, "09:00:00");
    const int typedRow = form->Table.TableRow + 1;
    Type(typedRow, 1, "9:30:00.0000");
    Type(typedRow, 5, "note");
    // Autosave asks for a name once the keyboard is quiet.
    ASSERT_TRUE(test::WaitFor([&] { return form->WorkbookFileName == day; }, 10000));
    Arrive(11, 10, "09:10:00");
    EXPECT_EQ(Cell(1, typedRow, 1), "9:30:00.0000"); // the typed time was passed, not overwritten

    // A language change in the middle of the day: no question, the port stays open.
    const std::size_t boxesBefore = op.shown.size();
    files.choices = {Lang("deutsch.lng")};
    form->Language1->trigger();
    ASSERT_EQ(form->File1->title(), "&Datei");
    ASSERT_TRUE(form->SerialReader->ok());
    EXPECT_EQ(op.shown.size(), boxesBefore);
    Arrive(21, 10, "09:20:00");

    // Clear by mistake, Enter: nothing happens. Then cleared for real, with a
    // backup of the table beside the day's file.
    form->ClearTable1->trigger();
    ASSERT_EQ(op.shown.back().text, form->Messages[msg::ClearDataSure]);
    EXPECT_EQ(op.shown.back().result, mb::IdNo);
    EXPECT_EQ(form->Table.DataRow, 31);
    op.answers = {test::HurriedOperator::Answer::Yes};
    form->ClearTable1->trigger();
    ASSERT_EQ(form->Table.DataRow, 1);
    EXPECT_NE(form->NoticePanel->text().indexOf(QString::fromStdString(dir.path().toStdString())),
              -1);
    Arrive(31, 10, "10:00:00");

    // Open the morning's backup with unsaved times: Enter saves them first.
    const std::vector<std::string> backups = [&] {
        std::vector<std::string> found;
        for (const auto& path : WorkbooksIn(dir.path().toStdString()))
            if (path.find("-backup-") != std::string::npos)
                found.push_back(path);
        return found;
    }();
    ASSERT_EQ(backups.size(), 1U);
    files.choices = {backups[0]};
    form->Autosave1->setChecked(false); // so that only the question saves
    form->Autosave1Click(nullptr);
    form->open1->trigger();
    ASSERT_EQ(form->WorkbookFileName, backups[0]);
    Arrive(41, 5, "11:00:00");
    EXPECT_EQ(Cell(2, 31, 2), "41"); // after the last record of the morning

    // Closing at a full disk: Enter, Enter; the window stays with its table.
    {
        const test::FileSizeLimit full(1024);
        form->close();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Backup->Modified());

    // Logout: the system asks the program to end.
    bool quit = false;
    form->QuitApplication = [&] { quit = true; };
    WatchQuitSignals([this](int signal) { form->QuitOnSignal(signal); });
    ::raise(SIGTERM);
    ASSERT_TRUE(test::WaitFor([&] { return quit; }, 5000));
    WatchQuitSignals(nullptr);

    // Every record the device sent is in some workbook, with its time in a
    // detection list and in a channel table; the typed cells are there too.
    const Saved saved = ReadSaved(WorkbooksIn(dir.path().toStdString()));
    ASSERT_EQ(sent, 45);
    for (int number = 1; number <= 45; ++number) {
        ASSERT_EQ(saved.records.count(number), 1U) << "record " << number << " is lost";
        for (const auto& time : saved.records.at(number))
            EXPECT_EQ(saved.tableTexts.count(time), 1U) << "time " << time << " of " << number;
    }
    EXPECT_EQ(saved.tableTexts.count("9:30:00.0000"), 1U);
    EXPECT_EQ(saved.tableTexts.count("note"), 1U);
    // No box ever repeated itself from an Enter released on the grid.
    for (std::size_t i = 1; i < op.shown.size(); ++i)
        EXPECT_FALSE(op.shown[i].text == op.shown[i - 1].text &&
                     op.shown[i].text.rfind("Wrong Time Format", 0) == 0);
}

// ---------------------------------------------------------------- autosave

// A day longer than an .xls sheet: the .xls save says that .xlsx holds it,
// the operator saves as .xlsx, autosave keeps writing it, another program
// reads it, and opened again the records go on below the last one.
TEST_F(RaceDay, AnXlsxWorkbookHoldsADayPastTheRowsOfXls) {
    Arrive(1, 10, "09:00:00");
    Type(3, 12, "1234");
    // A name with umlauts, as pasted from the start list.
    form->Backup->book().setTextAt(kChannelTableSheet, 2, 12, "Müller-Lüdenscheidt");
    // Far down the detection list, past the 65,536 rows of an .xls sheet.
    form->Backup->book().setTextAt(kDetectionListSheet, 70000, 7, "far down");

    files.choices = {Path("day.xls")};
    form->SaveasClick(nullptr);
    ASSERT_TRUE(test::SavesDone(*form));
    ASSERT_FALSE(op.shown.empty());
    const std::string refusal = op.shown.back().text;
    EXPECT_EQ(refusal.rfind("Could not save data file!", 0), 0U) << refusal;
    EXPECT_NE(refusal.find("Excel Workbook (.xlsx)"), std::string::npos) << refusal;
    EXPECT_FALSE(fs::exists(Path("day.xls")));
    EXPECT_TRUE(form->Backup->Modified());

    const std::string day = Path("day.xlsx");
    files.choices = {day};
    form->SaveasClick(nullptr);
    ASSERT_TRUE(test::SavesDone(*form));
    ASSERT_EQ(form->WorkbookFileName, day);
    EXPECT_FALSE(form->Backup->Modified());

    // Autosave writes the .xlsx as the records come.
    form->AutoSaveTimer->setInterval(200);
    form->Autosave1->setChecked(true);
    form->Autosave1Click(nullptr);
    Arrive(11, 10, "09:10:00");
    ASSERT_TRUE(test::WaitFor([&] { return !form->Backup->Modified(); }, 10000));
    form->Autosave1->setChecked(false);
    form->Autosave1Click(nullptr);

    // Another program reads the file as the table holds it.
    QProcess python;
    // Debian's python3-openpyxl is a module of the system's Python.
    python.start("/usr/bin/python3",
                 {"-c",
                  "import openpyxl, sys\n"
                  "wb = openpyxl.load_workbook(sys.argv[1])\n"
                  "ws = wb.worksheets[1]\n"
                  "print(ws.max_row)\n"
                  "print(ws.cell(70000, 7).value)\n"
                  "print(','.join(str(ws.cell(r, 2).value) for r in range(1, 21)))\n"
                  "print(wb.worksheets[0].cell(2, 12).value)\n",
                  QString::fromStdString(day)});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], "70000");
    EXPECT_EQ(lines[1], "far down");
    EXPECT_EQ(lines[2], "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20");
    EXPECT_EQ(lines[3], "Müller-Lüdenscheidt");

    // Opened again, the records go on below the last used row (the
    // operator's note far down), never into the empty rows above it.
    files.choices = {day};
    form->open1->trigger();
    ASSERT_EQ(form->WorkbookFileName, day);
    EXPECT_EQ(form->Table.DataRow, 70001);
    Arrive(21, 3, "09:20:00");
    EXPECT_EQ(Cell(2, 70001, 2), "21");
    EXPECT_EQ(Cell(2, 70000, 7), "far down");
    ASSERT_EQ(form->SaveWorkbook(), TForm1::SaveOutcome::Saved);
    const Saved saved = ReadSaved({day});
    for (int number = 1; number <= 23; ++number)
        EXPECT_EQ(saved.records.count(number), 1U) << "record " << number;
    EXPECT_EQ(saved.tableTexts.count("Müller-Lüdenscheidt"), 1U);
    EXPECT_EQ(saved.tableTexts.count("1234"), 1U);
}

TEST_F(RaceDay, AFailedAutosaveTakesTheMarkOffAndSaysSoOnceWithTheFileAndReason) {
    const std::string blocked = "/nonexistent/folder/day.xls";
    files.choices = {blocked};
    form->AutoSaveTimer->setInterval(20);
    form->Autosave1Click(nullptr);
    Arrive(1, 3, "09:00:00");
    ASSERT_TRUE(test::WaitFor([&] { return !op.shown.empty(); }, 5000));
    test::Pump(300);
    ASSERT_EQ(op.shown.size(), 1U);
    EXPECT_EQ(op.shown[0].caption, "File save error");
    EXPECT_EQ(
        op.shown[0].text.rfind("Could not save data file!\n\n" + std::string(blocked) + "\n", 0),
        0U)
        << op.shown[0].text;
    EXPECT_GT(op.shown[0].text.size(), std::string("Could not save data file!\n\n").size() +
                                           std::string(blocked).size() + 1); // and the reason
    EXPECT_FALSE(form->Autosave1->isChecked());
    EXPECT_FALSE(form->AutoSaveTimer->isActive());
    EXPECT_EQ(files.dialogs.size(), 1U);
    EXPECT_TRUE(form->WorkbookFileName.empty());
    EXPECT_EQ(form->Table.DataRow, 4);

    // Chosen again, the mark and the timer come back together.
    form->Autosave1->trigger();
    EXPECT_TRUE(form->Autosave1->isChecked());
    EXPECT_TRUE(form->AutoSaveTimer->isActive());
}

TEST_F(RaceDay, AutosaveNeverOpensItsDialogOverAnotherOrUnderTypingFingers) {
    struct Opened {
        bool overModal;
        bool typing;
        qint64 quietMs;
    };
    std::vector<Opened> opened;
    const FileDialogRunner former = SetFileDialogRunner([&](TFileDialog&) {
        opened.push_back({QApplication::activeModalWidget() != nullptr,
                          form->Backup->OperatorIsTyping(), form->Backup->MsSinceKeyPress()});
        return false;
    });
    form->AutoSaveTimer->setInterval(20);
    form->Autosave1Click(nullptr);
    Arrive(1, 2, "09:00:00");

    // A box of the operator's own (not the program's, so the hurried operator
    // leaves it alone) stays open for a second.
    QMessageBox box(QMessageBox::Information, "Other", "Open", QMessageBox::Ok, form.get());
    QTimer::singleShot(1000, &box, [&box] { box.accept(); });
    box.exec();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const std::size_t beforeTyping = opened.size();
    // Typing into a cell for a while: the editor stays open.
    form->Backup->SetActiveCell(5, 3);
    form->Backup->syncView();
    grid->setFocus();
    QTest::keyClicks(grid, "1");
    QTest::keyClicks(QApplication::focusWidget(), "2");
    ASSERT_TRUE(form->Backup->OperatorIsTyping());
    QElapsedTimer typing;
    typing.start();
    while (typing.elapsed() < 2500) {
        QTest::keyClicks(QApplication::focusWidget(), "3");
        test::Pump(400);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::WaitFor([&] { return opened.size() > beforeTyping + 1; }, 5000));
    SetFileDialogRunner(former);
    for (const auto& o : opened) {
        EXPECT_FALSE(o.overModal);
        EXPECT_FALSE(o.typing);
        EXPECT_GE(o.quietMs, TForm1::kKeyboardQuietMs);
    }
    EXPECT_EQ(form->Backup->get_TextRC(5, 3).rfind("1233", 0), 0U); // the keys stayed in the cell
}

// ---------------------------------------------------------------- clear

TEST_F(RaceDay, ClearWritesABackupFirstAndWithoutOneClearsNothing) {
    Arrive(1, 6, "09:00:00");
    Type(20, 3, "edit");
    // Without a file name the copy goes to the per-user data folder.
    op.answers = {test::HurriedOperator::Answer::Yes};
    form->ClearTable1->trigger();
    ASSERT_EQ(form->Table.DataRow, 1);
    const std::vector<std::string> copies = WorkbooksIn(DataFolder() + "/tessaly/backups");
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_NE(form->NoticePanel->text().toStdString().find(copies[0]), std::string::npos);
    const Saved saved = ReadSaved(copies);
    EXPECT_EQ(saved.records.size(), 6U);
    EXPECT_EQ(saved.tableTexts.count("edit"), 1U);

    // Where no copy can be written, the table stays as it is.
    Arrive(7, 3, "10:00:00");
    // A file where the folders would be: no copy beside the workbook, none in
    // the data folder (even for root).
    const std::string notAFolder = Path("not-a-folder");
    std::ofstream(notAFolder) << "x";
    form->WorkbookFileName = notAFolder + "/day.xls";
    const std::string formerData = std::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", notAFolder.c_str(), 1);
    op.answers = {test::HurriedOperator::Answer::Yes};
    form->ClearTable1->trigger();
    ::setenv("XDG_DATA_HOME", formerData.c_str(), 1);
    EXPECT_EQ(form->Table.DataRow, 4);
    EXPECT_EQ(Cell(2, 3, 2), "9");
    ASSERT_GE(op.shown.size(), 3U);
    EXPECT_EQ(op.shown.back().text.rfind("Could not save data file!", 0), 0U);
}

// ---------------------------------------------------------------- open

TEST_F(RaceDay, OpenAsksAboutUnsavedTimesAndRefusesWhatIsNoFile) {
    const std::string morning = Path("morning.xls");
    {
        Workbook book;
        book.setText(1, 1, "8:00:00.0000");
        WriteXls(book, morning);
    }
    Arrive(1, 4, "09:00:00");
    using A = test::HurriedOperator::Answer;

    // Cancel (and Escape) keep everything and open no dialog.
    for (A answer : {A::Cancel, A::Escape}) {
        op.answers = {answer};
        files.choices = {morning};
        form->open1->trigger();
        EXPECT_EQ(op.shown.back().text, "Data changed. Save?");
        EXPECT_TRUE(files.dialogs.empty());
        EXPECT_EQ(form->Table.DataRow, 5);
    }
    files.choices.clear();

    // Things that are no workbook file: refused at once, the table stays.
    const std::string fifo = Path("pipe.xls");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = Path("zero.xls");
    fs::create_symlink("/dev/zero", zero);
    for (const std::string& path : {fifo, zero, dir.path().toStdString()}) {
        op.answers = {A::No}; // not saved first
        files.choices = {path};
        form->open1->trigger();
        EXPECT_EQ(op.shown.back().text.rfind("Could not open Excel File!\n\n" + path, 0), 0U)
            << op.shown.back().text;
        EXPECT_EQ(form->Table.DataRow, 5) << path;
        EXPECT_TRUE(form->WorkbookFileName.empty()) << path;
    }

    // Enter saves first (asking for a name), then opens.
    const std::string day = Path("day.xls");
    files.choices = {day, morning};
    form->open1->trigger();
    EXPECT_EQ(form->WorkbookFileName, morning);
    EXPECT_EQ(Cell(1, 1, 1), "8:00:00.0000");
    EXPECT_EQ(ReadSaved({day}).records.size(), 4U);
}

// ---------------------------------------------------------------- keys

TEST_F(RaceDay, EnterThatClosesABoxSendsNoTelegramAgain) {
    // The port field reaches 32767: a listener below that.
    QUdpSocket listener;
    bool bound = false;
    for (int port = 21000 + ::getpid() % 10000; !bound && port < 32768; port += 7)
        bound = listener.bind(QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_TRUE(bound);
    form->TableSetup->SendValuesCB->setChecked(true);
    form->TableSetup->UDPPortUD->setPosition(listener.localPort());
    form->TableSetup->ColUD->setPosition(5);
    Arrive(1, 1, "10:00:00"); // a time of 13 characters, as the telegram carries it
    const auto receive = [&](int wanted, int ms) {
        std::vector<std::string> got;
        test::WaitFor(
            [&] {
                while (listener.hasPendingDatagrams())
                    got.push_back(listener.receiveDatagram().data().toStdString());
                return static_cast<int>(got.size()) >= wanted;
            },
            ms);
        return got;
    };

    // A good row: one telegram for the bib, none when a box closes with Enter
    // while the cursor stands in the bib column.
    Type(1, 5, "42");
    EXPECT_EQ(receive(1, 3000).size(), 1U);
    form->Backup->SetActiveCell(2, 5);
    form->Backup->syncView();
    ShowMessageBox("Any box", "Box", mb::Ok); // answered with Enter
    EXPECT_TRUE(receive(1, 500).empty());

    // A row with a time the telegram cannot carry: one box, not a chain.
    form->Backup->book().setTextAt(1, 3, 1, "1:00.0000");
    const auto before = op.shown.size();
    Type(3, 5, "7");
    test::Pump(800);
    ASSERT_EQ(op.shown.size(), before + 1);
    EXPECT_EQ(op.shown.back().text.rfind("Wrong Time Format", 0), 0U) << op.shown.back().text;
}

TEST_F(RaceDay, ClipboardKeysActOnTheHighlightedCellAfterAKeyboardMove) {
    Type(5, 1, "mine");
    form->Backup->SetActiveCell(5, 1);
    form->Backup->syncView();
    QGuiApplication::clipboard()->setText("pasted");
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(grid, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Cell(1, 1, 1), "pasted");
    EXPECT_EQ(Cell(1, 5, 1), "mine");
}

// A backup before Clear that was killed midway left its hidden temporary
// file; every backup has a name of its own, so the next backup in that
// folder removes what no writer holds any more.
TEST_F(RaceDay, ABackupCutShortLeavesNothingBehindForLong) {
    files.choices = {Path("day.xls")};
    form->SaveasClick(nullptr);
    ASSERT_TRUE(test::SavesDone(*form));
    Arrive(1, 3, "09:00:00");
    const std::string left = Path(".day-backup-20261217-080000.xls.Left01");
    const std::string held = Path(".day-backup-20261217-080001.xls.Held01");
    const std::string other = Path(".night-backup-20261217-080000.xls.Left02");
    for (const std::string& f : {left, held, other})
        std::ofstream(f) << "half a workbook";
    const int writer = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0); // a backup still being written
    op.answers = {test::HurriedOperator::Answer::Yes};
    form->ClearTable1->trigger();
    ASSERT_EQ(form->Table.DataRow, 1);
    ::close(writer);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::exists(other));
}

// ---------------------------------------------------------------- ending

struct QuitCase {
    int signal;
    bool named;
};

class EndedBySignal : public RaceDay, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(EndedBySignal, SavesTheTableStoresSettingsAndKeepsTheLog) {
    const std::string day = Path("day.xls");
    if (GetParam().named) {
        files.choices = {day};
        form->SaveasClick(nullptr);
        ASSERT_TRUE(test::SavesDone(*form));
    }
    Arrive(1, 5, "09:00:00");
    form->Table.ChannelColumn[3] = 12; // as if set in the dialog, not yet stored
    // The trace reaches the file within the turn, before any close.
    test::Pump(50);
    std::ifstream logIn(form->Log.LogFileName());
    const std::string log((std::istreambuf_iterator<char>(logIn)), {});
    EXPECT_NE(log.find("StartNumber:5 "), std::string::npos);

    // A bib typed and not yet entered when the signal comes.
    form->Backup->SetActiveCell(2, 12);
    form->Backup->syncView();
    grid->setFocus();
    QTest::keyClicks(grid, "4");
    QTest::keyClicks(QApplication::focusWidget(), "711");
    ASSERT_TRUE(form->Backup->OperatorIsTyping());

    bool quit = false;
    form->QuitApplication = [&] { quit = true; };
    WatchQuitSignals([this](int signal) { form->QuitOnSignal(signal); });
    struct sigaction xfsz {};
    ::sigaction(SIGXFSZ, nullptr, &xfsz);
    EXPECT_EQ(xfsz.sa_handler, SIG_IGN);
    ::raise(GetParam().signal);
    ASSERT_TRUE(test::WaitFor([&] { return quit; }, 5000));
    WatchQuitSignals(nullptr);

    EXPECT_TRUE(op.shown.empty()); // no questions
    const std::string file =
        GetParam().named ? day : WorkbooksIn(DataFolder() + "/tessaly/backups").at(0);
    EXPECT_EQ(ReadSaved({file}).records.size(), 5U);
    EXPECT_EQ(ReadWorkbookSheets(file).at(0).text(2, 12), "4711") << "the typed bib was lost";
    EXPECT_EQ(TRegTools().ReadInteger(kSettingsKey, "Channel 3 Column", 0), 12);
    EXPECT_EQ(TRegTools().ReadInteger(kSettingsKey, "Com Port", 0), 9);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         ::testing::Values(QuitCase{SIGTERM, true}, QuitCase{SIGHUP, false},
                                           QuitCase{SIGINT, true}),
                         [](const ::testing::TestParamInfo<QuitCase>& info) {
                             return std::string(info.param.signal == SIGTERM  ? "Term"
                                                : info.param.signal == SIGHUP ? "Hangup"
                                                                              : "Interrupt") +
                                    (info.param.named ? "Named" : "Unnamed");
                         });

// The program itself, as logout ends it.
TEST(ProgramEndedBySignal, ClosesInOrder) {
    test::PtyPair pty;
    TRegTools regs;
    regs.WriteInteger(kSettingsKey, "Com Port", 9);
    regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
    regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
    regs.WriteString(std::string(kPortsKey), "COM9", pty.slavePath());

    QProcess program;
    ASSERT_NO_FATAL_FAILURE(test::StartProgram(program));
    pty.write(SimulatorTelegrams(1, 3, "09:00:00"));
    // Each trace line is in the file within a turn of the program's loop.
    ASSERT_TRUE(test::WaitFor(
        [&] { return ProgramLogText().find("StartNumber:3 ") != std::string::npos; }, 10000));
    const auto settingsBefore = fs::last_write_time(DefaultSettingsPath());
    test::Pump(20); // a later write shows a later time on the file
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    const std::string text = ProgramLogText();
    EXPECT_NE(text.find("Closing on SIGTERM"), std::string::npos);
    EXPECT_NE(text.rfind("Logfile closed\n"), std::string::npos);
    EXPECT_EQ(text.rfind("Logfile closed\n") + std::string("Logfile closed\n").size(), text.size());
    // The settings were written again on the way out.
    EXPECT_GT(fs::last_write_time(DefaultSettingsPath()), settingsBefore);
    const auto copies = WorkbooksIn(DataFolder() + "/tessaly/backups");
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(ReadSaved(copies).records.size(), 3U);
}

// A test waiting for the window learns at once that a box came instead, and
// which: the program writes every box it shows into its log.
TEST(StartingTheProgram, AWaitForTheWindowFailsAtOnceWithTheBoxShownInstead) {
    TRegTools regs;
    regs.WriteInteger(kSettingsKey, "Com Port", 5); // no such port here
    regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
    regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
    QProcess program;
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        test::StartProgram(program);
    }
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    ASSERT_GE(failures.size(), 1);
    const std::string said = failures.GetTestPartResult(0).message();
    EXPECT_NE(said.find("the program shows a box instead of its window: Message box \"Port open "
                        "error\": Could not open serial port /dev/ttyS4"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Start FormCreate"), std::string::npos) << "the log goes with it: " << said;
}

// Logout while the first start still asks about a missing port, before the
// event loop runs: the box goes and the program ends in order.
TEST(ProgramEndedBySignal, EvenWhileStartUpShowsABox) {
    TRegTools regs;
    regs.WriteInteger(kSettingsKey, "Com Port", 5); // no such port here
    regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
    regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(TESSALY_PATH, {});
    ASSERT_TRUE(program.waitForStarted());
    // Start-up stops at the box about the port; the log shows how far it got.
    ASSERT_TRUE(test::WaitFor(
        [&] { return ProgramLogText().find("Start FormCreate") != std::string::npos; }, 30000));
    test::Pump(500);
    EXPECT_EQ(ProgramLogText().find("End FormCreate"), std::string::npos);
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const std::string text = ProgramLogText();
    EXPECT_NE(text.find("Closing on SIGTERM"), std::string::npos);
    EXPECT_EQ(text.rfind("Logfile closed\n") + std::string("Logfile closed\n").size(), text.size());
}

} // namespace
} // namespace tessaly
