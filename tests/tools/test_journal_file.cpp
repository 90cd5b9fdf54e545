// The file under the session journal: making, appending, flushing in groups,
// starting afresh, removing, finding journals whose program is gone, setting
// them aside and reading them back. Other processes are forked children: one
// killed while it holds a journal, one scanning while this one writes.
#include "tests/support/file_size_limit.h"
#include "tools/journal_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <regex>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Sorted, so a listing can be compared whatever order the directory gives.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the order OrphanedJournals gives, so tests can check that it is oldest first.
std::vector<std::string> PathsOf(const std::vector<JournalFileInfo>& infos) {
    std::vector<std::string> paths;
    paths.reserve(infos.size());
    for (const auto& info : infos)
        paths.push_back(info.path);
    return paths;
}

// Waits up to `deadline` for `done`; whether it came.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline = 5000ms) {
    // done is tried at least once, then every 10 ms until it holds or the deadline has passed.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Both ends of a pipe, closed when it goes.
struct Pipe {
    // -1 marks an end that is closed, or a pipe that could not be made.
    int read = -1;
    int write = -1;
    // After fork both processes hold both ends. Each closes the end it does not use, so a reader
    // sees end of file once the one remaining writer closes or exits.
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void CloseRead() {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void CloseWrite() {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
    void Send(const std::string& text) const {
        std::size_t done = 0;
        while (done < text.size()) {
            // Loops over partial writes and retries after EINTR; any other failure, or a write of
            // nothing, ends the sending silently.
            const ssize_t n = ::write(write, text.data() + done, text.size() - done);
            if (n <= 0 && errno != EINTR)
                return;
            if (n > 0)
                done += static_cast<std::size_t>(n);
        }
    }
    // One line (without its end), or nothing once the other end is closed.
    std::optional<std::string> Line() const {
        // Reads one byte at a time, so nothing past the newline is taken and a later Line or Rest
        // still sees it. A line cut off by end of file is dropped.
        std::string line;
        char c = 0;
        for (;;) {
            const ssize_t n = ::read(read, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt;
            if (c == '\n')
                return line;
            line += c;
        }
    }
    std::string Rest() const {
        // Reads everything until end of file; a read error ends it the same way.
        std::string all;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(read, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return all;
            all.append(buffer, static_cast<std::size_t>(n));
        }
    }
};

// Runs `body` in a forked child and returns what it says went wrong (empty
// when nothing did); a child that does not end normally says so as well.
std::string InChild(const std::function<std::string()>& body) {
    // Assertions in the child would mark only the child's copy of the test, so the body reports
    // failures as text instead. _exit leaves at once, without exit handlers or static destructors.
    // The parent must close its own write end before Rest, or its copy would keep the pipe open
    // and Rest would never see end of file.
    Pipe report;
    const pid_t pid = ::fork();
    if (pid == 0) {
        report.CloseRead();
        report.Send(body());
        ::_exit(0);
    }
    if (pid < 0)
        return "fork failed";
    report.CloseWrite();
    std::string said = report.Rest();
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A crash, a signal or a nonzero exit adds the raw wait status to what was said, so the test
    // fails even if the child sent nothing.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        said += " (the child ended with status " + std::to_string(status) + ")";
    return said;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // folder_ lies two levels below a fresh root and does not exist yet, so Create has to make
        // the missing folders itself.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/journal.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        folder_ = root_ + "/state/tessaly";
    }
    void TearDown() override {
        ::chmod(folder_.c_str(), 0700);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // A journal that was made and then let go, as a program that ended
    // without removing it leaves one.
    std::string LeftBehind(const std::string& head) {
        // The object is destroyed after its path has been copied into the return value, so the
        // file stays behind as one OrphanedJournals lists.
        JournalFile journal;
        EXPECT_TRUE(journal.Create(folder_, head)) << journal.Error();
        return journal.Path();
    }

    std::string root_;
    std::string folder_;
};

// ------------------------------------------------------------------ folder

TEST(JournalFolder, FollowsTheStateFolderOrTheHome) {
    struct Case {
        const char* name;
        const char* state; // nullptr: unset
        const char* expected;
    };
    // An unset, empty or relative XDG_STATE_HOME falls back to .local/state under HOME. A slash at
    // the end of the state folder is not doubled.
    const Case cases[] = {
        {"absolute state folder", "/srv/state", "/srv/state/tessaly"},
        {"state folder with a slash at its end", "/srv/state/", "/srv/state/tessaly"},
        {"unset", nullptr, "/home/timer/.local/state/tessaly"},
        {"empty", "", "/home/timer/.local/state/tessaly"},
        {"relative", "state", "/home/timer/.local/state/tessaly"},
    };
    // Both variables are saved so they can be put back after the loop, including an unset
    // XDG_STATE_HOME.
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::optional<std::string> savedState =
        state != nullptr ? std::optional<std::string>(state) : std::nullopt;
    ::setenv("HOME", "/home/timer", 1);
    for (const auto& c : cases) {
        if (c.state != nullptr)
            ::setenv("XDG_STATE_HOME", c.state, 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(JournalFolder(), c.expected) << c.name;
    }
    ::setenv("HOME", savedHome.c_str(), 1);
    if (savedState)
        ::setenv("XDG_STATE_HOME", savedState->c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

// ------------------------------------------------------------------ one journal

TEST_F(JournalTest, CreateAppendRemove) {
    JournalFile journal;
    EXPECT_FALSE(journal.IsOpen());
    ASSERT_TRUE(journal.Create(folder_, "head\n")) << journal.Error();
    EXPECT_TRUE(journal.IsOpen());

    // Its own folder, made private; its own name, the only file there.
    struct stat st {};
    ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
    // The folder is made with mode 0700 and the journal with 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(journal.Path()).parent_path().string(), folder_);
    const std::string name = fs::path(journal.Path()).filename().string();
    // The name carries this process's id and sixteen hex digits, so journals of one process still
    // get distinct names.
    EXPECT_TRUE(std::regex_match(
        name, std::regex("session-" + std::to_string(::getpid()) + "-[0-9a-f]{16}\\.journal")))
        << name;
    EXPECT_EQ(Names(folder_), std::vector<std::string>{name});
    ASSERT_EQ(::stat(journal.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The head is in the file as soon as Create returns, and each append as soon as Append
    // returns, with no Sync in between.
    EXPECT_EQ(ReadFile(journal.Path()), "head\n");
    EXPECT_TRUE(journal.Append("one\n"));
    EXPECT_TRUE(journal.Append(""));
    // A NUL inside the text is written as is. The 5 bytes of the head, the 4 of "one\n" and these
    // 4 make the 13 that BytesWritten counts, head included.
    EXPECT_TRUE(journal.Append(std::string("t\0o\n", 4)));
    EXPECT_EQ(ReadFile(journal.Path()), std::string("head\none\nt\0o\n", 13));
    EXPECT_EQ(journal.BytesWritten(), 13u);
    EXPECT_TRUE(journal.Sync());
    EXPECT_GE(journal.Syncs(), 1u);
    EXPECT_FALSE(journal.Create(folder_, "again\n")); // one journal per object
    EXPECT_FALSE(journal.Error().empty());

    const std::string path = journal.Path();
    // Remove deletes the file and clears Path; an append afterwards fails with an error.
    journal.Remove();
    EXPECT_FALSE(journal.IsOpen());
    EXPECT_TRUE(journal.Path().empty());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(Names(folder_).empty());
    EXPECT_FALSE(journal.Append("late\n"));
    EXPECT_FALSE(journal.Error().empty());

    // The same object may start another journal afterwards.
    ASSERT_TRUE(journal.Create(folder_, "second\n")) << journal.Error();
    EXPECT_NE(journal.Path(), path);
    EXPECT_EQ(ReadFile(journal.Path()), "second\n");
}

TEST_F(JournalTest, ClosingKeepsTheFileAndLetsGoOfIt) {
    std::string path;
    {
        JournalFile journal;
        ASSERT_TRUE(journal.Create(folder_, "head\n")) << journal.Error();
        path = journal.Path();
        ASSERT_TRUE(journal.Append("last\n"));
        // While the object lives, its journal is not taken for an orphan.
        EXPECT_TRUE(OrphanedJournals(folder_).empty());
    }
    EXPECT_EQ(ReadFile(path), "head\nlast\n");
    const auto orphans = OrphanedJournals(folder_);
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0].path, path);
    // 10 bytes, 5 of head and 5 of the last append, all kept in the file after the object is gone.
    EXPECT_EQ(orphans[0].bytes, 10);
}

TEST_F(JournalTest, CreateFailsWhereNoFolderCanBeMade) {
    // A plain file stands where a folder would have to be made, so Create fails. Every later call
    // on the unopened journal fails as well.
    const std::string file = root_ + "/plain";
    WriteFile(file, "x");
    JournalFile journal;
    EXPECT_FALSE(journal.Create(file + "/journals", "head\n"));
    EXPECT_FALSE(journal.IsOpen());
    EXPECT_FALSE(journal.Error().empty());
    EXPECT_FALSE(journal.Append("x"));
    EXPECT_FALSE(journal.Restart("x"));
    EXPECT_FALSE(journal.Sync());
}

TEST_F(JournalTest, JournalsNeverShareAFile) {
    // One in another process, next to one here. The child is forked while
    // this process has no flusher thread yet.
    Pipe path;
    Pipe hold;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        path.CloseRead();
        hold.CloseWrite();
        JournalFile theirs;
        path.Send(theirs.Create(folder_, "theirs\n") ? theirs.Path() + "\n" : "\n");
        (void)hold.Line(); // until this end is closed
        ::_exit(0);
    }
    path.CloseWrite();
    hold.CloseRead();
    // Read before this process makes its own journal, so both exist at once.
    const std::optional<std::string> theirs = path.Line();
    JournalFile ours;
    ASSERT_TRUE(ours.Create(folder_, "ours\n"));
    ASSERT_TRUE(theirs.has_value());
    ASSERT_FALSE(theirs->empty());
    EXPECT_NE(*theirs, ours.Path());
    // The child is still alive with its journal, so neither journal is an orphan.
    EXPECT_TRUE(OrphanedJournals(folder_).empty());

    // Many in this process: every one its own name, every one locked.
    std::vector<std::unique_ptr<JournalFile>> journals;
    std::set<std::string> paths{*theirs, ours.Path()};
    for (int i = 0; i < 30; ++i) {
        journals.push_back(std::make_unique<JournalFile>());
        ASSERT_TRUE(journals.back()->Create(folder_, "head " + std::to_string(i) + "\n"));
        paths.insert(journals.back()->Path());
    }
    // 32 = the child's, ours and the 30 made here, with no name repeated.
    EXPECT_EQ(paths.size(), 32u);
    EXPECT_TRUE(OrphanedJournals(folder_).empty());

    // Closing the write end ends the child's wait. Once it has exited, its journal is the one
    // orphan.
    hold.CloseWrite();
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(PathsOf(OrphanedJournals(folder_)), std::vector<std::string>{*theirs});
    EXPECT_EQ(ReadFile(*theirs), "theirs\n");
    EXPECT_EQ(ReadFile(ours.Path()), "ours\n");
    for (std::size_t i = 0; i < journals.size(); ++i)
        EXPECT_EQ(ReadFile(journals[i]->Path()), "head " + std::to_string(i) + "\n");
    // Destroying the 30 objects leaves their files behind; with the child's they make 31, while
    // ours stays open.
    journals.clear();
    EXPECT_EQ(OrphanedJournals(folder_).size(), 31u); // ours is still open
}

// ------------------------------------------------------------------ a killed program

TEST_F(JournalTest, JournalOfAKilledProgramIsFoundWhole) {
    // Made first, so it comes first in the listings below.
    const std::string before = LeftBehind("older\n");
    Pipe report;
    Pipe hold;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        report.CloseRead();
        hold.CloseWrite();
        JournalFile journal;
        // On failure the child sends an empty line, which the parent's assertion catches.
        if (!journal.Create(folder_, "head\n")) {
            report.Send("\n");
            ::_exit(1);
        }
        for (int i = 0; i < 100; ++i)
            journal.Append("entry " + std::to_string(i) + "\n");
        report.Send(journal.Path() + "\n");
        (void)hold.Line(); // killed while it waits here
        ::_exit(0);
    }
    report.CloseWrite();
    hold.CloseRead();
    const std::optional<std::string> path = report.Line();
    ASSERT_TRUE(path.has_value() && !path->empty());

    // Running: only the one left before is listed.
    EXPECT_EQ(PathsOf(OrphanedJournals(folder_)), std::vector<std::string>{before});

    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::string expected = "head\n";
    for (int i = 0; i < 100; ++i)
        expected += "entry " + std::to_string(i) + "\n";
    const auto orphans = OrphanedJournals(folder_);
    ASSERT_EQ(PathsOf(orphans), (std::vector<std::string>{before, *path}));
    // 5 bytes of head, 10 entries of 8 bytes and 90 of 9 give 895 bytes: every append reached the
    // file before the kill.
    EXPECT_EQ(orphans[1].bytes, static_cast<std::int64_t>(expected.size()));
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // Milliseconds from the modification time, with the nanoseconds cut rather than rounded.
    EXPECT_EQ(orphans[1].lastWriteMs,
              static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    std::string bytes;
    std::string error;
    ASSERT_TRUE(ReadJournalFile(*path, bytes, error)) << error;
    EXPECT_EQ(bytes, expected);
}

TEST_F(JournalTest, OrphansAreListedOldestFirstAndNothingElse) {
    const std::string a = LeftBehind("a\n");
    const std::string b = LeftBehind("bb\n");
    const std::string c = LeftBehind("ccc\n");
    // Modification times against the order of making.
    const auto setTime = [](const std::string& path, time_t seconds, long ns) {
        // utimensat with flags 0 sets both the access time and the modification time of the path.
        const timespec times[2] = {{seconds, ns}, {seconds, ns}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    setTime(a, 1700000300, 0);
    setTime(b, 1700000100, 250000000);
    setTime(c, 1700000200, 999999999);
    // What is no journal, or not one to offer.
    WriteFile(folder_ + "/notes.txt", "x");
    WriteFile(folder_ + "/x.journal.kept", "x");
    WriteFile(folder_ + "/.session-1-00.journal.AbC123", "x");
    fs::create_directory(folder_ + "/folder.journal");
    fs::create_symlink(a, folder_ + "/link.journal");
    JournalFile running;
    ASSERT_TRUE(running.Create(folder_, "running\n"));

    // Only the three left behind are listed. A plain name, a set-aside ".kept" name, a hidden
    // name, a folder and a link ending in .journal are passed over, and so is the journal still
    // open here.
    const auto orphans = OrphanedJournals(folder_);
    // Sorted by modification time, not by order of making: b at ...100, c at ...200 and a at
    // ...300 seconds.
    ASSERT_EQ(PathsOf(orphans), (std::vector<std::string>{b, c, a}));
    // 1700000100 s times 1000 plus 250000000 ns divided by 1000000 gives 1700000100250. c's
    // 999999999 ns gives 999 ms, with no carry into the next second.
    EXPECT_EQ(orphans[0].lastWriteMs, 1700000100250);
    EXPECT_EQ(orphans[1].lastWriteMs, 1700000200999);
    EXPECT_EQ(orphans[2].lastWriteMs, 1700000300000);
    // The sizes are those of the heads: "bb\n" is 3, "ccc\n" is 4 and "a\n" is 2.
    EXPECT_EQ(orphans[0].bytes, 3);
    EXPECT_EQ(orphans[1].bytes, 4);
    EXPECT_EQ(orphans[2].bytes, 2);
    EXPECT_TRUE(OrphanedJournals(root_ + "/missing").empty());
}

// ------------------------------------------------------------------ failing writes

TEST_F(JournalTest, BytesAWriteCouldNotTakeAreWrittenOnceLater) {
    // The child says either what went wrong or the journal's path followed by a newline; only the
    // second ends in the single newline the parent checks for.
    const std::string said = InChild([&]() -> std::string {
        JournalFile journal;
        if (!journal.Create(folder_, "head\n"))
            return "create: " + journal.Error();
        const std::string path = journal.Path();
        {
            // Room for five more bytes: the first append is cut after them.
            test::FileSizeLimit limit(10);
            // The head is 5 bytes, so with a limit of 10 only "01234" fits. Append fails and the
            // rest is kept.
            if (journal.Append("0123456789\n"))
                return "an append past the limit succeeded";
            if (journal.Error().empty())
                return "no error after a failed append";
            // The kept bytes stand in front, so a later append cannot be written either; it is
            // kept behind them.
            if (journal.Append("second\n"))
                return "an append behind kept bytes succeeded";
            if (ReadFile(path) != "head\n01234")
                return "while full: " + ReadFile(path);
        }
        // Once the limit is gone, the kept "56789\n", then "second\n" and "third\n" are written in
        // order.
        if (!journal.Append("third\n"))
            return "append once there is room: " + journal.Error();
        // 5 + 11 + 7 + 6 = 29: every byte of the head and the three appends, the failed ones
        // included.
        if (journal.BytesWritten() != 29)
            return "bytes written: " + std::to_string(journal.BytesWritten());
        // Its result is not checked; the parent reads the whole file.
        journal.Append("fourth\n");
        return journal.Path() + "\n";
    });
    // Any error message lacks the single newline at the very end, fails here and is printed.
    ASSERT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_EQ(ReadFile(said.substr(0, said.size() - 1)),
              "head\n0123456789\nsecond\nthird\nfourth\n");
}

TEST_F(JournalTest, KeptBytesAreWrittenByTheClosing) {
    const std::string said = InChild([&]() -> std::string {
        std::string path;
        {
            JournalFile journal;
            if (!journal.Create(folder_, "head\n"))
                return "create: " + journal.Error();
            path = journal.Path();
            // A limit of 5 equals the head, so none of "kept\n" fits.
            test::FileSizeLimit limit(5);
            if (journal.Append("kept\n"))
                return "an append past the limit succeeded";
            if (ReadFile(path) != "head\n")
                return "while full: " + ReadFile(path);
            // The limit goes first, then the journal closes.
        }
        return path + "\n";
    });
    ASSERT_EQ(said.find('\n'), said.size() - 1) << said;
    // The closing wrote the kept bytes once the limit was gone.
    EXPECT_EQ(ReadFile(said.substr(0, said.size() - 1)), "head\nkept\n");
}

TEST_F(JournalTest, SyncWritesWhatWasKept) {
    const std::string said = InChild([&]() -> std::string {
        JournalFile journal;
        if (!journal.Create(folder_, "head\n"))
            return "create: " + journal.Error();
        {
            test::FileSizeLimit limit(5);
            if (journal.Append("kept\n"))
                return "an append past the limit succeeded";
            // Sync fails while kept bytes cannot be written.
            if (journal.Sync())
                return "a sync with bytes it cannot write succeeded";
        }
        // Without the limit, Sync writes the kept bytes before it returns.
        if (!journal.Sync())
            return "sync: " + journal.Error();
        if (ReadFile(journal.Path()) != "head\nkept\n")
            return "after the sync: " + ReadFile(journal.Path());
        return {};
    });
    EXPECT_EQ(said, "");
}

// ------------------------------------------------------------------ starting afresh

TEST_F(JournalTest, RestartHoldsTheNewHeadAndLaterAppends) {
    JournalFile journal;
    ASSERT_TRUE(journal.Create(folder_, "head 1\n"));
    const std::string path = journal.Path();
    ASSERT_TRUE(journal.Append("a\nb\n"));
    const auto syncs = journal.Syncs();
    ASSERT_TRUE(journal.Restart("head 2\n")) << journal.Error();
    // Same path: the new content replaces the old under one name.
    EXPECT_EQ(journal.Path(), path);
    EXPECT_GT(journal.Syncs(), syncs); // the new head is on the disk
    EXPECT_EQ(ReadFile(path), "head 2\n");
    ASSERT_TRUE(journal.Append("c\n"));
    EXPECT_EQ(ReadFile(path), "head 2\nc\n");
    // An empty head leaves the file empty.
    ASSERT_TRUE(journal.Restart(""));
    EXPECT_EQ(ReadFile(path), "");
    ASSERT_TRUE(journal.Append("d\n"));
    EXPECT_EQ(ReadFile(path), "d\n");
    // 22 bytes: BytesWritten counts every head and append since Create, not the current size of
    // the file.
    EXPECT_EQ(journal.BytesWritten(), 7u + 4u + 7u + 2u + 2u);
    // No temporary is left beside the journal after a restart.
    EXPECT_EQ(Names(folder_), std::vector<std::string>{fs::path(path).filename().string()});
    EXPECT_TRUE(OrphanedJournals(folder_).empty());
}

TEST_F(JournalTest, RestartDropsBytesKeptFromTheOldContent) {
    const std::string said = InChild([&]() -> std::string {
        JournalFile journal;
        if (!journal.Create(folder_, "head 1\n"))
            return "create: " + journal.Error();
        {
            // Head 1 is 7 bytes, so none of "old\n" fits and all of it is kept.
            test::FileSizeLimit limit(7);
            if (journal.Append("old\n"))
                return "an append past the limit succeeded";
        }
        if (!journal.Restart("head 2\n"))
            return "restart: " + journal.Error();
        // The kept "old\n" must not reach the new file, which holds only head 2 and this append.
        journal.Append("new\n");
        if (ReadFile(journal.Path()) != "head 2\nnew\n")
            return "afterwards: " + ReadFile(journal.Path());
        return {};
    });
    EXPECT_EQ(said, "");
}

TEST_F(JournalTest, FailedRestartLeavesTheOldJournal) {
    // The new head cannot be written: the old file is appended to as before.
    const std::string said = InChild([&]() -> std::string {
        JournalFile journal;
        if (!journal.Create(folder_, "head 1\n"))
            return "create: " + journal.Error();
        journal.Append("a\n");
        {
            // 4 bytes is less than the new head needs. The restart fails, and the old file and its
            // name stay as they were.
            test::FileSizeLimit limit(4);
            if (journal.Restart("a longer head 2\n"))
                return "a restart past the limit succeeded";
            if (journal.Error().empty())
                return "no error after a failed restart";
        }
        if (!journal.Append("b\n"))
            return "append: " + journal.Error();
        if (ReadFile(journal.Path()) != "head 1\na\nb\n")
            return "afterwards: " + ReadFile(journal.Path());
        // No temporary from the failed restart is left.
        if (Names(folder_).size() != 1)
            return "files left: " + std::to_string(Names(folder_).size());
        return {};
    });
    EXPECT_EQ(said, "");
}

TEST_F(JournalTest, FailedRestartInAReadOnlyFolderLeavesTheOldJournal) {
    // Permission bits do not stop root, so a read-only folder would not make the restart fail.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any folder";
    JournalFile journal;
    ASSERT_TRUE(journal.Create(folder_, "head 1\n"));
    ASSERT_TRUE(journal.Append("a\n"));
    // Without write permission on the folder no new file can be made there, so the restart fails
    // and the journal stays on the old file.
    ASSERT_EQ(::chmod(folder_.c_str(), 0500), 0);
    EXPECT_FALSE(journal.Restart("head 2\n"));
    EXPECT_FALSE(journal.Error().empty());
    EXPECT_TRUE(journal.Append("b\n"));
    ::chmod(folder_.c_str(), 0700);
    EXPECT_EQ(ReadFile(journal.Path()), "head 1\na\nb\n");
    EXPECT_EQ(Names(folder_).size(), 1u);
}

// Started afresh in the background: the caller does not wait for the disk;
// until the new file has the name, the old one gets every append and stays the
// journal; afterwards the new one holds its head and every append since.
TEST_F(JournalTest, RestartInTheBackgroundHoldsTheNewHeadAndEveryAppend) {
    JournalFile journal;
    ASSERT_TRUE(journal.Create(folder_, "head 1\n"));
    const std::string path = journal.Path();
    ASSERT_TRUE(journal.Append("a\n"));
    const auto syncs = journal.Syncs();
    ASSERT_TRUE(journal.RestartInBackground("head 2\n")) << journal.Error();
    // Appended while the restart may still be under way; it must land either in the old file or in
    // the new one after its head.
    ASSERT_TRUE(journal.Append("b\n"));
    // Whenever it is looked at, the journal on the disk is one of the two, whole.
    const std::string seen = ReadFile(path);
    EXPECT_TRUE(seen == "head 1\na\nb\n" || seen == "head 2\nb\n") << seen;
    // Waits for the background restart to end.
    journal.FinishRestart();
    EXPECT_GT(journal.Syncs(), syncs);
    EXPECT_EQ(ReadFile(path), "head 2\nb\n");
    ASSERT_TRUE(journal.Append("c\n"));
    EXPECT_EQ(ReadFile(path), "head 2\nb\nc\n");
    // Two in a row: the second waits for the first.
    ASSERT_TRUE(journal.RestartInBackground("head 3\n"));
    // Two background restarts in a row; "d\n" follows the last head.
    ASSERT_TRUE(journal.RestartInBackground("head 4\n"));
    ASSERT_TRUE(journal.Append("d\n"));
    std::string error;
    // false: neither restart failed.
    EXPECT_FALSE(journal.TakeRestartFailure(error));
    // After Sync the file holds the last head and the append.
    ASSERT_TRUE(journal.Sync());
    EXPECT_EQ(ReadFile(path), "head 4\nd\n");
    EXPECT_EQ(Names(folder_), std::vector<std::string>{fs::path(path).filename().string()});
    EXPECT_TRUE(OrphanedJournals(folder_).empty());
}

// A journal closed right after a restart in the background: the new one is
// on the disk, with what was appended.
TEST_F(JournalTest, ARestartInTheBackgroundIsFinishedWhenTheJournalCloses) {
    std::string path;
    {
        JournalFile journal;
        ASSERT_TRUE(journal.Create(folder_, "head 1\n"));
        path = journal.Path();
        ASSERT_TRUE(journal.RestartInBackground("head 2\n"));
        ASSERT_TRUE(journal.Append("x\n"));
    }
    // Closing finished the restart and kept the append made after it.
    EXPECT_EQ(ReadFile(path), "head 2\nx\n");
    EXPECT_EQ(Names(folder_), std::vector<std::string>{fs::path(path).filename().string()});
}

// The new file cannot take the journal's name: the failure is told once, the
// old file went on getting every append, and nothing is left beside it.
TEST_F(JournalTest, AFailedRestartInTheBackgroundLeavesTheOldJournal) {
    JournalFile journal;
    ASSERT_TRUE(journal.Create(folder_, "head 1\n"));
    const std::string path = journal.Path();
    ASSERT_TRUE(journal.Append("a\n"));
    // The old file's name now leads elsewhere, to a folder no file can replace.
    const std::string moved = path + ".moved";
    // The open journal now goes by the name moved. A folder with a file in it takes the old name,
    // so no new file can be renamed over it.
    ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::close(::open((path + "/inside").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_TRUE(journal.RestartInBackground("head 2\n"));
    ASSERT_TRUE(journal.Append("b\n"));
    journal.FinishRestart();
    std::string error;
    // The failure is told once; the second call finds nothing.
    ASSERT_TRUE(journal.TakeRestartFailure(error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(journal.TakeRestartFailure(error)); // once
    ASSERT_TRUE(journal.Append("c\n"));
    // Every append, before and after the failed restart, went to the old file under its new name.
    EXPECT_EQ(ReadFile(moved), "head 1\na\nb\nc\n");
    EXPECT_EQ(Names(folder_).size(), 2U); // the moved journal and the folder, no temporary file
    fs::remove_all(path);
}

// A scanning process sees the journal left behind on every scan, and never a
// journal of this running process, while journals here are made, started
// afresh and removed as fast as they can be.
TEST_F(JournalTest, ARunningJournalIsNeverTakenForOneLeftBehind) {
    const std::string before = LeftBehind("older\n");
    Pipe report;
    Pipe control;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        report.CloseRead();
        control.CloseWrite();
        // Scans in a tight loop and keeps only the first wrong listing.
        long scans = 0;
        std::string wrong;
        pollfd stop{control.read, POLLIN, 0};
        do {
            const auto listed = PathsOf(OrphanedJournals(folder_));
            if (listed != std::vector<std::string>{before} && wrong.empty()) {
                wrong = "listed:";
                for (const auto& p : listed)
                    wrong += " " + p;
            }
            // Told after the first scan, so the work below starts only once scanning is under way.
            if (++scans == 1)
                report.Send("scanning\n");
        } while (::poll(&stop, 1, 0) == 0);
        report.Send(wrong.empty() ? std::to_string(scans) + " scans\n" : wrong + "\n");
        ::_exit(0);
    }
    report.CloseWrite();
    control.CloseRead();
    ASSERT_EQ(report.Line(), std::optional<std::string>("scanning"));

    JournalFile journal;
    ASSERT_TRUE(journal.Create(folder_, "head\n"));
    // 300 rounds, each restarting the running journal and making and removing a brief one beside
    // it.
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(journal.Restart("head " + std::to_string(i) + "\n")) << journal.Error();
        ASSERT_TRUE(journal.Append("entry\n"));
        JournalFile brief;
        ASSERT_TRUE(brief.Create(folder_, "brief\n"));
        brief.Remove();
    }
    // One more round of scans after the last Restart.
    std::this_thread::sleep_for(50ms);
    control.CloseWrite();
    const std::optional<std::string> result = report.Line();
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(result.has_value());
    // " scans" is there only if every listing showed just the journal left before.
    EXPECT_NE(result->find(" scans"), std::string::npos) << *result;
    // The last round wrote head 299, then one entry.
    EXPECT_EQ(ReadFile(journal.Path()), "head 299\nentry\n");
}

// ------------------------------------------------------------------ group commit

TEST_F(JournalTest, AStreamOfAppendsIsFlushedOncePerInterval) {
    JournalFile journal;
    ASSERT_TRUE(journal.Create(folder_, "head\n"));
    long appends = 0;
    // Appends as fast as it can for 2.5 seconds.
    const auto end = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(journal.Append("entry " + std::to_string(appends) + "\n"));
        ++appends;
    }
    const auto syncs = journal.Syncs();
    // More than 5000 appends show that Append does not wait for a flush each time; at most 4
    // flushes in 2.5 seconds show that flushes are grouped.
    EXPECT_GT(appends, 5000);
    EXPECT_GE(syncs, 1u);
    EXPECT_LE(syncs, 4u); // at start, then at most one per second
}

TEST_F(JournalTest, ASingleAppendIsFlushedSoonAndAQuietJournalNotAgain) {
    JournalFile journal;
    ASSERT_TRUE(journal.Create(folder_, "head\n"));
    // Create leads to one flush of the head. After that, with nothing written for longer than the
    // interval, there are no more.
    ASSERT_TRUE(WaitFor([&] { return journal.Syncs() >= 1; })) << "the head was never flushed";
    std::this_thread::sleep_for(JournalFile::kSyncInterval + 200ms);
    const auto quiet = journal.Syncs();
    EXPECT_EQ(quiet, 1u); // nothing written, nothing flushed
    ASSERT_TRUE(journal.Append("one\n"));
    // One append leads to one more flush within the wait, and none follows once the journal is
    // quiet again.
    EXPECT_TRUE(WaitFor([&] { return journal.Syncs() > quiet; })) << "the append was never flushed";
    std::this_thread::sleep_for(JournalFile::kSyncInterval + 200ms);
    EXPECT_EQ(journal.Syncs(), quiet + 1);
}

// ------------------------------------------------------------------ setting aside, reading

TEST_F(JournalTest, SetAsideNeverOverwritesAnEarlierOne) {
    fs::create_directories(folder_);
    const std::string path = folder_ + "/session-1-0123456789abcdef.journal";
    std::string error;
    std::vector<std::string> aside;
    for (int i = 1; i <= 3; ++i) {
        WriteFile(path, "journal " + std::to_string(i) + "\n");
        // Each set-aside name gets the first free ending: .kept, then .kept-2, then .kept-3, never
        // .kept-1. The journal's own name is freed each time.
        aside.push_back(SetJournalAside(path, error));
        EXPECT_TRUE(error.empty()) << error;
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(aside,
              (std::vector<std::string>{path + ".kept", path + ".kept-2", path + ".kept-3"}));
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(ReadFile(aside[static_cast<std::size_t>(i - 1)]),
                  "journal " + std::to_string(i) + "\n");
    // Set-aside files are not offered as orphans.
    EXPECT_TRUE(OrphanedJournals(folder_).empty());

    // A missing journal gives an empty name and an error.
    EXPECT_EQ(SetJournalAside(path, error), "");
    EXPECT_FALSE(error.empty()); // missing
}

TEST_F(JournalTest, SetAsideRefusesAJournalThatIsRunning) {
    JournalFile journal;
    ASSERT_TRUE(journal.Create(folder_, "head\n"));
    std::string error;
    // A journal still open in this process is refused, and its file stays under its name.
    EXPECT_EQ(SetJournalAside(journal.Path(), error), "");
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFile(journal.Path()), "head\n");
    EXPECT_EQ(Names(folder_).size(), 1u);
}

TEST_F(JournalTest, ReadRefusesWhatIsNoJournalFile) {
    fs::create_directories(folder_);
    const std::string small = folder_ + "/small.journal";
    const std::string big = folder_ + "/big.journal";
    const std::string empty = folder_ + "/empty.journal";
    const std::string fifo = folder_ + "/fifo.journal";
    const std::string link = folder_ + "/link.journal";
    WriteFile(small, "0123456789");
    WriteFile(big, std::string(4096, 'x'));
    WriteFile(empty, "");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(small, link);
    struct Case {
        const char* name;
        std::string path;
        std::size_t limit;
        bool ok;
        std::string bytes;
    };
    // limit is the largest size accepted: a file of exactly the limit is read, one byte more is
    // refused, and an empty file with a limit of 0 reads as empty. A folder, a FIFO, a link even
    // to a good journal, and a missing file are refused whatever the limit.
    const Case cases[] = {
        {"a small file", small, 1u << 30, true, "0123456789"},
        {"a file at the limit", small, 10, true, "0123456789"},
        {"a file above the limit", small, 9, false, ""},
        {"a larger file", big, 4096, true, std::string(4096, 'x')},
        {"a larger file above the limit", big, 4095, false, ""},
        {"an empty file", empty, 0, true, ""},
        {"a folder", folder_, 1u << 30, false, ""},
        {"a FIFO", fifo, 1u << 30, false, ""},
        {"a link", link, 1u << 30, false, ""},
        {"a missing file", folder_ + "/missing.journal", 1u << 30, false, ""},
    };
    for (const auto& c : cases) {
        // Starts as "stale" so the test sees that bytes is emptied on every failure.
        std::string bytes = "stale";
        std::string error;
        EXPECT_EQ(ReadJournalFile(c.path, bytes, error, c.limit), c.ok) << c.name;
        EXPECT_EQ(bytes, c.bytes) << c.name;
        EXPECT_EQ(error.empty(), c.ok) << c.name << ": " << error;
    }
}

} // namespace
} // namespace tessaly
