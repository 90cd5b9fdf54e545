// The file under the session journal: bytes appended to a file of the running
// session so that a crash, a kill or a power cut loses nothing older than a
// second, a clean exit removes it, and a journal whose program no longer runs
// can be found at the next start. What the bytes mean is the caller's; this
// layer only writes, flushes, locks, lists and reads them.
//
// A running journal is held under an exclusive flock for as long as it is
// open, and it is never visible under its ".journal" name without that lock:
// so a journal whose lock can be taken belongs to no running program.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessaly {

// $XDG_STATE_HOME/tessaly, or $HOME/.local/state/tessaly when XDG_STATE_HOME
// is unset or not absolute: where the journals of running sessions live.
std::string JournalFolder();

struct JournalFileInfo {
    std::string path;
    std::int64_t lastWriteMs = 0; // the file's modification time, ms since the epoch
    std::int64_t bytes = 0;
};

// One session's journal. The members are called from one thread (the
// window's); the disk flushes run on a thread of the object's own, so that a
// slow disk never stalls the caller.
//
// Group commit: bytes appended reach the disk at most kSyncInterval after they
// were written, and the file is flushed at most once per kSyncInterval however
// often it is appended to. A flush is due at the later of the first write not
// yet flushed and the last flush plus kSyncInterval: after a quiet spell the
// first write is flushed at once, under a steady stream once per interval.
class JournalFile {
public:
    JournalFile();
    // Writes what an earlier failure kept back, flushes what was appended to
    // the disk and closes the file. The file stays: only Remove deletes it.
    ~JournalFile();

    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // Creates a new journal in `folder` (made with mode 0700 when missing)
    // under a name of its own, "session-<pid>-<random hex>.journal", never one
    // that exists already, and writes `head` to it. The file is made under a
    // hidden temporary name, locked, written and only then renamed, and stays
    // locked until it is closed. False with Error() set on failure, and when
    // a journal is open already.
    bool Create(const std::string& folder, std::string_view head);

    bool IsOpen() const { return fd_ >= 0; }
    // Path of the open journal; empty while none is open.
    const std::string& Path() const { return path_; }

    // Writes `bytes` to the file now with write(2), without flushing it to the
    // disk: cheap enough for every turn of the event loop. When the write
    // fails (disk full, file too large) it returns false with Error() set, and
    // keeps the bytes not written in memory; they go to the file before
    // anything else at the next Append (or Sync, Remove, the destructor), so
    // nothing is lost or written twice. False as well while no journal is open.
    bool Append(std::string_view bytes);

    // Starts the journal afresh with `head` (once the workbook holds
    // everything it says): a temporary file beside it gets `head`, is locked,
    // flushed to the disk and renamed over Path(); only then the old file is
    // let go, so the journal is locked at every moment. Bytes kept back by a
    // failed Append are dropped with the old content. On failure the old
    // journal stays as it was and is still appended to; false with Error().
    bool Restart(std::string_view head);

    // Starts the journal afresh with `head` as Restart does, but what waits
    // for the disk (flushing the new file, the rename, flushing the folder)
    // is done by the object's thread, so that the caller never waits for the
    // disk. Until the new file has the journal's name, appends go to both
    // files: the old journal stays whole should the new one fail. False with
    // Error() set when the new file cannot even be made; the old journal then
    // goes on. A failure on the disk later leaves the old journal too and is
    // told once by TakeRestartFailure.
    bool RestartInBackground(std::string_view head);
    // Whether a restart in the background is still on its way to the disk.
    bool RestartPending();
    // Whether a restart in the background failed since the last call; then
    // `error` says why.
    bool TakeRestartFailure(std::string& error);
    // Waits until a restart in the background is over and the file written to
    // is the journal's: for tests, and before anything that needs it.
    void FinishRestart();
    // Tests hold every restart in the background before it flushes and
    // renames its file, as a disk that does not answer would, until they let
    // go again.
    static void HoldRestartsOnDisk(bool hold);

    // Writes what an earlier failure kept back and flushes the file to the
    // disk (fdatasync) now, waiting for it: for tests and before removing
    // other files. False with Error() set when either fails.
    bool Sync();

