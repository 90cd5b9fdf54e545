#include "tools/journal_file.h"

#include "tools/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace tessaly {

namespace {

constexpr std::string_view kSuffix = ".journal";
constexpr std::string_view kPrefix = "session-";

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string NameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// 16 hex digits from the kernel's random source; the clock and a counter
// stand in should it fail, the name's uniqueness resting on the rename anyway.
std::string RandomHex() {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        static std::atomic<std::uint64_t> counter{0};
        value = static_cast<std::uint64_t>(
                    std::chrono::system_clock::now().time_since_epoch().count()) ^
                (++counter * 0x9E3779B97F4A7C15ULL);
    }
    char text[17] = {};
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Renames without ever replacing what has the new name: 0, or the errno
// (EEXIST when the name is taken). File systems that cannot do so in one step
// get a second link and the old name's removal.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

std::int64_t MillisecondsOf(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Whether the program whose pid a journal's name holds still runs. Only asked
// where locks cannot tell; a name without a pid counts as left behind.
bool ProgramOfNameRuns(std::string_view name) {
    if (name.substr(0, kPrefix.size()) != kPrefix)
        return false;
    name.remove_prefix(kPrefix.size());
    long pid = 0;
    std::size_t digits = 0;
    while (digits < name.size() && digits < 10 && name[digits] >= '0' && name[digits] <= '9')
        pid = pid * 10 + (name[digits++] - '0');
    if (digits == 0 || pid <= 0 || digits == name.size() || name[digits] != '-')
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::atomic<bool> g_holdRestarts{false};

} // namespace

void JournalFile::HoldRestartsOnDisk(bool hold) {
    g_holdRestarts = hold;
}

std::string JournalFolder() {
    // Only an absolute path counts; a relative one is to be ignored.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return JoinPath(state, "tessaly");
    return JoinPath(JoinPath(JoinPath(HomeFolder(), ".local"), "state"), "tessaly");
}

JournalFile::JournalFile() = default;

JournalFile::~JournalFile() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (flusher_.joinable())
        flusher_.join(); // a restart in the background is finished first
    AdoptRestart(false);
    if (fd_ >= 0) {
        Sync();
        ::close(fd_);
    }
}

bool JournalFile::Create(const std::string& folder, std::string_view head) {
    if (fd_ >= 0) {
        const std::lock_guard lock(mutex_);
        error_ = "a journal is open already";
        return false;
    }
    if (!MakeFolders(folder, 0700)) {
        SetError(errno != 0 ? errno : ENOTDIR);
        return false;
    }
    const std::string stem = std::string(kPrefix) + std::to_string(::getpid()) + "-";
    std::string name = stem + RandomHex() + std::string(kSuffix);
    std::string temp;
    // The lock is taken before the head is written, and the file gets its
    // journal name only with both in place.
    const int fd = CreateLockedTemporary(JoinPath(folder, "." + name + ".XXXXXX"), temp);
    if (fd < 0) {
        SetError(errno);
        return false;
    }
    int error = WriteAll(fd, head.data(), head.size()) ? 0 : errno;
    std::string path = JoinPath(folder, name);
    for (int attempt = 0; error == 0; ++attempt) {
        error = RenameNoReplace(temp, path);
        if (error != EEXIST || attempt == 100)
            break;
        error = 0;
        name = stem + RandomHex() + std::string(kSuffix);
        path = JoinPath(folder, name);
    }
    if (error != 0) {
        ::unlink(temp.c_str());
        ::close(fd);
        SetError(error);
        return false;
    }
    SyncFolder(folder);

    path_ = std::move(path);
    folder_ = folder;
    kept_.clear();
    bytesWritten_ += head.size();
    SwapDescriptor(fd); // none was open before
    if (!flusher_.joinable())
        flusher_ = std::thread(&JournalFile::FlushLoop, this);
    if (!head.empty())
        MarkWritten(head.size());
    return true;
}

bool JournalFile::Append(std::string_view bytes) {
    if (fd_ < 0) {
        const std::lock_guard lock(mutex_);
        error_ = "no journal is open";
        return false;
    }
    AdoptRestart(false);
    if (nextFd_ >= 0) {
        // The new file gets everything the old one gets, until it is the journal.
        std::size_t written = 0;
        if (const int error = WriteOrKeepTo(nextFd_, nextKept_, bytes, written); error != 0)
            SetError(error);
    }
    return WriteOrKeep(bytes);
}

int JournalFile::WriteOrKeepTo(int fd, std::string& kept, std::string_view bytes,
                               std::size_t& written) {
    if (!kept.empty())
        kept.append(bytes);
    const std::string_view data = kept.empty() ? bytes : std::string_view(kept);
    std::size_t done = 0;
    int error = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n < 0 ? errno : EIO;
            break;
        }
    }
    if (!kept.empty())
        kept.erase(0, done);
    else if (error != 0)
        kept.assign(bytes.substr(done));
    written = done;
    return error;
}

