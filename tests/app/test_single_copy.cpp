// One running copy per user: the lock and socket on their own, with a later
// start in a thread of its own, and the program itself started twice as real
// processes in this test's own runtime, temporary and settings folders.
#include "app/settings.h"
#include "app/single_copy.h"
#include "tests/support/program_run.h"
#include "tests/support/qt_wait.h"
#include "tools/journal_file.h"
#include "tools/regtools.h"
#include "tools/settings_store.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Start = SingleCopy::Start;

// A later start of the program: Begin in a thread of its own, while this
// thread's event loop lets the running copy answer.
Start LaterStart(const std::string& folder, int waitMs = 5000) {
    std::atomic<bool> done = false;
    Start result = Start::Unguarded;
    std::thread start([&] {
        SingleCopy later(folder);
        result = later.Begin(waitMs);
        done = true;
    });
    EXPECT_TRUE(test::WaitFor([&] { return done.load(); }, waitMs + 5000));
    start.join();
    return result;
}

class Copies : public ::testing::Test {
protected:
    std::string Folder() const { return dir.filePath("copies").toStdString(); }
    QTemporaryDir dir;
};

TEST_F(Copies, TheFirstRunsAndALaterStartBringsItToTheFront) {
    SingleCopy first(Folder());
    int asked = 0;
    first.OnShowRequested = [&] { ++asked; };
    ASSERT_EQ(first.Begin(), Start::Alone);
    EXPECT_EQ(first.Problem(), "");
    EXPECT_EQ(first.RunningProcess(), ::getpid());

    EXPECT_EQ(LaterStart(Folder()), Start::Shown);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(LaterStart(Folder()), Start::Shown);
    EXPECT_EQ(asked, 2);

    // Only the user may reach the lock and the socket.
    struct stat st {};
    ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U);
    ASSERT_EQ(::stat(first.SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0U);
}

TEST_F(Copies, WhenTheRunningCopyEndsTheNextStartRuns) {
    {
        SingleCopy first(Folder());
        ASSERT_EQ(first.Begin(), Start::Alone);
    }
    EXPECT_FALSE(fs::exists(SingleCopy(Folder()).SocketPath()));
    SingleCopy next(Folder());
    EXPECT_EQ(next.Begin(), Start::Alone);
    int asked = 0;
    next.OnShowRequested = [&] { ++asked; };
    EXPECT_EQ(LaterStart(Folder()), Start::Shown);
    EXPECT_EQ(asked, 1);
}

// A killed copy leaves its socket behind, with nobody listening; the system
// has let go of its lock.
TEST_F(Copies, ASocketLeftBehindDoesNotStopANewStart) {
    ASSERT_TRUE(fs::create_directories(Folder()));
    fs::permissions(Folder(), fs::perms::owner_all);
    const std::string path = SingleCopy(Folder()).SocketPath();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(fs::is_socket(path));

    SingleCopy first(Folder());
    int asked = 0;
    first.OnShowRequested = [&] { ++asked; };
    ASSERT_EQ(first.Begin(), Start::Alone);
    EXPECT_EQ(first.Problem(), "");
    EXPECT_EQ(LaterStart(Folder()), Start::Shown);
    EXPECT_EQ(asked, 1);
}

TEST_F(Copies, ARunningCopyThatDoesNotAnswerIsNamed) {
    // A copy that holds the lock and never answers: stuck, or still starting
    // when the later start gives up.
    ASSERT_TRUE(fs::create_directories(Folder()));
    fs::permissions(Folder(), fs::perms::owner_all);
    const std::string lock = SingleCopy(Folder()).LockPath();
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::write(fd, "4242\n", 5), 5);

    SingleCopy later(Folder());
    EXPECT_EQ(later.Begin(300), Start::NoAnswer);
    EXPECT_EQ(later.RunningProcess(), 4242);
    // Once that copy is gone, the next start runs.
    ::close(fd);
    SingleCopy next(Folder());
    EXPECT_EQ(next.Begin(300), Start::Alone);
}

TEST_F(Copies, AFolderThatIsNotTheUsersOwnIsNotTrusted) {
    // A folder others may enter is closed to them first.
    ASSERT_TRUE(fs::create_directories(Folder()));
    fs::permissions(Folder(), fs::perms::all);
    {
        SingleCopy first(Folder());
        EXPECT_EQ(first.Begin(), Start::Alone);
        EXPECT_EQ(fs::status(Folder()).permissions(), fs::perms::owner_all);
    }
    // A link, even to a folder of the user's own, and a file are refused:
    // the program then runs without the check.
    const std::string link = dir.filePath("link").toStdString();
    fs::create_directory_symlink(Folder(), link);
    SingleCopy viaLink(link);
    EXPECT_EQ(viaLink.Begin(), Start::Unguarded);
    EXPECT_NE(viaLink.Problem().find(link), std::string::npos) << viaLink.Problem();
    const std::string file = dir.filePath("file").toStdString();
    std::ofstream(file) << "x";
    SingleCopy inFile(file);
    EXPECT_EQ(inFile.Begin(), Start::Unguarded);
}

