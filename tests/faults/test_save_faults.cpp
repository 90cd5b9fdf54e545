// Workbook files under faults, with the real main window and real files: a
// disk that fills up during a save, a save killed midway, and a workbook cut
// short that the operator tries to open. Whatever happens, the program goes
// on, the records in the table stay, and a file on disk is either the former
// workbook or the new one, whole.
#include "tests/dialogs/program.h"
#include "tests/faults/faults_support.h"
#include "tests/support/file_dialog_script.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/saves_done.h"
#include "tools/app_error.h"
#include "tools/regional.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

extern char** environ;

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::ExpectedRange;
using test::ExpectedTimes;
using test::Shown;

std::vector<std::string> Entries(const QTemporaryDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path().toStdString()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The real window with a private settings store, records arriving through its
// record sink, file dialogs answered by the test and application errors
// collected.
class WindowWithFiles : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegional({".", ":"});
        ASSERT_TRUE(dir.isValid());
        formerErrors =
            SetErrorPresenter([this](const std::string& text) { errors.push_back(text); });
        program = std::make_unique<test::Program>();
        form = program->form.get();
    }
    void TearDown() override {
        program.reset();
        SetErrorPresenter(std::move(formerErrors));
    }

    std::string File(const std::string& name) const {
        return dir.filePath(name.c_str()).toStdString();
    }

    void Arrive(int first, int last) {
        for (int i = first; i <= last; ++i)
            form->BackupReceived(nullptr, ' ', i, 0, 'M', test::RecordTime(i),
                                 test::RecordText(i).c_str());
    }

    // Saves under a new name through "Save as", as the operator does.
    void SaveAs(const std::string& path) {
        files.choices = {path};
        form->Saveas->trigger();
        ASSERT_TRUE(test::SavesDone(*form));
        ASSERT_TRUE(errors.empty()) << errors.front();
        ASSERT_TRUE(fs::exists(path));
    }

    std::vector<Shown> TableRecords() const {
        return test::DetectionList(form->Backup->book().sheetAt(kDetectionListSheet));
    }
    std::vector<std::string> TableTimes() const {
        return test::ChannelZeroTimes(form->Backup->book().sheetAt(kChannelTableSheet));
    }
    // Boxes of the journal, which a file-size limit reaches too (it has a
    // test of its own); these tests look at the save's.
    void DropJournalBoxes() {
        test::Pump(20); // a journal's box comes on a turn of its own
        std::erase_if(boxes.shown, [](const auto& box) { return box.caption == "Journal"; });
    }

    QTemporaryDir dir;
    test::MessageBoxScript boxes;
    test::FileDialogScript files;
    std::vector<std::string> errors;
    ErrorPresenter formerErrors;
    std::unique_ptr<test::Program> program;
    TForm1* form = nullptr;
};

// ---------------------------------------------------------------- disk full

struct SaveTrigger {
    const char* name;
    void (*save)(TForm1& form);
};

void PrintTo(const SaveTrigger& t, std::ostream* os) {
    *os << t.name;
}

class DiskFullDuringSave : public WindowWithFiles,
                           public ::testing::WithParamInterface<SaveTrigger> {};