bool JournalFile::WriteOrKeep(std::string_view bytes) {
    // What an earlier failure kept goes first, so the file keeps the order.
    std::size_t done = 0;
    const int error = WriteOrKeepTo(fd_, kept_, bytes, done);
    if (done > 0) {
        bytesWritten_ += done;
        MarkWritten(done);
    }
    if (error != 0) {
        SetError(error);
        return false;
    }
    return true;
}

void JournalFile::MarkWritten(std::size_t count) {
    if (count == 0)
        return;
    const std::lock_guard lock(mutex_);
    if (!unflushed_) {
        unflushed_ = true;
        firstUnflushed_ = Clock::now();
        wake_.notify_one();
    }
}

void JournalFile::SetError(int error) {
    const std::lock_guard lock(mutex_);
    error_ = ErrnoText(error);
}

std::string JournalFile::Error() const {
    const std::lock_guard lock(mutex_);
    return error_;
}

int JournalFile::SwapDescriptor(int fd) {
    std::unique_lock lock(mutex_);
    const int old = fd_;
    fd_ = fd;
    flushFd_ = fd;
    // The new file starts flushed (or there is none); a flush running on the
    // old descriptor ends before it is closed.
    unflushed_ = false;
    lastFlush_ = Clock::now();
    flushed_.wait(lock, [this] { return !flushing_; });
    return old;
}

