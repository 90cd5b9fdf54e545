/*
 * Appends captured bytes to a file through a background writer thread. Append puts bytes in a
 * pending buffer under a mutex. WriteLoop wakes on an interval, or earlier once 64 KiB are
 * waiting, swaps the buffer out and writes it without holding the lock. When the file reaches
 * maxBytes it is renamed to path.1 and a fresh file begins. A buffer past maxPending or a failed
 * write stops the capture for good. Messages about rotation and stopping are queued as notes and
 * passed to OnNote on the caller's thread, from Append or Close.
 */
#include "tools/capture_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

namespace {

// The writer wakes before its interval once this much is waiting.
constexpr std::size_t kEagerBytes = std::size_t{64} * 1024;

// O_APPEND makes a reopened capture continue the existing file; the 0644 mode, less the umask,
// applies only when the file is created.
int OpenForAppending(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

} // namespace

CaptureFile::CaptureFile(std::string name) : name_(std::move(name)) {}

CaptureFile::~CaptureFile() {
    Close();
}

// Closes any earlier capture first. On failure error_ holds the strerror text and no writer runs,
// so later Appends drop their bytes. fileBytes_ starts at the existing size, so rotation counts
// the bytes already in the file.
bool CaptureFile::Open(const std::string& path, Limits limits) {
    Close();
    error_.clear();
    const int fd = OpenForAppending(path);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    struct stat st {};
    fileBytes_ = ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    continues_ = fileBytes_ > 0;
    fd_ = fd;
    path_ = path;
    limits_ = limits;
    // At least 1, because with 0 every pass of Write would rotate and find no room, looping
    // without end.
    limits_.maxBytes = std::max<std::int64_t>(limits_.maxBytes, 1);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_.clear();
        stop_ = false;
        stopped_ = false;
    }
    writer_ = std::thread(&CaptureFile::WriteLoop, this);
    return true;
}

// stop_ is set under the lock so the writer's wait predicate sees it. The join waits until the
// writer has written everything pending. Notes are passed on only after the join, so those the
// writer made last are included.
void CaptureFile::Close() {
    if (!writer_.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    writer_.join();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    PassNotesOn();
    path_.clear();
}

bool CaptureFile::Stopped() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

// Without a running writer the bytes are dropped. The atomic flag lets each call skip the mutex
// when no notes are waiting.
void CaptureFile::Append(std::string_view bytes) {
    if (!writer_.joinable())
        return;
    if (!bytes.empty())
        Keep(bytes);
    if (hasNotes_.load(std::memory_order_acquire))
        PassNotesOn();
}

// Bytes are kept only while pending stays within maxPending. With 1000 bytes waiting and
// maxPending at 1 MiB, a 1 MiB append drops both the waiting bytes and the new ones, and the note
// reports 1000.
void CaptureFile::Keep(std::string_view bytes) {
    std::size_t waiting = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
            return;
        if (pending_.size() + bytes.size() <= limits_.maxPending) {
            pending_.append(bytes);
            if (pending_.size() >= kEagerBytes)
                wake_.notify_one();
            return;
        }
        // The writer is stuck on a slow or hung disk: memory stays bounded,
        // and a capture with a hole would replay wrongly, so it ends here.
        waiting = pending_.size();
        pending_.clear();
        pending_.shrink_to_fit();
        stopped_ = true;
    }
    Note(name_ + " stopped: the disk does not keep up (" + std::to_string(waiting) +
         " bytes were waiting for " + path_ + ")");
}

void CaptureFile::Note(std::string line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back(std::move(line));
    hasNotes_.store(true, std::memory_order_release);
}

void CaptureFile::PassNotesOn() {
    std::vector<std::string> lines;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        lines.swap(notes_);
        hasNotes_.store(false, std::memory_order_release);
    }
    if (OnNote)
        for (const std::string& line : lines)
            OnNote(line);
}

// The pending buffer is taken by swap, so Append can refill it while the write runs unlocked. The
// loop returns only after it saw stop_ and nothing arrived during that last write, so bytes
// appended before Close still reach the file.
void CaptureFile::WriteLoop() {
    std::string chunk;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, limits_.writeInterval,
                       [this] { return stop_ || pending_.size() >= kEagerBytes; });
        const bool ending = stop_;
        chunk.clear();
        chunk.swap(pending_);
        lock.unlock();
        if (!chunk.empty())
            Write(chunk);
        lock.lock();
        if (ending && pending_.empty())
            return;
    }
}

// Splits the bytes so no file grows past maxBytes. With maxBytes 100, fileBytes_ 90 and 25 bytes,
// 10 go to the current file, then it rotates and 15 start the new one.
void CaptureFile::Write(std::string_view bytes) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
            return;
    }
    while (!bytes.empty()) {
        if (fileBytes_ >= limits_.maxBytes && !Rotate())
            return;
        const auto room = static_cast<std::size_t>(limits_.maxBytes - fileBytes_);
        std::string_view piece = bytes.substr(0, std::min(room, bytes.size()));
        bytes.remove_prefix(piece.size());
        while (!piece.empty()) {
            const ssize_t n = ::write(fd_, piece.data(), piece.size());
            if (n < 0 && errno == EINTR)
                continue;
            // A write that returns 0 is reported as ENOSPC, since errno says nothing in that case.
            if (n <= 0) {
                Stop(std::string("cannot write ") + path_ + ": " +
                     std::strerror(n < 0 ? errno : ENOSPC));
                return;
            }
            piece.remove_prefix(static_cast<std::size_t>(n));
            fileBytes_ += n;
        }
    }
}

// rename replaces any earlier path.1, so only one older file is kept. The new file is opened
// before the old descriptor is closed, so a failure leaves fd_ still valid, although the capture
// has then stopped.
bool CaptureFile::Rotate() {
    const std::string older = path_ + ".1";
    if (::rename(path_.c_str(), older.c_str()) != 0) {
        Stop("cannot rename " + path_ + " to " + older + ": " + std::strerror(errno));
        return false;
    }
    const int fd = OpenForAppending(path_);
    if (fd < 0) {
        Stop("cannot open a new " + path_ + ": " + std::strerror(errno));
        return false;
    }
    ::close(fd_);
    fd_ = fd;
    const std::int64_t full = fileBytes_;
    fileBytes_ = 0;
    Note(name_ + " reached " + std::to_string(full) + " bytes: the earlier bytes are in " + older +
         ", a new " + path_ + " begins");
    return true;
}

// Only the first stop is noted: a later failure while stopped returns here, so each capture ends
// with one reason.
void CaptureFile::Stop(const std::string& why) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        pending_.clear();
    }
    Note(name_ + " stopped: " + why);
}

} // namespace tessaly