    // Syncs, then removes the file and closes it (a clean exit). The name goes
    // before the lock, so no scan ever takes it for a journal left behind.
    void Remove();

    // The system's text for the last failure; empty when none happened. A
    // failed flush of the background thread shows here as well.
    std::string Error() const;
    // Successful flushes to the disk so far, background and Sync alike.
    std::uint64_t Syncs() const { return syncs_.load(); }
    // Bytes written to the file so far (heads included), across Restarts.
    std::uint64_t BytesWritten() const { return bytesWritten_; }

    static constexpr std::chrono::milliseconds kSyncInterval{1000};

private:
    using Clock = std::chrono::steady_clock;

    // Writes `bytes` after what is kept back; keeps what cannot be written.
    bool WriteOrKeep(std::string_view bytes);
    // Writes `bytes` to `fd` after what `kept` holds back and keeps in it
    // what cannot be written; tells how many bytes went to the file, and
    // returns the error (0 when none). WriteOrKeep uses it for the journal,
    // and a restart in the background for its new file.
    static int WriteOrKeepTo(int fd, std::string& kept, std::string_view bytes,
                             std::size_t& written);
    // Takes over the file of a restart in the background once its flush and
    // rename are over (waiting for them with `wait`), or lets it go when they
    // failed.
    void AdoptRestart(bool wait);
    // On the flusher's thread: flushes the new file and gives it the name.
    void FinishRestartOnDisk(std::unique_lock<std::mutex>& lock);
    // Notes that bytes reached the file unflushed, waking the flusher.
    void MarkWritten(std::size_t count);
    void SetError(int error);
    // Swaps the descriptor the flusher uses, waiting until no flush runs on
    // the old one, and returns the old one (still open).
    int SwapDescriptor(int fd);
    void FlushLoop();

    int fd_ = -1;
    std::string path_;
    std::string folder_;
    std::string kept_; // bytes a failed write left over, in order
    // A restart in the background: the new file, and what could not be
    // written to it yet.
    int nextFd_ = -1;
    std::string nextKept_;
    std::uint64_t bytesWritten_ = 0;
    std::atomic<std::uint64_t> syncs_{0};

    // Shared with the flusher thread, under mutex_. fd_ is changed only
    // under it as well; the caller's thread reads it without.
    mutable std::mutex mutex_;
    std::condition_variable wake_;    // something for the flusher to do
    std::condition_variable flushed_; // a flush ended
    int flushFd_ = -1;                // the descriptor the flusher flushes
    bool unflushed_ = false;          // bytes written since the last flush began
    Clock::time_point firstUnflushed_;
    Clock::time_point lastFlush_; // when the last flush began
    bool flushing_ = false;       // a background fdatasync runs
    bool stop_ = false;
    // The restart in the background, as far as the flusher took it.
    enum class NextState { None, Syncing, Renamed, Failed };
    NextState nextState_ = NextState::None;
    int nextSyncFd_ = -1;
    std::string nextSyncTemp_;
    std::string restartFailure_; // told once by TakeRestartFailure
    std::string error_;
    std::thread flusher_;
};

// The journals in `folder` (names ending in ".journal") whose program no
// longer runs, that is whose lock can be taken, oldest first. A journal of a
// running copy is never listed, nor links, other users' files or files that
// are replaced while they are looked at. Where the file system has no locks,
// the pid in the name decides whether its program still runs.
std::vector<JournalFileInfo> OrphanedJournals(const std::string& folder);

// Renames a journal aside in its folder, to "<name>.kept" or, when that is
// taken, "<name>.kept-2", "<name>.kept-3", ..., so that it is not offered
// again; it never deletes nor overwrites. Returns the new path, or an empty
// one with `error` set to the system's text.
std::string SetJournalAside(const std::string& path, std::string& error);

// Reads a whole journal of at most `limit` bytes into `bytes`. Refuses links,
// anything but a regular file and larger files; false with `error` set.
bool ReadJournalFile(const std::string& path, std::string& bytes, std::string& error,
                     std::size_t limit = 1u << 30);

} // namespace tessaly