// Sets an environment variable for one test.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* former = std::getenv(name))
            former_ = former;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (former_)
            ::setenv(name_, former_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> former_;
};

TEST(SingleCopyFolder, IsInTheUsersRuntimeFolderElseInTheTemporaryOne) {
    const std::string temp = std::getenv("TMPDIR");
    const std::string uid = std::to_string(::geteuid());
    struct Case {
        const char* runtime;
        std::string folder;
    };
    const Case cases[] = {
        {"/run/user/1000", "/run/user/1000/tessaly"},
        {nullptr, temp + "/tessaly-" + uid},
        {"relative/runtime", temp + "/tessaly-" + uid},
        {"", temp + "/tessaly-" + uid},
    };
    for (const Case& c : cases) {
        EnvVar runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(SingleCopyFolder(), c.folder) << (c.runtime != nullptr ? c.runtime : "unset");
    }
}

// ------------------------------------------------------------------ the program twice

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class TwoStarts : public ::testing::Test {
protected:
    void SetUp() override {
        // This test's own runtime folder: its copies never meet a real one.
        const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
        ASSERT_NE(runtime.find("tessaly-test"), std::string::npos) << runtime;
        TRegTools regs;
        regs.WriteInteger(kSettingsKey, "Com Port", -1);
        regs.WriteInteger(kSettingsKey, "Auto Broadcast", 0);
        regs.WriteString(kSettingsKey, "Manual IP", "127.0.0.1");
        regs.WriteInteger(kSettingsKey, "Autosave Enable", 0);
    }

    // A later start: it ends by itself; returns what it said.
    std::string StartAgain() {
        QProcess again;
        again.setProcessChannelMode(QProcess::MergedChannels);
        again.start(TESSALY_PATH, {});
        EXPECT_TRUE(again.waitForFinished(20000));
        EXPECT_EQ(again.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(again.exitCode(), 0);
        return again.readAll().toStdString();
    }

    static void End(QProcess& program) {
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        EXPECT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), 0);
    }

    const std::string settings = DefaultSettingsPath();
    const std::string socket = SingleCopyFolder() + "/instance.socket";
};

TEST_F(TwoStarts, TheSecondBringsTheFirstToTheFrontAndTouchesNothing) {
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(test::StartProgram(first));
    ASSERT_TRUE(fs::is_socket(socket));
    const std::string storedBefore = ReadAll(settings);
    const auto writtenBefore = fs::last_write_time(settings);
    const std::vector<std::string> journals = FilesIn(JournalFolder());
    ASSERT_FALSE(journals.empty());

    const std::string said = StartAgain();
    EXPECT_NE(said.find("already running"), std::string::npos) << said;
    EXPECT_TRUE(test::WaitFor(
        [] { return test::ProgramLogText().find("Brought to the front") != std::string::npos; }));
    EXPECT_EQ(first.state(), QProcess::Running);
    // The second start opened no log, read no settings and kept no journal.
    EXPECT_EQ(Count(test::ProgramLogText(), "Start FormCreate"), 1);
    EXPECT_EQ(ReadAll(settings), storedBefore);
    EXPECT_EQ(fs::last_write_time(settings), writtenBefore);
    EXPECT_EQ(FilesIn(JournalFolder()), journals);
    End(first);
    EXPECT_FALSE(fs::exists(socket));
}

TEST_F(TwoStarts, AKilledCopyDoesNotStopTheNextStart) {
    QProcess killed;
    ASSERT_NO_FATAL_FAILURE(test::StartProgram(killed));
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(20000));
    ASSERT_TRUE(fs::is_socket(socket)); // left behind

    QProcess next;
    next.setProcessChannelMode(QProcess::ForwardedChannels);
    next.start(TESSALY_PATH, {});
    ASSERT_TRUE(next.waitForStarted());
    ASSERT_TRUE(
        test::WaitFor([] { return Count(test::ProgramLogText(), "End FormCreate") == 2; }, 30000));
    EXPECT_EQ(next.state(), QProcess::Running);

    // And it is the running copy now: the one after it ends.
    const std::string said = StartAgain();
    EXPECT_NE(said.find("already running"), std::string::npos) << said;
    EXPECT_TRUE(test::WaitFor(
        [] { return test::ProgramLogText().find("Brought to the front") != std::string::npos; }));
    EXPECT_EQ(Count(test::ProgramLogText(), "Start FormCreate"), 2);
    End(next);
}

} // namespace
} // namespace tessaly