TEST_P(DiskFullDuringSave, KeepsTheFormerFileAndTheTableAndASaveAfterwardsHoldsEverything) {
    const std::string path = File("day.xls");
    Arrive(1, 5);
    SaveAs(path);
    const std::string former = test::ReadBytes(path);
    Arrive(6, 3000);
    ASSERT_TRUE(form->Autosave1->isChecked()); // the default
    ASSERT_TRUE(form->Backup->Modified());

    {
        const test::FileSizeLimit full(former.size() + 4096);
        GetParam().save(*form);
        ASSERT_TRUE(test::SavesDone(*form)); // written in the background, under the limit
    }
    // The journal, past the same limit, says so in a box of its own.
    DropJournalBoxes();

    // Told once, naming the file and the reason.
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].caption, "File save error");
    EXPECT_EQ(boxes.shown[0].text.rfind("Could not save data file!\n\n" + path + "\n", 0), 0U)
        << boxes.shown[0].text;
    EXPECT_TRUE(errors.empty());
    // Autosave is switched off, so the failure is not repeated every five seconds.
    EXPECT_FALSE(form->Autosave1->isChecked());
    EXPECT_FALSE(form->AutoSaveTimer->isActive());
    EXPECT_TRUE(form->Backup->Modified());
    // The former file is whole and still opens with its records; nothing lies beside it.
    EXPECT_EQ(test::ReadBytes(path), former);
    EXPECT_EQ(test::SavedDetectionList(path), ExpectedRange(1, 5));
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"day.xls"});
    // Every record that arrived is still in the table.
    EXPECT_EQ(TableRecords(), ExpectedRange(1, 3000));
    EXPECT_EQ(TableTimes(), ExpectedTimes(1, 3000));

    // With room on the disk again the operator saves, and the file holds everything.
    Arrive(3001, 3002);
    form->Save1->trigger();
    ASSERT_TRUE(test::SavesDone(*form));
    EXPECT_EQ(boxes.shown.size(), 1U);
    EXPECT_FALSE(form->Backup->Modified());
    EXPECT_EQ(test::SavedDetectionList(path), ExpectedRange(1, 3002));
    EXPECT_EQ(test::SavedChannelZeroTimes(path), ExpectedTimes(1, 3002));
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"day.xls"});
}

INSTANTIATE_TEST_SUITE_P(
    Saves, DiskFullDuringSave,
    ::testing::Values(SaveTrigger{"SaveMenu", [](TForm1& form) { form.Save1->trigger(); }},
                      SaveTrigger{"AutosaveTimer",
                                  [](TForm1& form) {
                                      // The real timer, only sooner than every five seconds.
                                      form.AutoSaveTimer->setInterval(20);
                                      form.AutoSaveTimer->start();
                                      test::WaitFor([&] { return !form.Autosave1->isChecked(); });
                                  }}),
    [](const ::testing::TestParamInfo<SaveTrigger>& info) { return std::string(info.param.name); });

TEST_F(WindowWithFiles, SaveAsOntoAFullDiskReportsTheFailureAndASaveAfterwardsSucceeds) {
    Arrive(1, 3000);
    const std::string path = File("new.xls");
    {
        const test::FileSizeLimit full(4096);
        files.choices = {path};
        form->Saveas->trigger();
        ASSERT_TRUE(test::SavesDone(*form));
    }
    DropJournalBoxes(); // the journal's own, past the same limit
    // The same box as a failed Save, naming the file; nothing left on the disk.
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text.rfind("Could not save data file!\n\n" + path + "\n", 0), 0U)
        << boxes.shown[0].text;
    EXPECT_FALSE(form->Autosave1->isChecked());
    EXPECT_TRUE(Entries(dir).empty());
    EXPECT_TRUE(form->Backup->Modified());       // not counted as saved
    EXPECT_TRUE(form->WorkbookFileName.empty()); // the refused name is not taken
    EXPECT_EQ(TableRecords(), ExpectedRange(1, 3000));

    files.choices = {path}; // with room again, the operator saves under the name
    form->Save1->trigger();
    ASSERT_TRUE(test::SavesDone(*form));
    EXPECT_EQ(boxes.shown.size(), 1U);
    EXPECT_FALSE(form->Backup->Modified());
    EXPECT_EQ(form->WorkbookFileName, path);
    EXPECT_EQ(test::SavedDetectionList(path), ExpectedRange(1, 3000));
}

// ---------------------------------------------------------------- truncated workbook

struct Cut {
    const char* name;
    std::size_t (*keep)(std::size_t size); // bytes kept of a file of `size` bytes
};

void PrintTo(const Cut& c, std::ostream* os) {
    *os << c.name;
}

class TruncatedWorkbook : public WindowWithFiles, public ::testing::WithParamInterface<Cut> {};