bool JournalFile::Restart(std::string_view head) {
    if (fd_ < 0) {
        const std::lock_guard lock(mutex_);
        error_ = "no journal is open";
        return false;
    }
    AdoptRestart(true);
    std::string temp;
    const int fd = CreateLockedTemporary(JoinPath(folder_, "." + NameOf(path_) + ".XXXXXX"), temp);
    if (fd < 0) {
        SetError(errno);
        return false;
    }
    int error = 0;
    if (!WriteAll(fd, head.data(), head.size()) || ::fdatasync(fd) != 0 ||
        ::rename(temp.c_str(), path_.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        ::close(fd);
        SetError(error);
        return false;
    }
    ++syncs_;
    SyncFolder(folder_);
    bytesWritten_ += head.size();
    // The kept bytes belong to the old content, which the head replaces.
    kept_.clear();
    // The new file holds the lock already, so the old one can go.
    ::close(SwapDescriptor(fd));
    return true;
}

bool JournalFile::RestartInBackground(std::string_view head) {
    if (fd_ < 0) {
        const std::lock_guard lock(mutex_);
        error_ = "no journal is open";
        return false;
    }
    AdoptRestart(true); // one at a time
    std::string temp;
    const int fd = CreateLockedTemporary(JoinPath(folder_, "." + NameOf(path_) + ".XXXXXX"), temp);
    if (fd < 0) {
        SetError(errno);
        return false;
    }
    if (!WriteAll(fd, head.data(), head.size())) {
        const int error = errno;
        ::unlink(temp.c_str());
        ::close(fd);
        SetError(error);
        return false;
    }
    bytesWritten_ += head.size();
    nextFd_ = fd;
    nextKept_.clear();
    {
        const std::lock_guard lock(mutex_);
        nextState_ = NextState::Syncing;
        nextSyncFd_ = fd;
        nextSyncTemp_ = std::move(temp);
    }
    wake_.notify_all();
    return true;
}

void JournalFile::FinishRestartOnDisk(std::unique_lock<std::mutex>& lock) {
    const int fd = nextSyncFd_;
    const std::string temp = nextSyncTemp_;
    const std::string path = path_;
    const std::string folder = folder_;
    lock.unlock();
    while (g_holdRestarts)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The head and what was appended so far reach the disk before the file
    // takes the journal's name; later appends are flushed as usual.
    int error = 0;
    if (::fdatasync(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temp.c_str());
    else
        SyncFolder(folder);
    lock.lock();
    if (error == 0) {
        ++syncs_;
        nextState_ = NextState::Renamed;
        // The new file is the journal: the flushes go to it from now on, and
        // what was appended after its flush is flushed in its turn.
        flushFd_ = fd;
        unflushed_ = true;
        firstUnflushed_ = Clock::now();
        lastFlush_ = Clock::now();
    } else {
        nextState_ = NextState::Failed;
        error_ = ErrnoText(error);
        restartFailure_ = error_;
    }
    flushed_.notify_all();
}

void JournalFile::AdoptRestart(bool wait) {
    if (nextFd_ < 0)
        return;
    std::unique_lock lock(mutex_);
    if (wait)
        flushed_.wait(lock, [this] { return nextState_ != NextState::Syncing; });
    if (nextState_ == NextState::Syncing)
        return;
    const bool renamed = nextState_ == NextState::Renamed;
    nextState_ = NextState::None;
    nextSyncFd_ = -1;
    if (renamed) {
        // The old file lost its name already; the flusher works on the new one.
        flushed_.wait(lock, [this] { return !flushing_; });
        const int old = fd_;
        fd_ = nextFd_;
        lock.unlock();
        ::close(old);
        kept_ = std::move(nextKept_); // what the new file still lacks
    } else {
        lock.unlock();
        ::close(nextFd_); // the temporary file is gone; the old journal goes on
    }
    nextFd_ = -1;
    nextKept_.clear();
}

bool JournalFile::RestartPending() {
    AdoptRestart(false);
    return nextFd_ >= 0;
}

bool JournalFile::TakeRestartFailure(std::string& error) {
    AdoptRestart(false);
    const std::lock_guard lock(mutex_);
    if (restartFailure_.empty())
        return false;
    error = std::move(restartFailure_);
    restartFailure_.clear();
    return true;
}

void JournalFile::FinishRestart() {
    AdoptRestart(true);
}

bool JournalFile::Sync() {
    if (fd_ < 0) {
        const std::lock_guard lock(mutex_);
        error_ = "no journal is open";
        return false;
    }
    AdoptRestart(true);
    const bool written = WriteOrKeep({});
    {
        const std::lock_guard lock(mutex_);
        unflushed_ = false;
        lastFlush_ = Clock::now();
    }
    if (::fdatasync(fd_) != 0) {
        SetError(errno);
        return false;
    }
    ++syncs_;
    return written;
}

void JournalFile::Remove() {
    if (fd_ < 0)
        return;
    AdoptRestart(true);
    Sync();
    // The name goes while the lock is still held: a scan that opened the file
    // a moment before finds it gone when it gets the lock.
    ::unlink(path_.c_str());
    SyncFolder(folder_);
    ::close(SwapDescriptor(-1));
    path_.clear();
    kept_.clear();
}

void JournalFile::FlushLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A restart in the background is finished even when the end is near.
        if (nextState_ == NextState::Syncing) {
            FinishRestartOnDisk(lock);
            continue;
        }
        if (stop_)
            break;
        if (!unflushed_ || flushFd_ < 0) {
            wake_.wait(lock);
            continue;
        }
        // Never later than one interval after a write, since the last flush
        // is at most that old; never sooner than one after the last flush.
        const Clock::time_point due = std::max(firstUnflushed_, lastFlush_ + kSyncInterval);
        if (Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        const int fd = flushFd_;
        unflushed_ = false;
        lastFlush_ = Clock::now();
        flushing_ = true;
        // Appends go on meanwhile: they only need the lock to say they wrote.
        lock.unlock();
        const int error = ::fdatasync(fd) == 0 ? 0 : errno;
        lock.lock();
        flushing_ = false;
        if (error != 0)
            error_ = ErrnoText(error);
        else
            ++syncs_;
        flushed_.notify_all();
    }
}

// A running journal holds its lock from before it has its name until after it
// lost it, so a lock that can be taken on a file that still has the name marks
// a journal left behind. The lock taken is shared, so that scans of two
// starting copies do not hide a journal from each other.
std::vector<JournalFileInfo> OrphanedJournals(const std::string& folder) {
    std::vector<JournalFileInfo> found;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return found;
    const int listed = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (entries == nullptr) {
        if (listed >= 0)
            ::close(listed);
        ::close(dir);
        return found;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(entries)) {
        const std::string_view name = e->d_name;
        if (name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix)
            names.emplace_back(name);
    }
    ::closedir(entries);

    for (const std::string& name : names) {
        // Looked at before it is opened, so that opening has no effect of its own.
        struct stat seen {};
        if (::fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid())
            continue;
        const int fd =
            ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        bool orphaned = false;
        if (::fstat(fd, &opened) == 0 && SameFile(opened, seen)) {
            if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
                // The owner may have removed or replaced it before letting go.
                struct stat now {};
                orphaned = ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                           SameFile(now, opened) && ::fstat(fd, &opened) == 0;
            } else if (errno != EWOULDBLOCK && errno != EINTR) {
                orphaned = !ProgramOfNameRuns(name);
            }
        }
        if (orphaned)
            found.push_back({JoinPath(folder, name), MillisecondsOf(opened.st_mtim),
                             static_cast<std::int64_t>(opened.st_size)});
        ::close(fd); // lets go of the lock
    }
    ::close(dir);
    std::sort(found.begin(), found.end(), [](const JournalFileInfo& a, const JournalFileInfo& b) {
        return std::tie(a.lastWriteMs, a.path) < std::tie(b.lastWriteMs, b.path);
    });
    return found;
}

