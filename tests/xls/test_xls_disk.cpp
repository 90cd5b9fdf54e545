// Workbook files among the other entries of their folder: the temporary files
// that saves cut short leave behind, saves of one file from several processes
// at once, and names that lead to something other than a regular file.
#include "core/xls/xls_file.h"
#include "tests/xls/xls_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tessaly {
namespace {

using namespace xlstest;

// A workbook of `rows` rows whose texts tell `who` wrote it.
Workbook Saved(const std::string& who, int rows = 10) {
    // Builds a one-sheet workbook named "DayTime" whose column 1 holds "who 1" to "who rows", so
    // FirstText of a saved copy is "who 1" and the last row shows whether the whole file was
    // written.
    Worksheet sheet("DayTime");
    for (int r = 1; r <= rows; ++r)
        sheet.setText(r, 1, who + " " + std::to_string(r));
    return BookOf({sheet});
}

// Returns the text at row 1, column 1 of the first sheet, or an empty string when the read leaves
// no sheet; the version that ReadXls returns is ignored.
std::string FirstText(const std::string& path) {
    std::vector<Worksheet> sheets;
    ReadXls(path, sheets);
    return sheets.empty() ? "" : std::string(sheets[0].text(1, 1));
}

// A set, so that folder listings compare regardless of the order the entries come in.
std::set<std::string> Names(const TempFolder& folder) {
    const auto names = folder.entries();
    return {names.begin(), names.end()};
}

// The number of threads of this process: fork() is used here only while it
// has one, so that a child cannot inherit a lock some other thread held.
int Threads() {
    // The line reads "Threads:" followed by whitespace and a count; substr(8) drops the
    // eight-character label and stoi skips the whitespace. When no such line is found the result
    // is -1, which fails the tests' check for exactly one thread.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// A temporary file as a save of `name` makes it, with some contents, in
// `folder`; returns its name.
std::string TemporaryOf(const TempFolder& folder, const std::string& name) {
    // mkstemp replaces the trailing six X characters of path in place, so the name comes out as
    // ".book.xls." plus six characters, exactly the shape a save's leftover has.
    std::string path = folder.file("." + name + ".XXXXXX");
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    // 100000 bytes of 'x' in each such file; heldBytes depends on every one of them holding the
    // same bytes.
    const std::string bytes(100000, 'x');
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written)
        throw std::runtime_error("write failed");
    // Only the name is returned; callers pass it back through folder.file().
    return fs::path(path).filename().string();
}

// Holds an exclusive lock on a file as a save that is still writing it does:
// through a descriptor of this process, or from a process of its own.
class Holder {
public:
    // In this process the descriptor is opened with O_CLOEXEC and locked with LOCK_NB, so the lock
    // fails at once instead of waiting when the file is already locked; locked_ is true only if
    // both open and flock succeed.
    Holder(const std::string& path, bool inAChild) {
        if (!inAChild) {
            fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
            return;
        }
        // ready carries the child's one-byte answer to the parent; the parent keeps the write end
        // of release, and the child holds its lock until that end is closed. If either pipe fails,
        // nothing is forked and locked_ stays false.
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        // On a failed fork child_ is -1, and the check on child_ below leaves locked_ false.
        child_ = ::fork();
        if (child_ == 0) {
            // Only async-signal-safe calls from here on.
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDWR);
            // 'y' only when the child's own descriptor got the exclusive lock; the lock lasts
            // until _exit closes that descriptor.
            const char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            if (::write(ready[1], &answer, 1) != 1)
                ::_exit(1);
            char byte = 0;
            // read returns 0 once the parent closes release_, which ends the loop and the child.
            while (::read(release[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char answer = 0;
        // If the child exits without writing, the read sees end of file and returns 0, so locked_
        // is false.
        locked_ = child_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { Release(); }

    bool locked() const { return locked_; }
    // Closing fd_ drops the in-process lock, and closing release_ lets the child exit and drop its
    // own; waitpid then reaps the child, retrying on EINTR. The fields go back to -1, so the
    // destructor's call after an explicit Release does nothing.
    void Release() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        if (release_ >= 0)
            ::close(release_);
        release_ = -1;
        if (child_ > 0) {
            int status = 0;
            while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        child_ = -1;
    }

private:
    int fd_ = -1;
    pid_t child_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

// ------------------------------------------------ leftovers of saves cut short

TEST(XlsLeftovers, ASaveRemovesOnlyTheUnheldTemporaryFilesOfItsOwnFile) {
    // Holder forks below, so the process must have a single thread here.
    ASSERT_EQ(Threads(), 1);
    TempFolder folder;
    const std::string target = folder.file("book.xls");
    WriteXls(Saved("former"), target);

    // What saves of book.xls that were killed left behind.
    std::vector<std::string> leftovers;
    // Three unlocked temporaries of book.xls: the only entries the next save is expected to
    // remove.
    for (int i = 0; i < 3; ++i)
        leftovers.push_back(TemporaryOf(folder, "book.xls"));
    // Saves of book.xls that are still writing, here and in another process.
    const std::string heldHere = TemporaryOf(folder, "book.xls");
    const std::string heldByChild = TemporaryOf(folder, "book.xls");
    // Both locked files must outlive the save, one locked in this process and one in a child.
    Holder here(folder.file(heldHere), false);
    Holder child(folder.file(heldByChild), true);
    ASSERT_TRUE(here.locked());
    ASSERT_TRUE(child.locked());

    // Everything else that must stay, with what it holds.
    WriteBytes(folder.file("precious.txt"), "keep me");
    // Names close to the leftover pattern that must stay: suffixes of five or seven characters, a
    // '-' in the suffix, another case, another file's name, an extra suffix, no leading dot, and
    // two leading dots.
    const std::map<std::string, std::string> files = {
        {".book.xls.ABCDE", "five characters"},
        {".book.xls.ABCDEFG", "seven characters"},
        {".book.xls.AB-DEF", "a character mkstemp never makes"},
        {".Book.xls.ABCDEF", "another name, by case"},
        {".other.xls.ABCDEF", "another file's save"},
        {".book.xls.ABCDEF.bak", "a longer name"},
        {"book.xls.ABCDEF", "not hidden"},
        {"..book.xls.ABCDEF", "one dot more"},
    };
    for (const auto& [name, bytes] : files)
        WriteBytes(folder.file(name), bytes);
    // Entries whose names match the pattern exactly but are not plain unlocked files: symbolic
    // links (one to a leftover, which it outlives, dangling once the leftover is gone), a hard
    // link to precious.txt, a folder and a pipe.
    fs::create_symlink("precious.txt", folder.file(".book.xls.SYMLNK"));
    fs::create_symlink(leftovers[0], folder.file(".book.xls.LNKTMP"));
    fs::create_hard_link(folder.file("precious.txt"), folder.file(".book.xls.HARDLN"));
    fs::create_directory(folder.file(".book.xls.FOLDER"));
    ASSERT_EQ(::mkfifo(folder.file(".book.xls.PIPE01").c_str(), 0600), 0);

    // Everything now present minus the three leftovers is what the save must leave.
    std::set<std::string> stay = Names(folder);
    for (const std::string& name : leftovers)
        stay.erase(name);
    // Both held files hold the same 100000 bytes, so this one reading serves for both checks
    // below.
    const std::string heldBytes = ReadBytes(folder.file(heldHere));

    WriteXls(Saved("second"), target);

    EXPECT_EQ(Names(folder), stay);
    EXPECT_EQ(FirstText(target), "second 1");
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(ReadBytes(folder.file(name)), bytes) << name;
    EXPECT_EQ(ReadBytes(folder.file("precious.txt")), "keep me");
    EXPECT_EQ(ReadBytes(folder.file(heldHere)), heldBytes);
    EXPECT_EQ(ReadBytes(folder.file(heldByChild)), heldBytes);

    // Once their writers are gone, the next save takes those too.
    here.Release();
    child.Release();
    WriteXls(Saved("third"), target);
    stay.erase(heldHere);
    stay.erase(heldByChild);
    EXPECT_EQ(Names(folder), stay);
    EXPECT_EQ(FirstText(target), "third 1");
    EXPECT_EQ(ReadBytes(folder.file("precious.txt")), "keep me");
}

TEST(XlsLeftovers, ASaveThroughASymbolicLinkCleansBesideTheFileItReplaces) {
    TempFolder folder;
    fs::create_directory(folder.file("real"));
    const std::string real = folder.file("real/day.xls");
    WriteXls(Saved("former"), real);
    fs::create_symlink(real, folder.file("link.xls"));
    // A leftover beside the link, and one named after the link itself, must both survive: cleanup
    // happens only next to the file the link resolves to, under that file's name.
    const std::string leftover = TemporaryOf(folder, "day.xls");  // beside the link
    const std::string linkTemp = TemporaryOf(folder, "link.xls"); // no save makes this one
    // An empty, unlocked leftover of real/day.xls, which the save through the link must remove.
    std::string inReal = folder.file("real/.day.xls.XXXXXX");
    const int fd = ::mkstemp(inReal.data());
    ASSERT_GE(fd, 0);
    ::close(fd);

    WriteXls(Saved("through the link"), folder.file("link.xls"));

    EXPECT_EQ(FirstText(real), "through the link 1");
    EXPECT_TRUE(fs::is_symlink(folder.file("link.xls")));
    EXPECT_FALSE(fs::exists(inReal));
    EXPECT_TRUE(fs::exists(folder.file(leftover)));
    EXPECT_TRUE(fs::exists(folder.file(linkTemp)));
}

// Each child performs 15 saves of 3000 rows to the same target; the parent expects every one to
// succeed and, at the end, nothing in the folder but day.xls.
TEST(XlsLeftovers, SavesOfOneFileFromSeveralProcessesAtOnceAllSucceed) {
    ASSERT_EQ(Threads(), 1);
    TempFolder folder;
    const std::string target = folder.file("day.xls");
    constexpr int kWriters = 3;
    constexpr int kSaves = 15;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The child branch ends in _exit, so it never returns into the test framework; the
        // parent's ASSERT_GT applies only to itself.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Each save cleans up before it writes; none may take another's
            // temporary file for a leftover.
            int failures = 0;
            for (int s = 0; s < kSaves; ++s) {
                try {
                    WriteXls(Saved("writer " + std::to_string(w), 3000), target);
                } catch (const XlsError&) {
                    ++failures;
                }
            }
            ::_exit(failures);
        }
        ASSERT_GT(pid, 0);
        writers.push_back(pid);
    }
    for (const pid_t pid : writers) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "failed saves";
    }
    std::vector<Worksheet> sheets;
    ASSERT_EQ(ReadXls(target, sheets), 8);
    ASSERT_EQ(sheets.size(), 1U);
    // rfind with position 0 tests for a prefix: row 3000 came from one of the writers, whichever
    // saved last.
    EXPECT_EQ(std::string(sheets[0].text(3000, 1)).rfind("writer ", 0), 0U)
        << sheets[0].text(3000, 1);
    // No temporary file of any writer may be left.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"day.xls"});
}

// ------------------------------------------------ names that lead to no regular file

// Opens a pipe for writing when a reader is still waiting for one after a
// while, so that a reader that wrongly waits for a writer fails the test
// instead of hanging it.
class Unblocker {
public:
    // The thread waits up to 10 seconds for done_. If the path is still a pipe by then, it sets
    // needed_ and opens the pipe for writing without blocking, which succeeds only while a reader
    // has it open; the open and close give a blocked reader a writer and then end of file, so it
    // returns.
    explicit Unblocker(std::string fifo)
        : fifo_(std::move(fifo)), thread_([this] {
              std::unique_lock lock(mutex_);
              if (done_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; }))
                  return;
              struct stat st {};
              if (::stat(fifo_.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
                  return;
              needed_ = true;
              const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd >= 0)
                  ::close(fd);
          }) {}
    Unblocker(const Unblocker&) = delete;
    Unblocker& operator=(const Unblocker&) = delete;
    // done_ is set under the mutex before notify_all, and wait_for checks it, so a destructor that
    // runs before the thread starts waiting still stops it without the 10-second wait.
    ~Unblocker() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }
    // Whether the reader had to be let go.
    bool needed() {
        const std::lock_guard lock(mutex_);
        return needed_;
    }

private:
    std::string fifo_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    bool needed_ = false;
    // thread_ is declared last so that every member its lambda uses is already constructed when
    // the thread starts.
    std::thread thread_;
};

TEST(XlsRead, WhatIsNoRegularFileIsRefusedWithItsReason) {
    TempFolder folder;
    const std::string socketPath = folder.file("sock");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The assert keeps the path and its terminating zero within sun_path before strcpy.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    const struct {
        const char* name;
        std::function<std::string()> make; // returns the path to read
        const char* told;                  // a part of the message
        bool needsNonRoot = false;
    } cases[] = {
        {"missing", [&] { return folder.file("missing.xls"); }, "there is no such file"},
        {"dangling symbolic link",
         [&] {
             fs::create_symlink("gone.xls", folder.file("dangling.xls"));
             return folder.file("dangling.xls");
         },
         "there is no such file"},
        {"folder", [&] { return folder.path().string(); }, "it is a folder"},
        {"symbolic link to a folder",
         [&] {
             fs::create_symlink(folder.path(), folder.file("folder.xls"));
             return folder.file("folder.xls");
         },
         "it is a folder"},
        {"pipe with no writer",
         [&] {
             EXPECT_EQ(::mkfifo(folder.file("pipe.xls").c_str(), 0600), 0);
             return folder.file("pipe.xls");
         },
         "it is a pipe, not a regular file"},
        {"symbolic link to /dev/zero",
         [&] {
             fs::create_symlink("/dev/zero", folder.file("zero.xls"));
             return folder.file("zero.xls");
         },
         "it is a device, not a regular file"},
        {"/dev/null", [] { return std::string("/dev/null"); },
         "it is a device, not a regular file"},
        {"socket", [&] { return socketPath; }, "it is a socket, not a regular file"},
        {"empty regular file",
         [&] {
             WriteBytes(folder.file("empty.xls"), "");
             return folder.file("empty.xls");
         },
         "is not an Excel workbook"},
        {"larger than the bound",
         [&] {
             WriteBytes(folder.file("huge.xls"), "");
             // A sparse file one byte over kXlsMaxReadBytes must be refused for its size; one of
             // exactly that size is refused only as not being a workbook, so the bound itself is
             // allowed.
             fs::resize_file(folder.file("huge.xls"), kXlsMaxReadBytes + 1); // sparse
             return folder.file("huge.xls");
         },
         "MB, too large for a workbook"},
        {"as large as the bound",
         [&] {
             WriteBytes(folder.file("large.xls"), "");
             fs::resize_file(folder.file("large.xls"), kXlsMaxReadBytes);
             return folder.file("large.xls");
         },
         "is not an Excel workbook"},
        {"not readable",
         [&] {
             WriteBytes(folder.file("secret.xls"), "");
             // With no permission bits set, opening fails for any user but root, whose runs skip
             // this case.
             fs::permissions(folder.file("secret.xls"), fs::perms::none);
             return folder.file("secret.xls");
         },
         "Permission denied", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && ::geteuid() == 0)
            continue; // root reads any file
        // Each case creates its entry only now, so the cases' entries come about one after another
        // in the table's order.
        const std::string path = c.make();
        Unblocker unblocker(path);
        // The vector holds one sheet beforehand, and after a failed read it must still hold
        // exactly that sheet.
        std::vector<Worksheet> sheets{Worksheet("kept")};
        try {
            ReadXls(path, sheets);
            ADD_FAILURE() << "read";
        } catch (const XlsError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.told), std::string::npos) << message;
            // The message names the path as the caller gave it, not what a link resolves to.
            EXPECT_NE(message.find(path), std::string::npos) << message;
        }
        EXPECT_FALSE(unblocker.needed()) << "the reader waited for a writer";
        ASSERT_EQ(sheets.size(), 1U);
        EXPECT_EQ(sheets[0].name(), "kept");
    }
    ::close(listening);
}

TEST(XlsRead, AWorkbookOpensThroughSymbolicLinks) {
    TempFolder folder;
    const std::string real = folder.file("day.xls");
    WriteXls(Saved("linked", 200), real);
    // A relative link resolved from its own folder, then an absolute link to that link: two hops
    // to the same file.
    fs::create_symlink("day.xls", folder.file("link.xls"));
    fs::create_symlink(folder.file("link.xls"), folder.file("link-to-link.xls"));
    for (const char* name : {"day.xls", "link.xls", "link-to-link.xls"}) {
        SCOPED_TRACE(name);
        std::vector<Worksheet> sheets;
        ASSERT_EQ(ReadXls(folder.file(name), sheets), 8);
        ASSERT_EQ(sheets.size(), 1U);
        EXPECT_EQ(sheets[0].text(1, 1), "linked 1");
        EXPECT_EQ(sheets[0].text(200, 1), "linked 200");
    }
}

} // namespace
} // namespace tessaly