TEST_P(TruncatedWorkbook, IsRefusedAndTheTableAndItsFileStayAsTheyWere) {
    const std::string path = File("day.xls");
    Arrive(1, 200);
    SaveAs(path);
    const std::string whole = test::ReadBytes(path);
    const std::size_t keep = GetParam().keep(whole.size());
    ASSERT_LT(keep, whole.size());
    const std::string cut = File("cut.xls");
    test::WriteBytes(cut, whole.substr(0, keep));
    Arrive(201, 205); // not yet saved
    const int tableRow = form->Table.TableRow;

    files.choices = {cut};
    boxes.answers = {mb::IdNo}; // "Data changed. Save?": the records are not saved first
    form->open1->trigger();

    ASSERT_EQ(boxes.shown.size(), 2U);
    EXPECT_EQ(boxes.shown[0].text, "Data changed. Save?");
    EXPECT_EQ(boxes.shown[1].caption, "Error");
    EXPECT_EQ(boxes.shown[1].text.rfind("Could not open Excel File!\n\n" + cut + "\n", 0), 0U)
        << boxes.shown[1].text;
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(TableRecords(), ExpectedRange(1, 205));
    EXPECT_EQ(TableTimes(), ExpectedTimes(1, 205));
    EXPECT_EQ(form->Table.DataRow, 206);
    EXPECT_EQ(form->Table.TableRow, tableRow);
    EXPECT_EQ(form->WorkbookFileName, path); // a later save does not go to the broken file
    EXPECT_TRUE(form->Backup->Modified());

    // The program goes on: the next record takes the next row, and a save keeps all.
    Arrive(206, 206);
    form->Save1->trigger();
    ASSERT_TRUE(test::SavesDone(*form));
    EXPECT_EQ(boxes.shown.size(), 2U);
    EXPECT_EQ(test::SavedDetectionList(path), ExpectedRange(1, 206));
    EXPECT_EQ(test::SavedChannelZeroTimes(path), ExpectedTimes(1, 206));
    EXPECT_EQ(test::ReadBytes(cut), whole.substr(0, keep)); // opening changed nothing
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, TruncatedWorkbook,
    ::testing::Values(Cut{"Empty", [](std::size_t) -> std::size_t { return 0; }},
                      Cut{"OneByte", [](std::size_t) -> std::size_t { return 1; }},
                      Cut{"HeaderSector", [](std::size_t) -> std::size_t { return 512; }},
                      Cut{"HeaderAndOneByte", [](std::size_t) -> std::size_t { return 513; }},
                      Cut{"AQuarter", [](std::size_t size) { return size / 4; }},
                      Cut{"Half", [](std::size_t size) { return size / 2; }},
                      Cut{"MidSector", [](std::size_t size) { return size / 2 + 100; }},
                      Cut{"AllButTheLastSector", [](std::size_t size) { return size - 512; }},
                      Cut{"AllButTheLastByte", [](std::size_t size) { return size - 1; }}),
    [](const ::testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- killed during a save

// tessaly-replay writes its workbook with the program's own writer; it runs
// as a process of its own here so that it can be killed at any moment.
class Replay {
public:
    explicit Replay(const std::vector<std::string>& args) {
        std::vector<std::string> all = {TESSALY_REPLAY_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        argv.reserve(all.size() + 1);
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // The test's own environment: its settings, home and temporary folders.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;
    ~Replay() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }

    bool started() const { return pid_ > 0; }
    // Stops the process and waits until it is stopped; false when it ended first.
    bool Stop() {
        if (!running())
            return false;
        ::kill(pid_, SIGSTOP);
        int status = 0;
        pid_t got = -1;
        while ((got = ::waitpid(pid_, &status, WUNTRACED)) < 0 && errno == EINTR) {
        }
        if (got == pid_ && !WIFSTOPPED(status)) {
            reaped_ = true;
            status_ = status;
        }
        return got == pid_ && WIFSTOPPED(status);
    }
    void Continue() {
        if (pid_ > 0 && !reaped_)
            ::kill(pid_, SIGCONT);
    }
    bool running() {
        if (reaped_)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = status;
        }
        return !reaped_;
    }
    // Kills the process; returns whether it was still running then.
    bool Kill() {
        const bool alive = running();
        if (alive)
            ::kill(pid_, SIGKILL);
        Wait();
        return alive;
    }
    // The exit status, -1 when the process did not end normally.
    int Wait() {
        if (!reaped_) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

TEST(KilledDuringSave, TheTargetIsAlwaysTheWholeOldOrTheWholeNewWorkbook) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto file = [&](const char* name) { return dir.filePath(name).toStdString(); };
    constexpr int kMany = 9999; // start numbers have four digits
    test::WriteBytes(file("few.cap"), test::SerialTelegrams(1, 5));
    test::WriteBytes(file("many.cap"), test::SerialTelegrams(1, kMany));
    const std::string target = file("day.xls");
    ASSERT_EQ(Replay({"-o", target, file("few.cap")}).Wait(), 0);
    const std::string oldBytes = test::ReadBytes(target);
    const std::vector<Shown> oldRecords = ExpectedRange(1, 5);
    const std::vector<Shown> newRecords = ExpectedRange(1, kMany);

    // How long a whole save of the large workbook takes here.
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(Replay({"-o", file("timing.xls"), file("many.cap")}).Wait(), 0);
    const auto whole = std::chrono::steady_clock::now() - begin;
    fs::remove(file("timing.xls"));

    // Names like those of the writer's temporary files, which no save may remove.
    const std::map<std::string, std::string> decoys = {
        {".day.xls.ABCDE", "five characters"},
        {".day.xls.ABCDEFG", "seven characters"},
        {".night.xls.ABCDEF", "another workbook's save"},
    };
    for (const auto& [name, bytes] : decoys)
        test::WriteBytes(file(name.c_str()), bytes);
    fs::create_symlink("few.cap", file(".day.xls.SYMLNK"));
    std::set<std::string> kept = {"day.xls", "few.cap", "many.cap", ".day.xls.SYMLNK"};
    for (const auto& [name, bytes] : decoys)
        kept.insert(name);

    int old = 0;
    int replaced = 0;
    const auto check = [&](const std::string& when) {
        SCOPED_TRACE(when);
        std::vector<Shown> found;
        try {
            found = test::SavedDetectionList(target);
        } catch (const XlsError& e) {
            ADD_FAILURE() << "the workbook is broken: " << e.what();
            return;
        }
        if (found.size() == oldRecords.size()) {
            EXPECT_EQ(found, oldRecords);
            EXPECT_EQ(test::ReadBytes(target), oldBytes);
            ++old;
        } else {
            EXPECT_EQ(found.size(), newRecords.size());
            EXPECT_TRUE(found == newRecords);
            ++replaced;
        }
        // Only the writer's own hidden temporary files may be left beside it.
        for (const std::string& name : Entries(dir)) {
            if (kept.count(name) == 0) {
                EXPECT_EQ(name.rfind(".day.xls.", 0), 0U) << name;
            }
        }
    };

    // Kills at moments spread over the whole run, and a little past its end.
    constexpr int kSteps = 10;
    for (int k = 0; k < kSteps; ++k) {
        test::WriteBytes(target, oldBytes);
        Replay run({"-o", target, file("many.cap")});
        ASSERT_TRUE(run.started());
        std::this_thread::sleep_for(whole * k / (kSteps - 2));
        run.Kill();
        check("killed after " + std::to_string(k) + "/" + std::to_string(kSteps - 2) +
              " of a save");
    }

    // Kills the moment the temporary file appears: in the middle of writing it.
    int caughtWriting = 0;
    for (int attempt = 0; attempt < 40 && caughtWriting < 3; ++attempt) {
        test::WriteBytes(target, oldBytes);
        const auto temporaries = [&] {
            int n = 0;
            for (const std::string& name : Entries(dir))
                n += name.rfind(".day.xls.", 0) == 0 ? 1 : 0;
            return n;
        };
        const int before = temporaries();
        Replay run({"-o", target, file("many.cap")});
        ASSERT_TRUE(run.started());
        while (run.running() && temporaries() == before) {
        }
        if (run.Kill()) {
            ++caughtWriting;
            check("killed while writing, attempt " + std::to_string(attempt));
        }
    }
    EXPECT_GE(caughtWriting, 1) << "no kill landed while the file was written";

    // Whatever was left behind, the next save goes through, holds everything
    // and takes away the temporary files of the saves that were killed, and
    // nothing else.
    ASSERT_EQ(Replay({"-o", target, file("many.cap")}).Wait(), 0);
    EXPECT_TRUE(test::SavedDetectionList(target) == newRecords);
    EXPECT_EQ(test::SavedChannelZeroTimes(target), ExpectedTimes(1, kMany));
    const std::vector<std::string> left = Entries(dir);
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), kept);
    for (const auto& [name, bytes] : decoys)
        EXPECT_EQ(test::ReadBytes(file(name.c_str())), bytes) << name;
    EXPECT_TRUE(fs::is_symlink(file(".day.xls.SYMLNK")));
    EXPECT_EQ(test::ReadBytes(file("few.cap")), test::SerialTelegrams(1, 5));
    RecordProperty("kept_old", old);
    RecordProperty("replaced", replaced);
    RecordProperty("killed_while_writing", caughtWriting);
    EXPECT_GT(old, 0);
}

// A save caught (stopped) while it writes its temporary file, and another
// process saving the same workbook meanwhile: the second save must not take
// the first one's file for a leftover, and both go through.
TEST(KilledDuringSave, ASaveStillWritingKeepsItsTemporaryFileWhileAnotherSaveCleansUp) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto file = [&](const char* name) { return dir.filePath(name).toStdString(); };
    constexpr int kMany = 9999;
    test::WriteBytes(file("few.cap"), test::SerialTelegrams(1, 5));
    test::WriteBytes(file("many.cap"), test::SerialTelegrams(1, kMany));
    const std::string target = file("day.xls");
    ASSERT_EQ(Replay({"-o", target, file("few.cap")}).Wait(), 0);
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const std::string& name : Entries(dir))
            if (name.rfind(".day.xls.", 0) == 0)
                names.push_back(name);
        return names;
    };

    int held = 0;
    for (int attempt = 0; attempt < 40 && held < 2; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        Replay slow({"-o", target, file("many.cap")});
        ASSERT_TRUE(slow.started());
        while (slow.running() && temporaries().empty()) {
        }
        const bool stopped = slow.Stop();
        const std::vector<std::string> caught =
            stopped ? temporaries() : std::vector<std::string>{};
        struct stat before {};
        bool locked = false;
        if (caught.size() == 1 && ::stat(file(caught[0].c_str()).c_str(), &before) == 0) {
            // Whether the stopped save holds its file already, or was caught
            // in the moment between making and locking it.
            const int fd = ::open(file(caught[0].c_str()).c_str(), O_RDONLY | O_CLOEXEC);
            locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            if (fd >= 0)
                ::close(fd);
        }

        EXPECT_EQ(Replay({"-o", target, file("few.cap")}).Wait(), 0);
        EXPECT_EQ(test::SavedDetectionList(target), ExpectedRange(1, 5));
        if (locked) {
            ++held;
            struct stat after {};
            EXPECT_EQ(::stat(file(caught[0].c_str()).c_str(), &after), 0) << caught[0];
            EXPECT_EQ(after.st_ino, before.st_ino);
        }

        // Even when the other save removed its file before it was locked,
        // the stopped save goes on to the end.
        slow.Continue();
        EXPECT_EQ(slow.Wait(), 0);
        if (!caught.empty()) {
            EXPECT_TRUE(test::SavedDetectionList(target) == ExpectedRange(1, kMany));
        }
        EXPECT_EQ(Entries(dir), (std::vector<std::string>{"day.xls", "few.cap", "many.cap"}));
    }
    RecordProperty("held", held);
    EXPECT_GE(held, 1) << "no save was caught holding its temporary file";
}

} // namespace
} // namespace tessaly