std::string SetJournalAside(const std::string& path, std::string& error) {
    // Held for the rename, so that a journal whose program is running (or
    // another copy setting it aside) is refused instead of taken away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoText(errno);
        return {};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        error = "the journal is in use by a running program";
        return {};
    }
    std::string target;
    int result = EEXIST;
    for (int n = 1; n <= 10000 && result == EEXIST; ++n) {
        target = path + (n == 1 ? std::string(".kept") : ".kept-" + std::to_string(n));
        result = RenameNoReplace(path, target);
    }
    ::close(fd);
    if (result != 0) {
        error = ErrnoText(result);
        return {};
    }
    SyncFolder(FolderOf(path));
    return target;
}

bool ReadJournalFile(const std::string& path, std::string& bytes, std::string& error,
                     std::size_t limit) {
    bytes.clear();
    // Without blocking, so that a pipe is refused rather than waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoText(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = ErrnoText(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
        ::close(fd);
        return false;
    }
    const std::string tooLarge = "it is larger than " + std::to_string(limit) + " bytes";
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        error = tooLarge;
        ::close(fd);
        return false;
    }
    // The file may grow while it is read: one byte past the limit is enough
    // to know.
    const std::size_t cap = limit < SIZE_MAX ? limit + 1 : limit;
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done > limit)
                break;
            bytes.resize(std::min(cap, std::max<std::size_t>(done * 2, 65536)));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = ErrnoText(errno);
            ::close(fd);
            bytes.clear();
            return false;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done > limit) {
        bytes.clear();
        error = tooLarge;
        return false;
    }
    bytes.resize(done);
    return true;
}

} // namespace tessaly
